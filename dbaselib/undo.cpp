// Undo and redo of the changes made to an open table.
//
// An in-place change keeps the bytes it replaced in memory; undoing writes
// them back (and redoing writes the new ones again), synced, in the reverse
// order of the change's phases, so that a stop half-way leaves what an
// interrupted change would leave. A whole-table rewrite keeps the replaced
// file under a hidden second name, open and locked; undoing exchanges the
// two names in one rename, so the table is always one version or the other.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <new>

#include "internal.h"

using namespace dbase_internal;

namespace {

// Each kept rewrite holds a whole copy of the table on the disk.
constexpr std::size_t kMostRewrites = 32;
constexpr std::size_t kMostSteps = 100000;

struct History {
  std::deque<Step> done;    // newest last
  std::deque<Step> undone;  // the next to redo last
};
History histories[2];

// The process whose kept files these are: a forked child that exits leaves
// them to its parent.
pid_t owner = 0;

// The kept name is removed only while it still is the kept file.
void remove_kept_name(int slot, const Step& step) {
  const Place& place = table_places[slot];
  struct stat named, held;
  if (place.dir >= 0 && stat_name(place, step.other_name, &named) &&
      fstat(fileno(step.other), &held) == 0 && same_inode(named, held))
    unlinkat(place.dir, step.other_name.c_str(), 0);
}

void discard(int slot, Step& step) {
  if (!step.other) return;
  // The name goes first, so that it never stands for an unlocked file.
  remove_kept_name(slot, step);
  std::fclose(step.other);
  step.other = nullptr;
}

void discard_all(int slot, std::deque<Step>& steps) {
  for (Step& step : steps) discard(slot, step);
  steps.clear();
}

// A program that ends without closing its table takes its kept files with
// it; after a crash the next opening removes them.
void remove_kept_files() {
  if (getpid() != owner) return;
  for (int slot : {0, 1})
    for (auto* steps : {&histories[slot].done, &histories[slot].undone})
      for (const Step& step : *steps)
        if (step.other) remove_kept_name(slot, step);
}

void drop_oldest(int slot, std::deque<Step>& done) {
  discard(slot, done.front());
  done.pop_front();
}

// The oldest steps go when there are too many; rewrites are counted only
// when one was added.
void trim(int slot, std::deque<Step>& done) {
  while (done.size() > kMostSteps) drop_oldest(slot, done);
  if (!done.back().other) return;
  std::size_t rewrites = 0;
  for (const Step& step : done) rewrites += step.other ? 1 : 0;
  for (; rewrites > kMostRewrites; drop_oldest(slot, done))
    if (done.front().other) --rewrites;
}

// Disk space a kept file holds that nothing else does: none while another
// name (the table's own, a user's hard link) keeps it too.
std::int64_t space_of(std::FILE* kept) {
  struct stat st;
  if (fstat(fileno(kept), &st) != 0 || st.st_nlink > 1) return 0;
  return std::int64_t{st.st_blocks} * 512;
}

// Readable by this user alone while kept: the version it holds may have
// records the table no longer shows. False when it cannot be made so.
bool make_private(std::FILE* kept) {
  struct stat st;
  if (fstat(fileno(kept), &st) != 0) return false;
  if ((st.st_mode & 077) == 0) return true;
  // Other names of it (the user's hard links) show it as it is anyway.
  if (st.st_nlink > 1) return true;
  return fchmod(fileno(kept), st.st_mode & 0700) == 0;
}

// Puts the step's other version of the table in place and keeps the one
// that was there in the step.
bool swap_versions(int slot, Step& step) {
  const Place& place = table_places[slot];
  // Both names must still be the two versions undo holds.
  struct stat table_named, table_held, other_named, other_held;
  if (!stat_name(place, place.name, &table_named) ||
      fstat(fileno(pfdb[slot]), &table_held) != 0 ||
      !same_inode(table_named, table_held) ||
      !stat_name(place, step.other_name, &other_named) ||
      fstat(fileno(step.other), &other_held) != 0 ||
      !same_inode(other_named, other_held)) {
    note_failure(ESTALE);
    return false;
  }
  const unsigned table_mode = table_held.st_mode & 07777;
  // The version coming back is a table again, with its own permissions.
  if ((other_held.st_mode & 07777) != step.mode &&
      fchmod(fileno(step.other), step.mode) != 0) {
    note_failure(errno);
    return false;
  }
  // Exchanged, the version that was in place takes the other's name: no
  // allocation once the names have moved.
  std::string now_kept;
  const bool exchanged =
      renameat2(place.dir, step.other_name.c_str(), place.dir,
                place.name.c_str(), RENAME_EXCHANGE) == 0;
  if (!exchanged) {
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      note_failure(errno);
      fchmod(fileno(step.other), other_held.st_mode & 07777);
      return false;
    }
    // No exchange on this file system: a second name for the version in
    // place, then a plain rename of the other one over the table.
    now_kept = keep_name(place, table_named);
    if (now_kept.empty() ||
        renameat(place.dir, step.other_name.c_str(), place.dir,
                 place.name.c_str()) != 0) {
      note_failure(errno);
      if (!now_kept.empty()) unlinkat(place.dir, now_kept.c_str(), 0);
      fchmod(fileno(step.other), other_held.st_mode & 07777);
      return false;
    }
  }
  std::FILE* current = pfdb[slot];
  pfdb[slot] = step.other;
  step.other = current;
  if (!exchanged) step.other_name = std::move(now_kept);
  step.mode = table_mode;
  make_private(current);
  const bool synced = sync_place(place);
  if (!reload_rewritten(slot)) {
    closedb(slot);
    return false;
  }
  if (!keeps_record_numbers(step.what.tipo)) new_version(slot);
  if (!synced) note_failure(kNoSincronizado);
  return true;
}

