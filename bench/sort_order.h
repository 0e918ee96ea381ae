// The sort's ordering step on its own, so that it can be timed apart from
// the file work. Defined in dbaselib/sort.cpp.
#pragma once

#include <cstdint>
#include <vector>

namespace dbase_internal {

// The order (record numbers by new position) that the exchange procedure
// leaves n records in, from their keys: n keys of `length` bytes in a row.
std::vector<std::uint32_t> exchange_sort_order(const unsigned char* keys,
                                               std::uint32_t n,
                                               std::uint32_t length,
                                               bool numeric, bool descending);

}  // namespace dbase_internal
