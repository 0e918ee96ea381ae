// dbaselib: the table library. It owns every byte read from or written to a
// table file in the dBase III layout; callers only use these operations and
// read the slot arrays. Never includes any toolkit header.
//
// Tables are read as the header declares them: header and record lengths,
// 32-bit record counts, character fields longer than 255 bytes, the field
// types of dBase IV, FoxPro, Visual FoxPro and dBase 7 (read only), tables
// of no fields, and memo text from the .dbt or .fpt beside the table. What
// the library cannot write safely it opens for reading only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Slot arrays: one entry per slot (0 or 1). A slot is open exactly when
// pfdb[slot] is non-null.
extern std::FILE* pfdb[2];
extern std::string nombredb[2];       // path the slot was opened with, whole
extern std::int64_t tamano[2];        // file size in bytes
extern std::uint32_t numreg[2];       // record count (header offsets 4-7)
extern std::uint32_t totalcampos[2];  // number of fields
extern std::uint32_t tamaregs[2];     // record length, deletion flag included
extern std::int64_t primercampo[2];   // offset of record 0's first value byte
extern unsigned char* cabememo[2];   // header copy: the first primercampo bytes
extern std::uint16_t tamareg[2000];  // field lengths, element field * 2 + slot

// Field in which the last successful SearchAll matched.
extern int CAMPO;

// Scratch space shared by the library and its callers; holds nothing from one
// operation to the next.
extern char VARI[200];
extern char buffer[65536 + 1];  // one field value, NUL-terminated
extern unsigned char cabecera[35];

// What a slot holds, so that a window filled from it can tell whether it
// still describes the same table: tabladb changes with every opening and is
// 0 while the slot is closed (packing keeps it); versiondb also changes with
// every whole-table rewrite (pack, sort, upper-casing). Appends, flags and
// field writes change neither.
extern std::uint64_t tabladb[2];
extern std::uint64_t versiondb[2];

// errno of the latest operation's first failed read, write or flush; 0 when
// everything it did reached the disk. A command that runs out of memory is
// refused with ENOMEM, the table and the slot as they were: the library
// never ends the program.
extern int fallodb;

constexpr int kMaxCampos = 1000;
// Record numbers are ints: the largest table the library appends to.
constexpr std::uint32_t kMaxRegistros = 2147483647;

// Refusals of the library's own, in fallodb beside the errno values.
constexpr int kSoloLectura = -101;   // open for reading only: sololecturadb
constexpr int kCapaMapa = -102;      // rows of a map layer keep their order
constexpr int kNumeraFichas = -103;  // the table numbers new records itself
// Done, but the folder could not be synced: the new file is in place and
// may not yet be on the disk.
constexpr int kNoSincronizado = -104;
// The header counts records the file does not hold: repair the count first.
constexpr int kCuentaExcesiva = -105;
// A file to be replaced by name is a symbolic link: it is not followed.
constexpr int kEsEnlace = -106;
// A file to be replaced by name belongs to another user.
constexpr int kDeOtroUsuario = -107;
// Nothing replaced: the user's own file to replace has a group that this
// process cannot give the new one.
constexpr int kDuenoAjeno = -108;
// Not copied: the table's memo file was left closed for a doubt
// (memodudosodb), and a copy without it would pair with no memo, or an
// earlier copy's.
constexpr int kMemoSinLeer = -110;
// Nueva refused: the autonumber's next value would pass 2147483647.
constexpr int kContadorAgotado = -111;

// What the latest whole-table rewrite wants the user to know beside its
// result (the undo history cut short), in Spanish; empty when nothing. The
// interface shows it and clears it.
extern std::string avisodb;

// Why the slot is open for reading only (no permission, read-only media, a
// layout the library cannot write safely); empty when it may be written.
extern std::string sololecturadb[2];
// Whether the slot is read-only because of its layout alone (the system
// would let it be written).
bool formatoinsegurodb(int slot);
// Whether the table has a .shp or .shx of the same name: a map layer, whose
// records must keep their number and order.
extern bool capadb[2];
// Why the latest opendb or pruebadb refused a file that it could read: not
// a table, and what is wrong with it. Empty when the system refused it
// (fallodb says why).
extern std::string defectodb;

