// How the import reads a CSV value as a number, a date or a logical; for
// the import's own sources and their tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Blanks and tabs around a value gone.
std::string_view trim_blanks(std::string_view text);

// Text as a field holds it: as the editor stores it, every control
// character a blank (a CRLF one blank), and no trailing blanks, which are
// the field's filling.
std::string text_value(std::string_view value);

// [+|-]digits[(.|,)digits], the comma only with `decimal_comma`.
struct CsvNumber {
  bool negative = false;
  std::string_view whole, fraction;
};
std::optional<CsvNumber> parse_number(std::string_view text,
                                      bool decimal_comma);

enum class DateForm { kDayFirst, kYearFirst, kCompact };
// D/M/AAAA (/, - or .), AAAA-MM-DD (or /), AAAAMMDD; a real date, as
// AAAAMMDD.
std::optional<std::string> parse_date(std::string_view text, DateForm* form);

// T, Y, S, SI, TRUE, YES, VERDADERO, .T. as T; F, N, NO, FALSE, FALSO, .F.
// as F; ? as ?. Any letter case.
std::optional<char> parse_logical(std::string_view text);
