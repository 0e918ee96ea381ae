// Filters: which records of a table meet a list of conditions, each on one
// field or on any, all of them at once. Values are compared as their
// field's type holds them; text without regard to letter case or accents.
#pragma once

#include <glibmm/ustring.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

enum class FilterOperator {
  kContains,    // contiene
  kEquals,      // es igual a
  kStartsWith,  // empieza por
  kGreater,     // mayor que
  kLess,        // menor que
  kEmpty,       // está vacío
  kNotEmpty,    // no está vacío
};

constexpr int kAnyField = -1;  // "Todos"

struct FilterCondition {
  int field = kAnyField;
  FilterOperator op = FilterOperator::kContains;
  Glib::ustring value;
};

// The operators' names, in the order of FilterOperator.
std::vector<Glib::ustring> filter_operator_names();

// Text as the filters compare it: case folded, accents dropped.
Glib::ustring folded_text(const Glib::ustring& text);

// One condition made ready for the records of `slot`: its value read as
// each field's type reads it.
class FilterMatcher {
 public:
  // Empty with `error` set (in Spanish) when the value fits no field it is
  // compared with: a date that is no date, letters for a number.
  static std::optional<FilterMatcher> make(int slot,
                                           const FilterCondition& condition,
                                           Glib::ustring* error);
  // Whether a record (its bytes as the file holds them, flag first) meets it.
  bool matches(const unsigned char* record) const;

  // The condition on one field: where its bytes lie and the value typed,
  // as the field's type reads it.
  struct Part {
    int field;
    std::uint32_t offset, length;
    int kind;  // how the field compares: text, number, date or logical
    FilterOperator op;
    Glib::ustring text;  // folded
    double number = 0;
    std::string date;    // YYYYMMDD
    bool truth = false;
  };

 private:
  FilterMatcher(int slot, std::vector<Part> parts)
      : slot_(slot), parts_(std::move(parts)) {}
  bool part_matches(const Part& part, const unsigned char* record) const;

  int slot_;
  const char* codepage_ = nullptr;
  std::vector<Part> parts_;  // one per field compared; any may match
};

// The numbers of the records of `slot` that meet every condition, walking
// the file once (it reports progress, and only reads). An empty list of
// conditions keeps every record. False with `error` set when a value does
// not fit its field; false with `error` empty and fallodb set when the
// table could not be read (or another program replaced it).
bool filter_records(int slot, const std::vector<FilterCondition>& conditions,
                    std::vector<std::uint32_t>* records, Glib::ustring* error);
