// dbaselib: the table library. It owns every byte read from or written to a
// table file in the dBase III layout; callers only use these operations and
// read the slot arrays. Never includes any toolkit header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Slot arrays: one entry per slot (0 or 1). A slot is open exactly when
// pfdb[slot] is non-null.
extern std::FILE* pfdb[2];
extern std::string nombredb[2];       // path the slot was opened with, whole
extern std::int64_t tamano[2];        // file size in bytes
extern std::uint32_t numreg[2];       // record count (header offsets 4-5)
extern std::uint32_t totalcampos[2];  // number of fields
extern std::uint32_t tamaregs[2];     // record length, deletion flag included
extern std::int64_t primercampo[2];   // offset of record 0's first value byte
extern unsigned char* cabememo[2];   // header copy: the first primercampo bytes
extern unsigned char tamareg[2000];  // field lengths, element field * 2 + slot

// Field in which the last successful SearchAll matched.
extern int CAMPO;

// Scratch space shared by the library and its callers; holds nothing from one
// operation to the next.
extern char VARI[200];
extern char buffer[1024];  // one field value, NUL-terminated
extern unsigned char cabecera[35];

// What a slot holds, so that a window filled from it can tell whether it
// still describes the same table: tabladb changes with every opening and is
// 0 while the slot is closed (packing keeps it); versiondb also changes with
// every whole-table rewrite (pack, sort, upper-casing). Appends, flags and
// field writes change neither.
extern std::uint64_t tabladb[2];
extern std::uint64_t versiondb[2];

// errno of the latest operation's first failed read, write or flush; 0 when
// everything it did reached the disk.
extern int fallodb;

constexpr int kMaxCampos = 1000;
constexpr std::uint32_t kMaxRegistros = 65535;

// Opening and closing (opendb: 0 open, -1 refused with the slot closed).
// An open table is locked: opening a table that another slot, in this
// program or another, holds is refused with fallodb EWOULDBLOCK. Closing
// gives the lock back; whole-table rewrites keep it. On a file system
// without locks tables open unlocked.
int opendb(const char* path, int slot);
void closedb(int slot);
// Whether opendb(path, slot) would find the table free once the slot is
// closed: 0 when nobody holds it or that slot itself does, -1 with fallodb
// EWOULDBLOCK when another slot or program holds it. Opens nothing.
int libredb(const char* path, int slot);

// Record flags, append, date stamp, size check.
int verdeldb(int record, int slot);
// Every operation that writes first makes sure the slot's file is still the
// table it opened: when another program replaced it or changed its record
// count or size, nothing is written and the result is -1 with fallodb
// ESTALE.
int deldb(int record, int slot);    // 0 marked, -1 nothing written
int nodeldb(int record, int slot);  // 0 unmarked, -1 nothing written
int appedb(int slot);               // 0 appended, -1 nothing appended
void update(int slot);
// Mode 0: 0 consistent, 1 count beyond the file, 2 bytes past the count.
// Mode 1 repairs a count beyond the file: 0 done or not needed, -1 not
// written.
int checkdb(int slot, int mode);
int fijaversiondb(int slot);  // version byte to 3, file and header copy

// Writes a field's stored bytes, cut or filled with blanks to its length.
// Not a change that stamps the date. 0 written, -1 nothing written.
int escribecampo(int slot, int record, int field, const std::string& bytes);
// Writes all the field bytes of a record (tamaregs - 1 of them, flag
// excluded) in one positioned write and flushes. Not a change that stamps
// the date. 0 written, -1 nothing written (closed slot, record out of range
// or a length that is not the record's).
int escribeficha(int slot, int record, const std::string& values);

// Display form of a stored value: its bytes up to the first NUL, a date
// YYYYMMDD as DD/MM/YYYY. Bytes in the table's code page, not decoded.
std::string formavalor(const unsigned char* bytes, std::size_t length,
                       unsigned char type);
std::string nombrecampo(int slot, int field);           // "" for a closed slot
unsigned char tipocampo(int slot, int field);           // 0 for a closed slot
std::string leecampo(int slot, int record, int field);  // "" when out of range

// Search.
int compara(int slot, int record, int field, const char* text);
int SearchCampo(int slot, std::uint32_t start, int field, const char* text);
int SearchAll(int slot, std::uint32_t start, const char* text);

// Whole-table rewrites. Never leave a half-written table.
// packdb: 0 done; -1 with the table unchanged and still open, or (when the
// packed file could not be opened again) with the slot closed.
int packdb(int slot);
int ordenardb(int field, int slot, int direction);  // 0 done, -1 unchanged
int MinuMayu(int slot);                             // 0 done, -1 unchanged
// Maps every byte of the data (from primercampo on) through `map`, as
// MinuMayu does with its code page 850 capitals. 0 done, -1 unchanged.
int mapeadb(int slot, const unsigned char map[256]);
// A target that is a table held open by any slot of any program is refused
// (fallodb EWOULDBLOCK), as it is by makedb.
int copiadb(int slot, const char* target);  // 0 done, -1 nothing written

// New tables: stage positions 0-19, then create with position -1.
int makedb(int position, char type, int size, int decimals, const char* name);
