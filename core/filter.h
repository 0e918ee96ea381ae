// Filters: which records of a table meet a list of conditions, each on one
// field or on any, all of them at once. Values are compared as their
// field's type holds them; text without regard to letter case or accents.
#pragma once

#include <glibmm/ustring.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <functional>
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
  // Whether several threads may match records at once.
  bool thread_safe() const;
  // The first field, in field order, in which the record meets it; -1 none.
  int matching_field(const unsigned char* record) const;
  // Clears `meets[i]` for each record of a block (`count` records of
  // `length` bytes) that does not meet it; records already cleared are
  // passed over.
  void refine(const unsigned char* block, std::uint32_t count,
              std::uint32_t length, std::vector<char>* meets) const;

  // The condition on one field: where its bytes lie and the value typed,
  // as the field's type reads it.
  enum ShownAs { kShownAsStored, kShownAsDate, kShownByLibrary };
  struct Part {
    int field;
    std::uint32_t offset, length;
    int kind;  // how the field compares: text, number, date or logical
    ShownAs shown_as = kShownByLibrary;
    bool ascii_contains = false;  // contiene, a text of ASCII
    bool ascii_prefix = false;    // empieza por, es igual a: a text of ASCII
    bool scanned = false;         // looked for by the block scan first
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
  std::optional<bool> prefix_ascii(const Part& part, const unsigned char* bytes,
                                   std::size_t length) const;
  std::optional<bool> contains_ascii(const Part& part, const unsigned char* bytes,
                                     std::size_t length) const;
  static bool shown_form(const Part& part, const unsigned char* bytes,
                         char (&date)[10], std::string_view* shown);
  struct Folding;
  static std::shared_ptr<const Folding> folding_for(const char* codepage);
  class Scan;
  void plan_scan();


  int slot_;
  const char* codepage_ = nullptr;
  std::shared_ptr<const Folding> folding_;  // none for several bytes a character
  std::vector<Part> parts_;  // one per field compared; any may match
  std::shared_ptr<const Scan> scan_;  // none when each record is matched alone
};

// The numbers of the records of `slot` that meet every condition, walking
// the file once (it reports progress, and only reads). An empty list of
// conditions keeps every record. False with `error` set when a value does
// not fit its field; false with `error` empty and fallodb set when the
// table could not be read, another program replaced or changed it (ESTALE),
// or `stop`, asked between blocks of records, said to stop (ECANCELED).
// `records` is left empty whenever it is false.
bool filter_records(int slot, const std::vector<FilterCondition>& conditions,
                    std::vector<std::uint32_t>* records, Glib::ustring* error,
                    const std::function<bool()>& stop = {});

// Buscar without regard to case or accents: the first record from `start`
// on in which `text` occurs in field `field` (kAnyField: any field) as
// "contiene" finds it, and in `*found_field` the field (the first one, in
// field order). -1 when none does, the text fits no field compared, or the
// table could not be read (fallodb). Reports progress, and only reads.
int find_folded(int slot, std::uint32_t start, int field,
                const Glib::ustring& text, int* found_field);
