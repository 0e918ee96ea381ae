#include "sort/arrangement.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "sort/threads.h"

namespace dbase_internal::sorting {

namespace {

// Counts over [0, size): a count for each place, in lines of 16, and a
// Fenwick tree over the lines' sums. An addition touches one place of the
// large array and the small tree, which the cache keeps; a sum over a
// prefix adds up the tree and at most one line of places.
class Counts {
 public:
  explicit Counts(std::uint32_t size)
      : places_(std::size_t{size} + 1, true),
        lines_(std::size_t{size} / kLine + 2, true) {}
  void add(std::uint32_t at) {
    ++places_[at];
    for (std::size_t x = std::size_t{at / kLine} + 1; x < lines_.size();
         x += x & (~x + 1))
      ++lines_[x];
  }
  std::uint32_t below(std::uint32_t at) const {  // sum over [0, at)
    std::uint32_t sum = 0;
    for (std::size_t x = at / kLine; x > 0; x -= x & (~x + 1)) sum += lines_[x];
    for (std::uint32_t p = at & ~(kLine - 1); p < at; ++p) sum += places_[p];
    return sum;
  }

 private:
  static constexpr std::uint32_t kLine = 16;
  Array<std::uint32_t> places_;
  Array<std::uint32_t> lines_;
};

// Where the exchange procedure leaves the records of one block of m, from
// the members in the order they entered the sorted prefix and, after the
// first, how many rotations the block had seen when each entered
// (`seen`). `total` is the rotations it sees in all. A block is a ring
// stored as a sequence V read from index `start`; entering it is inserting
// into V at `head`, and a rotation moves `head` on.

// Each member's insertion place in V, over `seen`; gives where V is read
// from in the end.
std::uint32_t insertion_places(std::uint32_t* seen, std::uint32_t m,
                               std::uint32_t total) {
  std::uint32_t head = 1, before = 0;
  seen[0] = 0;
  for (std::uint32_t j = 1; j < m; ++j) {
    const std::uint32_t rotations = seen[j];
    std::uint32_t moved = rotations - before;
    if (moved >= j) moved %= j;
    head += moved;
    if (head >= j) head -= j;
    seen[j] = head++;
    before = rotations;
  }
  return (head + (total - before) % m) % m;
}

// A small block: V built by inserting each member at its place, which
// moves few enough entries to beat the tree below. `v` holds m counts.
constexpr std::uint32_t kSmall = 96;
void arrange_small(std::uint32_t* members, const std::uint32_t* places,
                   std::uint32_t m, std::uint32_t start, std::uint32_t* v) {
  for (std::uint32_t j = 0; j < m; ++j) {
    const std::uint32_t place = places[j];
    std::memmove(v + place + 1, v + place, (j - place) * sizeof *v);
    v[place] = members[j];
  }
  for (std::uint32_t t = 0, from = start; t < m; ++t) {
    members[t] = v[from];
    if (++from == m) from = 0;
  }
}

// V from the places, latest first: the latest member took place p among
// the final slots, each earlier one the p-th slot still free. Each
// member's final index replaces its place.
std::uint32_t tree_size(std::uint32_t m) {
  std::uint32_t size = 1;
  while (size < m) size *= 2;
  return size;
}

// For blocks too large for the lanes below: the free slots as a bit each
// in words of 64, under a tree of the words' free counts (over a power of
// two of words, those past m never free) small enough for the cache to
// keep; a descent, without a branch to mispredict, touches one word of bits
// beyond it.
class FreeSlots {
 public:
  explicit FreeSlots(std::uint32_t largest)
      : tree_(largest ? tree_size(words(largest)) + 1 : 0),
        bits_(largest ? words(largest) : 0) {}

  void fill(std::uint32_t m) {
    m_ = m;
    size_ = tree_size(words(m));
    for (std::uint32_t x = 1; x <= size_; ++x) {  // words (low, x]
      const std::uint32_t low = x - (x & (~x + 1));
      tree_[x] = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(std::uint64_t{64} * x, m) -
          std::min<std::uint64_t>(std::uint64_t{64} * low, m));
    }
    for (std::uint32_t w = 0; w < words(m); ++w) {
      const std::uint32_t in = std::min<std::uint32_t>(64, m - 64 * w);
      bits_[w] = in == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << in) - 1;
    }
  }

