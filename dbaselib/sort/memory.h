// The sort's working arrays.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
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

// Working arrays, left uninitialised unless asked to be zeroed. Large ones come
// straight from the system in huge pages where it has them (far fewer faults
// and TLB misses) and go back to it as soon as their phase ends, so that the
// peak is what one phase holds; small ones come from the heap, where memory
// freed by the last command is reused. Under AddressSanitizer all come from the
// heap, where it watches their bounds.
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
      void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
      madvise(p, bytes, MADV_HUGEPAGE);
#endif
      data_ = static_cast<T*>(p);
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
      munmap(data_, size_ * sizeof(T));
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
