#include "sort/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "progress.h"
#include "sort/threads.h"

namespace dbase_internal::sorting {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

struct Block {
  void* pages;
  std::size_t size;
};

// The blocks mapped and not in use, and how much is: a block is kept only
// while everything mapped stays within the most that was ever in use.
std::mutex g_lock;
std::vector<Block> g_free;
std::size_t g_in_use = 0, g_free_bytes = 0, g_most_in_use = 0;

std::size_t rounded(std::size_t bytes) {
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

// Runs part(from, to) over [0, bytes) in pieces of whole huge pages, on
// several threads when the range is large.
template <typename Part>
void shared_out(std::size_t bytes, Part part) {
  const std::size_t pages = (bytes + kHugePage - 1) / kHugePage;
  unsigned workers = helpers_for(static_cast<std::uint32_t>(
      std::min<std::size_t>(bytes / 16, UINT32_MAX)));
  workers = static_cast<unsigned>(std::min<std::size_t>(workers, pages));
  auto work = [&](unsigned w, bool) {
    const std::size_t from = std::min(bytes, pages * w / workers * kHugePage);
    const std::size_t to =
        std::min(bytes, pages * (w + 1) / workers * kHugePage);
    if (from < to) part(from, to);
  };
  in_parallel(std::max(workers, 1u), work);
}

// Mapped on a huge page's boundary, so that every huge page of it can be
// one.
void* map_fresh(std::size_t size) {
  void* mapped = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) munmap(mapped, aligned - start);
  if (aligned + size < start + size + kHugePage)
    munmap(reinterpret_cast<void*>(aligned + size),
           start + size + kHugePage - aligned - size);
  void* p = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
  madvise(p, size, MADV_HUGEPAGE);
#endif
  // A write to every small page brings in the page (or the huge page) that
  // holds it; no value is lost, as the array starts uninitialised.
  const long small = sysconf(_SC_PAGESIZE);
  const std::size_t step = small > 0 ? static_cast<std::size_t>(small) : 4096;
  auto* bytes = static_cast<volatile unsigned char*>(p);
  shared_out(size, [&](std::size_t from, std::size_t to) {
    for (std::size_t at = from; at < to; at += step) {
      bytes[at] = 0;
      if (at % kHugePage == 0) Progress::keep_drawing();
    }
  });
  return p;
}

}  // namespace

void* take_pages(std::size_t bytes) {
  const std::size_t size = rounded(bytes);
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // The smallest kept block that holds it.
    auto best = g_free.end();
    for (auto b = g_free.begin(); b != g_free.end(); ++b)
      if (b->size >= size && (best == g_free.end() || b->size < best->size))
        best = b;
    if (best != g_free.end()) {
      const Block block = *best;
      g_free.erase(best);
      g_free_bytes -= block.size;
      g_in_use += block.size;
      g_most_in_use = std::max(g_most_in_use, g_in_use);
      return block.pages;
    }
    // A fresh block: kept ones go, smallest first, while all that is
    // mapped would pass the most ever in use.
    g_most_in_use = std::max(g_most_in_use, g_in_use + size);
    std::sort(g_free.begin(), g_free.end(),
              [](const Block& a, const Block& b) { return a.size > b.size; });
    while (!g_free.empty() &&
           g_in_use + size + g_free_bytes > g_most_in_use) {
      munmap(g_free.back().pages, g_free.back().size);
      g_free_bytes -= g_free.back().size;
      g_free.pop_back();
    }
  }
  void* p = map_fresh(size);
  std::lock_guard<std::mutex> hold(g_lock);
  g_in_use += size;
  return p;
}

void give_back_pages(void* pages, std::size_t bytes) {
  const std::size_t size = rounded(bytes);
#if defined(MADV_FREE)
  // Kept, but the kernel may take the pages back (reading zeroes then)
  // instead of swapping them out.
  madvise(pages, size, MADV_FREE);
#endif
  std::lock_guard<std::mutex> hold(g_lock);
  g_in_use -= size;
  try {
    g_free.push_back({pages, size});
    g_free_bytes += size;
  } catch (...) {  // no memory to keep it: it goes back to the system
    munmap(pages, size);
  }
}

void clear(void* data, std::size_t bytes) {
  auto* at = static_cast<unsigned char*>(data);
  shared_out(bytes, [&](std::size_t from, std::size_t to) {
    std::memset(at + from, 0, to - from);
  });
}

}  // namespace dbase_internal::sorting