bool next_step(int slot, bool undo, Cambio* cambio) {
  if (!is_open(slot)) return false;
  const History& history = histories[slot];
  const std::deque<Step>& steps = undo ? history.done : history.undone;
  if (steps.empty()) return false;
  if (cambio) *cambio = steps.back().what;
  return true;
}

int move_step(int slot, bool undo) {
  fallodb = 0;
  Cambio change;
  if (!next_step(slot, undo, &change)) return -1;
  if (!still_ours(slot) || !indexes_allow(slot, change.tipo)) return -1;
  History& history = histories[slot];
  std::deque<Step>& from = undo ? history.done : history.undone;
  std::deque<Step>& to = undo ? history.undone : history.done;
  // Room for the step on the other side before anything is written: once
  // the change is made, keeping it must not fail for want of memory.
  to.emplace_back();
  Step& step = from.back();
  const bool done = step.other ? swap_versions(slot, step)
                               : apply_phases(slot, step.phases, !undo);
  // Closing the slot forgot every step, this one too: nothing is left.
  if (!is_open(slot)) return -1;
  if (!done) {
    to.pop_back();
    return -1;
  }
  // The run's date stamp goes and comes back with the change it came with.
  if (step.stamped) {
    if (undo)
      stage_stamp(slot, step.stamp);
    else
      stamp_written(slot);
  }
  indexes_changed(slot, change.tipo);
  to.back() = std::move(step);
  from.pop_back();
  return 0;
}

}  // namespace

namespace dbase_internal {

void record_step(int slot, Step step) {
  static const bool registered = (std::atexit(remove_kept_files), true);
  (void)registered;
  owner = getpid();
  History& history = histories[slot];
  discard_all(slot, history.undone);
  try {
    history.done.push_back(std::move(step));
  } catch (const std::bad_alloc&) {
    // The change is made; with no memory to keep it, nothing before it can
    // be undone either.
    discard(slot, step);
    forget_history(slot);
    return;
  }
  trim(slot, history.done);
}

void forget_history(int slot) {
  discard_all(slot, histories[slot].done);
  discard_all(slot, histories[slot].undone);
}

bool make_room_to_keep(int slot, std::int64_t size) {
  struct statvfs disk;
  if (fstatvfs(table_places[slot].dir, &disk) != 0) return true;
  // Free once the new table is written beside the one it replaces.
  std::int64_t free = std::int64_t(disk.f_bavail) * disk.f_frsize - size;
  History& history = histories[slot];
  std::int64_t kept = 0;
  for (auto* steps : {&history.done, &history.undone})
    for (const Step& step : *steps)
      if (step.other) kept += space_of(step.other);
  // The replaced table joins the kept copies once the new one is in place.
  kept += size;
  int dropped = 0;
  while (kept > free) {
    // What would be redone goes first: the next change ends it anyway.
    std::deque<Step>& steps =
        !history.undone.empty() ? history.undone : history.done;
    if (steps.empty()) break;
    Step& oldest = &steps == &history.undone ? steps.back() : steps.front();
    if (oldest.other) {
      const std::int64_t space = space_of(oldest.other);
      kept -= space;
      free += space;
      ++dropped;
    }
    if (&steps == &history.undone) {
      discard(slot, steps.back());
      steps.pop_back();
    } else {
      drop_oldest(slot, steps);
    }
  }
  if (dropped > 0)
    avisodb = "Falta espacio: se han olvidado los " + std::to_string(dropped) +
              " cambios más antiguos para deshacer.";
  return kept <= free;
}

void keep_step(int slot, Step step, bool wanted, unsigned mode) {
  step.mode = mode;
  const bool kept = !step.other_name.empty();
  if (kept && make_private(step.other)) {
    record_step(slot, std::move(step));
    return;
  }
  if (kept) remove_kept_name(slot, step);
  std::fclose(step.other);
  forget_history(slot);
  // Short of memory the note is lost, never the change it is about.
  try {
    if (!wanted)
      avisodb =
          "Sin espacio para guardar la tabla anterior: lo hecho antes ya no "
          "se puede deshacer.";
    else if (kept)
      avisodb =
          "La tabla anterior no puede guardarse solo para usted: lo hecho "
          "antes ya no se deshace.";
    else
      avisodb =
          "El disco no admite guardar la tabla anterior: lo hecho antes ya "
          "no se puede deshacer.";
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace dbase_internal

bool deshacible(int slot, Cambio* cambio) {
  return next_step(slot, true, cambio);
}

bool rehacible(int slot, Cambio* cambio) {
  return next_step(slot, false, cambio);
}

int deshacerdb(int slot) {
  return refused_without_memory([slot] { return move_step(slot, true); });
}

int rehacerdb(int slot) {
  return refused_without_memory([slot] { return move_step(slot, false); });
}
