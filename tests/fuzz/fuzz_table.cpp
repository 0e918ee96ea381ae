// Opens arbitrary bytes as a table, with an index file beside it made of
// its second half, and runs a short sequence of operations chosen by the
// input's last bytes: every command, undo and redo, and the
// failure of a chosen write, sync, rename, link or truncation (the build
// wraps those calls, see tests/CMakeLists.txt).
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "dbaselib.h"

namespace {

// The n-th next call of a kind fails, once.
enum Call {
  kWriteCall,
  kSyncCall,
  kRenameCall,
  kLinkCall,
  kTruncateCall,
  kCalls
};
int fail_in[kCalls];
int fail_errno = ENOSPC;

bool fails(Call call) {
  if (fail_in[call] == 0 || --fail_in[call] != 0) return false;
  errno = fail_errno;
  return true;
}

void no_failures() {
  for (int& countdown : fail_in) countdown = 0;
}

std::string directory;
std::string table;
std::string copy;
std::string memo_dbt, memo_fpt, shape, leftover;
// Index files beside the table, one of each kind; the input says which.
const char* const kIndexNames[] = {"t.mdx", "T.CDX", "t.ndx", "t.ntx",
                                   "t.idx"};
const FormatoIndice kIndexFormats[] = {kIndiceMdx, kIndiceCdx, kIndiceNdx,
                                       kIndiceNtx, kIndiceIdx};
std::string indexes[5];

constexpr std::size_t kOperations = 8;

bool make_file(const std::string& path, const std::uint8_t* data,
               std::size_t size);

// Texts typed into every field of a record, null flags set or cleared,
// and the record written when the input says so.
void typed_values(int record, std::uint8_t arg) {
  static const char* const kTexts[] = {
      "", "-2147483648", "3,5", "922337203685477.5808", "1e309",
      "29/02/2024 23:59:59", "31/12/9999", "0xA0", "T", "abcdefghij"};
  std::string values;
  for (std::uint32_t f = 0; f < totalcampos[0]; ++f)
    values += leebytes(0, record, static_cast<int>(f));
  for (std::uint32_t f = 0; f < totalcampos[0]; ++f) {
    const int field = static_cast<int>(f);
    editablecampo(0, field);
    ponvalordb(0, field, kTexts[(arg + f) % std::size(kTexts)], &values);
    if (anulablecampo(0, field))
      ponnulodb(0, field, (arg >> (f % 7 + 1)) & 1, &values);
    esnulodb(0, field, values);
    textocampo(0, field, values);
  }
  if (arg & 1) escribeficha(0, record, values);
}

void run_operation(std::uint8_t op, std::uint8_t arg) {
  const int record = static_cast<int>(arg) - 2;
  const int field = totalcampos[0] ? static_cast<int>(arg % totalcampos[0]) : 0;
  const char text[2] = {static_cast<char>(arg), '\0'};
  if (op >= 224) {
    // The changes of many records and the reading of a list: every
    // few records from the arg % 3-th, a list out of order or past the
    // table now and then.
    std::vector<std::uint32_t> records;
    const std::uint32_t end = numreg[0] + (arg & 0x80 ? 2u : 0u);
    for (std::uint32_t r = arg % 3; r < end && records.size() < 64;
         r += 1 + arg % 5)
      records.push_back(r);
    if ((arg & 0x40) && records.size() > 1) std::swap(records[0], records[1]);
    switch (op % 4) {
      case 0:
        marcafichasdb(0, records);
        break;
      case 1:
        desmarcafichasdb(0, records);
        break;
      case 2:
        escribecampofichasdb(0, records, field, text);
        break;
      case 3:
        recorrefichasdb(0, records, [](std::uint32_t, const unsigned char*,
                                       std::uint32_t) { return true; });
        break;
    }
    return;
  }
  switch (op % 32) {
    case 0:
      verdeldb(record, 0);
      break;
    case 1:
      deldb(record, 0);
      break;
    case 2:
      nodeldb(record, 0);
      break;
    case 3:
      appedb(0);
      break;
    case 4:
      checkdb(0, 0);
      // The export's count of the records past the header's, in memory,
      // then whatever follows.
      if (arg & 1) cuentafichasdb(0);
      break;
    case 5:
      checkdb(0, 1);
      break;
    case 6:
      SearchAll(0, arg % 4, arg & 1 ? text : "");
      break;
    case 7:
      SearchCampo(0, arg % 4, field, text);
      break;
    case 8:
      packdb(0);
      break;
    case 9:
      if (arg & 2) {  // the table view's order: nothing written
        std::vector<std::uint32_t> order;
        vigentedb(0);
        ordendb(field, 0, arg & 1, &order);
      } else {
        ordenardb(field, 0, arg & 1);
      }
      break;
    case 10:
      MinuMayu(0);
      break;
    case 11:
      copiadb(0, copy.c_str());
      break;
    case 12:
      leecampo(0, record, field);
      nombrecampo(0, field);
      tipocampo(0, field);
      decimalescampo(0, field);
      break;
    case 13:
      compara(0, record, field, text);
      break;
    case 14: {
      const std::size_t length = tamaregs[0] ? tamaregs[0] - 1 : 0;
      // Odd: only over a blank record, as an editor that read one would.
      if (arg & 1)
        escribeficha(0, record, std::string(length, text[0]),
                     std::string(length, ' '));
      else
        escribeficha(0, record, std::string(length, text[0]));
      break;
    }
    case 15:
      escribecampo(0, record, field, text);
      break;
    case 16: {
      unsigned char map[256];
      for (int b = 0; b < 256; ++b)
        map[b] = static_cast<unsigned char>(b ^ arg);
      mapeadb(0, map);
      break;
    }
    case 17:
      fijaversiondb(0);
      break;
    case 18: {
      // Another program that takes no lock changes a byte, or the size.
      std::FILE* other = std::fopen(table.c_str(), "r+b");
      if (!other) break;
      if (arg & 1) {
        std::fseek(other, 0, SEEK_END);
        std::fputc(0x1A, other);
      } else {
        std::fseek(other, arg % 8, SEEK_SET);
        std::fputc(arg, other);
      }
      std::fclose(other);
      break;
    }
    case 19:
      libredb(table.c_str(), 1);
      if (opendb(table.c_str(), 1) == 0) closedb(1);
      break;
    case 20:
      if (arg & 0x40) {
        // A structure change: every field kept but one, converted to a
        // type and size of arg's, another field added or one dropped.
        std::vector<CampoNuevo> fields;
        for (std::uint32_t f = 0; f < totalcampos[0]; ++f)
          fields.push_back({nombrecampo(0, static_cast<int>(f)),
                            static_cast<char>(tipocampo(0, static_cast<int>(f))),
                            static_cast<int>(tamareg[f * 2]),
                            static_cast<int>(decimalescampo(0, static_cast<int>(f))),
                            static_cast<int>(f)});
        static const char kTypes[] = {'C', 'N', 'D', 'L'};
        const char type = kTypes[arg % 4];
        const int size = type == 'D' ? 8 : type == 'L' ? 1 : 1 + arg % 12;
        if (!fields.empty()) {
          fields[field] = {fields[field].nombre, type, size,
                           type == 'N' && size > 3 ? 1 : 0, field};
          if (arg & 0x20) fields.erase(fields.begin() + (arg % fields.size()));
        }
        if (arg & 0x10) fields.push_back({"ZNUEVO", type, size, 0, -1});
        estructuravalidadb(0, fields);
        PerdidasEstructura losses;
        perdidasdb(0, fields, &losses);
        estructuradb(0, fields, [](const unsigned char*, std::size_t,
                                   std::size_t room) { return room - room / 2; });
        break;
      }
      makedb(0, 'C', 1 + arg % 8, 0, "X");
      makedb(-1, 0, 1, 0, arg & 1 ? table.c_str() : copy.c_str());
      break;
    case 21:
      // Every field of a record in its stored and display forms, memo
      // text and binary kinds included.
      for (std::uint32_t f = 0; f < totalcampos[0]; ++f) {
        const std::string bytes = leebytes(0, record, static_cast<int>(f));
        if (bytes.size() == tamareg[f * 2])
          formacampo(0, static_cast<int>(f),
                     reinterpret_cast<const unsigned char*>(bytes.data()));
        clasecampo(0, static_cast<int>(f));
        escribiblecampo(0, static_cast<int>(f));
        ordenablecampo(0, static_cast<int>(f));
      }
      variantedb(0);
      formatoinsegurodb(0);
      typed_values(record, arg);
      break;
    case 22:
      pruebadb(table.c_str());
      break;
    case 23:
      deshacerdb(0);
      break;
    case 24:
      rehacerdb(0);
      break;
    case 25: {
      Cambio change;
      if (deshacible(0, &change)) nombrecampo(0, change.campo);
      rehacible(0, &change);
      break;
    }
    case 26: {
      // EINVAL is what a file system without name exchange answers.
      static const int kErrors[] = {ENOSPC, EIO, EINVAL};
      fail_in[arg % kCalls] = 1 + (arg / 15) % 4;
      fail_errno = kErrors[(arg / kCalls) % 3];
      break;
    }
    case 27:
      // A sample small enough to be spread over a few records.
      muestradb(0, std::size_t{arg} * 16,
                [](int, const unsigned char* value, std::size_t length) {
                  volatile unsigned char sink = length ? value[length - 1] : 0;
                  (void)sink;
                });
      break;
    case 28:
      // Values rewritten one by one, the command stopped at one of them.
      mapeacamposdb(0, [arg](std::uint32_t record, int, unsigned char* value,
                             std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) value[i] ^= arg;
        return record + 1 < arg % 8u || arg < 128;
      });
      break;
    case 29: {
      // The code-page file beside the table, read and saved.
      const std::string cpg = directory + "/t.cpg";
      const std::uint8_t text[] = {arg, '8', '5', '0', '\n'};
      if (arg & 1) make_file(cpg, text, arg % sizeof text);
      leecpgdb(cpg, table, arg & 2);
      escribecpgdb(cpg, table, std::string(1, static_cast<char>(arg)));
      break;
    }
    case 30:
      // A memo file left closed for a doubt, opened as once confirmed.
      abrememodb(0);
      leecampo(0, record, field);
      // Memo text to new blocks (several of them for a large arg), or none.
      escribememodb(0, record, field,
                    arg & 1 ? std::string() : std::string(arg * 9, text[0]));
      leecampo(0, record, field);
      break;
    case 31: {
      // The user's word for the indexes, and each one read again alone.
      const TipoCambio kind = static_cast<TipoCambio>(arg % 12);
      for (const FicheroIndice& index : indicesdb(0)) afectaindice(index, kind);
      if (preguntaindicesdb(0, kind) && (arg & 0x80)) aceptaindicesdb(0);
      FicheroIndice again;
      leeindicedb(indexes[arg % 5].c_str(), kIndexFormats[arg % 5], &again);
      break;
    }
  }
}