// What a field holds, from its type letter and length.
enum ClaseCampo {
  kTexto,      // C, and any letter the library does not know
  kNumero,     // N, F: digits as text
  kFecha,      // D: YYYYMMDD
  kLogico,     // L
  kMemo,       // M: text in the memo file
  kObjeto,     // G, P, B (dBase): binary data in the memo file
  kEntero,     // I: 32-bit integer
  kDoble,      // B (Visual FoxPro), O: floating point
  kMoneda,     // Y: 64-bit integer of ten-thousandths
  kFechaHora,  // T, @: date and time
  kAutonum,    // +: number the table gives each new record
  kNulos,      // _NullFlags: the table's own bookkeeping
  kBinario,    // Q (Visual FoxPro varbinary): bytes, shown in hexadecimal
  kOpaco,      // a known letter with a length its layout does not have
};
ClaseCampo clasecampo(int slot, int field);  // kTexto for a closed slot
// Whether the editor and upper-casing may write the field: text, numbers,
// dates and logicals.
bool escribiblecampo(int slot, int field);
// Whether sorting by the field means anything (not memo or objects).
bool ordenablecampo(int slot, int field);
// The table's dBase-family variant when its version byte names one other
// than plain dBase III (3), e.g. "dBase III con memo"; nullptr otherwise.
const char* variantedb(int slot);
bool es_variante(unsigned char version);  // a byte peers read as a variant
// The memo file the slot reads memo text from; empty when the table has no
// memo fields. memoencontrado says whether it exists.
extern std::string memodb[2];
extern bool memoencontrado[2];
// Why an existing memo file was left closed at opening: a symbolic link
// leading out of the table's folder (to memodestinodb), or a file of a user
// who owns neither the table nor this process. Only a regular file is ever
// read, and never waited for.
enum DudaMemo { kMemoSinDuda, kMemoEnlaceFuera, kMemoDeOtro };
extern DudaMemo memodudosodb[2];
extern std::string memodestinodb[2];
// Opens the memo file left closed for a doubt, once the user confirms it:
// 0 open, -1 not.
int abrememodb(int slot);
// Why the slot's memo text cannot be written (its memo file, memodb,
// missing, left closed, read-only, or with a damaged header), in Spanish;
// empty when it can or the table has no memo fields. A refused write:
// kMemoNoEscribible.
extern std::string memonoescribibledb[2];
constexpr int kMemoNoEscribible = -120;
// Memo text to write with a record, in the table's code page: it goes to
// new blocks at the end of the memo file, synced before the record that
// refers to it; the old blocks stay. An empty text stores no reference.
struct TextoMemo {
  int campo = -1;
  std::string texto;
};
// escribeficha with new memo texts for some of its memo fields: one change,
// undone in one step (memo file and record as they were). A text the memo
// layout cannot hold (its end-of-text bytes) is refused with EINVAL.
int escribeficha(int slot, int record, const std::string& values,
                 const std::string& read, const std::vector<TextoMemo>& memos);
int escribememodb(int slot, int record, int field, const std::string& text);

// Opening and closing (opendb: 0 open, -1 refused with the slot closed).
// An open table is locked: opening a table that another slot, in this
// program or another, holds is refused with fallodb EWOULDBLOCK. Closing
// gives the lock back; whole-table rewrites keep it. On a file system
// without locks tables open unlocked.
// A file that cannot be written (permission, read-only media) or whose
// layout cannot be written safely opens for reading only: sololecturadb.
int opendb(const char* path, int slot);
void closedb(int slot);
// Whether opendb would accept the file, without opening or printing
// anything: 0, or -1 with fallodb or defectodb saying why.
int pruebadb(const char* path);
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
// Mode 0: 0 consistent (a missing end marker alone included), 1 a count
// beyond the file or short of the complete records it holds, 2 bytes past
// the counted records that are no record. Mode 1 repairs the count to the
// complete records: 0 done or not needed, -1 not written.
int checkdb(int slot, int mode);
// Counts the complete records the file holds past the header's count (those
// checkdb's repair adds) into numreg, in memory only, for a reader that must
// not write the repair: the file keeps its header until a change writes the
// count. How many were counted in; 0 when none.
std::uint32_t cuentafichasdb(int slot);
// Version byte to 3, file and header copy; refused (-1) for a byte that
// names another variant.
int fijaversiondb(int slot);

