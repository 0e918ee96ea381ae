// Sorting a table by one field.
//
// The order produced is exactly that of the classic exchange procedure
//   for i in 0..n-1: for j in 0..n-1: if key(i) < key(j) swap(i, j)
// (">" when descending), which is not stable, but it is reached in
// O(n log n) by simulating that procedure on record numbers (see
// exchange_order in sort/arrangement.h). Only the keys' ranks and the
// permutation live in memory, never more than the key bytes and 16 bytes a
// record; the records are then copied in their new order from a read-only
// mapping of the table into a fresh file. Keys with few distinct values are
// ranked by hashing them, and on a large table the parts of the work that
// split into independent runs are shared among threads (helpers read the
// mapping each under a guard of its own); only the calling thread writes
// the table or reports progress. This file reads the keys and writes the
// records; sort/ holds the rest.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <utility>
#include <vector>

#include "internal.h"
#include "mapping.h"
#include "progress.h"
#include "sort/arrangement.h"
#include "sort/keys.h"
#include "sort/memory.h"
#include "sort/ranking.h"
#include "sort/threads.h"

using namespace dbase_internal;
using namespace dbase_internal::sorting;

namespace {

// The exchange loop's sign of life, which depends on the count alone: a
// line every 501 outer steps, the first at step 500.
void print_progress(std::uint32_t n) {
  for (std::uint32_t i = 500; i < n; i += 501) {
    std::printf("Ordenando ficha %d\n", static_cast<int>(i));
  }
}

// Working space sized to the table, not to the largest block: a small
// table then costs no more than its own bytes. Left uninitialised, as every
// byte is written before it is read.
std::unique_ptr<unsigned char[]> space(std::size_t size) {
  return std::unique_ptr<unsigned char[]>(
      new unsigned char[std::max<std::size_t>(size, 1)]);
}

// How many of the n records fit in `bytes`, at least one. The keys are read
// and the new file gathered in blocks small enough to stay in the cache.
std::uint32_t records_in(int slot, std::uint32_t n, std::size_t bytes) {
  return static_cast<std::uint32_t>(std::max<std::size_t>(
      1, std::min<std::size_t>(n, bytes / tamaregs[slot])));
}
constexpr std::size_t kKeyBlock = 64 << 10;
constexpr std::size_t kGatherBlock = 256 << 10;

// Reads every record's key in blocks and hands each to `f`; false when a
// read failed (its keys then read as NUL bytes).
template <typename F>
bool read_keys(int slot, std::uint32_t n, std::uint32_t offset, F f,
               Progress& progress) {
  const std::uint32_t record = tamaregs[slot];
  const std::uint32_t per_block = records_in(slot, n, kKeyBlock);
  auto block = space(std::size_t{per_block} * record);
  bool whole = true;
  for (std::uint32_t at = 0; at < n; at += per_block) {
    const std::uint32_t count = std::min(per_block, n - at);
    whole = read_at(pfdb[slot], record_offset(slot, at), block.get(),
                    std::size_t{count} * record) &&
            whole;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!hand(f, at + i, block.get() + std::size_t{i} * record + 1 + offset))
        return false;
    }
    progress.at(0, 0.2, at + count, n);
  }
  return whole;
}

bool read_fully(int fd, std::int64_t offset, unsigned char* data,
                std::size_t size) {
  int error = 0;
  if (read_up_to(fd, data, size, offset, &error) == size) return true;
  note_failure(error ? error : EIO);
  return false;
}

// Reading a gap this long costs about what one more read call costs.
constexpr std::int64_t kGapBytes = 8 << 10;

