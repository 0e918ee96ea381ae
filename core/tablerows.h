// The rows of the table view: which record each row shows and the text of
// its cells, read from the library when asked, so that a table of any size
// costs no memory by its records. Rows follow the file's order unless an
// order of records is given. An order costs eight bytes a record (the
// records by row, and each record's place); a filter four for each record
// it keeps, and beside an order it takes the order's first four.
#pragma once

#include <glibmm/ustring.h>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

class TableRows {
 public:
  explicit TableRows(int slot = 0) : slot_(slot) {}

  // What the slot holds now: forgets the row read last and, when the table
  // was opened again or rewritten, the order given, which no longer fits.
  void reload();

  std::uint32_t size() const;
  // Column 0 is the record number and its mark; column j + 1 field j.
  int columns() const;
  std::uint32_t record_at(std::uint32_t row) const;
  std::optional<std::uint32_t> row_of(std::uint32_t record) const;
  // How many rows show records that come before `record` in the rows'
  // order: its row when it is shown, else the row it would stand at (a
  // record the filter hides, or one not yet counted, after every row).
  std::uint32_t rows_before(std::uint32_t record) const;
  Glib::ustring cell(std::uint32_t row, int column) const;
  Glib::ustring header(int column) const;
  Glib::ustring header_tooltip(int column) const;

  // The records in the order the rows show them; empty for the file's.
  void set_order(std::vector<std::uint32_t> records);
  bool ordered() const { return ordered_; }

  // Only these records (ascending) are shown, in the order given if any;
  // nullopt shows every record again. Records appended later are shown
  // too, as the user just made them; a rewrite drops the filter with the
  // order, its record numbers no longer being the same.
  void set_filter(std::optional<std::vector<std::uint32_t>> records);
  bool filtered() const { return filtered_; }

 private:
  static constexpr std::uint32_t kNowhere = 0xFFFFFFFF;  // no place
  std::uint32_t place(std::uint32_t record) const;
  void drop_order();
  void rebuild_order();
  void place_records();
  void keep_in_order(std::vector<std::uint32_t>* records);
  void forget_records_from(std::uint32_t count);

  const std::vector<Glib::ustring>* row_cells(std::uint32_t record) const;

  int slot_;
  // The order: each record's place in it (kNowhere for a record it does
  // not hold), and the records by place, which a filter's rows replace
  // while one is on (it is made again from the places).
  bool ordered_ = false;
  std::vector<std::uint32_t> order_;
  std::vector<std::uint32_t> position_;
  std::uint32_t places_ = 0;
  // What the order was made for.
  std::uint64_t table_ = 0, version_ = 0;
  std::uint32_t count_ = 0;
  // The filter: the records it keeps, by row (in the order's order).
  bool filtered_ = false;
  std::vector<std::uint32_t> shown_;
  // The rows read lately, by record: a list asks for its cells one at a
  // time and draws the same rows again and again. While a long command
  // runs (and lets the windows draw) the library must not be called: then
  // only these are shown.
  static constexpr std::size_t kCachedRows = 512;
  mutable std::unordered_map<std::uint32_t, std::vector<Glib::ustring>> cache_;
};
