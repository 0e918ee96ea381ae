#include "sort/threads.h"

#include <algorithm>

#include "internal.h"

namespace dbase_internal::sorting {

unsigned helpers_for(std::uint32_t n, std::uint32_t worth_it) {
  if (sort_threads) return sort_threads;
  if (n < worth_it) return 1;
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

}  // namespace dbase_internal::sorting