bool make_file(const std::string& path, const std::uint8_t* data,
               std::size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool written = write(fd, data, size) == static_cast<ssize_t>(size);
  close(fd);
  return written;
}

// A file beside the table, made when wanted, removed only when it may be
// there: every system call counts at thousands of inputs a second.
void beside(const std::string& path, bool wanted, const std::uint8_t* data,
            std::size_t size) {
  static std::map<std::string, bool> there;
  if (wanted)
    there[path] = make_file(path, data, size);
  else if (there[path])
    there[path] = unlink(path.c_str()) != 0 && errno != ENOENT;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory when possible: every rewrite syncs its file.
  std::string pattern = access("/dev/shm", W_OK) == 0
                            ? "/dev/shm/fuzz-table-XXXXXX"
                            : "/tmp/fuzz-table-XXXXXX";
  directory = mkdtemp(pattern.data());
  table = directory + "/t.dbf";
  copy = directory + "/copia.dbf";
  memo_dbt = directory + "/t.dbt";
  memo_fpt = directory + "/T.FPT";
  shape = directory + "/t.shp";
  leftover = directory + "/.t.dbf.fichavista-Resto1";
  for (int i = 0; i < 5; ++i) indexes[i] = directory + "/" + kIndexNames[i];
  std::freopen("/dev/null", "w", stdout);  // the library's log lines
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::size_t ops = size < 2 * kOperations ? size / 2 : kOperations;
  const std::size_t file_size = size - 2 * ops;
  if (!make_file(table, data, file_size)) return 0;
  // The same bytes as the table's memo file, of either kind, or none; and
  // sometimes a shape file beside it, and what a stopped rewrite leaves, for
  // the opening to remove.
  const bool memo = size > 0 && (data[0] & 3) != 0;
  beside(memo_dbt, memo && (data[0] & 1), data, file_size);
  beside(memo_fpt, memo && !(data[0] & 1), data, file_size);
  beside(shape, size > 1 && (data[1] & 0x40), data, 0);
  beside(leftover, size > 1 && (data[1] & 0x20), data, 0);
  // An index of the kind data[1] names, made of the second half of the
  // table's bytes (its records, which the table's header leaves free).
  const std::size_t kind = size > 1 ? data[1] % 8 : 7;
  for (std::size_t i = 0; i < 5; ++i)
    beside(indexes[i], i == kind, data + file_size / 2,
           file_size - file_size / 2);
  if (opendb(table.c_str(), 0) == 0) {
    for (std::size_t i = 0; i < ops; ++i) {
      run_operation(data[file_size + 2 * i], data[file_size + 2 * i + 1]);
    }
    no_failures();
    closedb(0);
  }
  return 0;
}

