// Packing: one pass that copies the unmarked records into a new file.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"
#include "overlap.h"
#include "progress.h"

using namespace dbase_internal;

namespace {

struct PackResult {
  std::uint32_t kept = 0;
  std::int32_t removed = 0;
};

// Writes header, kept records and the bytes after the records to out.
bool write_packed(int slot, std::FILE* out, PackResult* result) {
  std::FILE* in = pfdb[slot];
  const std::uint32_t length = tamaregs[slot];
  std::uint32_t records = 0;
  if (!records_in_file(slot, &records)) return false;
  if (!copy_range(in, 0, record_offset(slot, 0), out)) return false;

  const std::uint32_t per_block = records_per_block(slot, records);
  OverlappedWriter writer(out, std::size_t{per_block} * length,
                          std::uint64_t{records} * length);
  std::uint32_t kept = 0;
  Progress progress;
  for (std::uint32_t at = 0; at < records; at += per_block) {
    const std::uint32_t count = std::min(per_block, records - at);
    unsigned char* block = writer.block();
    if (!read_at(in, record_offset(slot, at), block,
                 std::size_t{count} * length)) {
      writer.finish();
      return false;
    }
    // The kept records closed up in the block and written in one go. Every
    // record is moved and only a kept one advances: marks that fall at
    // random then cost no mispredicted branch.
    unsigned char* to = block;
    for (std::uint32_t i = 0; i < count; ++i) {
      const unsigned char* record = block + std::size_t{i} * length;
      const bool keep = record[0] != '*';
      std::memmove(to, record, length);
      to += keep ? length : 0;
      kept += keep;
    }
    if (!writer.hand_over(to - block)) return false;
    progress.at(0, 1, at + count, records);
  }
  if (!writer.finish()) return false;

  const std::int32_t removed = static_cast<std::int32_t>(records - kept);
  std::int64_t tail = record_offset(slot, records);
  if (kept == 0 && records > 0) {
    // No records left: the end marker right after the header, as peers
    // write an empty table, whatever followed the records.
    unsigned char after = 0;
    if (tail < tamano[slot] && read_at(in, tail, &after, 1) && after == 0x1A)
      ++tail;
    const unsigned char end = 0x1A;
    if (!write_all(out, &end, 1)) return false;
  }
  if (!copy_range(in, tail, -1, out)) return false;

  const unsigned char count[4] = {static_cast<unsigned char>(kept),
                                  static_cast<unsigned char>(kept >> 8),
                                  static_cast<unsigned char>(kept >> 16),
                                  static_cast<unsigned char>(kept >> 24)};
  if (!write_at(out, 4, count, 4)) return false;
  result->kept = kept;
  result->removed = removed;
  return true;
}

int pack(int slot) {
  if (!is_open(slot)) return -1;
  fallodb = 0;
  if (!still_ours(slot)) return -1;
  if (capadb[slot]) {
    note_failure(kCapaMapa);
    return -1;
  }
  update(slot);
  std::printf("Borrando fichas marcadas\n");
  std::fflush(stdout);

  PackResult result;
  if (!rewrite_table(
          slot,
          [&](std::FILE* out) { return write_packed(slot, out, &result); },
          Cambio{kCambioCompacta})) {
    return -1;
  }

  std::printf("borradas %" PRId32 " fichas \n", result.removed);
  std::fflush(stdout);
  // Read again from the new, already locked stream: the table is never
  // without its lock.
  if (!reload_rewritten(slot)) {
    closedb(slot);
    return -1;
  }
  return 0;
}

}  // namespace

int packdb(int slot) {
  return refused_without_memory([slot] { return pack(slot); });
}
