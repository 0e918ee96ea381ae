#include "sort/ranking.h"

namespace dbase_internal::sorting {

std::uint32_t note_block(Ranking& ranking, std::uint32_t b,
                         std::uint32_t blocks, std::uint32_t from,
                         std::uint32_t to, bool descending) {
  const std::uint32_t position = descending ? ranking.n - to : from;
  const bool by_block = ranking.first.size() > 0;
  const std::uint32_t v =
      by_block ? (descending ? blocks - 1 - b : b) : position;
  if (by_block) ranking.first[v] = position;
  ranking.largest = std::max(ranking.largest, to - from);
  if (to - from > 1) {
    ranking.highest_shared = std::max(ranking.highest_shared, v);
    if (!by_block) ranking.several[v / 64] |= std::uint64_t{1} << (v % 64);
  }
  return v;
}

}  // namespace dbase_internal::sorting
