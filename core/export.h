// A table's data out as CSV (RFC 4180): a header row of field names, one row
// per record, every value decoded to UTF-8, records streamed from the file so
// that memory stays the same whatever the table's size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct CsvOptions {
  char separator = ',';
  bool include_marked = false;     // marked records too, with a MARCADA column
  bool bom = false;                // a UTF-8 byte-order mark first
  const char* codepage = nullptr;  // the table's own when null
  // A ' before every cell a spreadsheet would evaluate: one that begins
  // with =, +, -, @, a tab or a CR and is not a plain number.
  bool protect_formulas = true;
  // Only these records, in this order (the rows a filter left); every
  // record of the file when null.
  const std::vector<std::uint32_t>* records = nullptr;
};

struct CsvResult {
  bool done = false;
  std::uint64_t rows = 0;  // records written
  int error = 0;           // errno of a failed read or write, or fallodb's
  bool unsynced = false;   // done, but the folder's sync failed
};

// Writes the table open in `slot` to `out`.
CsvResult write_csv(int slot, std::FILE* out, const CsvOptions& options);
// Writes it into the file `path` as the library writes its files: a hidden
// temporary beside it, renamed over it once complete and synced, keeping the
// replaced file's owner, group, mode and attributes, so that a failed export
// neither leaves half a file nor replaces the one there.
CsvResult export_csv(int slot, const std::string& path,
                     const CsvOptions& options);
// The file name offered for a table's export: its name with .csv.
std::string csv_name_for(const std::string& table);
