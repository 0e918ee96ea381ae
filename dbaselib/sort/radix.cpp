#include "sort/radix.h"

#include <algorithm>

namespace dbase_internal::sorting {

namespace {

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

}  // namespace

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

}  // namespace dbase_internal::sorting
