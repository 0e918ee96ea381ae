// Record flags, appending, the date stamp and the size check. Every change
// here is made in place through change_in_place: synced before it returns,
// put back when any part of it fails, and kept for undo.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <ctime>
#include <vector>

#include "internal.h"

using namespace dbase_internal;

namespace {

int marca;  // the run's first change has been stamped

// The stamp taken by update, waiting for the change it belongs to.
struct Stamp {
  bool pending = false;
  unsigned char date[3] = {0, 0, 0};
};
Stamp stamps[2];

std::string bytes_of(const void* data, std::size_t size) {
  const char* from = static_cast<const char*>(data);
  return std::string(from, from + size);
}

Phase one_piece(std::int64_t at, std::string bytes) {
  return {Patch{at, std::string(), std::move(bytes)}};
}

std::string count_bytes(std::uint32_t count) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<char>(count >> (8 * i) & 0xFF);
  return bytes;
}

// A stamp taken by a command that then had nothing to write still goes to
// the file, as the first change of the run; no undo step holds those bytes.
void write_stamp_alone(int slot) {
  if (!stamps[slot].pending) return;
  if (change_in_place(slot, {one_piece(1, bytes_of(stamps[slot].date, 3))},
                      nullptr, true))
    stamp_written(slot);
}

int set_flag(int record, int slot, char flag) {
  fallodb = 0;
  if (is_open(slot) && !still_ours(slot)) return -1;
  // A record the count names but the file does not hold whole: its flag
  // would land past the end and grow the file.
  if (in_range(record, slot) &&
      record_offset(slot, record) + tamaregs[slot] > tamano[slot]) {
    note_failure(kCuentaExcesiva);
    return -1;
  }
  update(slot);
  if (!in_range(record, slot)) {
    if (is_open(slot)) write_stamp_alone(slot);
    return -1;
  }
  const Cambio what{flag == '*' ? kCambioMarca : kCambioDesmarca, record};
  return change_in_place(
             slot,
             {one_piece(record_offset(slot, record), std::string(1, flag))},
             &what)
             ? 0
             : -1;
}

bool write_count(int slot, std::uint32_t count) {
  return change_in_place(slot, {one_piece(4, count_bytes(count))}, nullptr);
}

// How many complete records stand in the file past the counted ones: each
// begins with a deletion flag, so an end marker ends them.
std::uint32_t uncounted_records(int slot) {
  const std::uint32_t length = tamaregs[slot];
  std::uint32_t extra = 0;
  for (std::int64_t at = record_offset(slot, numreg[slot]);
       at + length <= tamano[slot] && numreg[slot] + extra < kMaxRegistros;
       at += length, ++extra) {
    unsigned char flag = 0;
    if (!read_at(pfdb[slot], at, &flag, 1) || (flag != ' ' && flag != '*'))
      break;
  }
  return extra;
}

}  // namespace

namespace dbase_internal {

bool staged_stamp(int slot, unsigned char date[3]) {
  if (!stamps[slot].pending) return false;
  std::memcpy(date, stamps[slot].date, 3);
  return true;
}

void stamp_written(int slot) { stamps[slot].pending = false; }

void stage_stamp(int slot, const unsigned char date[3]) {
  stamps[slot].pending = true;
  std::memcpy(stamps[slot].date, date, 3);
}

void drop_stamp(int slot) { stamps[slot] = Stamp(); }

}  // namespace dbase_internal

int verdeldb(int record, int slot) {
  if (!in_range(record, slot)) return -1;
  unsigned char flag = 0;
  if (!read_at(pfdb[slot], record_offset(slot, record), &flag, 1)) return -1;
  return static_cast<signed char>(flag);
}

int deldb(int record, int slot) {
  return refused_without_memory([=] { return set_flag(record, slot, '*'); });
}

int nodeldb(int record, int slot) {
  return refused_without_memory([=] { return set_flag(record, slot, ' '); });
}

