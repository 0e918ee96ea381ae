#include "sort/ranking.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace dbase_internal::sorting {

std::uint32_t note_block(Ranking& ranking, std::uint32_t b,
                         std::uint32_t blocks, std::uint32_t from,
                         std::uint32_t to, bool descending) {
  const std::uint32_t position = descending ? ranking.n - to : from;
  const bool by_block = ranking.first.size() > 0;
  const std::uint32_t v =
      by_block ? (descending ? blocks - 1 - b : b) : position;
  if (by_block) ranking.first[v] = position;
  ranking.largest = std::max(ranking.largest, to - from);
  if (to - from > 1) {
    ranking.highest_shared = std::max(ranking.highest_shared, v);
    if (!by_block) ranking.several[v / 64] |= std::uint64_t{1} << (v % 64);
  }
  return v;
}

}  // namespace dbase_internal::sorting

namespace dbase_internal::sorting {

namespace {

// The buckets of the first split, from a sorted sample of the heads:
// ranges of equal width from the sample's lowest to its highest (the first
// and the last open-ended), or, when the sample would crowd into a few of
// those (numbers are spread by their magnitude, not their value), ranges
// between the sample's quantiles.
class Buckets {
 public:
  Buckets(const std::vector<std::uint64_t>& sample, std::uint32_t n) {
    int bits = 4;
    while (bits < kMaxDigit && (std::size_t{8} << bits) < n) ++bits;
    count_ = std::size_t{1} << bits;
    if (sample.empty()) return;
    low_ = sample.front();
    const std::uint64_t span = sample.back() - low_;
    while (shift_ < 64 && (span >> shift_) >= count_) ++shift_;
    // Crowded: a bucket would hold more than eight times its share.
    std::vector<std::uint32_t> in(count_, 0);
    std::uint32_t most = 0;
    for (std::uint64_t h : sample) most = std::max(most, ++in[by_width(h)]);
    if (std::uint64_t{most} * count_ <= 8 * sample.size()) return;
    starts_.resize(count_, ~std::uint64_t{0});
    for (std::size_t b = 1; b < count_; ++b)
      starts_[b - 1] = sample[sample.size() * b / count_];
  }
  std::size_t count() const { return count_; }
  std::size_t operator()(std::uint64_t head) const {
    if (starts_.empty()) return by_width(head);
    std::size_t b = 0;  // how many buckets start at or below the head
    for (std::size_t step = count_ / 2; step > 0; step /= 2)
      b += starts_[b + step - 1] <= head ? step : 0;
    return b;
  }
  // How many of the low bits the heads of bucket b may differ in.
  int top(std::size_t b) const {
    std::uint64_t from = 0, to = ~std::uint64_t{0};
    if (!starts_.empty()) {
      if (b > 0) from = starts_[b - 1];
      if (b + 1 < count_ && starts_[b] > from) to = starts_[b] - 1;
    } else {
      if (b > 0) from = low_ + (std::uint64_t{b} << shift_);
      if (b + 1 < count_) {
        const std::uint64_t next = low_ + (std::uint64_t{b + 1} << shift_);
        if (next > low_) to = next - 1;  // else past the top: open-ended
      }
    }
    return from == to ? 0 : 64 - __builtin_clzll(from ^ to);
  }

 private:
  std::size_t by_width(std::uint64_t head) const {
    if (head <= low_) return 0;
    const std::uint64_t d = shift_ < 64 ? (head - low_) >> shift_ : 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(d, count_ - 1));
  }

  std::uint64_t low_ = 0;
  std::size_t count_ = 0;
  int shift_ = 0;
  std::vector<std::uint64_t> starts_;  // where buckets 1, 2, … start
};

// Contiguous runs of buckets for each of `workers`, of about as many
// items each: run w is [first[w], first[w + 1]).
std::vector<std::size_t> bucket_runs(const std::vector<std::uint32_t>& start,
                                     unsigned workers, std::uint32_t n) {
  const std::size_t buckets = start.size() - 1;
  std::vector<std::size_t> first(workers + 1, buckets);
  first[0] = 0;
  for (std::size_t b = 0, part = 1; b < buckets && part < workers; ++b) {
    while (part < workers && start[b] >= std::uint64_t{n} * part / workers)
      first[part++] = b;
  }
  return first;
}

}  // namespace

