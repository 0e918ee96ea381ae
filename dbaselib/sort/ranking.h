// The keys ranked in the order that decides the exchanges.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "progress.h"
#include "sort/keys.h"
#include "sort/memory.h"
#include "sort/radix.h"
#include "sort/threads.h"

namespace dbase_internal::sorting {

// The keys ranked in the order that decides exchanges: a record's value is
// lower than another's exactly when it would be exchanged with that record
// standing above it. Equal keys make a block; blocks lie in value order.
struct Ranking {
  std::uint32_t n = 0;
  std::uint32_t key_length = 0;
  std::uint32_t distinct = 0;
  // With every key distinct, the order itself and nothing else.
  Array<std::uint32_t> order;
  // Otherwise each record's value: its block's number when `first` holds
  // the blocks' first positions (few blocks), or that position itself.
  Array<std::uint32_t> value;
  Array<std::uint32_t> first;
  // Without `first`: a bit at each first position of a block of several.
  Array<std::uint64_t> several;
  std::uint32_t values = 0;          // how many values there can be
  std::uint32_t highest_shared = 0;  // value of the highest block of several
  std::uint32_t largest = 0;         // records in the largest block

  std::uint32_t start(std::uint32_t v) const {
    return first.size() ? first[v] : v;
  }
};

// Takes note of block b of `blocks`, in ascending key order, which holds
// the ascending positions [from, to): where it starts when the ranking
// keeps a value per block, the largest block and the highest of several.
// Gives the block's value.
std::uint32_t note_block(Ranking& ranking, std::uint32_t b,
                         std::uint32_t blocks, std::uint32_t from,
                         std::uint32_t to, bool descending);

// The distinct byte strings among the keys, each with a number in order of
// appearance, while they stay few. Keys of up to 16 bytes are told apart by
// their words alone; longer ones by their bytes too.
class DistinctKeys {
 public:
  static constexpr std::uint32_t kTooMany = ~std::uint32_t{0};

  DistinctKeys(std::uint32_t length, std::uint32_t most)
      : length_(length), most_(most) {
    resize(1024);
  }
  // The key's number, or kTooMany once there would be more than `most`.
  std::uint32_t number(const unsigned char* key) {
    const bool is_short = length_ <= 16;
    const Words w = is_short ? short_key(key, length_) : long_key(key, length_);
    for (std::size_t at = slot_of(w);; at = (at + 1) & mask_) {
      Slot& s = slots_[at];
      if (s.id == kEmpty) return add(key, w, at);
      if (s.words == w &&
          (is_short || std::memcmp(this->key(s.id), key, length_) == 0))
        return s.id;
    }
  }
  std::uint32_t count() const { return count_; }
  const unsigned char* key(std::uint32_t id) const {
    return bytes_.data() + std::size_t{id} * length_;
  }

 private:
  static constexpr std::uint32_t kEmpty = ~std::uint32_t{0};
  struct Slot {
    Words words;
    std::uint32_t id;
  };

  std::size_t slot_of(const Words& w) const {
    const std::uint64_t h =
        (w.a * 0x9E3779B97F4A7C15u) ^ (w.b * 0xC2B2AE3D27D4EB4Fu);
    return static_cast<std::size_t>((h ^ (h >> 32)) & mask_);
  }
  std::uint32_t add(const unsigned char* key, const Words& w, std::size_t at) {
    if (count_ == most_) return kTooMany;
    slots_[at] = {w, count_};
    bytes_.insert(bytes_.end(), key, key + length_);
    if (2 * (count_ + 1) > slots_.size()) resize(2 * slots_.size());
    return count_++;
  }
  void resize(std::size_t size) {
    std::vector<Slot> old(size, Slot{{}, kEmpty});
    old.swap(slots_);
    mask_ = size - 1;
    for (const Slot& s : old) {
      if (s.id == kEmpty) continue;
      std::size_t at = slot_of(s.words);
      while (slots_[at].id != kEmpty) at = (at + 1) & mask_;
      slots_[at] = s;
    }
  }