// Writes a field's stored bytes, cut or filled with blanks to its length.
// Not a change that stamps the date. 0 written, -1 nothing written.
int escribecampo(int slot, int record, int field, const std::string& bytes);
// Writes all the field bytes of a record (tamaregs - 1 of them, flag
// excluded) in one positioned write and flushes. Not a change that stamps
// the date. 0 written, -1 nothing written (closed slot, record out of range
// or a length that is not the record's).
int escribeficha(int slot, int record, const std::string& values);
// The same, written only while the record's field bytes still are `read`
// (what the caller read before the user changed them): when another
// program changed them meanwhile, nothing is written and fallodb is ESTALE.
int escribeficha(int slot, int record, const std::string& values,
                 const std::string& read);

// Typed values to stored bytes, as the peers read them back. `texto` is in
// the table's code page (numbers, dates and times in ASCII: -12, 3,5,
// 1234.5678, DD/MM/AAAA, DD/MM/AAAA HH:MM:SS, varbinary in hexadecimal);
// `valores` are a record's field bytes, flag excluded, as escribeficha
// takes them.
enum DefectoValor {
  kValorBien,
  kValorNoNumero,     // not a number
  kValorFueraRango,   // a number the field cannot hold
  kValorDecimales,    // more than the four decimals of a currency
  kValorNoFecha,      // not a date DD/MM/AAAA
  kValorNoFechaHora,  // not DD/MM/AAAA with an optional HH:MM[:SS]
  kValorNoLogico,     // not T, F, Y, N, ? or nothing
  kValorNoHex,        // varbinary: not pairs of hexadecimal digits
  kValorLargo,        // more bytes than the field holds
  kValorFijo,         // a field ponvalordb does not write
};
// Whether ponvalordb writes the field: text, numbers, dates, logicals,
// integers, doubles, currency, date-times, and Visual FoxPro's varchar and
// varbinary; never memo, objects, autonumbers or _NullFlags.
bool editablecampo(int slot, int field);
// Puts the value into the field's bytes of `valores` (and, for varchar and
// varbinary, its length bit in _NullFlags); `valores` stays as it was
// unless kValorBien.
DefectoValor ponvalordb(int slot, int field, const std::string& texto,
                        std::string* valores);
// The field of `valores` as ponvalordb takes it typed: the display form;
// varchar without its length byte, varbinary in hexadecimal digits.
std::string textocampo(int slot, int field, const std::string& valores);
// Visual FoxPro's null values: a field whose descriptor allows them (flag
// 0x02) and has its bit in _NullFlags.
bool anulablecampo(int slot, int field);
bool esnulodb(int slot, int field, const std::string& valores);
// Sets or clears the field's null bit in `valores`; set, the field's bytes
// become its empty value.
void ponnulodb(int slot, int field, bool nulo, std::string* valores);

// Display form of a stored value: its bytes up to the first NUL, a date
// YYYYMMDD as DD/MM/YYYY. Bytes in the table's code page, not decoded.
std::string formavalor(const unsigned char* bytes, std::size_t length,
                       unsigned char type);
// The display form of field `field` of the open slot from its stored bytes:
// binary numbers, dates and times decoded, memo text read from the memo
// file, the null flags empty.
std::string formacampo(int slot, int field, const unsigned char* bytes);
// A field's stored bytes, as they stand in the file; "" when out of range.
std::string leebytes(int slot, int record, int field);
std::string nombrecampo(int slot, int field);           // "" for a closed slot
unsigned char tipocampo(int slot, int field);           // 0 for a closed slot
// The descriptor's decimal count (for a long text field of Clipper and
// FoxPro, its length's high byte); 0 for a closed slot.
unsigned decimalescampo(int slot, int field);
std::string leecampo(int slot, int record, int field);  // "" when out of range

// Search.
int compara(int slot, int record, int field, const char* text);
int SearchCampo(int slot, std::uint32_t start, int field, const char* text);
int SearchAll(int slot, std::uint32_t start, const char* text);

// Whole-table rewrites. Never leave a half-written table. Packing, sorting
// and appending are refused on a map layer's table (kCapaMapa).
// packdb: 0 done; -1 with the table unchanged and still open, or (when the
// packed file could not be opened again) with the slot closed.
int packdb(int slot);
int ordenardb(int field, int slot, int direction);  // 0 done, -1 unchanged
// The order ordenardb would write the records in, ties included, without
// writing anything: the numbers of the complete records the file holds,
// the first record of the sorted table first. Reports progress. 0 done; -1 (fallodb) when a read failed or
// another program replaced or changed the table (a table open for reading
// only is ordered too).
int ordendb(int field, int slot, int direction,
            std::vector<std::uint32_t>* order);
