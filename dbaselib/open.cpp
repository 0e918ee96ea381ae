// Opening and closing table slots; display forms of values and names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "internal.h"

using namespace dbase_internal;

namespace {

constexpr int kHeader = 32;
constexpr int kDescriptor = 32;

std::uint64_t openings;  // counts every opening and rewrite of the run

void reset_slot(int slot) {
  tabladb[slot] = 0;
  versiondb[slot] = 0;
  if (pfdb[slot]) std::fclose(pfdb[slot]);
  pfdb[slot] = nullptr;
  std::free(cabememo[slot]);
  cabememo[slot] = nullptr;
}

// Scans the descriptors; false when the file cannot hold a table.
bool scan_descriptors(int slot) {
  std::FILE* f = pfdb[slot];
  if (tamano[slot] < kHeader + kDescriptor + 1) return false;
  if (!read_at(f, 0, cabecera, kHeader)) return false;
  if (cabecera[6] != 0 || cabecera[7] != 0) return false;  // over 65535 records
  numreg[slot] = cabecera[4] + 256u * cabecera[5];

  totalcampos[slot] = 0;
  tamaregs[slot] = 0;
  for (std::int64_t offset = kHeader;; offset += kDescriptor) {
    if (totalcampos[slot] == kMaxCampos) return false;
    // The descriptor and its terminator candidate must lie inside the file;
    // the byte after the terminator may be missing (an empty table without
    // end marker).
    if (offset + kDescriptor + 1 > tamano[slot]) return false;
    std::size_t want = offset + kDescriptor + 2 <= tamano[slot] ? 34 : 33;
    if (!read_at(f, offset, cabecera, want)) return false;
    if (want == 33) cabecera[33] = 0x1A;
    unsigned length = cabecera[16];
    tamareg[totalcampos[slot] * 2 + slot] = static_cast<unsigned char>(length);
    tamaregs[slot] += length;
    ++totalcampos[slot];
    if (cabecera[32] == 0x0D) {
      std::int64_t terminator = offset + kDescriptor;
      primercampo[slot] = terminator + (cabecera[33] == 0x00 ? 3 : 2);
      break;
    }
  }
  tamaregs[slot] += 1;
  return true;
}

bool copy_header(int slot) {
  cabememo[slot] = static_cast<unsigned char*>(std::malloc(primercampo[slot]));
  if (!cabememo[slot]) stop(8, "sin memoria para la cabecera");
  // The header copy reaches record 0's flag, which may lie past the end.
  return read_at(pfdb[slot], 0, cabememo[slot], primercampo[slot]) ||
         primercampo[slot] > tamano[slot];
}

void log_layout(int slot) {
  std::printf("%.40s\n", nombredb[slot].c_str());
  std::printf("Nume. campos=%" PRIu32 "  dir.1.campo=%" PRId64
              " \nTamaño base=%" PRId64 " fichas=%" PRIu32
              " TamaFichas=%" PRIu32 "\n",
              totalcampos[slot], primercampo[slot], tamano[slot], numreg[slot],
              tamaregs[slot]);
  std::fflush(stdout);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the file at `path` for reading and writing and locks it. A file
// that was renamed away between the opening and the lock is not the table
// any more: the name is opened again.
std::FILE* open_locked(const char* path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::FILE* f = std::fopen(path, "r+be");
    if (!f) {
      note_failure(errno);
      return nullptr;
    }
    if (!lock_file(fileno(f))) {
      note_failure(errno);
      std::fclose(f);
      return nullptr;
    }
    struct stat opened, named;
    if (fstat(fileno(f), &opened) == 0 && stat(path, &named) == 0 &&
        same_file(opened, named)) {
      return f;
    }
    std::fclose(f);
  }
  note_failure(ESTALE);
  return nullptr;
}

}  // namespace

bool dbase_internal::load_slot(int slot) {
  std::free(cabememo[slot]);
  cabememo[slot] = nullptr;
  if (fseeko(pfdb[slot], 0, SEEK_END) != 0) return false;
  tamano[slot] = ftello(pfdb[slot]);
  if (!scan_descriptors(slot) || !copy_header(slot)) return false;
  remember_file(slot);
  log_layout(slot);
  return true;
}

int opendb(const char* path, int slot) {
  if (slot != 0 && slot != 1) return -1;
  closedb(slot);  // never leak a stream left open in the slot
  fallodb = 0;
  pfdb[slot] = open_locked(path);
  if (!pfdb[slot]) return -1;
  nombredb[slot] = path;
  if (!load_slot(slot)) {
    reset_slot(slot);
    return -1;
  }
  tabladb[slot] = versiondb[slot] = ++openings;
  return 0;
}

int libredb(const char* path, int slot) {
  fallodb = 0;
  struct stat named, held;
  if (stat(path, &named) != 0) return 0;  // opendb will say why
  if (is_open(slot) && fstat(fileno(pfdb[slot]), &held) == 0 &&
      same_file(named, held)) {
    return 0;
  }
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  const bool free = lock_file(fd);
  if (!free) note_failure(errno);
  close(fd);  // the lock, if it was taken, goes with it
  return free ? 0 : -1;
}

void dbase_internal::new_version(int slot) { versiondb[slot] = ++openings; }

void closedb(int slot) {
  if (!is_open(slot)) return;
  reset_slot(slot);
}

std::string formavalor(const unsigned char* bytes, std::size_t length,
                       unsigned char type) {
  const void* nul = std::memchr(bytes, 0, length);
  std::size_t end =
      nul ? static_cast<const unsigned char*>(nul) - bytes : length;
  std::string text(reinterpret_cast<const char*>(bytes), end);
  if (type != 'D') return text;
  if (text.size() >= 8) {
    return text.substr(6, 2) + "/" + text.substr(4, 2) + "/" +
           text.substr(0, 4);
  }
  if (text.size() == 7) return text.substr(6, 1);
  return std::string();
}

std::string nombrecampo(int slot, int field) {
  if (!valid_field(slot, field)) return std::string();
  return formavalor(cabememo[slot] + 32 + 32 * field, 11, 'C');
}

unsigned char tipocampo(int slot, int field) {
  if (!valid_field(slot, field)) return 0;
  return cabememo[slot][32 + 32 * field + 11];
}

std::string leecampo(int slot, int record, int field) {
  if (!in_range(record, slot) || !valid_field(slot, field)) {
    return std::string();
  }
  std::uint32_t length = field_length(slot, field);
  read_at(pfdb[slot], value_offset(slot, record, field), buffer, length);
  buffer[length] = '\0';
  std::string text = formavalor(reinterpret_cast<unsigned char*>(buffer),
                                length, tipocampo(slot, field));
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return text;
}
