// Positioned I/O, streaming copies, durable whole-file replacement and
// durable in-place changes.
//
// Nothing is written through a stream's buffer: writes go straight to the
// descriptor (write, pwrite), so that a failed write leaves nothing pending
// that a later seek could still push out, and every byte written is synced
// before the operation reports it done.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "internal.h"

namespace dbase_internal {

namespace {
constexpr std::size_t kBlock = 1 << 20;
constexpr char kTemporaryTag[] = ".fichavista-";
constexpr std::size_t kSuffixLength = 6;  // as mkostemp's XXXXXX

// The file each open slot's stream is.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
};
Identity identity[2];

// A descriptor on an existing target that locks it against every opening
// until the caller is done with it; -1 when there is no such file (or it
// cannot be read, which leaves it as unguarded as before). False when
// someone holds the target.
bool guard_target(const std::string& path, int* guard) {
  *guard = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (*guard < 0 || lock_file(*guard)) return true;
  note_failure(errno);
  close(*guard);
  *guard = -1;
  return false;
}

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

// The replaced file's owner and group, as far as this process may give
// them: root keeps both, a member of the file's group keeps the group.
void copy_owner(int fd, const struct stat& old) {
  struct stat now;
  if (fstat(fd, &now) == 0 && now.st_uid == old.st_uid &&
      now.st_gid == old.st_gid)
    return;
  if (fchown(fd, old.st_uid, old.st_gid) != 0)
    (void)!fchown(fd, static_cast<uid_t>(-1), old.st_gid);
}

// Extended attributes (ACLs, labels, user notes). One the process may not
// set is left out: the new content matters more than the label.
void copy_xattrs(const std::string& from, int fd) {
  const ssize_t size = listxattr(from.c_str(), nullptr, 0);
  if (size <= 0) return;
  std::vector<char> names(size);
  const ssize_t listed = listxattr(from.c_str(), names.data(), names.size());
  if (listed <= 0) return;
  std::vector<char> value;
  for (const char* name = names.data(); name < names.data() + listed;
       name += std::strlen(name) + 1) {
    const ssize_t length = getxattr(from.c_str(), name, nullptr, 0);
    if (length < 0) continue;
    value.resize(std::max<ssize_t>(length, 1));
    const ssize_t got = getxattr(from.c_str(), name, value.data(), length);
    if (got >= 0) (void)!fsetxattr(fd, name, value.data(), got, 0);
  }
}

std::string random_suffix() {
  static const char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937_64 random(std::random_device{}() ^ getpid());
  std::string suffix(kSuffixLength, 'X');
  for (char& c : suffix) c = kLetters[random() % (sizeof kLetters - 1)];
  return suffix;
}

bool is_temporary_name(const std::string& name, const std::string& start) {
  if (name.size() != start.size() + kSuffixLength ||
      name.compare(0, start.size(), start) != 0)
    return false;
  return std::all_of(name.begin() + start.size(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9');
  });
}

std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One piece of a phase, forward (its new bytes) or back (its old ones, the
// file cut where the piece had made it longer).
bool write_patch(int fd, const Patch& patch, bool forward) {
  if (forward)
    return pwrite_fully(fd, patch.after.data(), patch.after.size(), patch.at);
  if (!pwrite_fully(fd, patch.before.data(), patch.before.size(), patch.at))
    return false;
  if (patch.before.size() < patch.after.size() &&
      ftruncate(fd, patch.at + patch.before.size()) != 0) {
    note_failure(errno);
    return false;
  }
  return true;
}

bool write_phase(int fd, const Phase& phase, bool forward) {
  if (forward) {
    for (const Patch& patch : phase)
      if (!write_patch(fd, patch, true)) return false;
    return true;
  }
  for (auto patch = phase.rbegin(); patch != phase.rend(); ++patch)
    if (!write_patch(fd, *patch, false)) return false;
  return true;
}

}  // namespace

std::string directory_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string real_target(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string result(resolved);
  std::free(resolved);
  return result;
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

bool write_all(std::FILE* f, const void* data, std::size_t size) {
  const int fd = fileno(f);
  return put_fully(data, size, [&](const char* from, std::size_t n,
                                   std::size_t) { return write(fd, from, n); });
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

std::string temporary_prefix(const std::string& path) {
  return directory_of(path) + "/." + base_name(path) + kTemporaryTag;
}

std::string keep_link(const std::string& existing, const std::string& path) {
  const std::string prefix = temporary_prefix(path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix + random_suffix();
    if (link(existing.c_str(), name.c_str()) == 0) return name;
    if (errno != EEXIST) return std::string();
  }
  return std::string();
}

std::FILE* write_durably(const std::string& target, unsigned mode,
                         const std::function<bool(std::FILE*)>& fill,
                         bool target_is_ours, std::string* kept) {
  const std::string real = real_target(target);
  const std::string dir = directory_of(real);
  if (kept) kept->clear();
  int guard = -1;
  if (!target_is_ours && !guard_target(real, &guard)) return nullptr;
  auto release_guard = [&guard] {
    if (guard >= 0) close(guard);
    guard = -1;
  };
  std::string temp = temporary_prefix(real) + "XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    note_failure(errno);
    release_guard();
    return nullptr;
  }
  std::FILE* out = fdopen(fd, "w+b");
  if (!out) {
    note_failure(errno);
    close(fd);
    unlink(temp.c_str());
    release_guard();
    return nullptr;
  }
  // Nobody else knows the temporary name yet, so this only fails where
  // there are no locks at all.
  if (!lock_file(fd)) {
    note_failure(errno);
    std::fclose(out);
    unlink(temp.c_str());
    release_guard();
    return nullptr;
  }
  bool ok = fill(out) && flush(out);
  struct stat old;
  const bool replacing = stat(real.c_str(), &old) == 0;
  if (ok && replacing) copy_owner(fd, old);
  if (ok && fchmod(fd, mode) != 0) {
    note_failure(errno);
    ok = false;
  }
  if (ok && replacing) copy_xattrs(real, fd);
  if (ok && fsync(fd) != 0) {
    note_failure(errno);
    ok = false;
  }
  // The replaced file keeps a second name for undo; where the file system
  // has no hard links the rewrite goes on without it.
  if (ok && kept && replacing) *kept = keep_link(real, real);
  if (ok && rename(temp.c_str(), real.c_str()) != 0) {
    note_failure(errno);
    ok = false;
    if (kept && !kept->empty()) {
      unlink(kept->c_str());
      kept->clear();
    }
  }
  // Whoever opened the old file meanwhile finds it locked until now, and
  // then finds that its name stands for another file.
  release_guard();
  if (!ok) {
    std::fclose(out);
    unlink(temp.c_str());
    return nullptr;
  }
  if (!sync_directory(dir)) note_failure(kNoSincronizado);
  return out;
}

bool rewrite_table(int slot, const std::function<bool(std::FILE*)>& fill,
                   const Cambio& what) {
  Step step;
  step.what = what;
  step.stamped = staged_stamp(slot, step.stamp);
  std::string kept;
  std::FILE* fresh = write_durably(
      nombredb[slot], replacement_mode(nombredb[slot]),
      [&](std::FILE* out) {
        return fill(out) && (!step.stamped || write_at(out, 1, step.stamp, 3));
      },
      true, &kept);
  if (!fresh) {
    note_failure(0);
    return false;
  }
  if (step.stamped) stamp_written(slot);
  // The new file is locked already; the old one keeps its lock while undo
  // may bring it back.
  std::FILE* old = pfdb[slot];
  pfdb[slot] = fresh;
  if (fseeko(fresh, 0, SEEK_END) == 0) tamano[slot] = ftello(fresh);
  remember_file(slot);
  new_version(slot);
  if (kept.empty()) {
    std::fclose(old);
    forget_history(slot);
  } else {
    step.other = old;
    step.other_path = kept;
    record_step(slot, std::move(step));
  }
  return true;
}

void remove_leftovers(const std::string& path) {
  const std::string real = real_target(path);
  const std::string dir = directory_of(real);
  const std::string start = "." + base_name(real) + kTemporaryTag;
  struct stat table;
  if (stat(real.c_str(), &table) != 0) table = {};
  DIR* listing = opendir(dir.c_str());
  if (!listing) return;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing))
    if (is_temporary_name(entry->d_name, start)) names.push_back(entry->d_name);
  closedir(listing);
  for (const std::string& name : names) {
    const std::string leftover = dir + "/" + name;
    const int fd =
        open(leftover.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    // A second name of the table itself is left by a rewrite stopped just
    // before its rename; the table's own lock is then ours.
    const bool ours =
        fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        ((st.st_dev == table.st_dev && st.st_ino == table.st_ino) ||
         flock(fd, LOCK_EX | LOCK_NB) == 0);
    struct stat named;
    if (ours && lstat(leftover.c_str(), &named) == 0 &&
        named.st_ino == st.st_ino && named.st_dev == st.st_dev &&
        unlink(leftover.c_str()) == 0) {
      std::printf("Borrado el temporal abandonado %s\n", leftover.c_str());
      std::fflush(stdout);
    }
    close(fd);
  }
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
  struct stat named;
  if (stat(nombredb[slot].c_str(), &named) != 0) {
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
  std::string head;
  const std::size_t length =
      static_cast<std::size_t>(std::min<std::int64_t>(primercampo[slot], 32));
  const int error = fallodb;
  if (pread_up_to(fd, &head, length, 0))
    std::memcpy(cabememo[slot], head.data(), head.size());
  fallodb = error;  // the failure that brought us here is the one to tell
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

bool apply_phases(int slot, const std::vector<Phase>& phases, bool forward) {
  std::FILE* f = pfdb[slot];
  const int fd = fileno(f);
  std::fflush(f);  // no read after this may come from the stream's buffer
  const std::size_t n = phases.size();
  auto phase = [&](std::size_t i) -> const Phase& {
    return phases[forward ? i : n - 1 - i];
  };
  std::size_t i = 0;
  while (i < n && write_phase(fd, phase(i), forward) && sync_data(fd)) ++i;
  const bool done = i == n;
  if (!done) {
    // This call's phases back, the one that failed included, newest first.
    for (std::size_t j = i + 1; j-- > 0;) {
      write_phase(fd, phase(j), !forward);
      sync_data(fd);
    }
    reread_slot(slot);  // whatever part of it is there now
  } else {
    follow(slot, phases, forward);
  }
  return done;
}

bool change_in_place(int slot, std::vector<Phase> phases, const Cambio* what,
                     bool keeps_history) {
  Step step;
  if (what && staged_stamp(slot, step.stamp)) {
    if (phases.empty()) phases.emplace_back();
    phases.front().insert(
        phases.front().begin(),
        Patch{1, std::string(), std::string(step.stamp, step.stamp + 3)});
    step.stamped = true;
  }
  const int fd = fileno(pfdb[slot]);
  for (Phase& phase : phases)
    for (Patch& patch : phase)
      if (!pread_up_to(fd, &patch.before, patch.after.size(), patch.at))
        return false;
  if (!apply_phases(slot, phases, true)) return false;
  if (step.stamped) stamp_written(slot);
  if (!what) {
    if (!keeps_history) forget_history(slot);
    return true;
  }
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

void stop(int status, const char* why) {
  std::fflush(stdout);
  std::fprintf(stderr, "dbaselib: %s\n", why);
  std::exit(status);
}

}  // namespace dbase_internal