int MinuMayu(int slot);                             // 0 done, -1 unchanged
// Maps every byte of the fields the editor may write through `map`, as
// MinuMayu does with its code page 850 capitals (every small letter that has
// a capital there, the five accented vowels to plain ones); flags, binary, memo
// and bookkeeping bytes and everything after the records stay. 0 done, -1
// unchanged.
int mapeadb(int slot, const unsigned char map[256]);
// The same for code pages whose letters take more than one byte: `change`
// gets each value of a field the editor may write, with its record number,
// and rewrites it in place, its length kept; it returns false to stop the
// command with nothing written. 0 done, -1 unchanged.
using CambiaCampo = std::function<bool(std::uint32_t record, int field,
                                       unsigned char* value,
                                       std::size_t length)>;
int mapeacamposdb(int slot, const CambiaCampo& change);
// A target that is a table held open by any slot of any program is refused
// (fallodb EWOULDBLOCK), as it is by makedb.
// A table with a memo file gets its memo file copied too, beside the copy
// and named like it (copia_memo).
// The copy and its memo file replace an earlier pair as one: both are
// written and synced first, and a failure after that puts the earlier pair
// back. 0 done; -1 with estadocopiadb saying what is on the disk.
int copiadb(int slot, const char* target);
std::string copia_memo(int slot, const char* target);  // "" without memo
enum EstadoCopia {
  kCopiaHecha,     // both in place
  kCopiaIntacta,   // nothing written: the target files are as they were
  kCopiaDevuelta,  // the new memo had been put in place, and the earlier
                   // one (or none) is back: as they were
  kCopiaAMedias,   // the memo file is the new one and the table is not:
                   // it could not be put back
};
extern EstadoCopia estadocopiadb;

// Called now and then, at most about forty times a second, while packdb,
// ordenardb, MinuMayu, mapeadb, copiadb and the searches run, with how much
// of the work is done (0 to 1); never during a command that ends within
// that fortieth of a second. It runs on the command's own thread.
// Null (the default) for none. It must not call back into the library.
extern void (*progresodb)(double fraction);

// Reads every record the file holds, in order and in blocks of about
// 1 MiB: `visit` gets the first record's number, the records (tamaregs bytes
// each, flag first) and how many; it returns false to stop. 0 all read, -1
// stopped or a read failed (fallodb). Reports progress.
using VisitaFichas = std::function<bool(
    std::uint32_t first, const unsigned char* records, std::uint32_t count)>;
int recorredb(int slot, const VisitaFichas& visit);
// Whether the slot's file is still the table it opened, for a reader of
// the whole table that must not mistake another program's table for it:
// 0, or -1 (fallodb ESTALE) when another program replaced it or changed
// its record count or size. A table open for reading only passes.
int vigentedb(int slot);
// The same, each block read into the memory `place` gives for its `count`
// records (null stops), so that the caller may keep a block while the next
// ones are read; `visit` gets that memory.
using SitioFichas = std::function<unsigned char*(std::uint32_t count)>;
int recorredb(int slot, const SitioFichas& place, const VisitaFichas& visit);
// The same with `threads` threads reading and visiting blocks at once while
// this one reports progress: `place` is called for one block at a time and
// in order, then the thread that placed the block reads it (reads that do
// not wait for one another) and visits it, so visits come several at once
// and out of order. Stops once a place is null or a visit returns false.
int recorredb(int slot, unsigned threads, const SitioFichas& place,
              const VisitaFichas& visit);
// Visits the values of the slot's character (C) fields in a sample of its
// records of at most about `limite` bytes: every record of a smaller table,
// else runs of records spread evenly over the file, so that a huge table is
// sampled as fast as a small one. 0 done, -1 a read failed (fallodb).
using VisitaValor = std::function<void(int field, const unsigned char* value,
                                       std::size_t length)>;
int muestradb(int slot, std::size_t limite, const VisitaValor& visit);
// Writes the language-driver byte (header offset 29), which names the
// table's code page; nothing else changes, not even the date of last
// change. Refused as every write is. 0 written, -1 nothing written.
int fijaidiomadb(int slot, unsigned char driver);