  // The final index of the member that took the place-th free slot.
  std::uint32_t final_index(std::uint32_t place, std::uint32_t start) {
    std::uint32_t want = place + 1, pos = 0;
    --tree_[size_];
    for (std::uint32_t step = size_ / 2; step > 0; step >>= 1) {
      const std::uint32_t free = tree_[pos + step];
      const bool right = free < want;
      tree_[pos + step] = free - !right;
      pos = right ? pos + step : pos;
      want = right ? want - free : want;
    }
    std::uint64_t& word = bits_[pos];
    const std::uint32_t bit = nth_set_bit(word, want - 1);
    word &= ~(std::uint64_t{1} << bit);
    const std::uint32_t index = pos * 64 + bit + m_ - start;
    return index >= m_ ? index - m_ : index;
  }

 private:
  static std::uint32_t words(std::uint32_t m) { return (m + 63) / 64; }
  // The place of the k-th (from 0) set bit of `word`.
  static std::uint32_t nth_set_bit(std::uint64_t word, std::uint32_t k) {
    std::uint32_t at = 0;
    for (std::uint32_t half : {32u, 16u, 8u}) {
      const std::uint32_t below = static_cast<std::uint32_t>(
          __builtin_popcountll(word & ((std::uint64_t{1} << half) - 1)));
      const bool up = k >= below;
      k -= up ? below : 0;
      word >>= up ? half : 0;
      at += up ? half : 0;
    }
    for (;; word &= word - 1, --k)
      if (k == 0) return at + static_cast<std::uint32_t>(__builtin_ctzll(word));
  }

  Array<std::uint32_t> tree_;
  Array<std::uint64_t> bits_;
  std::uint32_t m_ = 0, size_ = 0;
};

// Members to the final indexes held in `seen`, through `spare`.
void place_members(std::uint32_t* members, const std::uint32_t* seen,
                   std::uint32_t m, std::uint32_t* spare) {
  for (std::uint32_t i = 0; i < m; ++i) spare[seen[i]] = members[i];
  std::memcpy(members, spare, std::size_t{m} * sizeof *members);
}

// The free slots of a block as a tree of 16-way nodes, each holding how
// many of the slots under its first k + 1 children are free: finding the
// p-th free slot takes one node a level, whose 16 counts are compared at
// once, instead of a branch a bit.
struct alignas(32) Node {
  std::uint16_t free[16];
};
constexpr int kMostLevels = 3;  // 16^3 slots
constexpr std::uint32_t kNodesUpTo[kMostLevels + 1] = {0, 1, 17, 273};

int levels_for(std::uint32_t m) {
  int levels = 1;
  for (std::uint32_t span = 16; span < m; span *= 16) ++levels;
  return levels;
}

// The slots below m free, the rest taken.
void fill_nodes(Node* nodes, int levels, std::uint32_t m) {
  for (int level = 0; level < levels; ++level) {
    std::uint32_t child_span = 1;
    for (int l = level + 1; l < levels; ++l) child_span *= 16;
    const std::uint32_t count = kNodesUpTo[level + 1] - kNodesUpTo[level];
    for (std::uint32_t i = 0; i < count; ++i) {
      Node& node = nodes[kNodesUpTo[level] + i];
      const std::uint32_t base = i * 16 * child_span;
      std::uint32_t sum = 0;
      for (std::uint32_t k = 0; k < 16; ++k) {
        const std::uint32_t from = base + k * child_span;
        sum += from >= m ? 0 : std::min(child_span, m - from);
        node.free[k] = static_cast<std::uint16_t>(sum);
      }
    }
  }
}

