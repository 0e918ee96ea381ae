// Reading a table's records in order for an export, and the header byte that
// names its code page.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "internal.h"
#include "progress.h"

using namespace dbase_internal;

int recorredb(int slot, const VisitaFichas& visit) {
  std::vector<unsigned char> block;
  return recorredb(
      slot,
      [&](std::uint32_t count) {
        block.resize(std::size_t{count} * tamaregs[slot]);
        return block.data();
      },
      visit);
}

int recorredb(int slot, const SitioFichas& place, const VisitaFichas& visit) {
  if (!is_open(slot)) return -1;
  fallodb = 0;
  std::uint32_t records = 0;
  if (!records_in_file(slot, &records)) return -1;
  const std::uint32_t length = tamaregs[slot];
  const std::uint32_t per_block = records_per_block(slot, records);
  Progress progress;
  for (std::uint32_t at = 0; at < records; at += per_block) {
    const std::uint32_t count = std::min(per_block, records - at);
    unsigned char* block = place(count);
    if (!block ||
        !read_at(pfdb[slot], record_offset(slot, at), block,
                 std::size_t{count} * length))
      return -1;
    if (!visit(at, block, count)) return -1;
    progress.at(0, 1, at + count, records);
  }
  return 0;
}

int recorredb(int slot, unsigned threads, const SitioFichas& place,
              const VisitaFichas& visit) {
  if (threads <= 1) return recorredb(slot, place, visit);
  if (!is_open(slot)) return -1;
  fallodb = 0;
  std::uint32_t records = 0;
  if (!records_in_file(slot, &records)) return -1;
  const std::uint32_t length = tamaregs[slot];
  const std::uint32_t per_block = records_per_block(slot, records);
  const int fd = fileno(pfdb[slot]);
  std::mutex handing;
  std::uint32_t next = 0;  // the first record of the next block handed out
  std::atomic<bool> stop{false};
  std::atomic<std::uint32_t> done{0};
  std::atomic<int> failure{0};
  Progress progress;
  auto work = [&](bool reports) {
    while (!stop) {
      std::uint32_t at, count;
      unsigned char* block;
      {
        std::lock_guard<std::mutex> lock(handing);
        if (stop || next >= records) return;
        at = next;
        count = std::min(per_block, records - at);
        block = place(count);
        if (!block) {
          stop = true;
          return;
        }
        next += count;
      }
      // Positional reads leave the stream's position alone; bytes the file
      // no longer holds read as NUL, and stop the reading.
      const std::size_t size = std::size_t{count} * length;
      const std::int64_t offset = record_offset(slot, at);
      std::size_t got = 0;
      while (got < size) {
        const ssize_t n = pread(fd, block + got, size - got, offset + got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          int none = 0;
          if (n < 0) failure.compare_exchange_strong(none, errno);
          break;
        }
        got += n;
      }
      if (got < size) {
        std::memset(block + got, 0, size - got);
        stop = true;
        return;
      }
      if (!visit(at, block, count)) {
        stop = true;
        return;
      }
      done += count;
      if (reports) progress.at(0, 1, done, records);
    }
  };
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work, false);
    } catch (const std::system_error&) {
      break;  // fewer threads, the same work
    }
  }
  work(true);
  for (std::thread& t : helpers) t.join();
  if (failure) fallodb = failure;
  return stop ? -1 : 0;
}

int fijaidiomadb(int slot, unsigned char driver) {
  fallodb = 0;
  if (!is_open(slot) || !still_ours(slot)) return -1;
  if (!write_slot(slot, 29, &driver, 1)) return -1;
  cabememo[slot][29] = driver;
  return 0;
}
