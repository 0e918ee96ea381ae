// The keys ranked in the order that decides the exchanges.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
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

// When the n keys hold few distinct values, which is common for numbers
// and codes, ranking them needs no sort of the records at all: each record
// gets its key's number on one pass, and only the distinct keys are sorted.
// An empty ranking when there turn out to be too many distinct keys for a
// block of several each (or a read fails); `too_many` then says which.
template <typename Visit>
Ranking rank_few_keys(std::uint32_t n, std::uint32_t length, KeyKind kind,
                      bool descending, Visit visit, bool* too_many) {
  Ranking ranking;
  *too_many = false;
  constexpr std::uint32_t kMost = 1 << 16;
  DistinctKeys keys(length, std::min(n / 3, kMost));
  Array<std::uint32_t> value(n);
  // Keys nearly all distinct so far are no few: no use reading on.
  constexpr std::uint32_t kGlance = 8192;
  const bool read = visit([&](std::uint32_t r, const unsigned char* key) {
    const std::uint32_t id = keys.number(key);
    if (id == DistinctKeys::kTooMany ||
        (r == kGlance && keys.count() > kGlance / 4 * 3)) {
      *too_many = true;
      return false;
    }
    value[r] = id;
    return true;
  });
  if (!read) return Ranking();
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

  std::vector<std::uint32_t> size(blocks, 0);
  for (std::uint32_t r = 0; r < n; ++r) ++size[block_of[value[r]]];
  ranking.n = n;
  ranking.distinct = blocks;
  ranking.values = blocks;
  ranking.first = Array<std::uint32_t>(blocks);
  std::vector<std::uint32_t> number(blocks);
  for (std::uint32_t b = 0, from = 0; b < blocks; from += size[b], ++b)
    number[b] = note_block(ranking, b, blocks, from, from + size[b], descending);
  for (std::uint32_t id = 0; id < d; ++id) block_of[id] = number[block_of[id]];
  for (std::uint32_t r = 0; r < n; ++r) value[r] = block_of[value[r]];
  ranking.value = std::move(value);
  return ranking;
}

// Below this many records the sort of the records is as cheap.
constexpr std::uint32_t kFewFrom = 1024;

