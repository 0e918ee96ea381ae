// Reading a table's records in order for an export, and the header byte that
// names its code page.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "internal.h"
#include "progress.h"

using namespace dbase_internal;

int recorredb(int slot, const VisitaFichas& visit) {
  // Its own memory, a block at a time; the walk refuses when there is none.
  std::vector<unsigned char> block;
  return recorredb(
      slot,
      [&](std::uint32_t count) {
        block.resize(std::size_t{count} * tamaregs[slot]);
        return block.data();
      },
      visit);
}

namespace {

// A thread's part of a walk ended for want of memory: the walk stops, and
// says why.
void note_no_memory(std::atomic<int>& failure, std::atomic<bool>& stop) {
  int none = 0;
  failure.compare_exchange_strong(none, ENOMEM);
  stop = true;
}

// The complete records a walk visits, and how many go in a block; false
// when the slot has no table or its size cannot be had.
bool plan_walk(int slot, std::uint32_t* records, std::uint32_t* per_block) {
  if (!is_open(slot)) return false;
  fallodb = 0;
  *records = 0;
  if (!records_in_file(slot, records)) return false;
  *per_block = records_per_block(slot, *records);
  return true;
}

int walk(int slot, const SitioFichas& place, const VisitaFichas& visit) {
  std::uint32_t records, per_block;
  if (!plan_walk(slot, &records, &per_block)) return -1;
  const std::uint32_t length = tamaregs[slot];
  Progress progress;
  for (std::uint32_t at = 0; at < records; at += per_block) {
    const std::uint32_t count = std::min(per_block, records - at);
    unsigned char* block = place(count);
    if (!block || !read_at(pfdb[slot], record_offset(slot, at), block,
                           std::size_t{count} * length))
      return -1;
    if (!visit(at, block, count)) return -1;
    progress.at(0, 1, at + count, records);
  }
  return 0;
}

int walk_in_threads(int slot, unsigned threads, const SitioFichas& place,
                    const VisitaFichas& visit) {
  if (threads <= 1) return walk(slot, place, visit);
  std::uint32_t records, per_block;
  if (!plan_walk(slot, &records, &per_block)) return -1;
  const std::uint32_t length = tamaregs[slot];
  const int fd = fileno(pfdb[slot]);
  std::mutex handing;
  std::uint32_t next = 0;  // the first record of the next block handed out
  std::atomic<bool> stop{false};
  std::atomic<int> failure{0};
  std::mutex state;
  std::condition_variable changed;
  std::uint32_t done = 0;  // records visited
  unsigned running = 0;    // threads still at work
  auto work_on_blocks = [&] {
    while (!stop) {
      std::uint32_t at, count;
      unsigned char* block;
      {
        std::lock_guard<std::mutex> lock(handing);
        if (stop || next >= records) break;
        at = next;
        count = std::min(per_block, records - at);
        block = place(count);
        if (!block) {
          stop = true;
          break;
        }
        next += count;
      }
      // Positional reads leave the stream's position alone; bytes the file
      // no longer holds read as NUL, and stop the reading.
      const std::size_t size = std::size_t{count} * length;
      const std::int64_t offset = record_offset(slot, at);
      int error = 0;
      const std::size_t got = read_up_to(fd, block, size, offset, &error);
      int none = 0;
      if (error) failure.compare_exchange_strong(none, error);
      if (got < size) {
        std::memset(block + got, 0, size - got);
        stop = true;
        break;
      }
      if (!visit(at, block, count)) {
        stop = true;
        break;
      }
      {
        std::lock_guard<std::mutex> lock(state);
        done += count;
      }
      changed.notify_all();
    }
  };
  auto work = [&] {
    try {
      work_on_blocks();
    } catch (const std::bad_alloc&) {
      note_no_memory(failure, stop);
    }
    {
      std::lock_guard<std::mutex> lock(state);
      --running;
    }
    changed.notify_all();
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) {
    std::lock_guard<std::mutex> lock(state);
    ++running;
    // Fewer threads (none to be had, or no memory for one), the same work.
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      --running;
      break;
    } catch (const std::bad_alloc&) {
      --running;
      break;
    }
  }
  if (helpers.empty()) return walk(slot, place, visit);
  // This thread, the interface's, reports how far the others have come, a
  // block at a time as the one-thread reading does.
  Progress progress;
  std::unique_lock<std::mutex> lock(state);
  for (std::uint32_t reported = 0; running > 0 || reported < done;) {
    changed.wait(lock, [&] { return done != reported || running == 0; });
    const std::uint32_t now = done;
    lock.unlock();
    while (reported < now) {
      reported = std::min(now, reported + per_block);
      progress.at(0, 1, reported, records);
    }
    lock.lock();
  }
  lock.unlock();
  for (std::thread& t : helpers) t.join();
  if (failure) fallodb = failure;
  return stop ? -1 : 0;
}

}  // namespace

