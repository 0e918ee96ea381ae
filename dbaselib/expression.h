// Key and FOR expressions of index tags, in the xBase languages' own terms:
// parsed once into a small tree, then evaluated for each record from its
// bytes. Private to the library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dbase_internal {

enum class KeyType { kCharacter, kNumeric, kDate, kLogical };

// A value: text for characters, number for numbers, the Julian day number
// for dates (0 for a blank date), logical for logicals.
struct KeyValue {
  KeyType type = KeyType::kCharacter;
  std::string text;
  double number = 0;
  bool logical = false;
};

// A field as an expression names it.
struct KeyField {
  std::string name;          // as stored, any letter case matches it
  std::uint32_t offset = 0;  // inside the record, flag excluded
  std::uint32_t length = 0;
  char type = 'C';  // C, N (F too), D or L; anything else is not evaluated
  unsigned decimals = 0;
};

// The fields of the slot's table, as the expressions read them.
std::vector<KeyField> key_fields(int slot);

// Julian day numbers, as xBase indexes store dates.
long julian_day(int year, int month, int day);
void civil_date(long julian, int* year, int* month, int* day);

class KeyExpression {
 public:
  KeyExpression();
  ~KeyExpression();
  KeyExpression(KeyExpression&&) noexcept;
  KeyExpression& operator=(KeyExpression&&) noexcept;

  // Parses `text` over `fields`; false when it names a field or function
  // this evaluator does not know, or its types do not fit together.
  // `upper` and `lower`, when given, map every byte of the table's code
  // page for UPPER() and LOWER(); without them only a-z and A-Z change.
  bool parse(const std::string& text, const std::vector<KeyField>& fields,
             const unsigned char* upper = nullptr,
             const unsigned char* lower = nullptr);
  KeyType type() const;
  // A character result's length as xBase computes it from the expression
  // alone (a trimmed value is padded back to it).
  std::uint32_t width() const;
  // The value for `record` (its bytes, deletion flag first) with record
  // number `number` (from 1). `unsure`, when given, is set when UPPER() or
  // LOWER() met a byte beyond ASCII with no map of the table's code page:
  // the table's own program may have made that letter something else.
  KeyValue evaluate(const unsigned char* record, std::uint32_t number,
                    bool* unsure = nullptr) const;

  struct Node;

 private:
  std::unique_ptr<Node> root_;
  unsigned char upper_[256];
  unsigned char lower_[256];
  bool page_maps_ = false;  // upper_ and lower_ are the code page's
};

}  // namespace dbase_internal