// Writes the file `path` (not a table) as the library replaces a table: the
// content `fill` writes into a hidden temporary file beside it (named as the
// library's temporaries, which the next write of `path` removes when a kill
// left them), synced, given the owner, group, mode and extended attributes
// of the file it replaces, renamed over it, and the folder synced. 0 done
// (fallodb kNoSincronizado when only the folder sync failed); -1 with `path`
// as it was and no temporary left, fallodb saying why: kEsEnlace,
// kDeOtroUsuario or kDuenoAjeno when it is a link, another user's file or
// one whose group cannot be kept, EWOULDBLOCK when it is a table someone
// holds open.
int escribeficherodb(const char* path,
                     const std::function<bool(std::FILE*)>& fill);
// Removes what a stopped write of the file `path` left beside it: its
// temporaries that nobody holds, one log line each.
void limpiatemporalesdb(const char* path);

// Text for a terminal or a log line: C0 and C1 control characters, DEL and
// the backslash escaped as `ls -b` shows them in a name (\n, \033, \302\233),
// so that no byte of a name or value can move the cursor or retitle the
// terminal. Everything else, invalid UTF-8 included, stays as it is. With
// `keep_lines`, tabs, line feeds and a carriage return before a line feed
// stay too, for text whose lines are what is shown (a CSV).
std::string terminal_text(const std::string& text, bool keep_lines = false);

// The code-page file (.cpg) beside a table, read as carefully as the
// table: opened without waiting (a FIFO does not hang the opening), a
// regular file only (not a device), at most kMaximoCpg bytes of it. A
// symbolic link that leads out of the table's folder, or another user's
// file, is not read unless `confiar` (the user said so). Reading it also
// removes what a stopped save left beside it.
constexpr std::size_t kMaximoCpg = 64;
enum EstadoCpg {
  kCpgLeido,     // texto holds what it says
  kCpgVacio,     // an empty file
  kCpgIlegible,  // cannot be opened or read: error says why
  kCpgNoNormal,  // a FIFO, a device or a folder
  kCpgFuera,     // a link out of the table's folder: destino
  kCpgAjeno,     // another user's file: dueno
};
struct LecturaCpg {
  EstadoCpg estado = kCpgIlegible;
  std::string texto;
  int error = 0;
  std::string destino;  // where a symbolic link leads
  unsigned dueno = 0;   // the file's owner (user id)
};
LecturaCpg leecpgdb(const std::string& cpg, const std::string& tabla,
                    bool confiar);
// Replaces what the table's .cpg says with `texto` through escribeficherodb
// (hidden temporary, owner, group, mode and attributes kept, synced,
// renamed, folder synced). A .cpg that leecpgdb would not read unasked is
// not written (kEsEnlace, kDeOtroUsuario, EINVAL); a link inside the folder
// is written through to its file. 0 written, -1 nothing written (fallodb).
int escribecpgdb(const std::string& cpg, const std::string& tabla,
                 const std::string& texto);

// Changes of many records at once, each one undo step. The table is
// written again beside itself and renamed over it, so that a stop leaves it
// as it was or as it became; the records keep their numbers and order, so
// versiondb stays (undoing and redoing keep it too). `records` are record
// numbers in ascending order, each held whole by the file. Refused as every
// write is. How many records changed (0: none needed it, nothing written),
// or -1 with nothing written (fallodb; EINVAL for a list out of order or a
// field the editor may not write, kCuentaExcesiva for a record the file
// does not hold whole).
int marcafichasdb(int slot, const std::vector<std::uint32_t>& records);
int desmarcafichasdb(int slot, const std::vector<std::uint32_t>& records);
// The field's stored bytes, cut or filled with blanks to its length, into
// every listed record, for a field cambiablecampo. Not a change that stamps
// the date.
// A field ponvalordb writes whose value lies in its own bytes alone: not
// varchar or varbinary (a length bit beside it) nor one that may be NULL.
bool cambiablecampo(int slot, int field);
int escribecampofichasdb(int slot, const std::vector<std::uint32_t>& records,
                         int field, const std::string& bytes);
// Reads the records `records` names, in that order (any order), in blocks
// of about 1 MiB: `visit` gets the position in `records` of the block's
// first record, the records (tamaregs bytes each, flag first) and how many.
// Reports progress. 0 all read, -1 stopped, a read failed (fallodb) or a
// record the file does not hold whole (EINVAL).
int recorrefichasdb(int slot, const std::vector<std::uint32_t>& records,
                    const VisitaFichas& visit);

