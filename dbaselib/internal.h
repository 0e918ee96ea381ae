// Helpers shared by the library's sources; not part of the public interface.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "dbaselib.h"

namespace dbase_internal {

// The layout of a table file as its header and descriptors declare it.
struct Layout {
  struct Field {
    std::uint32_t offset = 0;  // inside the record, flag excluded
    std::uint16_t length = 0;
    ClaseCampo kind = kTexto;
    bool autonumbered = false;  // the table gives each new record its number
  };
  unsigned char version = 0;
  std::uint32_t count = 0;
  std::vector<Field> fields;
  std::uint32_t record_length = 0;  // flag included
  std::int64_t first_value = 0;     // offset of record 0's first value byte
  std::string unsafe;               // why the layout cannot be written safely
  bool numbers_records = false;     // an autoincrement field
  bool dbase7 = false;              // dBase 7's header and descriptors
  std::uint32_t descriptors_at = 32;   // offset of the first descriptor
  std::uint32_t descriptor_size = 32;  // 48 in dBase 7
};

// The index files beside the slot's table (index.cpp): found at opening,
// forgotten at closing. Before a change of kind `tipo`, indexes_allow is
// false (fallodb kIndicesSinPermiso) when it would leave an index behind
// without the user's word; once the change is written, indexes_changed
// notes the indexes it left behind.
void find_indexes(int slot);
void forget_indexes(int slot);
bool indexes_allow(int slot, TipoCambio tipo);
void indexes_changed(int slot, TipoCambio tipo);

// Reads the layout of the table file f of `size` bytes; false, with
// defectodb saying why, when it holds no table.
bool read_layout(std::FILE* f, std::int64_t size, Layout* layout);
const char* variant_name(unsigned char version);

// The open slots' layouts.
extern Layout layouts[2];

// The three layouts of memo file: dBase III .dbt (text ended by 0x1A 0x1A
// in 512-byte blocks), dBase IV .dbt (FF FF 08 00 and the length before the
// text) and FoxPro .fpt (type and length, big-endian, before the text).
enum class MemoLayout { kDbase3, kDbase4, kFoxPro };
// Memo texts longer than this are shown cut, and not written.
constexpr std::uint32_t kLongestMemo = 16 << 20;
std::uint32_t big32(const unsigned char* b);
std::uint32_t little32(const unsigned char* b);
// The slot's open memo file; false without one.
struct MemoFile {
  int fd = -1;
  MemoLayout layout = MemoLayout::kDbase3;
  int write_error = 0;  // why it is open for reading only; 0 when not
};
bool memo_file(int slot, MemoFile* file);
// What a memo file's header says about writing new blocks at its end.
struct MemoEnd {
  std::uint32_t block = 0;      // the block size
  std::uint64_t next = 0;       // the next free block
  std::int64_t size = 0;        // the file's length
  std::int64_t append_at = 0;   // where new blocks begin: a block boundary
};
// Reads the header of the memo file `fd` as `layout` declares it: "" with
// `end` filled, or (in Spanish) why the file must not be written.
std::string memo_end(int fd, MemoLayout layout, MemoEnd* end);
// Sets memonoescribibledb for the slot as its memo file stands now.
void judge_memo(int slot);

// Memo text of a field's stored block reference, from the slot's memo file
// ("" without one, or for no block).
std::string memo_text(int slot, const unsigned char* reference,
                      std::size_t length);
// Finds and opens the memo file of a table that has memo fields.
void open_memo(int slot);
// The open memo file's stream; nullptr without one.
std::FILE* memo_stream(int slot);
// The memo file's size and header read again after a change wrote to it.
void memo_followed(int slot);
// Whatever a backup stopped half-way left of a pair with this table's memo
// goes back first (recover_pair), with the table held.
void recover_memo_pair(int slot);
void close_memo(int slot);

// A path without its extension; the files named like it with each of
// `exts`, in any letter case (the exact case first), that stand beside it,
// "" for those that do not.
std::string stem_of(const std::string& path);
std::vector<std::string> siblings(const std::string& path,
                                  const std::vector<const char*>& exts);

// Typed text to the stored bytes of a field of `kind`, type letter `type`
// and `length` bytes (not varchar or varbinary, whose bits live in
// _NullFlags): the bytes in `bytes`, or why not.
DefectoValor encode_value(ClaseCampo kind, unsigned char type,
                          std::size_t length, const std::string& text,
                          std::string* bytes);

// Whether a field's display form needs the rest of its record: Visual
// FoxPro's varchar and varbinary (their length bits) and nullable fields.
bool shown_with_its_record(int slot, int field);
// That display form from the record's field bytes: nothing for a null
// value, varchar and varbinary cut at their length.
std::string record_form(int slot, int field, const std::string& values);

// The fields of a record's values (flag excluded) that the editor does not
// write (memo references, objects, counters) put back to the bytes the file
// has; the null flags are the caller's.
void keep_unwritable(int slot, int record, std::string* values);

// A record of no values, flag included: blanks, and zeros where the field
// is binary.
std::vector<unsigned char> blank_record(int slot);

bool is_open(int slot);
bool in_range(int record, int slot);
bool valid_field(int slot, int field);  // an open slot's field index

// Offset of field j's value inside a record, deletion flag excluded.
std::uint32_t field_offset(int slot, int field);
std::uint32_t field_length(int slot, int field);
std::int64_t record_offset(int slot, std::int64_t record);  // at its flag
std::int64_t value_offset(int slot, std::int64_t record, int field);

// How many records the whole-table commands read at a time: about 1 MiB of
// them, at least one, and no more than the n there are.
std::uint32_t records_per_block(int slot, std::uint32_t n);

// The counted records the file really holds whole; false when its size
// cannot be read.
bool records_in_file(int slot, std::uint32_t* records);

// Positioned I/O through a stream; every failure is recorded in fallodb.
bool read_at(std::FILE* f, std::int64_t offset, void* data, std::size_t size);
bool write_at(std::FILE* f, std::int64_t offset, const void* data,
              std::size_t size);
bool write_all(std::FILE* f, const void* data, std::size_t size);
// After `just_written` bytes went to fd at its position: starts the disk on
// every whole few MiB they completed, without waiting for it.
void start_writeback(int fd, std::size_t just_written);
// Up to `size` bytes at `offset`, fewer at the end of the file; what a read
// failed with in `error` (0 when none). Touches no shared state, so that
// any thread may call it.
std::size_t read_up_to(int fd, void* data, std::size_t size,
                       std::int64_t offset, int* error);
bool flush(std::FILE* f);
void note_failure(int error);

// Streams `size` bytes (or up to end of file with size < 0) from `in` at
// `offset` to `out`, through a fixed buffer, mapping each block with `map`.
bool copy_range(
    std::FILE* in, std::int64_t offset, std::int64_t size, std::FILE* out,
    const std::function<void(unsigned char*, std::size_t)>& map = nullptr);

// Takes the table lock on an open file without waiting: exclusive, held by
// the open file description (so by every descriptor that shares it, and
// dropped when the last one closes). True when locked, or when the file
// system has no locks; false with errno set (EWOULDBLOCK: someone holds it).
bool lock_file(int fd);

// A file by its folder, opened once, and its last name there. Checks,
// temporaries, renames and links work on that name inside that folder, so
// that a symbolic link planted in the path or at the name later is never
// followed.
struct Place {
  int dir = -1;        // the folder, open
  std::string folder;  // its path, for what is printed
  std::string name;    // the file's name in it
};
// The folder of `path` (as the path names it) and the path's last name;
// false with fallodb when the folder cannot be opened.
bool open_place(const std::string& path, Place* place);
void close_place(Place* place);
bool sync_place(const Place& place);  // fsync of the folder
// What `name` in the folder stands for, a link itself when it is one;
// false with errno when nothing.
bool stat_name(const Place& place, const std::string& name, struct stat* st);
bool same_inode(const struct stat& a, const struct stat& b);
std::string base_name(const std::string& path);
// The open slots' tables: the real folder and name each slot's path led to
// at opening (links resolved then), where it is served from until closed.
extern Place table_places[2];
// Resolves the slot's path and opens its folder; false (ESTALE) when the
// name there is not the file the slot holds.
bool hold_table_place(int slot);

// A replacement written and synced under a hidden temporary name, not yet
// renamed over its target.
struct Staged {
  const Place* place = nullptr;
  std::string temp;         // the temporary's name in the folder
  std::FILE* out = nullptr;  // open, locked
  int guard = -1;           // the replaced file, locked until the rename
  bool replacing = false;   // whether the target exists
  struct stat replaced {};  // what it was when checked
};
// Fills a hidden temporary in the place's folder with `fill`, flushes it,
// gives it the replaced file's owner, group (as far as the process may),
// permission bits `mode` and extended attributes, and syncs it. With
// `held` >= 0 the target is the caller's own open file and the name must
// be it (else ESTALE); otherwise an existing target must be a regular file
// of this user (kEsEnlace, kDeOtroUsuario) that nobody holds as a table
// (EWOULDBLOCK), locked until the rename. False with nothing left behind.
bool stage_replacement(const Place& place, unsigned mode,
                       const std::function<bool(std::FILE*)>& fill, int held,
                       Staged* staged);
// Renames the temporary over the target once the name is checked to be
// still what was checked (ESTALE otherwise). With `kept`, the replaced
// file gets a second name like the temporaries' just before (empty when it
// could not, errno saying why). False with the target untouched; the
// staged file is then still to abandon.
bool commit_replacement(Staged* staged, std::string* kept = nullptr);
// Closes and removes a staged temporary that is not to be used.
void abandon_replacement(Staged* staged);

// Puts a table and its memo file, both staged in one folder, in place as a
// pair: the replaced pair keeps second names (synced) until both renames
// are done; the memo goes first. A failed rename of the table puts the
// earlier memo back. Says what is on the disk; the staged files are then
// still to abandon (what was renamed is no longer removed by that).
EstadoCopia commit_pair(Staged* table, Staged* memo);
// What a pair stopped between its renames leaves (the memo replaced, the
// table not) goes back to the earlier pair. Call with the table held, so
// that no pair is being written.
void recover_pair(const Place& table, const Place& memo);

// Writes a file durably: stage_replacement and commit_replacement in
// target's folder, then the folder is synced. Unless `target_is_ours` (the
// caller's own slot holds it), an existing target that is a symbolic link
// or another user's file is refused (kEsEnlace, kDeOtroUsuario), and one
// that someone holds open as a table with EWOULDBLOCK, before anything is
// written. With `kept`, the replaced file gets a second name like the
// temporaries' just before the rename, returned there (empty when it could
// not be kept). Returns the new file's stream, open for reading and
// writing, or nullptr with the target untouched and no temporary file left.
// When only the folder sync failed the new file is in place and fallodb is
// kNoSincronizado.
std::FILE* write_durably(const std::string& target, unsigned mode,
                         const std::function<bool(std::FILE*)>& fill,
                         bool target_is_ours = false,
                         std::string* kept = nullptr);

// Rewrites an open slot's table in its folder, keeping its identity, and
// switches the slot to the new file's stream; the staged date stamp goes
// into the new file. The replaced file is kept, locked, as the undo step
// `what`. Returns false, with the table unchanged, when the new content
// could not be written.
bool rewrite_table(int slot, const std::function<bool(std::FILE*)>& fill,
                   const Cambio& what = Cambio());

// The name the temporaries and kept files of `path` start with, in its
// directory: ".name.fichavista-", followed by six letters or digits.
std::string temporary_prefix(const std::string& path);
// Removes every temporary or kept file of the place's file that is this
// user's own and that no process holds, printing one line for each.
void remove_leftovers(const Place& place);
// The same for `path` (the real file a link names).
void remove_leftovers(const std::string& path);
// A new hard link to the file at the place's name, named like its
// temporaries (or, `earlier`, as an earlier backup pair's file that
// recover_pair looks for); empty, with errno set, when none could be made
// or the name is no longer `file`.
std::string keep_name(const Place& place, const struct stat& file,
                      bool earlier = false);
// The file a rename must replace: symbolic links resolved.
std::string real_target(const std::string& path);
std::string directory_of(const std::string& path);
// fsync of the directory; false with errno set.
bool sync_directory(const std::string& dir);

// In-place changes. A piece's `before` is read just before it is written;
// it is shorter than `after` when the piece makes the file longer. With
// `expected`, `before` comes filled with what the caller read earlier, and
// the piece is refused (ESTALE) when the file holds anything else now.
// `stamp` marks the run's date stamp, the library's own bytes, which undo
// does not hold against the file.
struct Patch {
  std::int64_t at = 0;
  std::string before, after;
  bool expected = false;
  bool stamp = false;
  bool memo = false;  // in the slot's memo file, not the table
};
// Pieces written together and then synced (fdatasync); a change is one or
// more phases, each durable before the next begins.
using Phase = std::vector<Patch>;

// Writes the phases, each synced, reading every piece's old bytes first;
// the staged date stamp goes first when the change is `what`. On success
// the change becomes an undo step (without `what`, a change undo cannot
// take back, which ends the slot's history unless `keeps_history`: bytes no
// step holds). On failure every written byte is put back, the file cut to
// its old length and synced, the slot re-read from the file, and the result
// is false with fallodb saying why.
bool change_in_place(int slot, std::vector<Phase> phases, const Cambio* what,
                     bool keeps_history = false);
// Applies the phases' `after` bytes first to last (forward) or their
// `before` bytes last to first, cutting the file where a piece had grown
// it; each phase synced. Unless `checked` (the caller has just read them),
// the file must first hold the bytes each piece replaces (`before` forward,
// `after` back): when another program changed any of them nothing is
// written and fallodb is ESTALE. On failure what this call wrote is taken
// back. The header copy, count and size follow what was written.
bool apply_phases(int slot, const std::vector<Phase>& phases, bool forward,
                  bool checked = false);
// The record count, size and header of the slot as the file has them now.
void reread_slot(int slot);

// The run's date stamp, taken by update and written with the change that
// follows it (in place or into a rewritten table).
bool staged_stamp(int slot, unsigned char date[3]);
void stamp_written(int slot);
void stage_stamp(int slot, const unsigned char date[3]);
void drop_stamp(int slot);

// Undo history of a slot (undo.cpp). A step is an in-place change (its
// phases) or a rewrite (the other version of the file, open and locked,
// under a name like the temporaries').
struct Step {
  Cambio what;
  std::vector<Phase> phases;
  bool stamped = false;  // carried the run's date stamp
  unsigned char stamp[3] = {0, 0, 0};
  std::FILE* other = nullptr;
  std::string other_name;  // in the table's folder
  unsigned mode = 0;       // the other version's permission bits as a table
};
void record_step(int slot, Step step);
// Before a rewrite of a table of `size` bytes: the copies undo keeps never
// take more of the disk than stays free, so the oldest go, with a note
// (avisodb). False when the replaced table itself cannot be kept then.
bool make_room_to_keep(int slot, std::int64_t size);
// After a rewrite: `step` holds the replaced file (other, other_name, its
// permission bits `mode`), made readable by this user alone, and becomes
// the newest undo step. Without a name, or one that cannot be made
// private, the history ends there, and when the copy was `wanted` a note
// says so.
void keep_step(int slot, Step step, bool wanted, unsigned mode);
// Closes and removes the slot's kept files; nothing left to undo.
void forget_history(int slot);

// A whole-table rewrite: the slot's versiondb takes a new value.
void new_version(int slot);
// Whether a rewrite of this kind keeps every record at its number (the
// changes of many records), so that versiondb stays.
bool keeps_record_numbers(TipoCambio tipo);

// Reads the table's layout from the slot's stream into the slot arrays and
// prints it; false when the file cannot hold a table, or (fallodb ENOMEM)
// there is no memory to read it, the slot's arrays then as they were.
bool load_slot(int slot);
// The same after a rewrite of the slot's table, which is in place already:
// short of memory, the layout the slot has stands (a rewrite keeps every
// field) and only the count, size and header are read again.
bool reload_rewritten(int slot);

// Notes which file the slot's stream is (device and inode), after an
// opening or a rewrite.
void remember_file(int slot);

// Whether the slot's file is still the one its path names, with the record
// count and size our own writes left it at. Every writer asks first; false
// (fallodb ESTALE) when another program replaced or changed the table.
bool still_ours(int slot);
// The same, for a reader: a table open for reading only is not refused.
bool unchanged(int slot);

// Writes bytes in place in the slot's file and syncs them, keeping tamano
// up to date with the file's size: a change undo cannot take back
// (change_in_place without a step).
bool write_slot(int slot, std::int64_t offset, const void* data,
                std::size_t size);

// Permission bits to give a file that replaces `path` (its own, or the
// default for a new file).
unsigned replacement_mode(const std::string& path);

// Runs a command of the interface: one that runs out of memory is refused
// (-1, fallodb ENOMEM). Whatever the command had begun owns its resources,
// so that the table and the slot stay as they were.
template <typename Command>
int refused_without_memory(Command command) {
  try {
    return command();
  } catch (const std::bad_alloc&) {
    fallodb = ENOMEM;
    return -1;
  }
}

// How many threads a sort shares its work among; 0 lets it choose by the
// table's size and the machine. Tests set it.
extern unsigned sort_threads;

// The order (record numbers by new position) that the sort leaves n records
// in, from their keys: n keys of `length` bytes in a row. Apart from the file
// work so that the benchmarks can time it alone.
std::vector<std::uint32_t> exchange_sort_order(const unsigned char* keys,
                                               std::uint32_t n,
                                               std::uint32_t length,
                                               bool numeric, bool descending);

}  // namespace dbase_internal
