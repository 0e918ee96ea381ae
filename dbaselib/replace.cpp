// Durable replacement of whole files, the second names undo keeps and the
// leftovers of stopped rewrites.
//
// Everything works inside a folder opened once, on the file's last name:
// the name is checked without following links (fstatat), the temporary is
// made there (openat), and right before the rename the name must still be
// the file that was checked. A symbolic link planted in a shared folder
// meanwhile is replaced as a name, never followed to another file.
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
#include <random>
#include <vector>

#include "internal.h"

namespace dbase_internal {

Place table_places[2];

namespace {

constexpr char kTemporaryTag[] = ".fichavista-";
constexpr std::size_t kSuffixLength = 6;  // as mkostemp's XXXXXX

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

std::string hidden_start(const std::string& name) {
  return "." + name + kTemporaryTag;
}

// The earlier pair's second names while a backup pair is put in place: not
// leftovers any opening may remove, but what puts the pair back.
constexpr char kEarlierTag[] = ".anterior";

// The replaced file's owner and group, as far as this process may give
// them: root keeps both, a member of the file's group keeps the group.
// Whether both were kept.
bool copy_owner(int fd, const struct stat& old) {
  struct stat now;
  if (fstat(fd, &now) == 0 && now.st_uid == old.st_uid &&
      now.st_gid == old.st_gid)
    return true;
  if (fchown(fd, old.st_uid, old.st_gid) == 0) return true;
  (void)!fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  return false;
}

// Extended attributes (ACLs, labels, user notes) of the open file `from`.
// One the process may not set is left out: the new content matters more
// than the label.
void copy_xattrs(int from, int fd) {
  const ssize_t size = flistxattr(from, nullptr, 0);
  if (size <= 0) return;
  std::vector<char> names(size);
  const ssize_t listed = flistxattr(from, names.data(), names.size());
  if (listed <= 0) return;
  std::vector<char> value;
  for (const char* name = names.data(); name < names.data() + listed;
       name += std::strlen(name) + 1) {
    const ssize_t length = fgetxattr(from, name, nullptr, 0);
    if (length < 0) continue;
    value.resize(std::max<ssize_t>(length, 1));
    const ssize_t got = fgetxattr(from, name, value.data(), length);
    if (got >= 0) (void)!fsetxattr(fd, name, value.data(), got, 0);
  }
}

// Whether the existing file at the place may be replaced by a path-named
// write: no symbolic link (it would be followed by no one, but a user who
// named it expects the file it leads to), no folder or device, nobody
// else's file.
bool may_replace(const struct stat& named) {
  if (S_ISLNK(named.st_mode)) {
    note_failure(kEsEnlace);
    return false;
  }
  if (!S_ISREG(named.st_mode)) {
    note_failure(S_ISDIR(named.st_mode) ? EISDIR : EINVAL);
    return false;
  }
  if (named.st_uid != geteuid()) {
    note_failure(kDeOtroUsuario);
    return false;
  }
  return true;
}

int create_temporary(const Place& place, std::string* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = hidden_start(place.name) + random_suffix();
    const int fd = openat(place.dir, name->c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// The name in place of the temporary, when the target is still what was
// checked: the same file, or still no file at all.
bool rename_checked(Staged* staged) {
  const Place& place = *staged->place;
  struct stat now;
  const bool exists = stat_name(place, place.name, &now);
  if (exists != staged->replacing ||
      (exists && !same_inode(now, staged->replaced))) {
    note_failure(ESTALE);
    return false;
  }
  int done;
  if (staged->replacing) {
    done = renameat(place.dir, staged->temp.c_str(), place.dir,
                    place.name.c_str());
  } else {
    // Nobody may plant a file there between the check and the rename.
    done = renameat2(place.dir, staged->temp.c_str(), place.dir,
                     place.name.c_str(), RENAME_NOREPLACE);
    if (done != 0 && (errno == EINVAL || errno == ENOSYS))
      done = renameat(place.dir, staged->temp.c_str(), place.dir,
                      place.name.c_str());
  }
  if (done != 0) {
    note_failure(errno == EEXIST ? ESTALE : errno);
    return false;
  }
  return true;
}

}  // namespace

std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool stat_name(const Place& place, const std::string& name, struct stat* st) {
  return fstatat(place.dir, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool open_place(const std::string& path, Place* place) {
  close_place(place);
  const std::string name = base_name(path);
  if (name.empty() || name == "." || name == "..") {
    note_failure(EISDIR);
    return false;
  }
  const std::string folder = directory_of(path);
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    note_failure(errno);
    return false;
  }
  place->dir = dir;
  place->folder = folder;
  place->name = name;
  return true;
}

void close_place(Place* place) {
  if (place->dir >= 0) close(place->dir);
  *place = Place();
}

bool hold_table_place(int slot) {
  Place& place = table_places[slot];
  if (!open_place(real_target(nombredb[slot]), &place)) return false;
  struct stat named, held;
  if (!stat_name(place, place.name, &named) ||
      fstat(fileno(pfdb[slot]), &held) != 0 || !same_inode(named, held)) {
    note_failure(ESTALE);
    close_place(&place);
    return false;
  }
  return true;
}

bool sync_place(const Place& place) { return fsync(place.dir) == 0; }

namespace {
// The temporary made, filled, given its owner, mode and attributes, synced.
bool fill_temporary(const Place& place, unsigned mode,
                    const std::function<bool(std::FILE*)>& fill, int held,
                    int attributes, const struct stat& named, Staged* staged);
}  // namespace

bool stage_replacement(const Place& place, unsigned mode,
                       const std::function<bool(std::FILE*)>& fill,
                       int held, Staged* staged) {
  *staged = Staged();
  staged->place = &place;
  struct stat named;
  staged->replacing = stat_name(place, place.name, &named);
  if (!staged->replacing && errno != ENOENT) {
    note_failure(errno);
    return false;
  }
  int attributes = held;
  if (held >= 0) {
    // The caller's own file: the name must still be it.
    struct stat mine;
    if (!staged->replacing || fstat(held, &mine) != 0 ||
        !same_inode(named, mine)) {
      note_failure(ESTALE);
      return false;
    }
  } else if (staged->replacing) {
    if (!may_replace(named)) return false;
    // Locked against every opening until the rename: a table someone holds
    // is refused, and whoever opens it meanwhile finds it replaced.
    staged->guard = openat(place.dir, place.name.c_str(),
                           O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (staged->guard >= 0) {
      struct stat guarded;
      if (fstat(staged->guard, &guarded) != 0 || !same_inode(guarded, named)) {
        note_failure(ESTALE);
        abandon_replacement(staged);
        return false;
      }
      if (!lock_file(staged->guard)) {
        note_failure(errno);
        abandon_replacement(staged);
        return false;
      }
    }
    attributes = staged->guard;
  }
  if (staged->replacing) staged->replaced = named;
  // Out of memory from here on (the temporary's name, filling it): nothing
  // of the replacement stays, and the refusal goes on up.
  try {
    return fill_temporary(place, mode, fill, held, attributes, named, staged);
  } catch (...) {
    abandon_replacement(staged);
    throw;
  }
}

namespace {

bool fill_temporary(const Place& place, unsigned mode,
                    const std::function<bool(std::FILE*)>& fill, int held,
                    int attributes, const struct stat& named, Staged* staged) {
  const int fd = create_temporary(place, &staged->temp);
  if (fd < 0) {
    note_failure(errno);
    staged->temp.clear();
    abandon_replacement(staged);
    return false;
  }
  staged->out = fdopen(fd, "w+b");
  if (!staged->out) {
    note_failure(errno);
    close(fd);
    abandon_replacement(staged);
    return false;
  }
  // Nobody else knows the temporary name yet, so this only fails where
  // there are no locks at all.
  if (!lock_file(fd)) {
    note_failure(errno);
    abandon_replacement(staged);
    return false;
  }
  bool ok = fill(staged->out) && flush(staged->out);
  // A table keeps what it can of its owner; a file replaced by name is the
  // user's own, and one whose group cannot be kept is not replaced (the
  // new one would be readable by another group).
  if (ok && staged->replacing && !copy_owner(fd, named) && held < 0) {
    note_failure(kDuenoAjeno);
    ok = false;
  }
  if (ok && fchmod(fd, mode) != 0) {
    note_failure(errno);
    ok = false;
  }
  if (ok && attributes >= 0) copy_xattrs(attributes, fd);
  if (ok && fsync(fd) != 0) {
    note_failure(errno);
    ok = false;
  }
  if (!ok) abandon_replacement(staged);
  return ok;
}

}  // namespace

bool commit_replacement(Staged* staged, std::string* kept) {
  if (kept) kept->clear();
  // The replaced file keeps a second name for undo; where the file system
  // has no hard links the rewrite goes on without it.
  if (kept && staged->replacing)
    *kept = keep_name(*staged->place, staged->replaced);
  if (!rename_checked(staged)) {
    if (kept && !kept->empty()) {
      unlinkat(staged->place->dir, kept->c_str(), 0);
      kept->clear();
    }
    return false;
  }
  staged->temp.clear();  // it is the target's name now
  // Whoever opened the old file meanwhile finds it locked until now, and
  // then finds that its name stands for another file.
  if (staged->guard >= 0) close(staged->guard);
  staged->guard = -1;
  return true;
}

void abandon_replacement(Staged* staged) {
  if (staged->out) std::fclose(staged->out);
  if (!staged->temp.empty())
    unlinkat(staged->place->dir, staged->temp.c_str(), 0);
  if (staged->guard >= 0) close(staged->guard);
  const Place* place = staged->place;
  *staged = Staged();
  staged->place = place;
}

namespace {

// The names of the listing that start like the temporaries of `start`; the
// listing is closed, out of memory too.
std::vector<std::string> names_starting(DIR* listing,
                                        const std::string& start) {
  std::vector<std::string> names;
  try {
    while (const dirent* entry = readdir(listing))
      if (is_temporary_name(entry->d_name, start))
        names.push_back(entry->d_name);
  } catch (...) {
    closedir(listing);
    throw;
  }
  closedir(listing);
  return names;
}

// Visits each file of the place's folder named like the temporaries of
// `start` that is a regular file of this user, opened without following a
// link, with its descriptor (closed after the visit) and its status.
using VisitOwn =
    std::function<void(const std::string& name, int fd, const struct stat&)>;
void each_own_temporary(const Place& place, const std::string& start,
                        const VisitOwn& visit) {
  const int listed = dup(place.dir);
  DIR* listing = listed >= 0 ? fdopendir(listed) : nullptr;
  if (!listing) {
    if (listed >= 0) close(listed);
    return;
  }
  rewinddir(listing);
  for (const std::string& name : names_starting(listing, start)) {
    const int fd = openat(place.dir, name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == geteuid()) {
      try {
        visit(name, fd, st);
      } catch (...) {
        close(fd);
        throw;
      }
    }
    close(fd);
  }
}

// The earlier pair's second names of the place's file that are this
// user's own and regular, with what each stands for.
std::vector<std::pair<std::string, struct stat>> earlier_names(
    const Place& place) {
  std::vector<std::pair<std::string, struct stat>> found;
  each_own_temporary(place, hidden_start(place.name + kEarlierTag),
                     [&](const std::string& name, int, const struct stat& st) {
                       found.emplace_back(name, st);
                     });
  return found;
}

// Puts the memo's earlier file back under its name (`kept`, a hidden name)
// or, when there was none, removes the new one; false when it cannot.
bool put_memo_back(const Place& memo, const std::string& kept,
                   const struct stat& fresh) {
  if (!kept.empty())
    return renameat(memo.dir, kept.c_str(), memo.dir, memo.name.c_str()) == 0;
  struct stat now;
  return !stat_name(memo, memo.name, &now) || !same_inode(now, fresh) ||
         unlinkat(memo.dir, memo.name.c_str(), 0) == 0;
}

}  // namespace

void recover_pair(const Place& table, const Place& memo) {
  const auto earlier_tables = earlier_names(table);
  const auto earlier_memos = earlier_names(memo);
  if (earlier_tables.empty() && earlier_memos.empty()) return;
  struct stat memo_now, table_now;
  const bool memo_exists = stat_name(memo, memo.name, &memo_now);
  const bool table_exists = stat_name(table, table.name, &table_now);
  // The memo goes first and the table second: while the table's second
  // name still is the table (or there was and is no table), the table
  // was not replaced.
  bool table_replaced = table_exists;
  for (const auto& [name, st] : earlier_tables)
    if (table_exists && same_inode(st, table_now)) table_replaced = false;
  if (earlier_memos.size() == 1 && !table_replaced &&
      (!memo_exists || !same_inode(earlier_memos[0].second, memo_now)) &&
      renameat(memo.dir, earlier_memos[0].first.c_str(), memo.dir,
               memo.name.c_str()) == 0) {
    std::printf("Recuperado el memo de la copia anterior %s\n",
                terminal_text(memo.folder + "/" + memo.name).c_str());
    std::fflush(stdout);
  }
  for (const auto* names : {&earlier_memos, &earlier_tables})
    for (const auto& [name, st] : *names) {
      struct stat now;
      if (stat_name(table, name, &now) && same_inode(now, st))
        unlinkat(table.dir, name.c_str(), 0);
    }
  sync_place(memo);
}

EstadoCopia commit_pair(Staged* table, Staged* memo) {
  const Place& folder = *table->place;
  // The replaced pair keeps second names until both renames are done: the
  // table's first, so that a hidden name of the memo always has the
  // table's beside it.
  std::string kept_table, kept_memo;
  auto drop_kept = [&] {
    if (!kept_memo.empty()) unlinkat(folder.dir, kept_memo.c_str(), 0);
    if (!kept_table.empty()) unlinkat(folder.dir, kept_table.c_str(), 0);
  };
  bool linked = true;
  try {
    if (table->replacing) {
      kept_table = keep_name(*table->place, table->replaced, true);
      linked = !kept_table.empty();
    }
    if (linked && memo->replacing) {
      kept_memo = keep_name(*memo->place, memo->replaced, true);
      linked = !kept_memo.empty();
    }
  } catch (...) {  // out of memory before anything is replaced
    drop_kept();
    throw;
  }
  if (!linked) note_failure(errno);
  // The second names on the disk before anything is replaced.
  if (linked && !sync_place(folder)) {
    note_failure(errno);
    linked = false;
  }
  if (!linked || !rename_checked(memo)) {
    drop_kept();
    return kCopiaIntacta;
  }
  const struct stat fresh_memo = [&] {
    struct stat st {};
    fstat(fileno(memo->out), &st);
    return st;
  }();
  memo->temp.clear();
  if (!rename_checked(table)) {
    if (!put_memo_back(*memo->place, kept_memo, fresh_memo)) {
      // The second names stay for the next opening to put the pair back.
      sync_place(folder);
      return kCopiaAMedias;
    }
    kept_memo.clear();
    sync_place(folder);
    drop_kept();
    return kCopiaDevuelta;
  }
  table->temp.clear();
  if (!sync_place(folder)) note_failure(kNoSincronizado);
  // The memo's second name goes first: while it stands, the table's does.
  if (!kept_memo.empty()) unlinkat(folder.dir, kept_memo.c_str(), 0);
  if (!kept_table.empty()) unlinkat(folder.dir, kept_table.c_str(), 0);
  return kCopiaHecha;
}

std::FILE* write_durably(const std::string& target, unsigned mode,
                         const std::function<bool(std::FILE*)>& fill,
                         bool target_is_ours, std::string* kept) {
  if (kept) kept->clear();
  Place place;
  if (!open_place(target, &place)) return nullptr;
  // A slot's table is checked against the file the slot holds.
  int held = -1;
  if (target_is_ours)
    for (int slot : {0, 1})
      if (is_open(slot) && nombredb[slot] == target) held = fileno(pfdb[slot]);
  Staged staged;
  std::FILE* out = nullptr;
  try {
    if (stage_replacement(place, mode, fill, held, &staged)) {
      if (commit_replacement(&staged, kept)) {
        out = staged.out;
        staged.out = nullptr;
        if (!sync_place(place)) note_failure(kNoSincronizado);
      } else {
        abandon_replacement(&staged);
      }
    }
  } catch (...) {  // out of memory: the staged file went, the folder goes
    abandon_replacement(&staged);
    close_place(&place);
    throw;
  }
  close_place(&place);
  return out;
}

bool rewrite_table(int slot, const std::function<bool(std::FILE*)>& fill,
                   const Cambio& what) {
  avisodb.clear();
  if (!indexes_allow(slot, what.tipo)) return false;
  Step step;
  step.what = what;
  step.stamped = staged_stamp(slot, step.stamp);
  const Place& place = table_places[slot];
  const int held = fileno(pfdb[slot]);
  struct stat old;
  if (fstat(held, &old) != 0) {
    note_failure(errno);
    return false;
  }
  const bool keep = make_room_to_keep(slot, old.st_size);
  Staged staged;
  std::string kept;
  if (!stage_replacement(
          place, old.st_mode & 07777,
          [&](std::FILE* out) {
            return fill(out) &&
                   (!step.stamped || write_at(out, 1, step.stamp, 3));
          },
          held, &staged))
    return false;
  bool committed = false;
  try {
    committed = commit_replacement(&staged, keep ? &kept : nullptr);
  } catch (...) {  // out of memory for the kept name: nothing is replaced
    abandon_replacement(&staged);
    throw;
  }
  if (!committed) {
    abandon_replacement(&staged);
    return false;
  }
  // Nothing below allocates: the new table is in place.
  std::FILE* fresh = staged.out;
  if (!sync_place(place)) note_failure(kNoSincronizado);
  if (step.stamped) stamp_written(slot);
  // The new file is locked already; the old one keeps its lock while undo
  // may bring it back.
  std::FILE* previous = pfdb[slot];
  pfdb[slot] = fresh;
  if (fseeko(fresh, 0, SEEK_END) == 0) tamano[slot] = ftello(fresh);
  remember_file(slot);
  if (!keeps_record_numbers(what.tipo)) new_version(slot);
  indexes_changed(slot, what.tipo);
  step.other = previous;
  step.other_name = std::move(kept);
  keep_step(slot, std::move(step), keep, old.st_mode & 07777);
  return true;
}

std::string temporary_prefix(const std::string& path) {
  return directory_of(path) + "/" + hidden_start(base_name(path));
}

std::string keep_name(const Place& place, const struct stat& file,
                      bool earlier) {
  const std::string start =
      hidden_start(earlier ? place.name + kEarlierTag : place.name);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = start + random_suffix();
    if (linkat(place.dir, place.name.c_str(), place.dir, name.c_str(), 0) !=
        0) {
      if (errno == EEXIST) continue;
      return std::string();
    }
    // The name may have been swapped since it was checked: a second name
    // of any other file is no copy of ours.
    struct stat linked;
    if (stat_name(place, name, &linked) && same_inode(linked, file))
      return name;
    unlinkat(place.dir, name.c_str(), 0);
    errno = ESTALE;
    return std::string();
  }
  errno = EEXIST;
  return std::string();
}

void remove_leftovers(const Place& place) {
  const std::string start = hidden_start(place.name);
  struct stat table;
  if (!stat_name(place, place.name, &table)) table = {};
  // Only this user's own files: another user's are theirs to clear. A
  // second name of the table itself is left by a rewrite stopped just
  // before its rename; the table's own lock is then ours.
  each_own_temporary(place, start, [&](const std::string& name, int fd,
                                       const struct stat& st) {
    const bool ours =
        same_inode(st, table) || flock(fd, LOCK_EX | LOCK_NB) == 0;
    struct stat named;
    if (ours && stat_name(place, name, &named) && same_inode(named, st) &&
        unlinkat(place.dir, name.c_str(), 0) == 0) {
      std::printf("Borrado el temporal abandonado %s\n",
                  terminal_text(place.folder + "/" + name).c_str());
      std::fflush(stdout);
    }
  });
}

void remove_leftovers(const std::string& path) {
  Place place;
  const int error = fallodb;
  if (open_place(real_target(path), &place)) remove_leftovers(place);
  fallodb = error;
  close_place(&place);
}

}  // namespace dbase_internal

using namespace dbase_internal;

int escribeficherodb(const char* path,
                     const std::function<bool(std::FILE*)>& fill) {
  fallodb = 0;
  remove_leftovers(path);
  std::FILE* written =
      write_durably(path, replacement_mode(path), fill, false, nullptr);
  if (!written) {
    note_failure(0);
    return -1;
  }
  std::fclose(written);  // flushed and synced already
  return 0;
}

void limpiatemporalesdb(const char* path) { remove_leftovers(path); }
