#include "overlap.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "internal.h"

namespace dbase_internal {

namespace {

constexpr std::uint64_t kOverlappedAtLeast = 4 << 20;

unsigned char* kept_block(int which, std::size_t size) {
  static std::unique_ptr<unsigned char[]> blocks[2];
  static std::size_t capacity[2];
  if (size > capacity[which]) {
    blocks[which].reset();
    capacity[which] = 0;
    blocks[which].reset(new unsigned char[size]);
    capacity[which] = size;
  }
  return blocks[which].get();
}

// 0, or the errno of the write that failed. It leaves fallodb alone: that
// belongs to the caller's thread.
int write_fully(int fd, const unsigned char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<std::size_t>(n);
  }
  start_writeback(fd, size);
  return 0;
}

}  // namespace

OverlappedWriter::OverlappedWriter(std::FILE* out, std::size_t capacity,
                                   std::uint64_t total)
    : out_(out) {
  // Fresh memory for every rewrite would be paid again each time, in page
  // faults and in unmapping: the blocks stay for the program's life.
  blocks_[0] = kept_block(0, capacity);
  blocks_[1] = kept_block(1, capacity);
  if (total <= kOverlappedAtLeast) return;
  try {
    thread_ = std::thread([this] { run(); });
    threaded_ = true;
  } catch (const std::system_error&) {
    // No thread to be had: every block is written here, in turn.
  }
}

OverlappedWriter::~OverlappedWriter() {
  if (!threaded_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void OverlappedWriter::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || busy_; });
    if (!busy_) return;
    const unsigned char* data = blocks_[1 - filling_];
    const std::size_t size = pending_;
    lock.unlock();
    const int error = write_fully(fileno(out_), data, size);
    lock.lock();
    if (error && !error_) error_ = error;
    busy_ = false;
    changed_.notify_all();
  }
}

bool OverlappedWriter::wait_idle() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
  if (error_) note_failure(error_);
  return error_ == 0;
}

bool OverlappedWriter::hand_over(std::size_t size) {
  if (!threaded_) return write_all(out_, block(), size);
  if (!wait_idle()) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = size;
    filling_ = 1 - filling_;
    busy_ = true;
  }
  changed_.notify_all();
  return true;
}

bool OverlappedWriter::finish() { return !threaded_ || wait_idle(); }

}  // namespace dbase_internal
