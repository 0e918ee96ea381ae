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
extern sigjmp_buf fault_exit;
bool start_guard(const Mapping& map);  // false, with fallodb, when it cannot
void end_guard();

template <typename Work>
bool guarded(const Mapping& map, Work work) {
  if (!start_guard(map)) return false;
  bool done = false;
  if (sigsetjmp(fault_exit, 1) == 0) {
    try {
      done = work();
    } catch (...) {  // out of memory: the guard goes before the refusal
      end_guard();
      throw;
    }
  } else {
    note_failure(ESTALE);  // the file lost bytes while being read
  }
  end_guard();
  return done;
}

}  // namespace dbase_internal