// The calls the library makes, wrapped at link time.
extern "C" {
ssize_t __real_write(int fd, const void* data, size_t size);
ssize_t __real_pwrite(int fd, const void* data, size_t size, off_t at);
int __real_fsync(int fd);
int __real_fdatasync(int fd);
int __real_rename(const char* from, const char* to);
int __real_renameat2(int a, const char* from, int b, const char* to,
                     unsigned flags);
int __real_renameat(int a, const char* from, int b, const char* to);
int __real_link(const char* from, const char* to);
int __real_linkat(int a, const char* from, int b, const char* to, int flags);
int __real_ftruncate(int fd, off_t size);

ssize_t __wrap_write(int fd, const void* data, size_t size) {
  return fails(kWriteCall) ? -1 : __real_write(fd, data, size);
}
ssize_t __wrap_pwrite(int fd, const void* data, size_t size, off_t at) {
  return fails(kWriteCall) ? -1 : __real_pwrite(fd, data, size, at);
}
int __wrap_fsync(int fd) { return fails(kSyncCall) ? -1 : __real_fsync(fd); }
int __wrap_fdatasync(int fd) {
  return fails(kSyncCall) ? -1 : __real_fdatasync(fd);
}
int __wrap_rename(const char* from, const char* to) {
  return fails(kRenameCall) ? -1 : __real_rename(from, to);
}
int __wrap_renameat2(int a, const char* from, int b, const char* to,
                     unsigned flags) {
  return fails(kRenameCall) ? -1 : __real_renameat2(a, from, b, to, flags);
}
int __wrap_renameat(int a, const char* from, int b, const char* to) {
  return fails(kRenameCall) ? -1 : __real_renameat(a, from, b, to);
}
int __wrap_link(const char* from, const char* to) {
  return fails(kLinkCall) ? -1 : __real_link(from, to);
}
int __wrap_linkat(int a, const char* from, int b, const char* to, int flags) {
  return fails(kLinkCall) ? -1 : __real_linkat(a, from, b, to, flags);
}
int __wrap_ftruncate(int fd, off_t size) {
  return fails(kTruncateCall) ? -1 : __real_ftruncate(fd, size);
}
}