int vigentedb(int slot) {
  fallodb = 0;
  return is_open(slot) && unchanged(slot) ? 0 : -1;
}

int recorredb(int slot, const SitioFichas& place, const VisitaFichas& visit) {
  return refused_without_memory([&] { return walk(slot, place, visit); });
}

int recorredb(int slot, unsigned threads, const SitioFichas& place,
              const VisitaFichas& visit) {
  return refused_without_memory(
      [&] { return walk_in_threads(slot, threads, place, visit); });
}

int fijaidiomadb(int slot, unsigned char driver) {
  fallodb = 0;
  if (!is_open(slot) || !still_ours(slot)) return -1;
  if (refused_without_memory(
          [&] { return write_slot(slot, 29, &driver, 1) ? 0 : -1; }) != 0)
    return -1;
  cabememo[slot][29] = driver;
  return 0;
}

namespace {

// How many runs a sample of a big table is read in.
constexpr std::uint32_t kSampleRuns = 16;

}  // namespace

int muestradb(int slot, std::size_t limit, const VisitaValor& visit) {
  std::uint32_t records, per_block;
  if (!plan_walk(slot, &records, &per_block)) return -1;
  struct Text {
    int field;
    std::uint32_t offset, length;
  };
  std::vector<Text> texts;
  for (std::uint32_t j = 0; j < totalcampos[slot]; ++j) {
    const int f = static_cast<int>(j);
    if (tipocampo(slot, f) == 'C' && clasecampo(slot, f) == kTexto)
      texts.push_back({f, 1 + field_offset(slot, f), field_length(slot, f)});
  }
  if (texts.empty() || records == 0) return 0;
  const std::uint32_t length = tamaregs[slot];
  const std::uint64_t wanted =
      std::max<std::uint64_t>(1, limit / std::max<std::uint32_t>(length, 1));
  std::uint32_t runs = 1, per_run = records;
  if (wanted < records) {
    runs = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(kSampleRuns, wanted));
    per_run = static_cast<std::uint32_t>(wanted / runs);
  }
  std::vector<unsigned char> block(
      std::size_t{std::min(per_run, per_block)} * length);
  for (std::uint32_t run = 0; run < runs; ++run) {
    const std::uint32_t first =
        runs == 1 ? 0
                  : static_cast<std::uint32_t>(
                        std::uint64_t{records - per_run} * run / (runs - 1));
    for (std::uint32_t at = first; at < first + per_run;) {
      const std::uint32_t count = std::min(per_block, first + per_run - at);
      if (!read_at(pfdb[slot], record_offset(slot, at), block.data(),
                   std::size_t{count} * length))
        return -1;
      for (std::uint32_t r = 0; r < count; ++r) {
        const unsigned char* record = block.data() + std::size_t{r} * length;
        for (const Text& t : texts) visit(t.field, record + t.offset, t.length);
      }
      at += count;
    }
  }
  return 0;
}
