// A read-only mapping of an open table, and reading it safely; not part of
// the public interface.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>

#include "internal.h"

namespace dbase_internal {

// The slot's whole file mapped for reading: what it holds is read straight
// from the page cache, without a copy. Null when the file cannot be mapped
// (or is shorter than `needed` bytes).
class Mapping {
 public:
  Mapping(int slot, std::int64_t needed, bool populate);
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping();
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

// A file shrunk under a mapping by a program that ignores the lock raises
// SIGBUS on reading the lost pages: while `work` reads the mapping, that
// fault ends the work (false, fallodb ESTALE) instead of the program. The
// work must own nothing that needs destroying, as a fault leaves it at once.
// Each thread has its own way out, and only a thread inside a guard takes
// it.
extern thread_local sigjmp_buf fault_exit;
extern thread_local bool fault_exits;
bool start_guard(const Mapping& map);  // false, with fallodb, when it cannot
void end_guard();

template <typename Work>
bool guarded(const Mapping& map, Work work) {
  if (!start_guard(map)) return false;
  bool done = false;
  if (sigsetjmp(fault_exit, 1) == 0) {
    fault_exits = true;
    try {
      done = work();
    } catch (...) {  // out of memory: the guard goes before the refusal
      fault_exits = false;
      end_guard();
      throw;
    }
  } else {
    note_failure(ESTALE);  // the file lost bytes while being read
  }
  fault_exits = false;
  end_guard();
  return done;
}

// The same on a helper thread, while the thread that started it is inside
// guarded() for the same mapping (or is that thread): false when the file
// lost bytes, which that thread is to report.
template <typename Work>
bool guarded_helper(Work work) {
  volatile bool done = false;
  if (sigsetjmp(fault_exit, 1) == 0) {
    fault_exits = true;
    try {
      done = work();
    } catch (...) {
      fault_exits = false;
      throw;
    }
  }
  fault_exits = false;
  return done;
}

}  // namespace dbase_internal