// Undo. Every change to an open slot since it was opened (flags, record
// values, appends, packing, sorting, upper-casing) can be undone, newest
// first, and what was undone made again until the next change. Undoing is
// itself a change: synced, and refused (ESTALE) when another program
// changed the table. Closing the slot forgets it all.
enum TipoCambio {
  kCambioMarca,       // deldb; ficha
  kCambioDesmarca,    // nodeldb; ficha
  kCambioFicha,       // escribeficha, escribecampo; ficha
  kCambioNueva,       // appedb; ficha, the new one
  kCambioCompacta,    // packdb
  kCambioOrdena,      // ordenardb; campo, sentido
  kCambioMayusculas,  // MinuMayu, mapeadb
  kCambioEstructura,  // estructuradb
  kCambioTabla,       // any other rewrite of the whole table
  kCambioMarcaFichas,     // marcafichasdb; fichas
  kCambioDesmarcaFichas,  // desmarcafichasdb; fichas
  kCambioCampoFichas,     // escribecampofichasdb; campo, fichas
};
struct Cambio {
  TipoCambio tipo = kCambioTabla;
  int ficha = -1;
  int campo = -1;
  int sentido = 0;
  std::uint32_t fichas = 0;  // how many records a change of many changed
};
// What deshacerdb / rehacerdb would undo or make again; false when nothing.
bool deshacible(int slot, Cambio* cambio);
bool rehacible(int slot, Cambio* cambio);
int deshacerdb(int slot);  // 0 undone, -1 nothing changed (fallodb)
int rehacerdb(int slot);   // 0 made again, -1 nothing changed (fallodb)

// Index files beside a table (.mdx, .cdx, .ndx, .ntx, .idx of its name, in
// any letter case), found at opening: their headers and tag tables are read.
// Those the library can rebuild (actualizable) are rewritten with each
// change; the first change that would leave any other behind is refused
// (kIndicesSinPermiso) until the user has agreed, once per opening
// (aceptaindicesdb).
enum FormatoIndice {
  kIndiceNdx,  // dBase III: one key
  kIndiceMdx,  // dBase IV and 7: tags, the production index
  kIndiceNtx,  // Clipper: one key
  kIndiceIdx,  // FoxPro: one key, compact or not
  kIndiceCdx,  // FoxPro compound: tags, the structural index
};
struct EtiquetaIndice {
  std::string nombre;  // the tag's name; "" for a file of one key
  std::string clave;   // key expression, as stored
  std::string filtro;  // FOR condition; "" when none
  bool unica = false;
  bool descendente = false;
  unsigned longitud = 0;  // key length in bytes
};
struct FicheroIndice {
  std::string ruta;  // beside the table, in the letter case found
  FormatoIndice formato = kIndiceNdx;
  // Named by the table's header (byte 28): the .mdx its programs open with
  // it, or FoxPro's structural .cdx.
  bool produccion = false;
  bool encontrado = true;  // false: named by the header, but not there
  std::vector<EtiquetaIndice> etiquetas;
  std::string defecto;  // why it cannot be read, in Spanish; "" when read
  bool desfasado = false;  // a change since the opening left it behind
  // Rebuilt with every change that moves its keys, in the same durable
  // step: every tag's expressions are ones the library evaluates and its
  // format one it writes (.ndx, .mdx, .ntx).
  bool actualizable = false;
};
// The slot's index files, production index first; empty for a closed slot.
const std::vector<FicheroIndice>& indicesdb(int slot);
// Reads the index file at `path` as the format says: 0, or -1 with
// indice->defecto saying what is wrong. Opens only a regular file, without
// waiting; reads the header and tag table, within the file's size.
int leeindicedb(const char* path, FormatoIndice formato, FicheroIndice* indice);
// Whether a change of kind `tipo` would leave the index behind: any change
// does, a mark or unmark only when a key or FOR condition uses DELETED()
// (or the file could not be read). A missing file is left behind by none,
// nor one the library rebuilds.
bool afectaindice(const FicheroIndice& indice, TipoCambio tipo);
// Whether a change of kind `tipo` must ask first: it would leave an index
// behind and the user has not agreed in this opening.
bool preguntaindicesdb(int slot, TipoCambio tipo);
// The user agrees that the slot's indexes fall behind, until it is closed.
void aceptaindicesdb(int slot);
// Refused: the change would leave an index behind without the user's word.
constexpr int kIndicesSinPermiso = -109;