// Without a mapping: the new order is written a block at a time; the
// records of a block are fetched in file order, and records lying close
// together are read in one go, so a table of short records costs a few
// sequential reads instead of one read per record.
bool write_sorted_by_reads(int slot, const std::uint32_t* order,
                           std::uint32_t n, std::FILE* out,
                           Progress& progress) {
  std::FILE* in = pfdb[slot];
  const std::uint32_t record = tamaregs[slot];
  if (!copy_range(in, 0, record_offset(slot, 0), out)) return false;

  // Each block's records in file order, grouped by block (counting sort).
  const std::uint32_t per_block = records_per_block(slot, n);
  const std::uint32_t blocks = (n + per_block - 1) / per_block;
  Array<std::uint32_t> position(n), by_block(n);
  std::vector<std::uint32_t> first(blocks + 1, 0);
  for (std::uint32_t t = 0; t < n; ++t) position[order[t]] = t;
  for (std::uint32_t b = 0; b < blocks; ++b) {
    first[b + 1] = first[b] + std::min(per_block, n - b * per_block);
  }
  {
    std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
    for (std::uint32_t r = 0; r < n; ++r)
      by_block[next[position[r] / per_block]++] = r;
  }

  const int fd = fileno(in);
  const std::size_t window_size = std::size_t{per_block} * record;
  auto block = space(window_size);
  auto window = space(window_size);
  for (std::uint32_t b = 0; b < blocks; ++b) {
    const std::uint32_t base = b * per_block;
    for (std::uint32_t i = first[b]; i < first[b + 1];) {
      const std::int64_t start = record_offset(slot, by_block[i]);
      std::int64_t end = start + record;
      std::uint32_t j = i + 1;
      for (; j < first[b + 1]; ++j) {
        const std::int64_t next = record_offset(slot, by_block[j]);
        if (next + record - start > static_cast<std::int64_t>(window_size) ||
            next - end > kGapBytes) {
          break;
        }
        end = next + record;
      }
      if (!read_fully(fd, start, window.get(), end - start)) return false;
      for (; i < j; ++i) {
        const std::uint32_t r = by_block[i];
        std::memcpy(block.get() + std::size_t{position[r] - base} * record,
                    window.get() + (record_offset(slot, r) - start), record);
      }
    }
    if (!write_all(out, block.get(),
                   std::size_t{first[b + 1] - first[b]} * record)) {
      return false;
    }
    progress.at(0.55, 1, first[b + 1], n);
  }
  return copy_range(in, record_offset(slot, n), -1, out);
}

// The keys straight from the mapping, read by helpers each under a guard
// of its own.
KeyTable mapped_keys(int slot, const Mapping& map, std::uint32_t offset) {
  KeyTable keys;
  keys.first = map.data() + record_offset(slot, 0) + 1 + offset;
  keys.stride = tamaregs[slot];
  keys.run = [&map](unsigned workers,
                    const std::function<void(unsigned, bool)>& work) {
    std::atomic<bool> lost{false};
    const bool done = guarded(map, [&] {
      auto each = [&](unsigned w, bool reports) {
        if (!guarded_helper([&] {
              work(w, reports);
              return true;
            }))
          lost = true;
      };
      in_parallel(workers, each);
      return true;
    });
    if (lost) note_failure(ESTALE);
    return done && !lost;
  };
  return keys;
}

// Keys in memory, which any thread reads.
KeyTable keys_in_memory(const unsigned char* first, std::size_t stride) {
  KeyTable keys;
  keys.first = first;
  keys.stride = stride;
  keys.run = [](unsigned workers,
                const std::function<void(unsigned, bool)>& work) {
    in_parallel(workers, work);
    return true;
  };
  return keys;
}

// Copies `size` bytes of the mapping from `at` into `out` through `block`:
// a library call never reads the mapping, so that a fault can leave at once.
bool copy_bytes(const Mapping& map, std::size_t at, std::size_t size,
                std::FILE* out, unsigned char* block, std::size_t block_size) {
  for (const std::size_t end = at + size; at < end; at += block_size) {
    const std::size_t part = std::min(block_size, end - at);
    std::memcpy(block, map.data() + at, part);
    if (!write_all(out, block, part)) return false;
  }
  return true;
}

// The records standing at positions [from, to) of the new order, copied
// one after another to `to_bytes`.
void gather(const unsigned char* records, std::size_t record,
            const std::uint32_t* order, std::uint32_t n, std::uint32_t from,
            std::uint32_t to, unsigned char* to_bytes) {
  constexpr std::uint32_t kAhead = 16;  // records fetched ahead of the copy
  for (std::uint32_t t = from; t < to; ++t, to_bytes += record) {
    if (t + kAhead < n)
      __builtin_prefetch(records + std::size_t{order[t + kAhead]} * record);
    std::memcpy(to_bytes, records + std::size_t{order[t]} * record, record);
  }
}

// The records in the new order written through `block`, gathered by this
// thread alone.
bool write_gathered(int slot, const Mapping& map, const std::uint32_t* order,
                    std::uint32_t n, std::FILE* out, unsigned char* block,
                    std::size_t block_size, Progress& progress) {
  const std::size_t record = tamaregs[slot];
  const unsigned char* records = map.data() + record_offset(slot, 0);
  const std::uint32_t per_block = static_cast<std::uint32_t>(block_size / record);
  for (std::uint32_t t = 0; t < n; t += per_block) {
    const std::uint32_t stop_at = std::min<std::uint64_t>(n, std::uint64_t{t} + per_block);
    gather(records, record, order, n, t, stop_at, block);
    if (!write_all(out, block, std::size_t{stop_at - t} * record)) return false;
    progress.at(0.55, 1, stop_at, n);
  }
  return true;
}

// The same with the gathering shared among helper threads, each filling
// the chunks of a ring in turn, while this thread writes them in order:
// the writing then costs what the write calls cost, and the table is still
// written by one thread. False when a write failed or the file lost bytes
// under a helper (noted then).
class GatherRing {
 public:
  GatherRing(unsigned helpers, std::uint32_t per_chunk, std::size_t record)
      : helpers_(helpers),
        per_chunk_(per_chunk),
        record_(record),
        slots_(2 * helpers),
        bytes_(std::size_t{slots_} * per_chunk * record),
        ready_(slots_) {
    for (auto& r : ready_) r = kNone;
  }