// Takes the want-th free slot (from 1) under node: the child holding it,
// with want made relative to that child. The counts never pass 4096, so
// they compare as signed.
#if defined(__SSE2__)
inline std::uint32_t take(Node& node, std::uint16_t& want) {
  __m128i* const half = reinterpret_cast<__m128i*>(node.free);
  const __m128i low = _mm_load_si128(half), high = _mm_load_si128(half + 1);
  const __m128i w = _mm_set1_epi16(static_cast<short>(want));
  // The counts grow with k: those below want are a run from the first.
  const std::uint32_t below =
      static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi16(w, low))) |
      static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi16(w, high)))
          << 16;
  const std::uint32_t child = __builtin_ctzll(~std::uint64_t{below}) / 2;
  want = static_cast<std::uint16_t>(want - (child ? node.free[child - 1] : 0));
  const __m128i last_kept = _mm_set1_epi16(static_cast<short>(child) - 1);
  const __m128i k_low = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i k_high = _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15);
  _mm_store_si128(half, _mm_add_epi16(low, _mm_cmpgt_epi16(k_low, last_kept)));
  _mm_store_si128(half + 1,
                  _mm_add_epi16(high, _mm_cmpgt_epi16(k_high, last_kept)));
  return child;
}
#else
inline std::uint32_t take(Node& node, std::uint16_t& want) {
  std::uint32_t child = 0;
  for (int k = 0; k < 16; ++k) child += node.free[k] < want;
  want = static_cast<std::uint16_t>(want - (child ? node.free[child - 1] : 0));
  for (std::uint32_t k = 0; k < 16; ++k) node.free[k] -= k >= child;
  return child;
}
#endif

// The blocks of one table arranged; blocks of up to 4096 go in lanes whose
// descents are interleaved, so that each waits on its memory while the
// others go on.
class Arranger {
 public:
  explicit Arranger(std::uint32_t largest)
      : spare_(std::max<std::uint32_t>(largest, 1)),
        nodes_(static_cast<std::size_t>(kLanes + 1) *
               kNodesUpTo[levels_for(std::min(std::max(largest, 1u), kLaneMost))]),
        big_(largest > kLaneMost ? largest : 0) {}

  // The block of m at `members`/`seen`, seeing `total` rotations.
  void add(std::uint32_t* members, std::uint32_t* seen, std::uint32_t m,
           std::uint32_t total) {
    const std::uint32_t start = insertion_places(seen, m, total);
    if (m <= kSmall) {
      arrange_small(members, seen, m, start, spare_.data());
      return;
    }
    if (m > kLaneMost) {
      big_.fill(m);
      for (std::uint32_t t = m; t-- > 0;) seen[t] = big_.final_index(seen[t], start);
      place_members(members, seen, m, spare_.data());
      return;
    }
    const int levels = levels_for(m);
    Queue& q = queues_[levels - 1];
    q.lanes[q.count++] = {members, seen, m, start};
    if (q.count == kLanes) run(q, levels);
  }
  void finish() {
    for (int l = 0; l < kMostLevels; ++l) {
      if (queues_[l].count) run(queues_[l], l + 1);
    }
  }

 private:
  static constexpr int kLanes = 8;
  static constexpr std::uint32_t kLaneMost = 4096;
  struct Lane {
    std::uint32_t* members;
    std::uint32_t* seen;
    std::uint32_t m, start;
  };
  struct Queue {
    Lane lanes[kLanes];
    int count = 0;
  };

  // Every lane's descents, a level of each in turn; lanes past their last
  // member descend a tree of their own that nobody reads.
  void run(Queue& q, int levels) {
    const std::uint32_t per_lane = kNodesUpTo[levels];
    Node* tree[kLanes];
    // Lanes with no member left share a tree whose first node of each level,
    // the only one they read, has room for all their rounds.
    Node* const idle = nodes_.data() + std::size_t{kLanes} * per_lane;
    static_assert((kLanes - 1) * kLaneMost < 0x7FFF, "idle lanes run out");
    for (int level = 0; level < levels; ++level)
      std::fill_n(idle[kNodesUpTo[level]].free, 16, std::uint16_t{0x7FFF});
    std::uint32_t rounds = 0;
    for (int l = 0; l < kLanes; ++l) {
      tree[l] = nodes_.data() + static_cast<std::size_t>(l) * per_lane;
      if (l < q.count) {
        fill_nodes(tree[l], levels, q.lanes[l].m);
        rounds = std::max(rounds, q.lanes[l].m);
      }
    }
    for (std::uint32_t r = 0; r < rounds; ++r) {
      std::uint16_t want[kLanes];
      std::uint32_t at[kLanes];
      Node* node[kLanes];
      for (int l = 0; l < kLanes; ++l) {
        const bool live = l < q.count && r < q.lanes[l].m;
        node[l] = live ? tree[l] : idle;
        want[l] = static_cast<std::uint16_t>(
            live ? q.lanes[l].seen[q.lanes[l].m - 1 - r] + 1 : 1);
        at[l] = 0;
      }
      for (int level = 0; level < levels; ++level) {
        for (int l = 0; l < kLanes; ++l)
          at[l] = at[l] * 16 +
                  take(node[l][kNodesUpTo[level] + at[l]], want[l]);
      }
      for (int l = 0; l < q.count; ++l) {
        const Lane& lane = q.lanes[l];
        if (r >= lane.m) continue;
        const std::uint32_t index = at[l] + lane.m - lane.start;
        lane.seen[lane.m - 1 - r] = index >= lane.m ? index - lane.m : index;
      }
    }
    for (int l = 0; l < q.count; ++l)
      place_members(q.lanes[l].members, q.lanes[l].seen, q.lanes[l].m,
                    spare_.data());
    q.count = 0;
  }