// Ranks n keys of `length` bytes; `visit(f)` calls f(record, key) for each
// record in turn, and says whether it could read them all (an empty ranking
// when not). The items (12 bytes a record), a second copy of them for
// a fast sort when the keys are long enough to pay for it, the bytes past a
// text key's eighth and the values (4 bytes a record) are what this holds:
// never more than the key bytes and 16 bytes a record.
template <typename Visit>
Ranking rank_keys(std::uint32_t n, std::uint32_t length, KeyKind kind,
                  bool descending, Visit visit, Progress& progress) {
  if (n >= kFewFrom) {
    bool too_many = false;
    Ranking few = rank_few_keys(n, length, kind, descending, visit, &too_many);
    few.key_length = length;
    if (!too_many) return few;  // ranked, or some keys were never read
  }
  Ranking ranking;
  ranking.n = n;
  ranking.key_length = length;
  const std::uint32_t rest =
      kind == KeyKind::kBytes && length > 8 ? length - 8 : 0;
  Array<Item> items(n);
  Array<unsigned char> tails(std::size_t{n} * rest);
  // Each level fills the counts it reads first: no zeroing, which under the
  // fuzzer's instrumentation cost more than the sort of a small table.
  std::unique_ptr<std::uint32_t[]> counts(
      new std::uint32_t[kLevels * kLevelCounts]);
  // The items sorted through a second copy when the keys are long enough to
  // pay for it, in place otherwise.
  auto sort_with = [](Item* from, std::size_t size, int top, Item* spare,
                      std::uint32_t* counts) {
    if (spare)
      radix_sort(from, spare, size, top, false, counts);
    else
      radix_sort_in_place(from, size, top, counts);
  };
  if (kind == KeyKind::kDecimal || n < 32) {
    // Numbers cost too much to read twice (and a few keys are not worth
    // it): the items in record order, then sorted whole.
    const bool whole = visit([&](std::uint32_t r, const unsigned char* key) {
      items[r].head = key_head(key, length, kind);
      items[r].record = r;
      if (rest)
        std::memcpy(tails.data() + std::size_t{r} * rest, key + 8, rest);
    });
    if (!whole) return Ranking();  // some keys were never read
    progress.at(0.2);
    Array<Item> spare(length >= 8 ? n : 0);
    sort_with(items.data(), n, 64, spare.data(), counts.get());
  } else {
    // The keys' top digit counted first; then each item is written straight
    // into its bucket, and the buckets, each far smaller than the table,
    // are sorted one by one.
    constexpr int kShift = 64 - kMaxDigit;
    std::vector<std::uint32_t> start((std::size_t{1} << kMaxDigit) + 1, 0);
    if (!visit([&](std::uint32_t, const unsigned char* key) {
          ++start[(key_head(key, length, kind) >> kShift) + 1];
        }))
      return Ranking();
    std::uint32_t largest = 0;
    for (std::size_t b = 0; b + 1 < start.size(); ++b) {
      largest = std::max(largest, start[b + 1]);
      start[b + 1] += start[b];
    }
    std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
    if (!visit([&](std::uint32_t r, const unsigned char* key) {
          const std::uint64_t head = key_head(key, length, kind);
          Item& item = items[next[head >> kShift]++];
          item.head = head;
          item.record = r;
          if (rest)
            std::memcpy(tails.data() + std::size_t{r} * rest, key + 8, rest);
        }))
      return Ranking();
    progress.at(0.2);
    // The buckets are independent: with several cores, each sorts a run
    // of them, with counts and a second copy of its own.
    unsigned workers = helpers_for(n, 1 << 15);
    while (workers > 1 &&
           std::uint64_t{12} * largest * workers > std::uint64_t{n})
      --workers;
    std::vector<std::size_t> first_bucket(workers + 1, start.size() - 1);
    first_bucket[0] = 0;
    for (std::size_t b = 0, part = 1; b + 1 < start.size() && part < workers;
         ++b) {
      while (part < workers && start[b] >= std::uint64_t{n} * part / workers)
        first_bucket[part++] = b;
    }
    std::vector<Array<Item>> spares;
    std::vector<std::unique_ptr<std::uint32_t[]>> own_counts;
    for (unsigned w = 0; w < workers; ++w) {
      spares.emplace_back(length >= 8 ? largest : 0);
      own_counts.emplace_back(
          w ? new std::uint32_t[kLevels * kLevelCounts] : nullptr);
    }
    auto sort_buckets = [&](unsigned w, bool) {
      std::uint32_t* table = w ? own_counts[w].get() : counts.get();
      for (std::size_t b = first_bucket[w]; b < first_bucket[w + 1]; ++b) {
        if (start[b + 1] - start[b] > 1)
          sort_with(items.data() + start[b], start[b + 1] - start[b], kShift,
                    spares[w].data(), table);
      }
    };
    in_parallel(workers, sort_buckets);
  }
  auto tail = [&](const Item& item) {
    return tails.data() + std::size_t{item.record} * rest;
  };
  if (rest) {
    for (std::uint32_t from = 0, to; from < n; from = to) {
      for (to = from + 1; to < n && items[to].head == items[from].head;) ++to;
      if (to - from > 1) {
        std::sort(items.data() + from, items.data() + to,
                  [&](const Item& a, const Item& b) {
                    return std::memcmp(tail(a), tail(b), rest) < 0;
                  });
      }
    }
  }
  progress.at(0.35);
  auto same = [&](std::uint32_t t) {  // item t's key is item t-1's
    return items[t].head == items[t - 1].head &&
           (!rest ||
            std::memcmp(tail(items[t]), tail(items[t - 1]), rest) == 0);
  };
  std::uint32_t distinct = n > 0;
  for (std::uint32_t t = 1; t < n; ++t) distinct += !same(t);
  ranking.distinct = distinct;

  if (distinct == n) {  // no equal keys: plain key order
    ranking.order = Array<std::uint32_t>(n);
    for (std::uint32_t t = 0; t < n; ++t)
      ranking.order[descending ? n - 1 - t : t] = items[t].record;
    return ranking;
  }

  // Few blocks: a value per block and a table of where each starts, cheaper
  // to count over; many: the starting position is the value.
  const bool by_block = std::uint64_t{distinct} * 3 <= n;
  ranking.values = by_block ? distinct : n;
  ranking.value = Array<std::uint32_t>(n);
  if (by_block)
    ranking.first = Array<std::uint32_t>(distinct);
  else
    ranking.several = Array<std::uint64_t>((std::size_t{n} + 63) / 64, true);
  std::uint32_t block = 0;
  for (std::uint32_t from = 0, to; from < n; from = to, ++block) {
    for (to = from + 1; to < n && same(to);) ++to;
    const std::uint32_t v =
        note_block(ranking, block, distinct, from, to, descending);
    for (std::uint32_t t = from; t < to; ++t)
      ranking.value[items[t].record] = v;
  }
  return ranking;
}

}  // namespace dbase_internal::sorting
