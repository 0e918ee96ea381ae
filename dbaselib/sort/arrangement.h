// Where the exchange procedure leaves each record: the blocks of equal keys
// arranged from the ranking.
#pragma once

#include <cstdint>

#include "progress.h"
#include "sort/memory.h"
#include "sort/ranking.h"

namespace dbase_internal::sorting {

// The record standing at each position after the exchange procedure.
//  - Pass 0 carries the running maximum to position 0; every larger key met
//    on the way leaves the previous maximum behind in its place.
//  - Each later pass i inserts the record standing at i into the sorted
//    prefix just after the keys equal to its own, and every block of equal
//    keys beyond that point rotates left by one (its first record ends up
//    at its end); records past i are never touched before their own pass.
// Records enter the prefix one by one (the first is pass 0's maximum) and
// are laid out straight into their block's positions, each with the count of
// lower-block records that entered before it: the rotations its block had
// seen. How many have entered a block so far is kept at its first position
// (the first member's rotations never matter). Then each block is arranged
// on its own. Holds the values, the members and the counts (4 bytes a
// record each) and a tree of counts over the values; with few blocks, their
// table of first positions and of entries too.
Array<std::uint32_t> exchange_order(Ranking ranking, Progress& progress);

}  // namespace dbase_internal::sorting
