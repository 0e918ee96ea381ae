// Sorting a table by one field.
//
// The order produced is exactly that of the classic exchange procedure
//   for i in 0..n-1: for j in 0..n-1: if key(i) < key(j) swap(i, j)
// (">" when descending), which is not stable, but it is reached in
// O(n log n) by simulating that procedure on record numbers (see
// exchange_order). Only the keys' ranks and the permutation live in memory,
// never more than the key bytes and 16 bytes a record; the records are then
// copied in their new order from a read-only mapping of the table into a
// fresh file. Keys with few distinct values are ranked by hashing them, and
// on a large table the parts of the work that split into independent runs
// are shared among threads; only the calling thread reads the mapping or
// reports progress.
#include <sys/mman.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal.h"
#include "mapping.h"
#include "progress.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FICHAVISTA_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FICHAVISTA_ASAN 1
#endif

using namespace dbase_internal;

namespace {

bool is_c_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// How a sort key's bytes are compared.
enum class KeyKind {
  kBytes,     // byte by byte
  kDecimal,   // a number written as text
  kInt32,     // binary, low byte first
  kDouble,    // IEEE double, low byte first
  kInt64,     // currency: ten-thousandths
  kDateTime,  // Julian day, then milliseconds
};

KeyKind key_kind(int slot, int field) {
  switch (clasecampo(slot, field)) {
    case kNumero:
      return KeyKind::kDecimal;
    case kEntero:
    case kAutonum:
      return KeyKind::kInt32;
    case kDoble:
      return KeyKind::kDouble;
    case kMoneda:
      return KeyKind::kInt64;
    case kFechaHora:
      return KeyKind::kDateTime;
    default:
      return KeyKind::kBytes;
  }
}

std::uint64_t little(const unsigned char* b, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | b[i];
  return value;
}

// A double as an unsigned number in the same order; -0 is 0.
std::uint64_t ordered(double value) {
  if (value == 0) value = 0;
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// The whole value of a number written as text: blanks, an optional sign,
// digits with a decimal point, an exponent. Text that starts with no number
// counts as 0, like a blank.
double decimal_value(const unsigned char* text, std::size_t length) {
  std::size_t i = 0;
  while (i < length && is_c_space(text[i])) ++i;
  const std::size_t start = i;
  const bool negative = i < length && text[i] == '-';
  if (i < length && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0, decimals = 0;
  std::uint64_t mantissa = 0;  // exact while digits <= 15
  auto digit = [&] { return i < length && text[i] >= '0' && text[i] <= '9'; };
  for (; digit(); ++i, ++digits) mantissa = mantissa * 10 + (text[i] - '0');
  if (i < length && text[i] == '.') {
    ++i;
    for (; digit(); ++i, ++digits, ++decimals)
      mantissa = mantissa * 10 + (text[i] - '0');
  }
  if (digits == 0) return 0;
  bool exponent = false;
  if (i < length && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < length && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < length && text[j] >= '0' && text[j] <= '9') {
      while (j < length && text[j] >= '0' && text[j] <= '9') ++j;
      i = j;
      exponent = true;
    }
  }
  // An exact mantissa over an exact power of ten, divided once, is the
  // correctly rounded value that from_chars gives, and far cheaper.
  static constexpr double kTens[] = {
      1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (!exponent && digits <= 15 && decimals <= 22) {
    const double value = static_cast<double>(mantissa) / kTens[decimals];
    return negative ? -value : value;
  }
  // Not strtod: the interface's locale may write decimals with a comma.
  const char* from = reinterpret_cast<const char*>(text) + start;
  if (*from == '+') ++from;
  double value = 0;
  const auto result =
      std::from_chars(from, reinterpret_cast<const char*>(text) + i, value);
  if (result.ec == std::errc::result_out_of_range) {
    const std::string_view written(
        from, i - (from - reinterpret_cast<const char*>(text)));
    const bool tiny = written.find("e-") != std::string_view::npos ||
                      written.find("E-") != std::string_view::npos;
    if (tiny) return 0;
    return *from == '-' ? -HUGE_VAL : HUGE_VAL;
  }
  return value;
}

// The leading part of a key as a number ordered like the key.
inline __attribute__((always_inline)) std::uint64_t key_head(
    const unsigned char* key, std::uint32_t length, KeyKind kind) {
  switch (kind) {
    case KeyKind::kDecimal:
      return ordered(decimal_value(key, length));
    case KeyKind::kInt32:
      return ordered(static_cast<std::int32_t>(little(key, 4)));
    case KeyKind::kDouble: {
      const std::uint64_t bits = little(key, 8);
      double value;
      std::memcpy(&value, &bits, sizeof value);
      return value != value ? ~std::uint64_t{0} : ordered(value);  // NaN last
    }
    case KeyKind::kInt64:
      return little(key, 8) ^ (std::uint64_t{1} << 63);
    case KeyKind::kDateTime:
      return little(key, 4) << 32 | little(key + 4, 4);
    case KeyKind::kBytes:
      break;
  }
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (length >= 8) {
    std::uint64_t head;
    std::memcpy(&head, key, sizeof head);
    return __builtin_bswap64(head);  // the first byte most significant
  }
#endif
  std::uint64_t head = 0;
  for (std::uint32_t b = 0; b < 8; ++b)
    head = head << 8 | (b < length ? key[b] : 0);
  return head;
}

// Working arrays, left uninitialised unless asked to be zeroed. Large ones come
// straight from the system in huge pages where it has them (far fewer faults
// and TLB misses) and go back to it as soon as their phase ends, so that the
// peak is what one phase holds; small ones come from the heap, where memory
// freed by the last command is reused. Under AddressSanitizer all come from the
// heap, where it watches their bounds.
template <typename T>
class Array {
 public:
  static constexpr std::size_t kMapped = std::size_t{32} << 20;

  Array() = default;
  explicit Array(std::size_t n, bool zeroed = false) : size_(n) {
    if (n == 0) return;
#if !defined(FICHAVISTA_ASAN)
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kMapped) {
      void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
      madvise(p, bytes, MADV_HUGEPAGE);
#endif
      data_ = static_cast<T*>(p);
      mapped_ = true;
      return;
    }
#endif
    data_ = zeroed ? new T[n]() : new T[n];
  }
  Array(Array&& other) noexcept { *this = std::move(other); }
  Array& operator=(Array&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(mapped_, other.mapped_);
    other.release();
    return *this;
  }
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
  ~Array() { release(); }

  void release() {
    if (!data_) return;
    if (mapped_)
      munmap(data_, size_ * sizeof(T));
    else
      delete[] data_;
    data_ = nullptr;
    size_ = 0;
    mapped_ = false;
  }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  std::size_t size() const { return size_; }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
};

// A key's leading part as a number ordered like the key, and its record;
// 12 bytes, as the memory bound counts them.
struct __attribute__((packed, aligned(4))) Item {
  std::uint64_t head;
  std::uint32_t record;
};
static_assert(sizeof(Item) == 12, "items are packed");

struct ByHead {
  bool operator()(const Item& a, const Item& b) const {
    return a.head < b.head;
  }
};

// The radix sorts split items by a digit of up to kMaxDigit bits of the
// head, from the top, sized to leave about eight items a bucket; each level
// of their recursion counts in its own part of one table.
constexpr int kMaxDigit = 12;
constexpr std::size_t kLevelCounts = 2 * ((std::size_t{1} << kMaxDigit) + 1);
constexpr int kLevels = 64 / 4 + 1;

int digit_bits(std::size_t n, int top) {
  int bits = 4;
  while (bits < kMaxDigit && (std::size_t{8} << bits) < n) ++bits;
  return std::min(bits, top);
}

// One digit of the heads: the bits below `shift`, `buckets` values.
struct Digit {
  int shift = 0;
  std::uint64_t mask = 0;
  std::size_t buckets = 0;
  std::size_t operator()(const Item& item) const {
    return static_cast<std::size_t>((item.head >> shift) & mask);
  }
};

// The next digit, from bit `top` down, that splits n items at least two
// ways, counted into start[1..buckets] and summed so that start[b] is where
// bucket b begins; false when there is none worth splitting by (fewer than
// 32 items, or their remaining bits all equal).
bool split_by_digit(const Item* items, std::size_t n, int top,
                    std::uint32_t* start, Digit* digit) {
  for (; n >= 32 && top > 0; top = digit->shift) {
    const int bits = digit_bits(n, top);
    *digit = {top - bits, (std::uint64_t{1} << bits) - 1,
              std::size_t{1} << bits};
    std::fill(start, start + digit->buckets + 1, 0);
    for (std::size_t i = 0; i < n; ++i) ++start[(*digit)(items[i]) + 1];
    if (start[(*digit)(items[0]) + 1] == n) continue;  // look at the next one
    for (std::size_t b = 0; b < digit->buckets; ++b) start[b + 1] += start[b];
    return true;
  }
  return false;
}

// Most significant digit first radix sort of the heads' `top` lowest bits
// (the higher ones are equal) from src through tmp; the result ends in tmp
// when to_tmp, in src otherwise. Small groups by comparison.
void radix_sort(Item* src, Item* tmp, std::size_t n, int top, bool to_tmp,
                std::uint32_t* counts) {
  Digit digit;
  std::uint32_t* start = counts;
  if (!split_by_digit(src, n, top, start, &digit)) {
    std::sort(src, src + n, ByHead());
    if (to_tmp) std::copy(src, src + n, tmp);
    return;
  }
  std::uint32_t* next = counts + digit.buckets + 1;
  std::copy(start, start + digit.buckets, next);
  for (std::size_t i = 0; i < n; ++i) tmp[next[digit(src[i])]++] = src[i];
  for (std::size_t b = 0; b < digit.buckets; ++b) {
    const std::size_t from = start[b], size = start[b + 1] - from;
    if (size > 1) {
      radix_sort(tmp + from, src + from, size, digit.shift, !to_tmp,
                 counts + kLevelCounts);
    } else if (size == 1 && !to_tmp) {
      src[from] = tmp[from];
    }
  }
}

// The same in place (American flag sort), for when there is no room for a
// second copy of the items.
void radix_sort_in_place(Item* items, std::size_t n, int top,
                         std::uint32_t* counts) {
  Digit digit;
  std::uint32_t* start = counts;
  if (!split_by_digit(items, n, top, start, &digit)) {
    std::sort(items, items + n, ByHead());
    return;
  }
  std::uint32_t* next = counts + digit.buckets + 1;
  std::copy(start, start + digit.buckets, next);
  for (std::size_t b = 0; b < digit.buckets; ++b) {
    while (next[b] < start[b + 1]) {
      Item moving = items[next[b]];
      for (std::size_t to = digit(moving); to != b; to = digit(moving)) {
        std::swap(moving, items[next[to]++]);
      }
      items[next[b]++] = moving;
    }
  }
  for (std::size_t b = 0; b < digit.buckets; ++b) {
    const std::size_t size = start[b + 1] - start[b];
    if (size > 1)
      radix_sort_in_place(items + start[b], size, digit.shift,
                          counts + kLevelCounts);
  }
}

// Fenwick tree of counts over [0, size).
class Counts {
 public:
  explicit Counts(std::uint32_t size) : tree_(std::size_t{size} + 1, true) {}
  void add(std::uint32_t at) {
    for (std::size_t x = std::size_t{at} + 1; x < tree_.size();
         x += x & (~x + 1))
      ++tree_[x];
  }
  std::uint32_t below(std::uint32_t at) const {  // sum over [0, at)
    std::uint32_t sum = 0;
    for (std::size_t x = at; x > 0; x -= x & (~x + 1)) sum += tree_[x];
    return sum;
  }

 private:
  Array<std::uint32_t> tree_;
};

// The keys ranked in the order that decides exchanges: a record's value is
// lower than another's exactly when it would be exchanged with that record
// standing above it. Equal keys make a block; blocks lie in value order.
struct Ranking {
  std::uint32_t n = 0;
  std::uint32_t distinct = 0;
  // With every key distinct, the order itself and nothing else.
  Array<std::uint32_t> order;
  // Otherwise each record's value: its block's number when `first` holds
  // the blocks' first positions (few blocks), or that position itself.
  Array<std::uint32_t> value;
  Array<std::uint32_t> first;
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
                         std::uint32_t to, bool descending) {
  const std::uint32_t position = descending ? ranking.n - to : from;
  const bool by_block = ranking.first.size() > 0;
  const std::uint32_t v =
      by_block ? (descending ? blocks - 1 - b : b) : position;
  if (by_block) ranking.first[v] = position;
  ranking.largest = std::max(ranking.largest, to - from);
  if (to - from > 1)
    ranking.highest_shared = std::max(ranking.highest_shared, v);
  return v;
}

// How many threads share the work on n records: one for a table too small
// for them to pay (fewer than `worth_it` records).
unsigned helpers_for(std::uint32_t n, std::uint32_t worth_it = 1 << 18) {
  if (sort_threads) return sort_threads;
  if (n < worth_it) return 1;
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

// Runs work(w, w == 0) for w in [0, workers), the first on this thread,
// which alone may report progress (the hook belongs to the interface's
// thread). The work must not throw.
template <typename Work>
void in_parallel(unsigned workers, Work& work) {
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (unsigned w = 1; w < workers; ++w) {
    // No thread (or no memory for one): this one does its work.
    try {
      threads.emplace_back([&work, w] { work(w, false); });
    } catch (const std::system_error&) {
      work(w, false);
    } catch (const std::bad_alloc&) {
      work(w, false);
    }
  }
  work(0, true);
  for (std::thread& t : threads) t.join();
}

// Hands a key to a visitor; false when the visitor wants no more.
template <typename F>
bool hand(F& f, std::uint32_t record, const unsigned char* key) {
  if constexpr (std::is_same_v<decltype(f(record, key)), bool>) {
    return f(record, key);
  } else {
    f(record, key);
    return true;
  }
}

// A key of up to 16 bytes as two words: overlapping loads from its two
// ends, which tell keys of one length apart as well as the bytes do.
struct Words {
  std::uint64_t a = 0, b = 0;
  bool operator==(const Words& o) const { return a == o.a && b == o.b; }
};
inline Words short_key(const unsigned char* key, std::uint32_t length) {
  Words w;
  if (length >= 8) {
    std::memcpy(&w.a, key, 8);
    std::memcpy(&w.b, key + length - 8, 8);
  } else if (length >= 4) {
    std::uint32_t low, high;
    std::memcpy(&low, key, 4);
    std::memcpy(&high, key + length - 4, 4);
    w.a = low | std::uint64_t{high} << 32;
  } else {
    for (std::uint32_t i = 0; i < length; ++i) w.a |= std::uint64_t{key[i]} << 8 * i;
  }
  return w;
}

// A longer key's words hashed.
Words long_key(const unsigned char* key, std::uint32_t length) {
  std::uint64_t h = length;
  std::uint32_t b = 0;
  for (; b + 8 <= length; b += 8) {
    std::uint64_t word;
    std::memcpy(&word, key + b, sizeof word);
    h = (h ^ word) * 0x9E3779B97F4A7C15u;
    h ^= h >> 29;
  }
  std::uint64_t word;
  std::memcpy(&word, key + length - 8, sizeof word);
  return {h, word};
}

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
    if (!too_many) return few;  // ranked, or some keys were never read
  }
  Ranking ranking;
  ranking.n = n;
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
  if (by_block) ranking.first = Array<std::uint32_t>(distinct);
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
// the final slots, each earlier one the p-th slot still free, found by
// descending a tree of free counts over a power of two of slots (those
// past m never free), without a branch to mispredict. Each member's final
// index replaces its place.
std::uint32_t tree_size(std::uint32_t m) {
  std::uint32_t size = 1;
  while (size < m) size *= 2;
  return size;
}

void fill_tree(std::uint32_t* tree, std::uint32_t size, std::uint32_t m) {
  for (std::uint32_t x = 1; x <= size; ++x) {  // 1-based over [1, size]
    const std::uint32_t low = x - (x & (~x + 1));  // the node counts (low, x]
    tree[x] = std::min(x, m) > low ? std::min(x, m) - low : 0;
  }
}

// One member's descent: the nodes holding the slot taken are the root and
// those the descent turns left at, and each loses its free slot on the way.
inline std::uint32_t final_index(std::uint32_t* tree, std::uint32_t size,
                                 std::uint32_t place, std::uint32_t m,
                                 std::uint32_t start) {
  std::uint32_t want = place + 1, pos = 0;
  --tree[size];
  for (std::uint32_t step = size / 2; step > 0; step >>= 1) {
    const std::uint32_t free = tree[pos + step];
    const bool right = free < want;
    tree[pos + step] = free - !right;
    pos = right ? pos + step : pos;
    want = right ? want - free : want;
  }
  const std::uint32_t index = pos + m - start;
  return index >= m ? index - m : index;
}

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
        big_tree_(largest > kLaneMost ? tree_size(largest) + 1 : 0) {}

  // The block of m at `members`/`seen`, seeing `total` rotations.
  void add(std::uint32_t* members, std::uint32_t* seen, std::uint32_t m,
           std::uint32_t total) {
    const std::uint32_t start = insertion_places(seen, m, total);
    if (m <= kSmall) {
      arrange_small(members, seen, m, start, spare_.data());
      return;
    }
    if (m > kLaneMost) {
      const std::uint32_t size = tree_size(m);
      fill_tree(big_tree_.data(), size, m);
      for (std::uint32_t t = m; t-- > 0;)
        seen[t] = final_index(big_tree_.data(), size, seen[t], m, start);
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
  Array<std::uint32_t> big_tree_;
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

// The entries of exchange_order below, for few blocks, with the passes
// shared out among threads: each first counts its passes' entries per
// block, and from those counts every thread knows, for each block, how
// many records entered it before its passes and how many entered lower
// blocks, which is all that its entries' places and rotations need besides
// its own. Three counts a block a thread on top of the records' arrays;
// false, having done nothing, when that does not fit or would not pay.
bool enter_in_parallel(const Ranking& ranking, std::uint32_t* members,
                       std::uint32_t* seen, Progress& progress) {
  const std::uint32_t n = ranking.n, blocks = ranking.values;
  if (!ranking.first.size()) return false;
  unsigned workers = helpers_for(n);
  while (workers > 1 &&
         std::uint64_t{12} * workers * (blocks + 1) > std::uint64_t{4} * n)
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
    before.emplace_back(blocks, true);
    lower.emplace_back(blocks);
    entered.emplace_back(blocks);
  }
  auto count = [&](unsigned w, bool) {
    std::uint32_t* in_block = before[w].data();
    replay_entries(value, from[w], from[w + 1], carried_in[w],
                   [&](std::uint32_t, std::uint32_t v) { ++in_block[v]; });
  };
  in_parallel(workers, count);
  // Pass 0's entry, the first highest record, is counted in its block but
  // rotates nothing.
  std::vector<std::uint32_t> so_far(blocks, 0);
  for (unsigned w = 0; w < workers; ++w) {
    std::uint32_t below = 0;
    for (std::uint32_t v = 0; v < blocks; ++v) {
      lower[w][v] = below;
      below += so_far[v];
      const std::uint32_t own = before[w][v];
      before[w][v] = so_far[v] + (v == value[top]);
      so_far[v] += own;
    }
  }
  members[ranking.first[value[top]]] = top;

  const std::uint32_t shared = ranking.highest_shared;
  auto fill = [&](unsigned w, bool reports) {
    std::uint32_t* in_block = before[w].data();
    const std::uint32_t* in_lower = lower[w].data();
    Counts& own = entered[w];
    std::uint32_t done = 0;
    replay_entries(value, from[w], from[w + 1], carried_in[w],
                   [&](std::uint32_t record, std::uint32_t v) {
                     const std::uint32_t at = ranking.first[v];
                     const std::uint32_t j = in_block[v]++;
                     members[at + j] = record;
                     if (j > 0) seen[at + j] = in_lower[v] + own.below(v);
                     if (v < shared) own.add(v);
                     if (reports && (++done & 0xFFFF) == 0)
                       progress.at(0.4, 0.5, done, from[1] - from[0]);
                   });
  };
  in_parallel(workers, fill);
  for (std::uint32_t v = 0; v < blocks; ++v)
    seen[ranking.first[v]] = so_far[v] + (v == value[top]);
  return true;
}

// The record standing at each position after the exchange procedure.
//  - Pass 0 carries the running maximum to position 0; every larger key met
//    on the way leaves the previous maximum behind in its place.
//  - Each later pass i inserts the record standing at i into the sorted
//    prefix just after the keys equal to its own, and every block of equal
//    keys beyond that point rotates left by one (its first record ends up
//    at its end); records past i are never touched before their own pass.
// Records enter the prefix one by one (the first is pass 0's maximum) and
// are laid out straight into their block's positions, each with the count of
// lower-block records that entered before it: the rotations its block had
// seen. How many have entered a block so far is kept at its first position
// (the first member's rotations never matter). Then each block is arranged
// on its own. Holds the values, the members and the counts (4 bytes a
// record each) and a tree of counts over the values; with few blocks, their
// table of first positions and of entries too.
Array<std::uint32_t> exchange_order(Ranking ranking, Progress& progress) {
  const std::uint32_t n = ranking.n;
  if (ranking.order.size() || n == 0) return std::move(ranking.order);
  const Array<std::uint32_t>& value = ranking.value;
  Array<std::uint32_t> members(n), seen(n, true);
  if (!enter_in_parallel(ranking, members.data(), seen.data(), progress)) {
    Counts entered(ranking.values);
    // With few blocks, how many have entered each, packed where the cache
    // keeps them; otherwise at each block's first position.
    Array<std::uint32_t> filled(ranking.first.size() ? ranking.values : 0,
                                true);
    const std::uint32_t shared = ranking.highest_shared;
    auto enter = [&](std::uint32_t record, std::uint32_t v, bool counts) {
      const std::uint32_t at = ranking.start(v);
      std::uint32_t& entries = filled.size() ? filled[v] : seen[at];
      const std::uint32_t j = entries;
      members[at + j] = record;
      if (j > 0) seen[at + j] = entered.below(v);
      entries = j + 1;
      // Only an entry below a block of several can rotate one.
      if (counts && v < shared) entered.add(v);
    };
    std::uint32_t top = 0;
    for (std::uint32_t r = 1; r < n; ++r) {
      if (value[top] < value[r]) top = r;
    }
    enter(top, value[top], false);
    std::uint32_t pass = 0;  // one entry a pass
    replay_entries(value.data(), 1, n, 0,
                   [&](std::uint32_t record, std::uint32_t v) {
                     enter(record, v, true);
                     if ((++pass & 0xFFFF) == 0) progress.at(0.4, 0.5, pass, n);
                   });
    for (std::uint32_t v = 0; v < filled.size(); ++v)
      seen[ranking.first[v]] = filled[v];
  }
  ranking.value.release();
  ranking.first.release();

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

// Hands every record's key, straight from the mapping, to `f`.
template <typename F>
bool mapped_keys(int slot, const Mapping& map, std::uint32_t n,
                 std::uint32_t offset, F f, Progress& progress) {
  const std::size_t record = tamaregs[slot];
  const unsigned char* key = map.data() + record_offset(slot, 0) + 1 + offset;
  return guarded(map, [&] {
    for (std::uint32_t r = 0; r < n; ++r, key += record) {
      if (!hand(f, r, key)) return false;
      if ((r & 0xFFFF) == 0) progress.at(0, 0.2, r, n);
    }
    return true;
  });
}

// Copies the mapped file's header, its records in the new order and every
// byte after them into `out`, through `block`: a library call never reads
// the mapping, so that a fault can leave at once.
bool copy_mapped(int slot, const Mapping& map, const std::uint32_t* order,
                 std::uint32_t n, std::FILE* out, unsigned char* block,
                 std::size_t block_size, Progress& progress) {
  const std::size_t record = tamaregs[slot];
  const std::size_t first = record_offset(slot, 0);
  const std::size_t end = record_offset(slot, n);
  const unsigned char* records = map.data() + first;
  for (std::size_t at = 0; at < first; at += block_size) {
    const std::size_t part = std::min(block_size, first - at);
    std::memcpy(block, map.data() + at, part);
    if (!write_all(out, block, part)) return false;
  }
  const std::size_t per_block = block_size / record;
  constexpr std::uint32_t kAhead = 16;  // records fetched ahead of the copy
  for (std::uint32_t t = 0; t < n;) {
    const std::uint32_t stop_at =
        static_cast<std::uint32_t>(std::min<std::size_t>(n, t + per_block));
    unsigned char* to = block;
    for (; t < stop_at; ++t, to += record) {
      if (t + kAhead < n)
        __builtin_prefetch(records + std::size_t{order[t + kAhead]} * record);
      std::memcpy(to, records + std::size_t{order[t]} * record, record);
    }
    if (!write_all(out, block, to - block)) return false;
    progress.at(0.55, 1, t, n);
  }
  for (std::size_t at = end; at < map.size(); at += block_size) {
    const std::size_t part = std::min(block_size, map.size() - at);
    std::memcpy(block, map.data() + at, part);
    if (!write_all(out, block, part)) return false;
  }
  return true;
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
  bool read = true;
  Ranking ranking = rank_keys(
      n, length, kind, descending,
      [&](auto f) {
        read = map.data() ? mapped_keys(slot, map, n, offset, f, progress)
                          : read_keys(slot, n, offset, f, progress);
        return read;
      },
      progress);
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
  if (!still_ours(slot)) return -1;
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
  Ranking ranking = rank_keys(
      n, length, numeric ? KeyKind::kDecimal : KeyKind::kBytes, descending,
      [&](auto f) {
        for (std::uint32_t r = 0; r < n; ++r) {
          if (!hand(f, r, keys + std::size_t{r} * length)) return false;
        }
        return true;
      },
      progress);
  const Array<std::uint32_t> order =
      exchange_order(std::move(ranking), progress);
  return std::vector<std::uint32_t>(order.data(), order.data() + n);
}

}  // namespace dbase_internal
