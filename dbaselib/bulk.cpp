// Changes of many records at once (the records a filter found), and the
// reading of a list of records in any order.
//
// Many records' bytes written in place could be stopped half-way, with some
// records changed and others not; so the table is written again beside
// itself and renamed over it, as the whole-table commands do, and the
// replaced file is the change's undo step. Every record keeps its number.
#include <algorithm>
#include <cstring>
#include <vector>

#include "internal.h"
#include "progress.h"

using namespace dbase_internal;

namespace {

// Where in each listed record the change goes (flag included: 0 is the
// flag) and the bytes it puts there.
struct RecordPatch {
  std::uint32_t at = 0;
  std::string bytes;
};

// Ascending, distinct, and each below `count`.
bool valid_list(const std::vector<std::uint32_t>& records,
                std::uint32_t count) {
  for (std::size_t i = 0; i < records.size(); ++i)
    if (records[i] >= count || (i > 0 && records[i] <= records[i - 1]))
      return false;
  return true;
}

bool differs(const unsigned char* record, const RecordPatch& patch) {
  return std::memcmp(record + patch.at, patch.bytes.data(),
                     patch.bytes.size()) != 0;
}

// How many listed records the patch would change, reading only the runs
// of the file that hold them; -1 when a read failed.
std::int64_t records_to_change(int slot,
                               const std::vector<std::uint32_t>& records,
                               const RecordPatch& patch, Progress& progress) {
  const std::uint32_t length = tamaregs[slot];
  const std::uint32_t per_block = records_per_block(slot, records.back() + 1);
  std::vector<unsigned char> block;
  std::int64_t changed = 0;
  for (std::size_t i = 0; i < records.size();) {
    // A run from this record to the last listed one a block away.
    const std::uint32_t first = records[i];
    std::size_t end = i;
    while (end < records.size() && records[end] - first < per_block) ++end;
    const std::uint32_t count = records[end - 1] - first + 1;
    block.resize(std::size_t{count} * length);
    if (!read_at(pfdb[slot], record_offset(slot, first), block.data(),
                 block.size()))
      return -1;
    for (; i < end; ++i)
      changed += differs(block.data() + std::size_t{records[i] - first} * length,
                         patch);
    progress.at(0, 0.2, i, records.size());
  }
  return changed;
}

// The table written again with the patch in every listed record.
bool write_patched(int slot, std::FILE* out,
                   const std::vector<std::uint32_t>& records,
                   const RecordPatch& patch, std::uint32_t held,
                   Progress& progress) {
  std::FILE* in = pfdb[slot];
  const std::uint32_t length = tamaregs[slot];
  const std::int64_t first = record_offset(slot, 0);
  if (!copy_range(in, 0, first, out)) return false;
  const std::uint32_t per_block = records_per_block(slot, held);
  std::vector<unsigned char> block(std::size_t{per_block} * length);
  std::size_t next = 0;
  for (std::uint32_t at = 0; at < held; at += per_block) {
    const std::uint32_t count = std::min(per_block, held - at);
    const std::size_t size = std::size_t{count} * length;
    if (!read_at(in, record_offset(slot, at), block.data(), size)) return false;
    for (; next < records.size() && records[next] < at + count; ++next)
      std::memcpy(block.data() + std::size_t{records[next] - at} * length +
                      patch.at,
                  patch.bytes.data(), patch.bytes.size());
    if (!write_all(out, block.data(), size)) return false;
    progress.at(0.2, 1, at + count, held);
  }
  return copy_range(in, record_offset(slot, held), -1, out);
}

int change_records(int slot, const std::vector<std::uint32_t>& records,
                   const RecordPatch& patch, Cambio what, bool stamps) {
  if (!is_open(slot)) return -1;
  fallodb = 0;
  if (!still_ours(slot)) return -1;
  std::uint32_t held = 0;
  if (!records_in_file(slot, &held)) return -1;
  if (!valid_list(records, numreg[slot])) {
    note_failure(EINVAL);
    return -1;
  }
  // A record the count names but the file does not hold whole.
  if (!records.empty() && records.back() >= held) {
    note_failure(kCuentaExcesiva);
    return -1;
  }
  held = std::min(held, numreg[slot]);
  if (records.empty()) return 0;
  Progress progress;
  const std::int64_t changed =
      records_to_change(slot, records, patch, progress);
  if (changed <= 0) return changed == 0 ? 0 : -1;
  if (stamps) update(slot);
  what.fichas = static_cast<std::uint32_t>(changed);
  const bool done = rewrite_table(
      slot,
      [&](std::FILE* out) {
        return write_patched(slot, out, records, patch, held, progress);
      },
      what);
  return done ? static_cast<int>(changed) : -1;
}

int set_flags(int slot, const std::vector<std::uint32_t>& records, char flag) {
  const Cambio what{flag == '*' ? kCambioMarcaFichas : kCambioDesmarcaFichas};
  return change_records(slot, records, {0, std::string(1, flag)}, what, true);
}

int write_field(int slot, const std::vector<std::uint32_t>& records, int field,
                const std::string& bytes) {
  if (!is_open(slot)) return -1;
  fallodb = 0;
  if (!cambiablecampo(slot, field)) {
    note_failure(EINVAL);
    return -1;
  }
  std::string value = bytes.substr(0, field_length(slot, field));
  value.resize(field_length(slot, field), ' ');
  Cambio what{kCambioCampoFichas};
  what.campo = field;
  return change_records(slot, records,
                        {1 + field_offset(slot, field), std::move(value)},
                        what, false);
}

int read_listed(int slot, const std::vector<std::uint32_t>& records,
                const VisitaFichas& visit) {
  if (!is_open(slot)) return -1;
  fallodb = 0;
  std::uint32_t held = 0;
  if (!records_in_file(slot, &held)) return -1;
  const std::uint32_t length = tamaregs[slot];
  const std::uint32_t per_block = records_per_block(
      slot, static_cast<std::uint32_t>(std::min<std::size_t>(
                records.size(), kMaxRegistros)));
  std::vector<unsigned char> block(std::size_t{per_block} * length);
  Progress progress;
  for (std::size_t at = 0; at < records.size(); at += per_block) {
    const std::size_t count = std::min<std::size_t>(per_block, records.size() - at);
    // Neighbours in the file are read in one piece.
    for (std::size_t i = at; i < at + count;) {
      std::size_t end = i + 1;
      while (end < at + count && records[end] == records[end - 1] + 1) ++end;
      if (records[end - 1] >= held) {
        note_failure(EINVAL);
        return -1;
      }
      if (!read_at(pfdb[slot], record_offset(slot, records[i]),
                   block.data() + (i - at) * length, (end - i) * length))
        return -1;
      i = end;
    }
    if (!visit(static_cast<std::uint32_t>(at), block.data(),
               static_cast<std::uint32_t>(count)))
      return -1;
    progress.at(0, 1, at + count, records.size());
  }
  return 0;
}

}  // namespace

namespace dbase_internal {

bool keeps_record_numbers(TipoCambio tipo) {
  return tipo == kCambioMarcaFichas || tipo == kCambioDesmarcaFichas ||
         tipo == kCambioCampoFichas;
}

}  // namespace dbase_internal

bool cambiablecampo(int slot, int field) {
  const unsigned char type = tipocampo(slot, field);
  return editablecampo(slot, field) && !anulablecampo(slot, field) &&
         type != 'V' && type != 'Q';
}

int marcafichasdb(int slot, const std::vector<std::uint32_t>& records) {
  return refused_without_memory([&] { return set_flags(slot, records, '*'); });
}

int desmarcafichasdb(int slot, const std::vector<std::uint32_t>& records) {
  return refused_without_memory([&] { return set_flags(slot, records, ' '); });
}

int escribecampofichasdb(int slot, const std::vector<std::uint32_t>& records,
                         int field, const std::string& bytes) {
  return refused_without_memory(
      [&] { return write_field(slot, records, field, bytes); });
}

int recorrefichasdb(int slot, const std::vector<std::uint32_t>& records,
                    const VisitaFichas& visit) {
  return refused_without_memory(
      [&] { return read_listed(slot, records, visit); });
}