// The record and the end marker first, synced, then the count, synced: a
// stop in between leaves a complete record past the count, which the next
// opening counts, and the peers read the table as it was.
namespace {

std::uint32_t read_le32(const unsigned char* b) {
  return b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24;
}

// Each autonumber of the new record gets its descriptor's next value
// (bytes 19-22, little-endian), and the descriptor the value after it by
// its step (byte 23; none taken as 1). False (kContadorAgotado) when a
// counter would pass the largest integer.
bool number_record(int slot, std::vector<unsigned char>* record,
                   Phase* counters) {
  const Layout& layout = layouts[slot];
  for (std::size_t j = 0; j < layout.fields.size(); ++j) {
    if (!layout.fields[j].autonumbered) continue;
    // dBase 7 keeps its counters elsewhere, and is never written.
    if (layout.dbase7) {
      note_failure(kNumeraFichas);
      return false;
    }
    const std::int64_t at =
        layout.descriptors_at + std::int64_t{layout.descriptor_size} * j;
    const unsigned char* d = cabememo[slot] + at;
    const auto value = static_cast<std::int32_t>(read_le32(d + 19));
    const int step = d[23] ? d[23] : 1;
    if (std::int64_t{value} + step > 2147483647) {
      note_failure(kContadorAgotado);
      return false;
    }
    for (int i = 0; i < 4; ++i)
      (*record)[1 + layout.fields[j].offset + i] =
          static_cast<unsigned char>(static_cast<std::uint32_t>(value) >>
                                     (8 * i));
    counters->push_back(Patch{at + 19, std::string(),
                              count_bytes(static_cast<std::uint32_t>(
                                  value + step))});
  }
  return true;
}

// Varchar and varbinary start empty, their length bits set, rather than
// as a field-long value of blanks.
void empty_variable_fields(int slot, std::vector<unsigned char>* record) {
  std::string values(record->begin() + 1, record->end());
  for (std::uint32_t j = 0; j < totalcampos[slot]; ++j) {
    const int f = static_cast<int>(j);
    const unsigned char type = tipocampo(slot, f);
    if ((type == 'V' || type == 'Q') && editablecampo(slot, f))
      ponvalordb(slot, f, "", &values);
  }
  std::copy(values.begin(), values.end(), record->begin() + 1);
}

int append(int slot) {
  fallodb = 0;
  if (!is_open(slot) || numreg[slot] >= kMaxRegistros) return -1;
  if (!still_ours(slot)) return -1;
  if (capadb[slot]) {
    note_failure(kCapaMapa);
    return -1;
  }
  // A count beyond the file would put the record past a hole of missing
  // ones: the count must be repaired first.
  const std::int64_t at = record_offset(slot, numreg[slot]);
  if (at > tamano[slot]) {
    note_failure(kCuentaExcesiva);
    return -1;
  }
  std::vector<unsigned char> record = blank_record(slot);
  empty_variable_fields(slot, &record);
  Phase counters;
  if (!number_record(slot, &record, &counters)) return -1;
  update(slot);
  record.push_back(0x1A);
  const Cambio what{kCambioNueva, static_cast<int>(numreg[slot])};
  std::vector<Phase> phases;
  // The counters go first: a stop after them skips a number, never gives
  // one twice.
  if (!counters.empty()) phases.push_back(std::move(counters));
  phases.push_back(one_piece(at, bytes_of(record.data(), record.size())));
  phases.push_back(one_piece(4, count_bytes(numreg[slot] + 1)));
  return change_in_place(slot, std::move(phases), &what) ? 0 : -1;
}

}  // namespace

int appedb(int slot) {
  return refused_without_memory([slot] { return append(slot); });
}

// Takes the stamp; the change that follows writes it with its own bytes,
// so that a change that fails leaves the date as it was too.
void update(int slot) {
  if (marca || !is_open(slot) || !sololecturadb[slot].empty()) return;
  marca = 1;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const unsigned char stamp[3] = {
      static_cast<unsigned char>(local.tm_year & 0xFF),
      static_cast<unsigned char>(local.tm_mon + 1),
      static_cast<unsigned char>(local.tm_mday)};
  std::printf("Update Año=%d Mes=%d Dia=%d\n", stamp[0], stamp[1], stamp[2]);
  std::fflush(stdout);
  stage_stamp(slot, stamp);
}

