// Radix sorts of items: a key's leading part and its record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dbase_internal::sorting {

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

// Most significant digit first radix sort of the heads' `top` lowest bits
// (the higher ones are equal) from src through tmp; the result ends in tmp
// when to_tmp, in src otherwise. Small groups by comparison.
void radix_sort(Item* src, Item* tmp, std::size_t n, int top, bool to_tmp,
                std::uint32_t* counts);

// The same in place (American flag sort), for when there is no room for a
// second copy of the items.
void radix_sort_in_place(Item* items, std::size_t n, int top,
                         std::uint32_t* counts);

}  // namespace dbase_internal::sorting
