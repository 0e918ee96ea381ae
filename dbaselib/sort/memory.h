// The sort's working arrays.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FICHAVISTA_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FICHAVISTA_ASAN 1
#endif

namespace dbase_internal::sorting {

// Large blocks of pages for the working arrays. The first sort of a table
// maps them, touching their pages from several threads at once (the kernel
// zeroes each page as it is first touched, and one thread alone spends
// longer on that than the sort itself); when a sort is done they stay with
// the program, marked as free for the kernel to take back under memory
// pressure, so that the next sort of a table that size pays nothing for
// fresh memory. What is kept never exceeds what the largest sort held at
// once. Throws std::bad_alloc when the system has no more.
void* take_pages(std::size_t bytes);
void give_back_pages(void* pages, std::size_t bytes);

// Zeroes `bytes` at `data`, shared among threads when there are many.
void clear(void* data, std::size_t bytes);

// Working arrays, left uninitialised unless asked to be zeroed. Large ones
// are blocks of pages from take_pages, in huge pages where the system has
// them (far fewer faults and TLB misses); small ones come from the heap,
// where memory freed by the last command is reused. Under AddressSanitizer
// all come from the heap, where it watches their bounds.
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
      data_ = static_cast<T*>(take_pages(bytes));
      if (zeroed) clear(data_, bytes);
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
      give_back_pages(data_, size_ * sizeof(T));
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

}  // namespace dbase_internal::sorting