  std::uint32_t length_, most_, count_ = 0;
  std::size_t mask_ = 0;
  std::vector<Slot> slots_;
  std::vector<unsigned char> bytes_;
};

// The keys of n records, each at a fixed distance from the last, and how
// to run work on them: `run(workers, work)` calls work(w, w == 0) for each
// w in [0, workers), the first on the calling thread (which alone reports
// progress); false when some keys could not be read (the work that met
// them ended there).
struct KeyTable {
  const unsigned char* first = nullptr;  // record 0's key
  std::size_t stride = 0;
  std::uint32_t n = 0, length = 0;
  KeyKind kind = KeyKind::kBytes;
  std::function<bool(unsigned, const std::function<void(unsigned, bool)>&)>
      run;

  const unsigned char* key(std::uint32_t record) const {
    return first + record * stride;
  }
  // f(record, key) for every record in turn on this thread, while f wants
  // more; false when the keys could not all be read.
  template <typename F>
  bool visit(F f) const {
    bool whole = true;
    const bool read = run(1, [&](unsigned, bool) {
      for (std::uint32_t r = 0; r < n && whole; ++r) whole = hand(f, r, key(r));
    });
    return read && whole;
  }
};

// When the n keys hold few distinct values, which is common for numbers
// and codes, ranking them needs no sort of the records at all: each record
// gets its key's number on one pass, and only the distinct keys are sorted.
// An empty ranking when there turn out to be too many distinct keys for a
// block of several each (or a read fails); `too_many` then says which.
inline Ranking rank_few_keys(const KeyTable& table, bool descending,
                             bool* too_many) {
  const std::uint32_t n = table.n, length = table.length;
  const KeyKind kind = table.kind;
  Ranking ranking;
  *too_many = false;
  constexpr std::uint32_t kMost = 1 << 16;
  const std::uint32_t most = std::min(n / 3, kMost);
  // Each worker numbers the keys of its share of the records by a table of
  // its own; those numbers are then made one numbering.
  const unsigned workers = helpers_for(n);
  std::vector<std::uint32_t> from(workers + 1);
  for (unsigned w = 0; w <= workers; ++w)
    from[w] = static_cast<std::uint32_t>(std::uint64_t{n} * w / workers);
  std::vector<std::unique_ptr<DistinctKeys>> own;
  for (unsigned w = 0; w < workers; ++w)
    own.push_back(std::make_unique<DistinctKeys>(length, most));
  Array<std::uint32_t> value(n);
  std::atomic<bool> stop{false}, no_memory{false};
  // Keys nearly all distinct so far are no few: no use reading on.
  constexpr std::uint32_t kGlance = 8192;
  const bool read = table.run(workers, [&](unsigned w, bool) {
    DistinctKeys& keys = *own[w];
    try {
      for (std::uint32_t r = from[w]; r < from[w + 1]; ++r) {
        const std::uint32_t id = keys.number(table.key(r));
        if (id == DistinctKeys::kTooMany ||
            (r - from[w] == kGlance && keys.count() > kGlance / 4 * 3)) {
          stop = true;
          return;
        }
        value[r] = id;
        if ((r & 0xFFF) == 0 && stop) return;
      }
    } catch (const std::bad_alloc&) {  // thrown again on this thread below
      no_memory = true;
      stop = true;
    }
  });
  if (no_memory) throw std::bad_alloc();
  if (!read) return Ranking();
  if (stop) {
    *too_many = true;
    return Ranking();
  }
  DistinctKeys keys(length, most);
  std::vector<std::vector<std::uint32_t>> to_global(workers);
  for (unsigned w = 0; w < workers; ++w) {
    to_global[w].resize(own[w]->count());
    for (std::uint32_t id = 0; id < own[w]->count(); ++id) {
      const std::uint32_t global = keys.number(own[w]->key(id));
      if (global == DistinctKeys::kTooMany) {
        *too_many = true;
        return Ranking();
      }
      to_global[w][id] = global;
    }
  }
  own.clear();
  // The distinct keys in comparison order; keys that compare equal (such
  // as " 1.0" and "1") share a block.
  const std::uint32_t d = keys.count();
  struct Distinct {
    std::uint64_t head;
    std::uint32_t id;
  };
  std::vector<Distinct> sorted(d);
  for (std::uint32_t id = 0; id < d; ++id)
    sorted[id] = {key_head(keys.key(id), length, kind), id};
  const std::uint32_t rest =
      kind == KeyKind::kBytes && length > 8 ? length - 8 : 0;
  auto less = [&](const Distinct& a, const Distinct& b) {
    if (a.head != b.head) return a.head < b.head;
    return rest && std::memcmp(keys.key(a.id) + 8, keys.key(b.id) + 8, rest) < 0;
  };
  std::sort(sorted.begin(), sorted.end(), less);
  std::vector<std::uint32_t> block_of(d);
  std::uint32_t blocks = 0;
  for (std::uint32_t i = 0; i < d; ++i) {
    if (i > 0 && less(sorted[i - 1], sorted[i])) ++blocks;
    block_of[sorted[i].id] = blocks;
  }
  blocks += d > 0;

  // Each worker's numbers to blocks, and the blocks' sizes.
  for (unsigned w = 0; w < workers; ++w)
    for (std::uint32_t& id : to_global[w]) id = block_of[id];
  std::vector<std::vector<std::uint32_t>> sizes(workers);
  auto count = [&](unsigned w, bool) {
    sizes[w].assign(blocks, 0);  // reserved below: this does not allocate
    for (std::uint32_t r = from[w]; r < from[w + 1]; ++r)
      ++sizes[w][to_global[w][value[r]]];
  };
  for (auto& s : sizes) s.reserve(blocks);
  in_parallel(workers, count);
  std::vector<std::uint32_t> size(blocks, 0);
  for (unsigned w = 0; w < workers; ++w)
    for (std::uint32_t b = 0; b < blocks; ++b) size[b] += sizes[w][b];
  ranking.n = n;
  ranking.distinct = blocks;
  ranking.values = blocks;
  ranking.first = Array<std::uint32_t>(blocks);
  std::vector<std::uint32_t> number(blocks);
  for (std::uint32_t b = 0, at = 0; b < blocks; at += size[b], ++b)
    number[b] = note_block(ranking, b, blocks, at, at + size[b], descending);
  for (unsigned w = 0; w < workers; ++w)
    for (std::uint32_t& b : to_global[w]) b = number[b];
  auto renumber = [&](unsigned w, bool) {
    for (std::uint32_t r = from[w]; r < from[w + 1]; ++r)
      value[r] = to_global[w][value[r]];
  };
  in_parallel(workers, renumber);
  ranking.value = std::move(value);
  return ranking;
}

// Below this many records the sort of the records is as cheap.
constexpr std::uint32_t kFewFrom = 1024;

// Ranks the keys of the sort of the records: their leading eight bytes as
// numbers put into buckets by ranges of value (taken from a sample, so that
// keys with a long common start or numbers of one magnitude spread too),
// each bucket then sorted on its own; every pass is shared among threads.
// Holds the items (12 bytes a record), a second copy of the largest buckets
// for a fast sort when the keys are long enough to pay for it, and the
// values (4 bytes a record): never more than the key bytes and 16 bytes a
// record. Keys longer than eight bytes are told apart past their eighth
// byte where they are. An empty ranking, with *read false, when some keys
// could not be read.
Ranking rank_items(const KeyTable& keys, bool descending, Progress& progress,
                   bool* read);

// Ranks the n keys: by their distinct values when they turn out to be few,
// which is common for numbers and codes, by the sort of the records
// otherwise.
inline Ranking rank_keys(const KeyTable& keys, bool descending,
                         Progress& progress, bool* read) {
  *read = true;
  if (keys.n >= kFewFrom) {
    bool too_many = false;
    Ranking few = rank_few_keys(keys, descending, &too_many);
    few.key_length = keys.length;
    if (!too_many) {
      *read = few.n == keys.n;  // ranked, or some keys were never read
      return few;
    }
  }
  return rank_items(keys, descending, progress, read);
}

}  // namespace dbase_internal::sorting