namespace {

int check_table(int slot, int mode) {
  const std::int64_t bytes = tamano[slot] - primercampo[slot];
  const std::int64_t expected =
      static_cast<std::int64_t>(tamaregs[slot]) * numreg[slot];
  // Complete records past the count count as much as a count past them.
  // Read once: each record past the count costs a read of its flag.
  const std::uint32_t uncounted =
      is_open(slot) && expected < bytes ? uncounted_records(slot) : 0;
  const bool hidden = uncounted > 0;
  // One byte short: the end marker missing, unless the last byte is one
  // and the last record is cut instead.
  unsigned char last = 0;
  const bool no_marker =
      bytes == expected - 1 && is_open(slot) &&
      (tamano[slot] == 0 || !read_at(pfdb[slot], tamano[slot] - 1, &last, 1) ||
       last != 0x1A);
  if (mode == 0) {
    std::printf("Chequeo %" PRId64 " error si es diferente de 0",
                bytes - expected);
    std::fflush(stdout);
    // The records all there, only the end marker missing.
    if (bytes == expected || no_marker) return 0;
    return expected > bytes || hidden ? 1 : 2;
  }
  fallodb = 0;
  if (!is_open(slot) || (expected <= bytes && !hidden) || no_marker) return 0;
  if (!still_ours(slot)) return -1;
  if (hidden)
    return write_count(slot, numreg[slot] + uncounted) ? 0 : -1;
  // Count every complete record, whether or not the end marker follows.
  const std::int64_t records = tamano[slot] - (primercampo[slot] - 1);
  return write_count(slot, records > 0 ? records / tamaregs[slot] : 0) ? 0 : -1;
}

}  // namespace

int checkdb(int slot, int mode) {
  return refused_without_memory([=] { return check_table(slot, mode); });
}

std::uint32_t cuentafichasdb(int slot) {
  if (!is_open(slot) ||
      std::int64_t{tamaregs[slot]} * numreg[slot] >=
          tamano[slot] - primercampo[slot])
    return 0;
  const std::uint32_t uncounted = uncounted_records(slot);
  numreg[slot] += uncounted;
  return uncounted;
}

int fijaversiondb(int slot) {
  fallodb = 0;
  if (!is_open(slot) || !still_ours(slot) || es_variante(cabememo[slot][0]))
    return -1;
  const unsigned char three = 3;
  return refused_without_memory(
      [&] { return write_slot(slot, 0, &three, 1) ? 0 : -1; });
}

void dbase_internal::keep_unwritable(int slot, int record,
                                     std::string* values) {
  for (std::uint32_t j = 0; j < totalcampos[slot]; ++j) {
    const int f = static_cast<int>(j);
    if (editablecampo(slot, f) || clasecampo(slot, f) == kNulos) continue;
    values->replace(field_offset(slot, f), field_length(slot, f),
                    leebytes(slot, record, f));
  }
}

namespace {

int write_field(int slot, int record, int field, const std::string& bytes) {
  fallodb = 0;
  if (!in_range(record, slot) || !escribiblecampo(slot, field)) return -1;
  if (!still_ours(slot)) return -1;
  std::string value = bytes.substr(0, field_length(slot, field));
  value.resize(field_length(slot, field), ' ');
  const Cambio what{kCambioFicha, record};
  return change_in_place(
             slot, {one_piece(value_offset(slot, record, field), value)}, &what)
             ? 0
             : -1;
}

// The record's field bytes replaced by `values`; with `read`, only while
// the file still holds those.
int write_record(int slot, int record, const std::string& values,
                 const std::string* read) {
  fallodb = 0;
  if (!in_range(record, slot) || values.size() != tamaregs[slot] - 1 ||
      (read && read->size() != values.size()))
    return -1;
  if (!still_ours(slot)) return -1;
  std::string kept = values;
  keep_unwritable(slot, record, &kept);
  // A record of no fields has no values: nothing to write.
  if (kept.empty()) return 0;
  Phase piece = one_piece(record_offset(slot, record) + 1, std::move(kept));
  if (read) {
    piece.front().before = *read;
    piece.front().expected = true;
  }
  const Cambio what{kCambioFicha, record};
  return change_in_place(slot, {std::move(piece)}, &what) ? 0 : -1;
}

}  // namespace

int escribecampo(int slot, int record, int field, const std::string& bytes) {
  return refused_without_memory(
      [&] { return write_field(slot, record, field, bytes); });
}

int escribeficha(int slot, int record, const std::string& values) {
  return refused_without_memory(
      [&] { return write_record(slot, record, values, nullptr); });
}

int escribeficha(int slot, int record, const std::string& values,
                 const std::string& read) {
  return refused_without_memory(
      [&] { return write_record(slot, record, values, &read); });
}