Ranking rank_items(const KeyTable& keys, bool descending, Progress& progress,
                   bool* read) {
  const std::uint32_t n = keys.n, length = keys.length;
  const KeyKind kind = keys.kind;
  *read = true;
  auto head = [&](std::uint32_t r) { return key_head(keys.key(r), length, kind); };
  const std::uint32_t rest =
      kind == KeyKind::kBytes && length > 8 ? length - 8 : 0;
  auto tail = [&](std::uint32_t record) { return keys.key(record) + 8; };

  // A sample of the heads, sorted.
  const std::uint32_t step = std::max<std::uint32_t>(1, n / 4096);
  std::vector<std::uint64_t> sample;
  sample.reserve((std::uint64_t{n} + step - 1) / step);
  if (!keys.run(1, [&](unsigned, bool) {
        for (std::uint32_t r = 0; r < n; r += step) sample.push_back(head(r));
      })) {
    *read = false;
    return Ranking();
  }
  std::sort(sample.begin(), sample.end());
  const Buckets bucket(sample, n);
  const std::size_t buckets = bucket.count();

  // Each worker counts its share of the records by bucket, then writes
  // their items to its own part of each bucket. Keys of 8 bytes or more
  // leave room for a second copy of the items: the keys are then read once,
  // into the copy in record order, which the bucket sorts use after.
  unsigned workers = helpers_for(n);
  std::vector<std::uint32_t> from(workers + 1);
  for (unsigned w = 0; w <= workers; ++w)
    from[w] = static_cast<std::uint32_t>(std::uint64_t{n} * w / workers);
  std::vector<std::uint32_t> next(std::size_t{workers} * buckets, 0);
  Array<Item> staged(length >= 8 ? n : 0);
  auto count = [&](unsigned w, bool reports) {
    std::uint32_t* in_bucket = next.data() + std::size_t{w} * buckets;
    for (std::uint32_t r = from[w]; r < from[w + 1]; ++r) {
      const std::uint64_t h = head(r);
      if (staged.size()) {
        staged[r].head = h;
        staged[r].record = r;
      }
      ++in_bucket[bucket(h)];
      if (reports && (r & 0xFFFF) == 0)
        progress.at(0, 0.1, r - from[w], from[w + 1] - from[w]);
    }
  };
  if (!keys.run(workers, count)) {
    *read = false;
    return Ranking();
  }
  std::vector<std::uint32_t> start(buckets + 1, 0);
  std::uint32_t largest = 0;
  for (std::size_t b = 0, at = 0; b < buckets; ++b) {
    start[b] = static_cast<std::uint32_t>(at);
    for (unsigned w = 0; w < workers; ++w) {
      std::uint32_t& c = next[std::size_t{w} * buckets + b];
      const std::uint32_t size = c;
      c = static_cast<std::uint32_t>(at);
      at += size;
    }
    largest = std::max<std::uint32_t>(largest, static_cast<std::uint32_t>(at) - start[b]);
  }
  start[buckets] = n;
  Array<Item> items(n);
  auto scatter = [&](unsigned w, bool reports) {
    std::uint32_t* to = next.data() + std::size_t{w} * buckets;
    for (std::uint32_t r = from[w]; r < from[w + 1]; ++r) {
      const std::uint64_t h = staged.size() ? staged[r].head : head(r);
      Item& item = items[to[bucket(h)]++];
      item.head = h;
      item.record = r;
      if (reports && (r & 0xFFFF) == 0)
        progress.at(0.1, 0.2, r - from[w], from[w + 1] - from[w]);
    }
  };
  if (!keys.run(workers, scatter)) {
    *read = false;
    return Ranking();
  }
  progress.at(0.2);

  // The buckets are independent: each worker sorts a run of them, with
  // counts of its own, through the second copy (its own copy of the
  // largest bucket for keys of 8 bytes that were not staged), breaks ties
  // of heads by the rest of the keys and counts its distinct keys.
  const bool spare_each = !staged.size() && length >= 8;
  while (spare_each && workers > 1 &&
         std::uint64_t{12} * largest * workers > std::uint64_t{n})
    --workers;
  const std::vector<std::size_t> run = bucket_runs(start, workers, n);
  std::vector<Array<Item>> spares;
  std::vector<std::unique_ptr<std::uint32_t[]>> counts;
  for (unsigned w = 0; w < workers; ++w) {
    spares.emplace_back(spare_each ? largest : 0);
    // Each level fills the counts it reads first: no zeroing, which under
    // the fuzzer's instrumentation cost more than the sort of a small table.
    std::unique_ptr<std::uint32_t[]> own(new std::uint32_t[kLevels * kLevelCounts]);
    counts.push_back(std::move(own));
  }
  auto same = [&](std::uint32_t t) {  // item t's key is item t-1's
    return items[t].head == items[t - 1].head &&
           (!rest ||
            std::memcmp(tail(items[t].record), tail(items[t - 1].record),
                        rest) == 0);
  };
  std::vector<std::uint32_t> distinct_in(buckets, 0);
  auto sort_buckets = [&](unsigned w, bool reports) {
    for (std::size_t b = run[w]; b < run[w + 1]; ++b) {
      const std::uint32_t first = start[b], size = start[b + 1] - first;
      if (size == 0) continue;
      Item* in = items.data() + first;
      if (size > 1) {
        Item* spare = staged.size() ? staged.data() + first : spares[w].data();
        if (staged.size() || spares[w].size())
          radix_sort(in, spare, size, bucket.top(b), false, counts[w].get());
        else
          radix_sort_in_place(in, size, bucket.top(b), counts[w].get());
      }
      if (rest) {
        for (std::uint32_t i = 0, j; i < size; i = j) {
          for (j = i + 1; j < size && in[j].head == in[i].head;) ++j;
          if (j - i > 1)
            std::sort(in + i, in + j, [&](const Item& x, const Item& y) {
              return std::memcmp(tail(x.record), tail(y.record), rest) < 0;
            });
        }
      }
      std::uint32_t d = 1;
      for (std::uint32_t t = first + 1; t < first + size; ++t) d += !same(t);
      distinct_in[b] = d;
      if (reports) progress.at(0.2, 0.35, b - run[w], run[w + 1] - run[w]);
    }
  };
  if (!keys.run(workers, sort_buckets)) {
    *read = false;
    return Ranking();
  }
  progress.at(0.35);
  spares.clear();
  staged.release();

  Ranking ranking;
  ranking.n = n;
  ranking.key_length = length;
  std::uint32_t distinct = 0;
  std::vector<std::uint32_t> blocks_before(buckets);
  for (std::size_t b = 0; b < buckets; ++b) {
    blocks_before[b] = distinct;
    distinct += distinct_in[b];
  }
  ranking.distinct = distinct;
  if (distinct == n) {  // no equal keys: plain key order
    ranking.order = Array<std::uint32_t>(n);
    auto fill = [&](unsigned w, bool) {
      for (std::uint32_t t = start[run[w]]; t < start[run[w + 1]]; ++t)
        ranking.order[descending ? n - 1 - t : t] = items[t].record;
    };
    in_parallel(workers, fill);
    return ranking;
  }

  // Few blocks: a value per block and a table of where each starts, cheaper
  // to count over; many: the starting position is the value, and a bit
  // marks each block of several.
  const bool by_block = std::uint64_t{distinct} * 3 <= n;
  ranking.values = by_block ? distinct : n;
  ranking.value = Array<std::uint32_t>(n);
  if (by_block)
    ranking.first = Array<std::uint32_t>(distinct);
  else
    ranking.several = Array<std::uint64_t>((std::size_t{n} + 63) / 64, true);
  std::vector<std::uint32_t> largest_in(workers, 0), highest_in(workers, 0);
  auto note = [&](unsigned w, bool) {
    for (std::size_t b = run[w]; b < run[w + 1]; ++b) {
      std::uint32_t block = blocks_before[b];
      for (std::uint32_t at = start[b], to; at < start[b + 1]; at = to, ++block) {
        for (to = at + 1; to < start[b + 1] && same(to);) ++to;
        const std::uint32_t position = descending ? n - to : at;
        const std::uint32_t v =
            by_block ? (descending ? distinct - 1 - block : block) : position;
        if (by_block) ranking.first[v] = position;
        largest_in[w] = std::max(largest_in[w], to - at);
        if (to - at > 1) {
          highest_in[w] = std::max(highest_in[w], v);
          if (!by_block)
            __atomic_fetch_or(&ranking.several[v / 64],
                              std::uint64_t{1} << (v % 64), __ATOMIC_RELAXED);
        }
        for (std::uint32_t t = at; t < to; ++t)
          ranking.value[items[t].record] = v;
      }
    }
  };
  if (!keys.run(workers, note)) {
    *read = false;
    return Ranking();
  }
  for (unsigned w = 0; w < workers; ++w) {
    ranking.largest = std::max(ranking.largest, largest_in[w]);
    ranking.highest_shared = std::max(ranking.highest_shared, highest_in[w]);
  }
  return ranking;
}

}  // namespace dbase_internal::sorting
