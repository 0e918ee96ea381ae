// Writing a rewrite's blocks on a thread of its own while the next block is
// read and worked on: the copy into the new file no longer waits for the
// work, nor the work for the copy. Only that thread writes the new file.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

namespace dbase_internal {

class OverlappedWriter {
 public:
  // Blocks of at most `capacity` bytes for `out`, written at its position;
  // `total` bytes in all. A small total is written on the caller's thread:
  // there is nothing to overlap, and a thread would cost more than it saves.
  OverlappedWriter(std::FILE* out, std::size_t capacity, std::uint64_t total);
  ~OverlappedWriter();
  OverlappedWriter(const OverlappedWriter&) = delete;
  OverlappedWriter& operator=(const OverlappedWriter&) = delete;

  // The block to fill now; valid until the next hand_over.
  unsigned char* block() { return blocks_[filling_]; }
  // Hands the first `size` bytes of block() to the writer; false (the
  // reason noted) when an earlier block could not be written.
  bool hand_over(std::size_t size);
  // Waits for every block handed over; false (noted) when one failed. The
  // caller writes to `out` itself only after this.
  bool finish();

 private:
  void run();
  bool wait_idle();

  std::FILE* out_;
  unsigned char* blocks_[2];  // kept from one rewrite to the next
  int filling_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t pending_ = 0;  // bytes of the other block still to write
  bool busy_ = false;
  bool stop_ = false;
  int error_ = 0;  // errno of a failed write, 0 while all went well
  std::thread thread_;
  bool threaded_ = false;
};

}  // namespace dbase_internal
