// CSV in: a new table made from a CSV file, or its rows added to the open
// table. Two passes over the file, so that memory stays the same whatever
// its size: the first reads every row to guess each column's type and
// width (or, for rows to add, to find the ones that do not fit), the second
// writes. Nothing is written when any row is wrong.
#pragma once

#include <glibmm/ustring.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codepage.h"
#include "dbaselib.h"

// How to read the CSV and which page the table is written in.
struct ImportSettings {
  char separator = ',';
  bool quoting = true;
  bool header = true;
  const CodePage* csv_page = nullptr;    // UTF-8 when null
  const CodePage* table_page = nullptr;  // the CSV's when null
};

// What is wrong, where: line and column (from 1; 0 when the whole file).
struct ImportProblem {
  std::uint64_t line = 0;
  std::size_t column = 0;
  Glib::ustring text;  // the whole message, place included
};

// A column of the CSV and the field proposed for it.
struct ImportColumn {
  Glib::ustring header;  // as the CSV names it, or ""
  CampoNuevo field;
};

struct ImportAnalysis {
  bool done = false;  // false: `problem` says why
  ImportProblem problem;
  ImportSettings settings;
  std::vector<ImportColumn> columns;
  std::uint64_t rows = 0;  // data rows, the header not counted
  // The first rows as they read (UTF-8), the header's included.
  std::vector<std::vector<Glib::ustring>> preview;
  // What the header has that a table cannot take as field names (an empty
  // or repeated name); the proposed names are made valid all the same.
  std::optional<ImportProblem> header_problem;
};

// The guesses from the first bytes of the file: separator, header, code
// page (UTF-8 when its bytes are, else CP1252 or CP850 as its letters
// suggest). No problem from this alone: `problem` only when it cannot be
// read.
ImportAnalysis guess_import(const std::string& csv);
// The first pass with the settings given: every row read, each column's
// field guessed from all its values. `progress` (0 to 1) now and then.
ImportAnalysis analyse_import(const std::string& csv,
                              const ImportSettings& settings,
                              void (*progress)(double) = nullptr);

struct ImportResult {
  bool done = false;
  ImportProblem problem;   // when not done
  std::uint64_t rows = 0;  // rows written
  std::uint64_t skipped = 0;
  std::vector<std::uint64_t> bad_lines;  // rows that did not fit
};

// Writes the table `table` from the CSV with `fields` (one per column) in
// the table page (driver byte and .cpg beside it). Nothing is written when
// a value does not fit its field; the .cpg goes first, so that a table in
// place always has its page named.
ImportResult import_csv(const std::string& csv, const ImportSettings& settings,
                        const std::vector<CampoNuevo>& fields,
                        const std::string& table,
                        void (*progress)(double) = nullptr);

// Rows added to the table open in `slot`: the CSV's columns matched with
// its fields by header name (by position without a header), each value
// checked as the editor checks it. check_append reads the whole file and
// lists the rows that do not fit (`bad_lines`, the first ones' reasons in
// `problems`), writing nothing; append_csv writes, with the rows that do
// not fit skipped when `skip_bad`, else nothing at all when there are any.
struct AppendCheck {
  bool done = false;  // false: `problem` says why nothing can be added
  ImportProblem problem;
  std::uint64_t rows = 0;
  std::vector<std::uint64_t> bad_lines;
  std::vector<ImportProblem> problems;  // the first bad rows' reasons
};
AppendCheck check_append(int slot, const std::string& csv,
                         const ImportSettings& settings,
                         void (*progress)(double) = nullptr);
ImportResult append_csv(int slot, const std::string& csv,
                        const ImportSettings& settings, bool skip_bad,
                        void (*progress)(double) = nullptr);

// A valid field name made from a header: letters without accents, capitals,
// other characters as _, at most 10, "CAMPO" and the column's number when
// nothing is left. `taken` are the names before it, which it differs from.
std::string field_name_for(const Glib::ustring& header, std::size_t column,
                           const std::vector<std::string>& taken);
// Why `name` cannot be a field name beside `taken`; "" when it can.
Glib::ustring field_name_problem(const std::string& name,
                                 const std::vector<std::string>& taken);

// The bytes a CSV value takes in a field of `field`'s type, length and
// decimals (already in the table's page for text): a number with the
// field's decimals (rounded) right-aligned, a date of DD/MM/AAAA,
// AAAA-MM-DD or AAAAMMDD as AAAAMMDD, a logical as T, F or ?. nullopt,
// with why in `why`, when it does not fit.
std::optional<std::string> field_bytes(std::string_view value,
                                       const CampoNuevo& field,
                                       bool decimal_comma, Glib::ustring* why);