  Array<std::uint32_t> spare_;
  Array<Node> nodes_;
  FreeSlots big_;
  Queue queues_[kMostLevels];
};

// The records entering the prefix in passes [from, to) of the exchange
// procedure, given the record carried into pass `from` (the first highest
// before it): f(record, value) for each, in order.
template <typename F>
void replay_entries(const std::uint32_t* value, std::uint32_t from,
                    std::uint32_t to, std::uint32_t carried, F f) {
  std::uint32_t carried_value = value[carried];
  for (std::uint32_t i = from; i < to; ++i) {
    const std::uint32_t v = value[i];
    if (carried_value < v) {
      f(carried, carried_value);
      carried = i;
      carried_value = v;
    } else {
      f(i, v);
    }
  }
}

// What the entries are counted by. An entry's places and rotations need
// only how many entries of lower values came before it, and, for a block
// of several, how many entered that block before it. With few blocks every
// value is its own coordinate. With many, each lone value between two
// blocks of several is interchangeable with its neighbours for that count:
// a block of several is coordinate 2i + 1 (it is the i-th such block) and
// every value between blocks i - 1 and i is coordinate 2i, which keeps the
// counts over as many coordinates as there are blocks of several, twice.
class FewBlocks {
 public:
  explicit FewBlocks(const Ranking& ranking) : ranking_(ranking) {}
  std::uint32_t count() const { return ranking_.values; }
  std::uint32_t operator()(std::uint32_t v) const { return v; }
  static bool several(std::uint32_t) { return true; }
  // The first position of the block of coordinate k, which has value v.
  std::uint32_t start(std::uint32_t, std::uint32_t v) const {
    return ranking_.first[v];
  }
  // f(k, first position) for each block of several (of every block).
  template <typename F>
  void each_several(F f) const {
    for (std::uint32_t k = 0; k < count(); ++k) f(k, ranking_.first[k]);
  }

 private:
  const Ranking& ranking_;
};

class ManyBlocks {
 public:
  explicit ManyBlocks(const Ranking& ranking)
      : bits_(ranking.several), below_(bits_.size()) {
    for (std::size_t w = 0; w < bits_.size(); ++w) {
      below_[w] = several_;
      several_ += static_cast<std::uint32_t>(__builtin_popcountll(bits_[w]));
    }
  }
  std::uint32_t count() const { return 2 * several_ + 1; }
  std::uint32_t operator()(std::uint32_t v) const {
    const std::uint64_t word = bits_[v / 64];
    const std::uint64_t bit = std::uint64_t{1} << (v % 64);
    const std::uint32_t before =
        below_[v / 64] +
        static_cast<std::uint32_t>(__builtin_popcountll(word & (bit - 1)));
    return 2 * before + ((word & bit) != 0);
  }
  static bool several(std::uint32_t k) { return k & 1; }
  static std::uint32_t start(std::uint32_t, std::uint32_t v) { return v; }
  template <typename F>
  void each_several(F f) const {
    for (std::size_t w = 0, i = 0; w < bits_.size(); ++w) {
      for (std::uint64_t word = bits_[w]; word; word &= word - 1, ++i)
        f(static_cast<std::uint32_t>(2 * i + 1),
          static_cast<std::uint32_t>(w * 64 + __builtin_ctzll(word)));
    }
  }

 private:
  const Array<std::uint64_t>& bits_;
  Array<std::uint32_t> below_;  // blocks of several before each word
  std::uint32_t several_ = 0;
};

