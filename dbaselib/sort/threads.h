// Sharing a sort's work among threads.
#pragma once

#include <cstdint>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace dbase_internal::sorting {

// How many threads share the work on n records: one for a table too small
// for them to pay (fewer than `worth_it` records).
unsigned helpers_for(std::uint32_t n, std::uint32_t worth_it = 1 << 18);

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

}  // namespace dbase_internal::sorting
