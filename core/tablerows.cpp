#include "tablerows.h"

#include <algorithm>
#include <string>

#include "codepage.h"
#include "dbaselib.h"
#include "i18n.h"
#include "values.h"

void TableRows::reload() {
  cache_.clear();
  if (tabladb[slot_] != table_ || versiondb[slot_] != version_) {
    order_.clear();
    set_filter(std::nullopt);
    table_ = tabladb[slot_];
    version_ = versiondb[slot_];
  }
  // Records appended since the order was made follow it, as they follow
  // the file.
  if (!order_.empty())
    for (std::uint32_t r = count_; r < numreg[slot_]; ++r) order_.push_back(r);
  if (filtered_)
    for (std::uint32_t r = count_; r < numreg[slot_]; ++r) {
      kept_.push_back(true);
      shown_.push_back(r);
    }
  count_ = numreg[slot_];
}

std::uint32_t TableRows::size() const {
  if (!pfdb[slot_]) return 0;
  if (filtered_) return static_cast<std::uint32_t>(shown_.size());
  if (!order_.empty()) return static_cast<std::uint32_t>(order_.size());
  return numreg[slot_];
}

int TableRows::columns() const {
  return pfdb[slot_] ? 1 + static_cast<int>(totalcampos[slot_]) : 0;
}

std::uint32_t TableRows::record_at(std::uint32_t row) const {
  if (filtered_) return shown_[row];
  return order_.empty() ? row : order_[row];
}

std::optional<std::uint32_t> TableRows::row_of(std::uint32_t record) const {
  if (record >= numreg[slot_] || !pfdb[slot_]) return std::nullopt;
  if (filtered_) {
    if (!kept_[record]) return std::nullopt;
    if (order_.empty())  // the rows ascend as the records do
      return static_cast<std::uint32_t>(
          std::lower_bound(shown_.begin(), shown_.end(), record) -
          shown_.begin());
    const auto found = std::find(shown_.begin(), shown_.end(), record);
    return static_cast<std::uint32_t>(found - shown_.begin());
  }
  if (order_.empty()) return record;
  const auto found = std::find(order_.begin(), order_.end(), record);
  if (found == order_.end()) return std::nullopt;
  return static_cast<std::uint32_t>(found - order_.begin());
}

const std::vector<Glib::ustring>* TableRows::row_cells(
    std::uint32_t record) const {
  const auto cached = cache_.find(record);
  if (cached != cache_.end()) return &cached->second;
  if (progresodb) return nullptr;  // a command is under way
  if (cache_.size() >= kCachedRows) cache_.clear();
  std::vector<Glib::ustring> cells;
  const int r = static_cast<int>(record);
  std::string number = std::to_string(record + 1);
  if (verdeldb(r, slot_) == '*') number += " *";
  cells.push_back(number);
  for (int field = 0; field < static_cast<int>(totalcampos[slot_]); ++field)
    cells.push_back(cell_text(slot_, r, field));
  // Kept only whole: a row cut short by low memory is read again.
  std::vector<Glib::ustring>& kept = cache_[record];
  kept = std::move(cells);
  return &kept;
}

Glib::ustring TableRows::cell(std::uint32_t row, int column) const {
  if (row >= size() || column < 0 || column >= columns()) return {};
  const std::uint32_t record = record_at(row);
  if (record >= numreg[slot_]) return {};
  const std::vector<Glib::ustring>* cells = row_cells(record);
  return cells ? (*cells)[static_cast<std::size_t>(column)] : Glib::ustring();
}

Glib::ustring TableRows::header(int column) const {
  // TRANSLATORS: the table view's first column: the record number.
  if (column == 0) return _("Nº");
  return decode_text(nombrecampo(slot_, column - 1), table_codepage(slot_));
}

Glib::ustring TableRows::header_tooltip(int column) const {
  if (column <= 0) return {};
  return field_description(slot_, column - 1);
}

void TableRows::set_order(std::vector<std::uint32_t> records) {
  order_ = std::move(records);
  table_ = tabladb[slot_];
  version_ = versiondb[slot_];
  count_ = numreg[slot_];
  cache_.clear();
  if (filtered_) show_filtered();
}

void TableRows::set_filter(std::optional<std::vector<std::uint32_t>> records) {
  filtered_ = records.has_value();
  kept_.clear();
  shown_.clear();
  if (!filtered_) return;
  kept_.assign(numreg[slot_], false);
  for (std::uint32_t record : *records)
    if (record < kept_.size()) kept_[record] = true;
  count_ = numreg[slot_];
  show_filtered();
}

void TableRows::show_filtered() {
  shown_.clear();
  const std::uint32_t rows =
      order_.empty() ? count_ : static_cast<std::uint32_t>(order_.size());
  for (std::uint32_t row = 0; row < rows; ++row) {
    const std::uint32_t record = order_.empty() ? row : order_[row];
    if (record < kept_.size() && kept_[record]) shown_.push_back(record);
  }
}