  bool run(const unsigned char* records, const std::uint32_t* order,
           std::uint32_t n, std::FILE* out, Progress& progress) {
    const std::uint64_t chunks = (std::uint64_t{n} + per_chunk_ - 1) / per_chunk_;
    bool written = true;
    auto work = [&](unsigned w, bool) {
      if (w == 0) {
        written = write_chunks(chunks, n, out, progress);
        return;
      }
      const bool read = guarded_helper([&] {
        for (std::uint64_t c = w - 1; c < chunks; c += helpers_) {
          if (!wait_until_free(c)) return true;
          const auto from = static_cast<std::uint32_t>(c * per_chunk_);
          const auto to = static_cast<std::uint32_t>(
              std::min<std::uint64_t>(n, (c + 1) * per_chunk_));
          gather(records, record_, order, n, from, to, slot(c));
          mark_ready(c);
        }
        return true;
      });
      if (!read) {
        lost_bytes_ = true;
        stop();
      }
    };
    in_parallel(helpers_ + 1, work);
    if (lost_bytes_) note_failure(ESTALE);
    return written && !lost_bytes_;
  }

 private:
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};

  unsigned char* slot(std::uint64_t c) {
    return bytes_.data() + (c % slots_) * per_chunk_ * record_;
  }
  // A chunk's slot is free once the chunk a ring before it is written.
  bool wait_until_free(std::uint64_t c) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return stopped_ || c < written_ + slots_; });
    return !stopped_;
  }
  void mark_ready(std::uint64_t c) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ready_[c % slots_] = c;
    }
    changed_.notify_all();
  }
  void stop() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopped_ = true;
    }
    changed_.notify_all();
  }
  bool write_chunks(std::uint64_t chunks, std::uint32_t n, std::FILE* out,
                    Progress& progress) {
    for (std::uint64_t c = 0; c < chunks; ++c) {
      {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold,
                      [&] { return stopped_ || ready_[c % slots_] == c; });
        if (stopped_) return true;  // a helper lost bytes
      }
      const std::uint64_t to = std::min<std::uint64_t>(n, (c + 1) * per_chunk_);
      if (!write_all(out, slot(c), (to - c * per_chunk_) * record_)) {
        stop();
        return false;
      }
      {
        std::lock_guard<std::mutex> hold(lock_);
        written_ = c + 1;
      }
      changed_.notify_all();
      progress.at(0.55, 1, to, n);
    }
    return true;
  }

  const unsigned helpers_;
  const std::uint32_t per_chunk_;
  const std::size_t record_;
  const std::uint32_t slots_;
  Array<unsigned char> bytes_;
  std::vector<std::uint64_t> ready_;  // the chunk each slot holds
  std::mutex lock_;
  std::condition_variable changed_;
  std::uint64_t written_ = 0;  // chunks written
  bool stopped_ = false;
  std::atomic<bool> lost_bytes_{false};
};

// Copies the mapped file's header, its records in the new order and every
// byte after them into `out`.
bool copy_mapped(int slot, const Mapping& map, const std::uint32_t* order,
                 std::uint32_t n, std::FILE* out, unsigned char* block,
                 std::size_t block_size, Progress& progress) {
  const std::size_t record = tamaregs[slot];
  const std::size_t first = record_offset(slot, 0);
  const std::size_t end = record_offset(slot, n);
  if (!copy_bytes(map, 0, first, out, block, block_size)) return false;
  // The ring holds 16 chunks of up to 1 MiB, within 8 bytes a record.
  const unsigned helpers = std::min(helpers_for(n), 8u) - 1;
  const std::uint32_t per_chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      (std::size_t{1} << 20) / record, std::uint64_t{n} * 8 / (2 * helpers + 1) / record + 1));
  bool written;
  if (helpers > 0 && n / per_chunk >= 4 * helpers) {
    GatherRing ring(helpers, per_chunk, record);
    written = ring.run(map.data() + first, order, n, out, progress);
  } else {
    written = write_gathered(slot, map, order, n, out, block, block_size,
                             progress);
  }
  return written && copy_bytes(map, end, map.size() - end, out, block, block_size);
}

// Header, records in the new order, then every byte after them unchanged:
// from the mapping, or by reads when there is none.
bool write_sorted(int slot, const Mapping& map, const std::uint32_t* order,
                  std::uint32_t n, std::FILE* out, Progress& progress) {
  if (!map.data()) return write_sorted_by_reads(slot, order, n, out, progress);
  const std::size_t block_size =
      std::size_t{records_in(slot, n, kGatherBlock)} * tamaregs[slot];
  auto block = space(block_size);
  return guarded(map, [&] {
    return copy_mapped(slot, map, order, n, out, block.get(), block_size,
                       progress);
  });
}

