// Positioned I/O, streaming copies, durable whole-file replacement and
// durable in-place changes.
//
// Nothing is written through a stream's buffer: writes go straight to the
// descriptor (write, pwrite), so that a failed write leaves nothing pending
// that a later seek could still push out, and every byte written is synced
// before the operation reports it done.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "internal.h"

namespace dbase_internal {

namespace {
constexpr std::size_t kBlock = 1 << 20;

// The file each open slot's stream is.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
};
Identity identity[2];

// The copy buffer, kept from one copy to the next: every rewrite copies.
unsigned char* copy_buffer(std::size_t size) {
  static std::unique_ptr<unsigned char[]> buffer;
  static std::size_t capacity = 0;
  if (size > capacity) {
    buffer.reset(new unsigned char[size]);
    capacity = size;
  }
  return buffer.get();
}

// Writes every byte through `put(from, size, done)`, which writes some of
// them `done` bytes in; false, with the reason noted, when it cannot.
template <typename Put>
bool put_fully(const void* data, std::size_t size, Put put) {
  const char* from = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = put(from + done, size - done, done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      note_failure(n < 0 ? errno : EIO);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool pwrite_fully(int fd, const void* data, std::size_t size,
                  std::int64_t offset) {
  return put_fully(data, size, [&](const char* from, std::size_t n,
                                   std::size_t done) {
    return pwrite(fd, from, n, offset + static_cast<std::int64_t>(done));
  });
}

// Up to `size` bytes at `offset`; fewer at the end of the file.
bool pread_up_to(int fd, std::string* data, std::size_t size,
                 std::int64_t offset) {
  data->resize(size);
  int error = 0;
  data->resize(read_up_to(fd, data->data(), size, offset, &error));
  if (error) note_failure(error);
  return error == 0;
}

}  // namespace

std::size_t read_up_to(int fd, void* data, std::size_t size,
                       std::int64_t offset, int* error) {
  char* to = static_cast<char*>(data);
  std::size_t got = 0;
  *error = 0;
  while (got < size) {
    const ssize_t n =
        pread(fd, to + got, size - got, offset + static_cast<std::int64_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) *error = errno;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

namespace {

bool sync_data(int fd) {
  if (fdatasync(fd) == 0) return true;
  note_failure(errno);
  return false;
}

// One piece of a phase, forward (its new bytes) or back (its old ones, the
// file cut where the piece had made it longer).
bool write_patch(int fd, const Patch& patch, bool forward) {
  if (forward)
    return pwrite_fully(fd, patch.after.data(), patch.after.size(), patch.at);
  // A piece that grew the file is cut away and synced before its old bytes
  // (an end marker) go back: stopped in between, the file ends after its
  // last whole record instead of holding part of the piece past the marker.
  if (patch.before.size() < patch.after.size() &&
      (ftruncate(fd, patch.at) != 0 || fdatasync(fd) != 0)) {
    note_failure(errno);
    return false;
  }
  return pwrite_fully(fd, patch.before.data(), patch.before.size(), patch.at);
}

// The descriptors of a slot's table and memo file, for the pieces of a
// change: a piece marked `memo` goes to the memo file.
struct Files {
  int table = -1;
  int memo = -1;
  int of(const Patch& patch) const { return patch.memo ? memo : table; }
};

bool write_phase(const Files& files, const Phase& phase, bool forward) {
  for (const Patch& patch : phase) {
    if (patch.memo && files.memo < 0) {
      note_failure(EBADF);
      return false;
    }
  }
  if (forward) {
    for (const Patch& patch : phase)
      if (!write_patch(files.of(patch), patch, true)) return false;
    return true;
  }
  for (auto patch = phase.rbegin(); patch != phase.rend(); ++patch)
    if (!write_patch(files.of(*patch), *patch, false)) return false;
  return true;
}

bool touches_memo(const Phase& phase) {
  return std::any_of(phase.begin(), phase.end(),
                     [](const Patch& patch) { return patch.memo; });
}

bool any_memo(const std::vector<Phase>& phases) {
  return std::any_of(phases.begin(), phases.end(), touches_memo);
}

// The memo file first, so that no table piece stands on the disk before
// the memo text it refers to.
bool sync_phase(const Files& files, const Phase& phase) {
  if (touches_memo(phase) && !sync_data(files.memo)) return false;
  return sync_data(files.table);
}

Files files_of(int slot) {
  Files files;
  files.table = fileno(pfdb[slot]);
  if (std::FILE* memo = memo_stream(slot)) files.memo = fileno(memo);
  return files;
}

}  // namespace

std::string directory_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string real_target(const std::string& path) {
  // Freed however the copy ends, out of memory too.
  const std::unique_ptr<char, void (*)(void*)> resolved(
      realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return path;
  return std::string(resolved.get());
}

bool sync_directory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  const int error = errno;
  close(fd);
  errno = error;
  return synced;
}

bool is_open(int slot) { return (slot == 0 || slot == 1) && pfdb[slot]; }

bool in_range(int record, int slot) {
  return is_open(slot) && record >= 0 &&
         static_cast<std::uint32_t>(record) < numreg[slot];
}

bool valid_field(int slot, int field) {
  return is_open(slot) && field >= 0 &&
         static_cast<std::uint32_t>(field) < totalcampos[slot];
}

std::uint32_t field_length(int slot, int field) {
  return tamareg[field * 2 + slot];
}

std::uint32_t field_offset(int slot, int field) {
  return layouts[slot].fields[field].offset;
}

std::int64_t record_offset(int slot, std::int64_t record) {
  return primercampo[slot] - 1 + record * tamaregs[slot];
}

std::int64_t value_offset(int slot, std::int64_t record, int field) {
  return primercampo[slot] + record * tamaregs[slot] +
         field_offset(slot, field);
}

std::uint32_t records_per_block(int slot, std::uint32_t n) {
  const std::size_t fit = std::max<std::size_t>(1, kBlock / tamaregs[slot]);
  return static_cast<std::uint32_t>(
      std::min<std::size_t>(fit, std::max(n, 1u)));
}

bool records_in_file(int slot, std::uint32_t* records) {
  struct stat st;
  if (!flush(pfdb[slot]) || fstat(fileno(pfdb[slot]), &st) != 0) {
    note_failure(errno);
    return false;
  }
  const std::int64_t first = record_offset(slot, 0);
  const std::int64_t whole =
      st.st_size > first ? (st.st_size - first) / tamaregs[slot] : 0;
  *records =
      static_cast<std::uint32_t>(std::min<std::int64_t>(numreg[slot], whole));
  return true;
}

void note_failure(int error) {
  if (!fallodb) fallodb = error ? error : EIO;
}

bool read_at(std::FILE* f, std::int64_t offset, void* data, std::size_t size) {
  if (fseeko(f, offset, SEEK_SET) != 0) {
    note_failure(errno);
    return false;
  }
  std::size_t got = std::fread(data, 1, size, f);
  if (got != size) {
    // Missing bytes read as NUL, which ends a value's text.
    std::memset(static_cast<char*>(data) + got, 0, size - got);
    if (std::ferror(f)) note_failure(errno);
    std::clearerr(f);
    return false;
  }
  return true;
}

bool write_at(std::FILE* f, std::int64_t offset, const void* data,
              std::size_t size) {
  std::fflush(f);  // the stream's read buffer must not hide these bytes
  return pwrite_fully(fileno(f), data, size, offset);
}

// Written bytes are handed to the disk a few MiB at a time while the rest is
// still being made, so that the sync at the end has little left to wait for.
constexpr std::int64_t kWritebackChunk = 8 << 20;

void start_writeback(int fd, std::size_t just_written) {
  const std::int64_t end = lseek(fd, 0, SEEK_CUR);
  if (end < 0) return;
  const std::int64_t begin = end - static_cast<std::int64_t>(just_written);
  const std::int64_t chunk = end / kWritebackChunk;
  if (chunk == begin / kWritebackChunk) return;
  // Every whole chunk this write finished; a file that is no file on a disk
  // (a pipe, a special file) simply refuses.
  const std::int64_t from = (begin / kWritebackChunk) * kWritebackChunk;
  sync_file_range(fd, from, chunk * kWritebackChunk - from,
                  SYNC_FILE_RANGE_WRITE);
}

bool write_all(std::FILE* f, const void* data, std::size_t size) {
  const int fd = fileno(f);
  if (!put_fully(data, size, [&](const char* from, std::size_t n,
                                 std::size_t) { return write(fd, from, n); }))
    return false;
  start_writeback(fd, size);
  return true;
}

bool flush(std::FILE* f) {
  if (std::fflush(f) != 0) {
    note_failure(errno);
    std::clearerr(f);
    return false;
  }
  return true;
}

bool copy_range(std::FILE* in, std::int64_t offset, std::int64_t size,
                std::FILE* out,
                const std::function<void(unsigned char*, std::size_t)>& map) {
  if (fseeko(in, offset, SEEK_SET) != 0) {
    note_failure(errno);
    return false;
  }
  // Sized to the copy: to the end of the file, what the file has left.
  std::int64_t wanted = size;
  struct stat st;
  if (wanted < 0 && fstat(fileno(in), &st) == 0)
    wanted = std::max<std::int64_t>(st.st_size - offset, 0);
  const std::size_t capacity =
      wanted >= 0 && static_cast<std::uint64_t>(wanted) < kBlock ? wanted
                                                                 : kBlock;
  unsigned char* block = copy_buffer(std::max<std::size_t>(capacity, 1));
  while (size != 0) {
    std::size_t want = capacity;
    if (size > 0 && static_cast<std::uint64_t>(size) < want) want = size;
    std::size_t got = std::fread(block, 1, want, in);
    if (got == 0) {
      if (std::ferror(in)) {
        note_failure(errno);
        std::clearerr(in);
        return false;
      }
      std::clearerr(in);
      return size < 0;  // end of file: complete only when copying to the end
    }
    if (map) map(block, got);
    if (!write_all(out, block, got)) return false;
    if (size > 0) size -= got;
  }
  return true;
}

unsigned replacement_mode(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

bool lock_file(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  return errno == ENOLCK || errno == EOPNOTSUPP;
}

void remember_file(int slot) {
  struct stat st;
  if (fstat(fileno(pfdb[slot]), &st) != 0) st = {};
  identity[slot] = {st.st_dev, st.st_ino};
}

bool still_ours(int slot) {
  if (!sololecturadb[slot].empty()) {
    note_failure(kSoloLectura);
    return false;
  }
  return unchanged(slot);
}

bool unchanged(int slot) {
  // The name in the table's folder, as it was resolved at opening: a link
  // put in its place is another file.
  struct stat named;
  if (!stat_name(table_places[slot], table_places[slot].name, &named)) {
    note_failure(errno == ENOENT ? ESTALE : errno);
    return false;
  }
  unsigned char count[4];
  if (named.st_dev != identity[slot].device ||
      named.st_ino != identity[slot].inode || named.st_size != tamano[slot] ||
      pread(fileno(pfdb[slot]), count, sizeof count, 4) != sizeof count ||
      std::memcmp(count, cabememo[slot] + 4, sizeof count) != 0) {
    note_failure(ESTALE);
    return false;
  }
  return true;
}

void reread_slot(int slot) {
  const int fd = fileno(pfdb[slot]);
  std::fflush(pfdb[slot]);
  struct stat st;
  if (fstat(fd, &st) == 0) tamano[slot] = st.st_size;
  // No allocation: this runs when a change has failed, for want of memory
  // too.
  unsigned char head[32];
  const std::size_t length =
      static_cast<std::size_t>(std::min<std::int64_t>(primercampo[slot], 32));
  int error = 0;
  const std::size_t got = read_up_to(fd, head, length, 0, &error);
  if (!error) std::memcpy(cabememo[slot], head, got);
  if (length >= 8) {
    std::uint32_t count = 0;
    for (int i = 3; i >= 0; --i) count = count << 8 | cabememo[slot][4 + i];
    numreg[slot] = count;
  }
}

// What the phases wrote, in the slot: its size, header copy and count.
void follow(int slot, const std::vector<Phase>& phases, bool forward) {
  bool count = false;
  for (const Phase& phase : phases) {
    for (const Patch& patch : phase) {
      if (patch.memo) continue;
      const std::string& bytes = forward ? patch.after : patch.before;
      const std::int64_t end = patch.at + std::int64_t(bytes.size());
      const bool cut = !forward && patch.before.size() < patch.after.size();
      tamano[slot] = cut ? end : std::max(tamano[slot], end);
      for (std::int64_t b = patch.at; b < end && b < primercampo[slot]; ++b)
        cabememo[slot][b] = static_cast<unsigned char>(bytes[b - patch.at]);
      count = count || (patch.at < 8 && end > 4);
    }
  }
  if (count && primercampo[slot] >= 8) {
    std::uint32_t records = 0;
    for (int i = 3; i >= 0; --i) records = records << 8 | cabememo[slot][4 + i];
    numreg[slot] = records;
  }
}

namespace {

// Whether the file holds, at every piece but the date stamp, the bytes the
// phases replace: `before` going forward, `after` going back.
bool file_holds(const Files& files, const std::vector<Phase>& phases,
                bool forward) {
  std::string now;
  for (const Phase& phase : phases) {
    for (const Patch& patch : phase) {
      if (patch.stamp) continue;
      const std::string& replaced = forward ? patch.before : patch.after;
      if (patch.memo && files.memo < 0) {
        note_failure(ESTALE);
        return false;
      }
      if (!pread_up_to(files.of(patch), &now, replaced.size(), patch.at))
        return false;
      if (now != replaced) {
        note_failure(ESTALE);
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool apply_phases(int slot, const std::vector<Phase>& phases, bool forward,
                  bool checked) {
  std::fflush(pfdb[slot]);  // no read after this may come from its buffer
  const Files files = files_of(slot);
  if (!checked && !file_holds(files, phases, forward)) return false;
  const std::size_t n = phases.size();
  auto phase = [&](std::size_t i) -> const Phase& {
    return phases[forward ? i : n - 1 - i];
  };
  std::size_t i = 0;
  while (i < n && write_phase(files, phase(i), forward) &&
         sync_phase(files, phase(i)))
    ++i;
  const bool done = i == n;
  if (!done) {
    // This call's phases back, the one that failed included, newest first.
    for (std::size_t j = i + 1; j-- > 0;) {
      write_phase(files, phase(j), !forward);
      sync_phase(files, phase(j));
    }
    reread_slot(slot);  // whatever part of it is there now
  } else {
    follow(slot, phases, forward);
  }
  if (any_memo(phases)) memo_followed(slot);
  return done;
}

bool change_in_place(int slot, std::vector<Phase> phases, const Cambio* what,
                     bool keeps_history) {
  if (what && !indexes_allow(slot, what->tipo)) return false;
  Step step;
  if (what && staged_stamp(slot, step.stamp)) {
    if (phases.empty()) phases.emplace_back();
    Patch stamp{1, std::string(), std::string(step.stamp, step.stamp + 3)};
    stamp.stamp = true;
    phases.front().insert(phases.front().begin(), std::move(stamp));
    step.stamped = true;
  }
  std::fflush(pfdb[slot]);
  const Files files = files_of(slot);
  std::string now;
  for (Phase& phase : phases) {
    for (Patch& patch : phase) {
      if (patch.memo && files.memo < 0) {
        note_failure(EBADF);
        return false;
      }
      if (!pread_up_to(files.of(patch), &now, patch.after.size(), patch.at))
        return false;
      // What the caller read is gone: another program wrote meanwhile.
      if (patch.expected && now != patch.before) {
        note_failure(ESTALE);
        return false;
      }
      patch.before.swap(now);
      patch.expected = false;
    }
  }
  if (!apply_phases(slot, phases, true, true)) return false;
  if (step.stamped) stamp_written(slot);
  if (!what) {
    if (!keeps_history) forget_history(slot);
    return true;
  }
  indexes_changed(slot, what->tipo);
  step.what = *what;
  step.phases = std::move(phases);
  record_step(slot, std::move(step));
  return true;
}

bool write_slot(int slot, std::int64_t offset, const void* data,
                std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  return change_in_place(
      slot, {{Patch{offset, std::string(), std::string(bytes, bytes + size)}}},
      nullptr);
}

}  // namespace dbase_internal
