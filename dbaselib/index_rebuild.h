// Rebuilding the slot's index files with every change that moves their
// keys (index_rebuild.cpp). Private to the library.
#pragma once

#include <cstdio>
#include <vector>

#include "dbaselib.h"

namespace dbase_internal {

// Whether a change of kind `tipo` moves the file's keys: any change does,
// a mark or unmark only when a key or FOR condition reads DELETED().
bool moves_keys(const FicheroIndice& file, TipoCambio tipo);
// Whether every tag of the file has expressions the library evaluates, a
// key stored as the writer stores it, and a header the writer can fill.
bool index_rebuildable(int slot, const FicheroIndice& file);
// Writes the whole rebuilt file from the slot's table into `out`.
bool rebuild_index(int slot, const FicheroIndice& file, std::FILE* out);

// Before a change: the temporaries of the rebuildable files it moves,
// staged empty and synced. False (fallodb) with none left.
bool stage_rebuilds(int slot, std::vector<FicheroIndice>& files,
                    TipoCambio tipo);
// After it: each filled from the table and put in place; one that cannot
// be is marked desfasado, with a note in avisodb.
void finish_rebuilds(int slot, std::vector<FicheroIndice>& files);
// A change that failed: its temporaries go.
void abandon_rebuilds(int slot);
// At opening: an index whose change was stopped is rebuilt from the table.
void recover_rebuilds(int slot, std::vector<FicheroIndice>& files);

}  // namespace dbase_internal