// The order the sort writes the n complete records in: the exchange order
// of their keys. False when a read failed.
bool sorted_order(int slot, int field, bool descending, std::uint32_t n,
                  const Mapping& map, Array<std::uint32_t>* order,
                  Progress& progress) {
  const std::uint32_t offset = field_offset(slot, field);
  const std::uint32_t length = field_length(slot, field);
  const KeyKind kind = key_kind(slot, field);
  if (length == 0) {  // every key is equal: nothing is ever exchanged
    *order = Array<std::uint32_t>(n);
    std::iota(order->data(), order->data() + n, 0u);
    return true;
  }
  // Without a mapping the keys are read into memory first.
  Array<unsigned char> copied(map.data() ? 0 : std::size_t{n} * length);
  if (!map.data() &&
      !read_keys(slot, n, offset,
                 [&](std::uint32_t r, const unsigned char* key) {
                   std::memcpy(copied.data() + std::size_t{r} * length, key,
                               length);
                 },
                 progress))
    return false;
  KeyTable keys = map.data() ? mapped_keys(slot, map, offset)
                             : keys_in_memory(copied.data(), length);
  keys.n = n;
  keys.length = length;
  keys.kind = kind;
  bool read = true;
  Ranking ranking = rank_keys(keys, descending, progress, &read);
  if (read) *order = exchange_order(std::move(ranking), progress);
  return read;
}

int sort_table(int field, int slot, int direction) {
  const bool numeric = key_kind(slot, field) != KeyKind::kBytes;
  const bool descending = direction != 0;
  Progress progress;

  update(slot);
  std::printf(numeric ? "Ordenacion numerico\n" : "Ordenacion alfanumerica\n");

  // Only complete records present in the file take part; a count larger
  // than the file is not trusted, and bytes past the count stay in place.
  std::uint32_t n = 0;
  if (!records_in_file(slot, &n)) return -1;

  const Mapping map(slot, record_offset(slot, n), true);
  Array<std::uint32_t> order;
  const bool read = sorted_order(slot, field, descending, n, map, &order,
                                 progress);
  std::printf("Campo %d  - Tipo=%d (0=ascendente-1=descendente)\n", field,
              direction);
  print_progress(n);
  std::fflush(stdout);
  if (!read) return -1;
  const bool done = rewrite_table(
      slot,
      [&](std::FILE* out) {
        return write_sorted(slot, map, order.data(), n, out, progress);
      },
      Cambio{kCambioOrdena, -1, field, descending ? 1 : 0});
  return done ? 0 : -1;
}

int order_of(int field, int slot, int direction,
             std::vector<std::uint32_t>* records) {
  Progress progress;
  std::uint32_t n = 0;
  if (!records_in_file(slot, &n)) return -1;
  const Mapping map(slot, record_offset(slot, n), true);
  Array<std::uint32_t> order;
  if (!sorted_order(slot, field, direction != 0, n, map, &order, progress))
    return -1;
  // Only the complete records the file holds, as the sort writes them: a
  // count beyond the file names records there are not.
  records->assign(order.data(), order.data() + n);
  return 0;
}

}  // namespace

int ordendb(int field, int slot, int direction,
            std::vector<std::uint32_t>* order) {
  fallodb = 0;
  if (!order || !ordenablecampo(slot, field)) return -1;
  if (!unchanged(slot)) return -1;  // it only reads
  return refused_without_memory(
      [&] { return order_of(field, slot, direction, order); });
}

int ordenardb(int field, int slot, int direction) {
  fallodb = 0;
  if (!ordenablecampo(slot, field)) return -1;
  if (!still_ours(slot)) return -1;
  if (capadb[slot]) {
    note_failure(kCapaMapa);
    return -1;
  }
  return refused_without_memory(
      [&] { return sort_table(field, slot, direction); });
}

namespace dbase_internal {

unsigned sort_threads = 0;

std::vector<std::uint32_t> exchange_sort_order(const unsigned char* keys,
                                               std::uint32_t n,
                                               std::uint32_t length,
                                               bool numeric, bool descending) {
  if (length == 0) {
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    return order;
  }
  Progress progress;
  KeyTable table = keys_in_memory(keys, length);
  table.n = n;
  table.length = length;
  table.kind = numeric ? KeyKind::kDecimal : KeyKind::kBytes;
  bool read = true;
  Ranking ranking = rank_keys(table, descending, progress, &read);
  const Array<std::uint32_t> order =
      exchange_order(std::move(ranking), progress);
  return std::vector<std::uint32_t>(order.data(), order.data() + n);
}

}  // namespace dbase_internal