// The entries of exchange_order below with the passes shared out among
// threads: each first counts its passes' entries by coordinate, and from
// those counts every thread knows, for each coordinate, how many records
// entered it before its passes and how many entered lower ones, which is
// all that its entries' places and rotations need besides its own. Three
// counts a coordinate a thread, which must fit in what the memory bound
// leaves beside the records' three arrays (and the bits of ManyBlocks);
// false, having done nothing, when that does not fit or would not pay. Each block's first
// position in `seen` ends holding its number of records.
template <typename Coordinates>
bool enter_in_parallel(const Ranking& ranking, const Coordinates& coord,
                       std::uint32_t* members, std::uint32_t* seen,
                       Progress& progress) {
  const std::uint32_t n = ranking.n, coords = coord.count();
  unsigned workers = helpers_for(n);
  const std::uint64_t room = std::uint64_t{ranking.key_length + 3} * n;
  while (workers > 1 && std::uint64_t{13} * workers * (coords + 1) > room)
    --workers;
  if (workers < 2) return false;
  const std::uint32_t* value = ranking.value.data();
  std::vector<std::uint32_t> from(workers + 1);
  for (unsigned w = 0; w <= workers; ++w)
    from[w] = 1 + static_cast<std::uint32_t>(std::uint64_t{n - 1} * w / workers);

  // The record carried into each share of the passes: the first highest
  // before it.
  std::vector<std::uint32_t> highest(workers);
  auto find_highest = [&](unsigned w, bool) {
    if (from[w] >= from[w + 1]) {  // no passes: nothing higher than record 0
      highest[w] = 0;
      return;
    }
    std::uint32_t best = from[w];
    for (std::uint32_t i = from[w] + 1; i < from[w + 1]; ++i)
      if (value[best] < value[i]) best = i;
    highest[w] = best;
  };
  in_parallel(workers, find_highest);
  std::vector<std::uint32_t> carried_in(workers);
  std::uint32_t top = 0;
  for (unsigned w = 0; w < workers; ++w) {
    carried_in[w] = top;
    if (value[top] < value[highest[w]]) top = highest[w];
  }

  std::vector<Array<std::uint32_t>> before, lower;
  std::vector<Counts> entered;
  for (unsigned w = 0; w < workers; ++w) {
    before.emplace_back(coords, true);
    lower.emplace_back(coords);
    entered.emplace_back(coords);
  }
  auto count = [&](unsigned w, bool) {
    std::uint32_t* in_coord = before[w].data();
    replay_entries(value, from[w], from[w + 1], carried_in[w],
                   [&](std::uint32_t, std::uint32_t v) { ++in_coord[coord(v)]; });
  };
  in_parallel(workers, count);
  // Pass 0's entry, the first highest record, is counted in its block but
  // rotates nothing.
  const std::uint32_t top_coord = coord(value[top]);
  std::vector<std::uint32_t> so_far(coords, 0);
  for (unsigned w = 0; w < workers; ++w) {
    std::uint32_t below = 0;
    for (std::uint32_t k = 0; k < coords; ++k) {
      lower[w][k] = below;
      below += so_far[k];
      const std::uint32_t own = before[w][k];
      before[w][k] = so_far[k] + (k == top_coord);
      so_far[k] += own;
    }
  }
  const std::uint32_t top_start = coord.start(top_coord, value[top]);
  members[top_start] = top;
  if (!coord.several(top_coord)) seen[top_start] = 1;

  const std::uint32_t shared = coord(ranking.highest_shared);
  auto fill = [&](unsigned w, bool reports) {
    std::uint32_t* in_coord = before[w].data();
    const std::uint32_t* in_lower = lower[w].data();
    Counts& own = entered[w];
    std::uint32_t done = 0;
    replay_entries(value, from[w], from[w + 1], carried_in[w],
                   [&](std::uint32_t record, std::uint32_t v) {
                     const std::uint32_t k = coord(v);
                     const std::uint32_t at = coord.start(k, v);
                     if (coord.several(k)) {
                       const std::uint32_t j = in_coord[k]++;
                       members[at + j] = record;
                       if (j > 0) seen[at + j] = in_lower[k] + own.below(k);
                     } else {
                       members[at] = record;
                       seen[at] = 1;
                     }
                     if (k < shared) own.add(k);
                     if (reports && (++done & 0xFFFF) == 0)
                       progress.at(0.4, 0.5, done, from[1] - from[0]);
                   });
  };
  in_parallel(workers, fill);
  coord.each_several([&](std::uint32_t k, std::uint32_t at) {
    seen[at] = so_far[k] + (k == top_coord);
  });
  return true;
}

