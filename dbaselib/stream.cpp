// Reading a table's records in order for an export, and the header byte that
// names its code page.
#include <algorithm>
#include <vector>

#include "internal.h"
#include "progress.h"

using namespace dbase_internal;

int recorredb(int slot, const VisitaFichas& visit) {
  std::vector<unsigned char> block;
  return recorredb(
      slot,
      [&](std::uint32_t count) {
        block.resize(std::size_t{count} * tamaregs[slot]);
        return block.data();
      },
      visit);
}

int recorredb(int slot, const SitioFichas& place, const VisitaFichas& visit) {
  if (!is_open(slot)) return -1;
  fallodb = 0;
  std::uint32_t records = 0;
  if (!records_in_file(slot, &records)) return -1;
  const std::uint32_t length = tamaregs[slot];
  const std::uint32_t per_block = records_per_block(slot, records);
  Progress progress;
  for (std::uint32_t at = 0; at < records; at += per_block) {
    const std::uint32_t count = std::min(per_block, records - at);
    unsigned char* block = place(count);
    if (!block ||
        !read_at(pfdb[slot], record_offset(slot, at), block,
                 std::size_t{count} * length))
      return -1;
    if (!visit(at, block, count)) return -1;
    progress.at(0, 1, at + count, records);
  }
  return 0;
}

int fijaidiomadb(int slot, unsigned char driver) {
  fallodb = 0;
  if (!is_open(slot) || !still_ours(slot)) return -1;
  if (!write_slot(slot, 29, &driver, 1)) return -1;
  cabememo[slot][29] = driver;
  return 0;
}
