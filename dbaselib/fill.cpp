// Tables filled with records that a caller makes one at a time (an import):
// a new table in makedb's layout, or records added to the end of an open
// one. Either is written whole beside its target and renamed over it, so a
// stop leaves the target as it was; the records stream through one block.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <vector>

#include "internal.h"

using namespace dbase_internal;

namespace {

constexpr std::size_t kBlock = 1 << 20;
constexpr std::uint32_t kLongestRecord = 65535;

bool valid_name(const std::string& name) {
  if (name.empty() || name.size() > 10) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isupper(static_cast<unsigned char>(c)) ||
           std::isdigit(static_cast<unsigned char>(c)) || c == '_';
  });
}

bool valid_field(const CampoNuevo& f) {
  if (!valid_name(f.nombre)) return false;
  switch (f.tipo) {
    case 'C':
      return f.longitud >= 1 && f.longitud <= 254 && f.decimales == 0;
    case 'N':
      return f.longitud >= 1 && f.longitud <= 20 && f.decimales >= 0 &&
             (f.decimales == 0 || f.decimales <= f.longitud - 2);
    case 'D':
      return f.longitud == 8 && f.decimales == 0;
    case 'L':
      return f.longitud == 1 && f.decimales == 0;
    default:
      return false;
  }
}

// Field names are unique in any letter case (they are all capitals).
bool valid_fields(const std::vector<CampoNuevo>& fields,
                  std::uint32_t* record) {
  if (fields.empty() || fields.size() > kMaxCampos) return false;
  std::uint32_t length = 1;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!valid_field(fields[i])) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (fields[j].nombre == fields[i].nombre) return false;
    length += static_cast<std::uint32_t>(fields[i].longitud);
  }
  if (length > kLongestRecord) return false;
  *record = length;
  return true;
}

void put16(unsigned char* at, unsigned value) {
  at[0] = value & 0xFF;
  at[1] = (value >> 8) & 0xFF;
}

void put32(unsigned char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = (value >> (8 * i)) & 0xFF;
}

// makedb's header and descriptors, counting no records yet.
std::vector<unsigned char> header_of(const std::vector<CampoNuevo>& fields,
                                     std::uint32_t record,
                                     unsigned char driver) {
  const std::size_t n = fields.size();
  std::vector<unsigned char> bytes(32 + 32 * n, 0);
  bytes[0] = 3;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  bytes[1] = static_cast<unsigned char>(local.tm_year & 0xFF);
  bytes[2] = static_cast<unsigned char>(local.tm_mon + 1);
  bytes[3] = static_cast<unsigned char>(local.tm_mday);
  put16(&bytes[8], static_cast<unsigned>(32 * n + 33));
  put16(&bytes[10], record);
  bytes[29] = driver;
  for (std::size_t p = 0; p < n; ++p) {
    unsigned char* d = bytes.data() + 32 + 32 * p;
    std::memcpy(d, fields[p].nombre.data(), fields[p].nombre.size());
    d[11] = static_cast<unsigned char>(fields[p].tipo);
    d[16] = static_cast<unsigned char>(fields[p].longitud);
    d[17] = static_cast<unsigned char>(fields[p].decimales);
  }
  bytes.push_back(0x0D);
  return bytes;
}

// The records `next` makes, written to `out` in blocks; `blank` is the
// values a record starts from. How many in `count`; false when `next`
// stopped, there were too many or a write failed.
bool write_records(std::FILE* out, const std::vector<unsigned char>& blank,
                   std::uint32_t already, const DaFicha& next,
                   std::uint32_t* count) {
  const std::size_t length = blank.size() + 1;
  const std::size_t per_block = std::max<std::size_t>(1, kBlock / length);
  std::vector<unsigned char> block(per_block * length);
  std::uint32_t made = 0;
  for (bool more = true; more;) {
    std::size_t filled = 0;
    while (filled < per_block) {
      unsigned char* record = block.data() + filled * length;
      record[0] = ' ';
      std::memcpy(record + 1, blank.data(), blank.size());
      const int given = next(record + 1);
      if (given < 0) return false;
      if (given == 0) {
        more = false;
        break;
      }
      if (already + made >= kMaxRegistros) return false;
      ++filled;
      ++made;
    }
    if (!write_all(out, block.data(), filled * length)) return false;
  }
  *count = made;
  return true;
}

int create(const char* path, const std::vector<CampoNuevo>& fields,
           unsigned char driver, const DaFicha& next) {
  fallodb = 0;
  std::uint32_t record = 0;
  if (!path || !*path || !valid_fields(fields, &record)) {
    note_failure(EINVAL);
    return -1;
  }
  remove_leftovers(path);
  const std::vector<unsigned char> header = header_of(fields, record, driver);
  const std::vector<unsigned char> blank(record - 1, ' ');
  std::FILE* made =
      write_durably(path, replacement_mode(path), [&](std::FILE* out) {
        std::uint32_t count = 0;
        unsigned char bytes[4];
        const unsigned char end = 0x1A;
        if (!write_all(out, header.data(), header.size()) ||
            !write_records(out, blank, 0, next, &count) ||
            !write_all(out, &end, 1))
          return false;
        put32(bytes, count);
        return write_at(out, 4, bytes, 4);
      });
  if (!made) return -1;
  std::fclose(made);
  return 0;
}

int append(int slot, const DaFicha& next) {
  fallodb = 0;
  if (!is_open(slot) || !still_ours(slot)) return -1;
  if (capadb[slot]) {
    note_failure(kCapaMapa);
    return -1;
  }
  if (layouts[slot].numbers_records) {
    note_failure(kNumeraFichas);
    return -1;
  }
  const std::int64_t tail = record_offset(slot, numreg[slot]);
  if (tail > tamano[slot]) {
    note_failure(kCuentaExcesiva);
    return -1;
  }
  update(slot);
  std::vector<unsigned char> blank = blank_record(slot);
  blank.erase(blank.begin());
  std::FILE* in = pfdb[slot];
  std::uint32_t added = 0;
  const bool done = rewrite_table(
      slot,
      [&](std::FILE* out) {
        if (!copy_range(in, 0, tail, out) ||
            !write_records(out, blank, numreg[slot], next, &added))
          return false;
        // What followed the records (their end marker first) follows them
        // still.
        unsigned char after = 0;
        const bool marker = tail < tamano[slot] &&
                            read_at(in, tail, &after, 1) && after == 0x1A;
        const unsigned char end = 0x1A;
        if (!marker && !write_all(out, &end, 1)) return false;
        if (!copy_range(in, tail, -1, out)) return false;
        unsigned char bytes[4];
        put32(bytes, numreg[slot] + added);
        return write_at(out, 4, bytes, 4);
      },
      Cambio{kCambioTabla});
  if (!done) return -1;
  if (!reload_rewritten(slot)) {
    closedb(slot);
    return -1;
  }
  return 0;
}

}  // namespace

int creafichasdb(const char* path, const std::vector<CampoNuevo>& campos,
                 unsigned char idioma, const DaFicha& siguiente) {
  return refused_without_memory(
      [&] { return create(path, campos, idioma, siguiente); });
}

int anadefichasdb(int slot, const DaFicha& siguiente) {
  return refused_without_memory([&] { return append(slot, siguiente); });
}
