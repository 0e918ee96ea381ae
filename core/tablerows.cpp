#include "tablerows.h"

#include <algorithm>
#include <string>

#include "codepage.h"
#include "dbaselib.h"
#include "i18n.h"
#include "values.h"

namespace {

void release(std::vector<std::uint32_t>& v) { std::vector<std::uint32_t>().swap(v); }

// One bit a record of `count`: whether it is among `records`.
std::vector<bool> members(const std::vector<std::uint32_t>& records,
                          std::uint32_t count) {
  std::vector<bool> bits(count, false);
  for (std::uint32_t record : records)
    if (record < count) bits[record] = true;
  return bits;
}

}  // namespace

void TableRows::reload() {
  cache_.clear();
  if (tabladb[slot_] != table_ || versiondb[slot_] != version_) {
    drop_order();
    set_filter(std::nullopt);
    table_ = tabladb[slot_];
    version_ = versiondb[slot_];
  }
  const std::uint32_t count = numreg[slot_];
  if (count < count_) forget_records_from(count);
  // Records appended since the order was made follow it, as they follow
  // the file; without an order or a filter there is nothing to add to.
  for (std::uint32_t r = count_; (ordered_ || filtered_) && r < count; ++r) {
    if (ordered_) {
      if (!filtered_) order_.push_back(r);
      position_.push_back(places_++);
    }
    if (filtered_) shown_.push_back(r);
  }
  count_ = count;
}

// An undone append: its record goes from the rows, the places closing up.
void TableRows::forget_records_from(std::uint32_t count) {
  count_ = count;
  const auto gone = [count](std::uint32_t r) { return r >= count; };
  shown_.erase(std::remove_if(shown_.begin(), shown_.end(), gone), shown_.end());
  if (!ordered_) return;
  if (filtered_) rebuild_order();
  order_.erase(std::remove_if(order_.begin(), order_.end(), gone), order_.end());
  place_records();
  if (filtered_) release(order_);
}

std::uint32_t TableRows::size() const {
  if (!pfdb[slot_]) return 0;
  if (filtered_) return static_cast<std::uint32_t>(shown_.size());
  if (ordered_) return static_cast<std::uint32_t>(order_.size());
  return numreg[slot_];
}

int TableRows::columns() const {
  return pfdb[slot_] ? 1 + static_cast<int>(totalcampos[slot_]) : 0;
}

std::uint32_t TableRows::record_at(std::uint32_t row) const {
  if (filtered_) return shown_[row];
  return ordered_ ? order_[row] : row;
}

std::uint32_t TableRows::place(std::uint32_t record) const {
  return record < position_.size() ? position_[record] : kNowhere;
}

std::uint32_t TableRows::rows_before(std::uint32_t record) const {
  const std::uint32_t rows = size();
  if (filtered_) {
    if (!ordered_)  // the rows ascend as the records do
      return static_cast<std::uint32_t>(
          std::lower_bound(shown_.begin(), shown_.end(), record) -
          shown_.begin());
    const std::uint32_t wanted = place(record);
    if (wanted == kNowhere) return rows;
    return static_cast<std::uint32_t>(
        std::lower_bound(shown_.begin(), shown_.end(), wanted,
                         [this](std::uint32_t r, std::uint32_t p) {
                           return position_[r] < p;
                         }) -
        shown_.begin());
  }
  if (ordered_) return std::min(place(record), rows);
  return std::min(record, rows);
}

std::optional<std::uint32_t> TableRows::row_of(std::uint32_t record) const {
  if (record >= numreg[slot_] || !pfdb[slot_]) return std::nullopt;
  const std::uint32_t row = rows_before(record);
  if (row >= size() || record_at(row) != record) return std::nullopt;
  return row;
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
  cache_.clear();
  table_ = tabladb[slot_];
  version_ = versiondb[slot_];
  count_ = numreg[slot_];
  if (records.empty()) {
    if (filtered_ && ordered_) {  // the rows ascend again
      std::vector<bool> kept = members(shown_, count_);
      shown_.clear();
      for (std::uint32_t r = 0; r < count_; ++r)
        if (kept[r]) shown_.push_back(r);
    }
    drop_order();
    return;
  }
  ordered_ = true;
  order_ = std::move(records);
  place_records();
  if (filtered_) {
    std::vector<std::uint32_t> kept = std::move(shown_);
    keep_in_order(&kept);
    shown_ = std::move(kept);
  }
}

void TableRows::set_filter(std::optional<std::vector<std::uint32_t>> records) {
  cache_.clear();
  if (!records) {
    if (filtered_ && ordered_) rebuild_order();
    filtered_ = false;
    release(shown_);
    return;
  }
  count_ = numreg[slot_];
  if (ordered_) {
    if (filtered_) rebuild_order();
    release(shown_);
    filtered_ = true;
    keep_in_order(&*records);
  } else {
    filtered_ = true;
    records->erase(std::remove_if(records->begin(), records->end(),
                                  [this](std::uint32_t r) { return r >= count_; }),
                   records->end());
    if (!std::is_sorted(records->begin(), records->end()))
      std::sort(records->begin(), records->end());
  }
  shown_ = std::move(*records);
}

void TableRows::drop_order() {
  ordered_ = false;
  release(order_);
  release(position_);
  places_ = 0;
}

// Each record's place from the records by place.
void TableRows::place_records() {
  position_.assign(count_, kNowhere);
  places_ = static_cast<std::uint32_t>(order_.size());
  for (std::uint32_t p = 0; p < places_; ++p)
    if (order_[p] < count_) position_[order_[p]] = p;
}

// The records by place from each record's place, the places being those
// 0 to places_ - 1.
void TableRows::rebuild_order() {
  order_.assign(places_, 0);
  for (std::uint32_t r = 0; r < position_.size(); ++r)
    if (position_[r] != kNowhere) order_[position_[r]] = r;
}

// `records` rewritten in place as the rows of the order that show them;
// the records by place are then the filter's rows, and go.
void TableRows::keep_in_order(std::vector<std::uint32_t>* records) {
  const std::vector<bool> kept = members(*records, count_);
  records->clear();
  for (std::uint32_t r : order_)
    if (r < count_ && kept[r]) records->push_back(r);
  release(order_);
}