// Changing the structure of the open table: its fields as `campos` lists
// them, each taking the values of the old field `origen` (-1: a new field,
// blank), converted to its type and size. A field of a type other than
// text, number, date or logical is only kept as it is (renamed or moved).
// Records keep their order, marks and count; the memo file, the code page
// and the variant stay as they are.
struct CampoNuevo {
  std::string nombre;  // table bytes, 1 to 11, no NUL
  char tipo = 'C';     // C, N, D, L, or the old field's own letter
  int longitud = 1;
  int decimales = 0;
  int origen = -1;
};
// What converting the values loses, per field of the new structure.
struct PerdidaCampo {
  std::uint32_t cortados = 0;     // text longer than the field: cut
  std::uint32_t no_numeros = 0;   // not numbers: left empty
  std::uint32_t no_fechas = 0;    // not dates (DD/MM/AAAA, AAAAMMDD): empty
  std::uint32_t no_logicos = 0;   // not logicals: empty
  std::uint32_t no_caben = 0;     // numbers wider than the field: empty
  std::uint32_t redondeados = 0;  // numbers rounded to fewer decimals
};
struct PerdidasEstructura {
  std::vector<PerdidaCampo> campos;     // one per field of `campos`
  std::vector<std::uint32_t> quitados;  // per old field: values not kept
};
// How many of a text value's `length` bytes to keep in `room` bytes, in
// whole characters of the table's code page; null cuts at `room`.
using CortaTexto = std::function<std::size_t(
    const unsigned char* value, std::size_t length, std::size_t room)>;
// Whether `campos` can be the slot's structure; when not, why, and which
// field of `campos` (or, for kEstructuraNulos, of the table) it is about.
enum FalloEstructura {
  kEstructuraValida,
  kEstructuraCerrada,       // no table open
  kEstructuraVacia,         // no field
  kEstructuraSinNombre,     // a name empty or with a NUL
  kEstructuraNombreLargo,   // a name of more than 11 bytes
  kEstructuraRepetida,      // a name twice (letter case aside)
  kEstructuraOrigen,        // an old field the table lacks, or used twice
  kEstructuraConservar,     // a memo, binary... field changed in type or size
  kEstructuraTipo,          // a type other than C, N, D, L
  kEstructuraTamano,        // C 1-254, N 1-20, D 8, L 1
  kEstructuraDecimales,     // N: at most 15, and 2 fewer than its size
  kEstructuraNulos,         // the table has null flags (_NullFlags)
  kEstructuraGrande,        // a record or a header past 65535 bytes
};
FalloEstructura estructuravalidadb(int slot,
                                   const std::vector<CampoNuevo>& campos,
                                   int* campo = nullptr);
// Reads the whole table and counts what the change would lose; writes
// nothing. 0 done, -1 (fallodb, or EINVAL when the structure is not valid).
int perdidasdb(int slot, const std::vector<CampoNuevo>& campos,
               PerdidasEstructura* perdidas, const CortaTexto& corta = nullptr);
// Rewrites the table with the new structure as one change undo takes back
// whole. 0 done, -1 with the table as it was.
int estructuradb(int slot, const std::vector<CampoNuevo>& campos,
                 const CortaTexto& corta = nullptr);

// New tables: stage positions 0-19, then create with position -1.
int makedb(int position, char type, int size, int decimals, const char* name);

// Tables filled with records made one at a time (a CSV import). The
// fields of a new table (CampoNuevo, `origen` unused): names of 1 to 10
// capitals, digits or _, unique; C (1-254), N (1-20, decimals 0 or up to
// the length less 2), D (8) or L (1).
// Fills `valores` (the record's tamaregs - 1 value bytes, flag excluded,
// holding a blank record's) with the next record: 1 made, 0 no more, -1
// stop with nothing written.
using DaFicha = std::function<int(unsigned char* valores)>;
// Writes the table `path` in makedb's layout with the language-driver byte
// `idioma` and every record `siguiente` makes, beside the target and
// renamed over it once synced, so that a stop leaves no half table there.
// 0 done; -1 with the target as it was (EINVAL for fields that are not
// valid, fallodb as escribeficherodb otherwise).
int creafichasdb(const char* path, const std::vector<CampoNuevo>& campos,
                 unsigned char idioma, const DaFicha& siguiente);
// Adds the records `siguiente` makes after the open slot's last one, as one
// whole-table rewrite (undone in one step). Refused as appedb is. 0 done,
// -1 unchanged.
int anadefichasdb(int slot, const DaFicha& siguiente);