// The records in the order they enter the prefix, laid out in their
// blocks, with the rotations each had seen (see exchange_order).
template <typename Coordinates>
void enter_all(const Ranking& ranking, const Coordinates& coord,
               std::uint32_t* members, std::uint32_t* seen,
               Progress& progress) {
  if (enter_in_parallel(ranking, coord, members, seen, progress)) return;
  const std::uint32_t n = ranking.n;
  const std::uint32_t* value = ranking.value.data();
  Counts entered(coord.count());
  // With few blocks, how many have entered each, packed where the cache
  // keeps them; otherwise at each block's first position.
  Array<std::uint32_t> filled(ranking.first.size() ? ranking.values : 0,
                              true);
  const std::uint32_t shared = coord(ranking.highest_shared);
  auto enter = [&](std::uint32_t record, std::uint32_t v, bool counts) {
    const std::uint32_t k = coord(v);
    const std::uint32_t at = coord.start(k, v);
    std::uint32_t& entries = filled.size() ? filled[v] : seen[at];
    const std::uint32_t j = entries;
    members[at + j] = record;
    if (j > 0) seen[at + j] = entered.below(k);
    entries = j + 1;
    // Only an entry below a block of several can rotate one.
    if (counts && k < shared) entered.add(k);
  };
  std::uint32_t top = 0;
  for (std::uint32_t r = 1; r < n; ++r) {
    if (value[top] < value[r]) top = r;
  }
  enter(top, value[top], false);
  std::uint32_t pass = 0;  // one entry a pass
  replay_entries(value, 1, n, 0, [&](std::uint32_t record, std::uint32_t v) {
    enter(record, v, true);
    if ((++pass & 0xFFFF) == 0) progress.at(0.4, 0.5, pass, n);
  });
  for (std::uint32_t v = 0; v < filled.size(); ++v)
    seen[ranking.first[v]] = filled[v];
}

}  // namespace

Array<std::uint32_t> exchange_order(Ranking ranking, Progress& progress) {
  const std::uint32_t n = ranking.n;
  if (ranking.order.size() || n == 0) return std::move(ranking.order);
  Array<std::uint32_t> members(n), seen(n, true);
  if (ranking.first.size()) {
    enter_all(ranking, FewBlocks(ranking), members.data(), seen.data(),
              progress);
  } else {
    enter_all(ranking, ManyBlocks(ranking), members.data(), seen.data(),
              progress);
  }
  ranking.value.release();
  ranking.first.release();
  ranking.several.release();

  // The blocks are independent: with several cores, each arranges a run of
  // them, as long as their working space stays within the memory bound.
  unsigned workers = helpers_for(n);
  while (workers > 1 && std::uint64_t{12} * ranking.largest * workers >
                            std::uint64_t{8} * n)
    --workers;
  std::vector<std::uint32_t> from(workers + 1, n);
  from[0] = 0;
  for (std::uint32_t at = 0, part = 1; at < n && part < workers;
       at += seen[at]) {
    while (part < workers && at >= std::uint64_t{n} * part / workers)
      from[part++] = at;
  }
  std::vector<std::unique_ptr<Arranger>> arrangers;
  for (unsigned w = 0; w < workers; ++w)
    arrangers.push_back(std::make_unique<Arranger>(ranking.largest));
  auto arrange = [&](unsigned w, bool reports) {
    Arranger& arranger = *arrangers[w];
    for (std::uint32_t at = from[w], report = at; at < from[w + 1];) {
      const std::uint32_t m = seen[at];
      // Every record of a lower block entered after pass 0 and rotated it.
      if (m > 1) arranger.add(members.data() + at, seen.data() + at, m, at);
      at += m;
      if (reports && at - report > 0xFFFF) {
        report = at;
        progress.at(0.5, 0.55, at - from[w], from[w + 1] - from[w]);
      }
    }
    arranger.finish();
  };
  in_parallel(workers, arrange);
  return members;
}

}  // namespace dbase_internal::sorting
