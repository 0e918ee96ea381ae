// CSV values as field bytes, and field names made from a CSV's header.
#include <glib.h>

#include <algorithm>
#include <cstdio>

#include "i18n.h"
#include "import.h"
#include "importvalues.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Century years are leap only when 400 divides them: 2000 has a 29 February, 1900 has none.
bool leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month is checked before it indexes kDays, so a month of 0 or 13 never reaches the array.
// Year 0 is refused as well.
bool real_date(int day, int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  return day <= kDays[month - 1] + (month == 2 && leap_year(year) ? 1 : 0);
}

// Digits from `p`, at least `least` and at most `most`; their value.
bool digits(std::string_view text, std::size_t* p, std::size_t least,
            std::size_t most, int* value) {
  // Stops after `most` digits and fails if another digit follows, so with a limit of 2 the text
  // "123/" is refused instead of being read as 12. `*p` moves past the digits read even on
  // failure; callers give up at that point.
  std::size_t n = 0;
  *value = 0;
  while (*p + n < text.size() && is_digit(text[*p + n]) && n < most) {
    *value = *value * 10 + (text[*p + n] - '0');
    ++n;
  }
  *p += n;
  return n >= least && (*p == text.size() || !is_digit(text[*p]));
}

// `*which` starts as 0 and keeps the first separator found, so the second must be the same:
// 05/03/2024 passes, 05/03-2024 does not.
bool separator_at(std::string_view text, std::size_t* p, char* which) {
  if (*p >= text.size()) return false;
  const char c = text[*p];
  if (c != '/' && c != '-' && c != '.') return false;
  if (*which && c != *which) return false;
  *which = c;
  ++*p;
  return true;
}

std::string ascii_upper(std::string text) {
  // The ASCII version ignores the locale and leaves bytes from 0x80 up alone, so multibyte letters
  // survive unchanged.
  for (char& c : text) c = g_ascii_toupper(c);
  return text;
}

}  // namespace

// Takes off spaces and tabs only. The result is a view of the caller's bytes, valid only while
// those last.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// Makes a CSV value fit to store as text: control characters become spaces and trailing spaces go,
// while leading ones stay.
std::string text_value(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // The CR of a CR LF pair is dropped and its LF becomes a space, so a line break inside a value
    // counts as one byte, not two.
    if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') continue;
    // Without the cast, a signed char from 0x80 up would be negative, and accented letters would
    // turn into spaces.
    bytes += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  }
  const std::size_t last = bytes.find_last_not_of(' ');
  bytes.resize(last == std::string::npos ? 0 : last + 1);
  return bytes;
}

// Splits the number into sign, whole digits and fraction digits without converting it, so no
// precision is lost before number_text rounds it.
std::optional<CsvNumber> parse_number(std::string_view text,
                                      bool decimal_comma) {
  text = trim_blanks(text);
  CsvNumber number;
  std::size_t p = 0;
  if (p < text.size() && (text[p] == '+' || text[p] == '-'))
    number.negative = text[p++] == '-';
  const std::size_t whole = p;
  while (p < text.size() && is_digit(text[p])) ++p;
  number.whole = text.substr(whole, p - whole);
  // The point is always a decimal mark, the comma only with `decimal_comma`. There are no
  // thousands separators: 1.234,5 stops at the comma and is refused.
  if (p < text.size() && (text[p] == '.' || (decimal_comma && text[p] == ','))) {
    const std::size_t fraction = ++p;
    while (p < text.size() && is_digit(text[p])) ++p;
    number.fraction = text.substr(fraction, p - fraction);
  }
  // Either side of the mark may be missing, so "5." and ".5" are numbers, but a lone sign or mark
  // is not. Anything left over, such as an exponent, refuses the whole value.
  if (p != text.size() || number.whole.size() + number.fraction.size() == 0)
    return std::nullopt;
  return number;
}

// The shape of the text picks the order of the parts: eight digits are year, month, day; four
// leading digits put the year first; anything else is day first, so 1/2/2024 gives 20240201.
// `form` may be null and is set only on success.
std::optional<std::string> parse_date(std::string_view text, DateForm* form) {
  text = trim_blanks(text);
  int day = 0, month = 0, year = 0;
  std::size_t p = 0;
  char separator = 0;
  DateForm found;
  if (text.size() == 8 && std::all_of(text.begin(), text.end(), is_digit)) {
    digits(text.substr(0, 4), &p, 4, 4, &year);
    // Each substr is a text of its own, so the position goes back to 0 for each part. The results
    // need no check, since all eight characters are known to be digits.
    p = 0;
    digits(text.substr(4, 2), &p, 2, 2, &month);
    p = 0;
    digits(text.substr(6, 2), &p, 2, 2, &day);
    found = DateForm::kCompact;
  } else if (text.size() >= 5 && is_digit(text[0]) && is_digit(text[1]) &&
             is_digit(text[2]) && is_digit(text[3])) {
    if (!digits(text, &p, 4, 4, &year) || !separator_at(text, &p, &separator) ||
        !digits(text, &p, 1, 2, &month) || !separator_at(text, &p, &separator) ||
        !digits(text, &p, 1, 2, &day) || p != text.size())
      return std::nullopt;
    found = DateForm::kYearFirst;
  } else {
    if (!digits(text, &p, 1, 2, &day) || !separator_at(text, &p, &separator) ||
        !digits(text, &p, 1, 2, &month) || !separator_at(text, &p, &separator) ||
        !digits(text, &p, 4, 4, &year) || p != text.size())
      return std::nullopt;
    found = DateForm::kDayFirst;
  }
  if (!real_date(day, month, year)) return std::nullopt;
  if (form) *form = found;
  char bytes[32];
  // The year has at most four digits here, so the output is exactly eight characters.
  std::snprintf(bytes, sizeof bytes, "%04d%02d%02d", year, month, day);
  return std::string(bytes, 8);
}

std::optional<char> parse_logical(std::string_view text) {
  // Only ASCII letters are capitalised, so "sí" arrives here as S followed by the small í, which
  // is why it needs its own folding below.
  const std::string word = ascii_upper(std::string(trim_blanks(text)));
  static const char* const yes[] = {"T", "Y", "S", ".T.", "TRUE",
                                    "YES", "SI", "S\xC3\x8D", "VERDADERO"};
  static const char* const no[] = {"F", "N", ".F.", "FALSE", "NO", "FALSO"};
  // SÍ in capitals arrives as sí in UTF-8 small letters too.
  const std::string folded = word == "S\xC3\xAD" ? "SI" : word;
  for (const char* w : yes)
    if (folded == w) return 'T';
  for (const char* w : no)
    if (folded == w) return 'F';
  if (folded == "?") return '?';
  return std::nullopt;
}

namespace {

// The number's digits rounded to `decimals` places (half away from zero),
// written with them all; "" when the number is zero and negative is lost.
std::string number_text(const CsvNumber& number, int decimals) {
  std::string whole(number.whole);
  std::string fraction(number.fraction);
  const std::size_t places = static_cast<std::size_t>(decimals);
  // The first dropped digit decides the rounding and has to be read before the resize cuts it off.
  // The resize also pads short fractions with zeros.
  bool carry = fraction.size() > places && fraction[places] >= '5';
  fraction.resize(places, '0');
  std::string all = whole + fraction;
  // Happens with no whole digits and no decimals wanted: .5 leaves "0" here, which the carry then
  // turns into 1.
  if (all.empty()) all = "0";
  // Adds one to the last digit kept and moves left through the nines. 9.996 with 2 decimals: "999"
  // becomes "000" with the carry still set, and the 1 put in front gives "1000", split into 10.00.
  for (std::size_t i = all.size(); carry && i-- > 0;) {
    if (all[i] == '9') {
      all[i] = '0';
    } else {
      ++all[i];
      carry = false;
    }
  }
  if (carry) all.insert(all.begin(), '1');
  std::string int_part = all.substr(0, all.size() - places);
  const std::size_t first = int_part.find_first_not_of('0');
  // Leading zeros go, but one digit stays before the point: 007 gives 7, and .5 gives 0.5.
  int_part = first == std::string::npos ? "0" : int_part.substr(first);
  std::string text = int_part;
  if (places) text += "." + all.substr(all.size() - places);
  // Tested after rounding, so that -0.004 with 2 decimals is written 0.00 without a sign.
  const bool zero = text.find_first_not_of("0.") == std::string::npos;
  if (number.negative && !zero) text.insert(text.begin(), '-');
  return text;
}

Glib::ustring quoted(std::string_view value) {
  return i18n::compose(_("«%1»"), std::string(value));
}

}  // namespace

// On success the result is exactly `field.longitud` bytes, padded with spaces. `why` is written
// only on failure and must not be null.
std::optional<std::string> field_bytes(std::string_view value,
                                       const CampoNuevo& field,
                                       bool decimal_comma, Glib::ustring* why) {
  const std::size_t length = static_cast<std::size_t>(field.longitud);
  const std::string_view trimmed = trim_blanks(value);
  switch (field.tipo) {
    case 'N':
    case 'F': {
      // An empty number, date or logical is not an error: the field is filled with spaces.
      if (trimmed.empty()) return std::string(length, ' ');
      const auto number = parse_number(trimmed, decimal_comma);
      if (!number) {
        *why = i18n::compose(_("%1 no es un número"), quoted(value));
        return std::nullopt;
      }
      const std::string text = number_text(*number, field.decimales);
      // Measured after rounding, with sign and point included: 99.96 with 1 decimal becomes 100.0
      // and no longer fits in 4.
      if (text.size() > length) {
        *why = i18n::compose(_("%1 no cabe en %2 cifras con %3 decimales"),
                             quoted(value), std::to_string(length),
                             std::to_string(field.decimales));
        return std::nullopt;
      }
      return std::string(length - text.size(), ' ') + text;
    }
    case 'D': {
      if (trimmed.empty()) return std::string(length, ' ');
      auto date = parse_date(trimmed, nullptr);
      if (!date) {
        *why = i18n::compose(
            _("%1 no es una fecha (DD/MM/AAAA, AAAA-MM-DD o AAAAMMDD)"),
            quoted(value));
        return std::nullopt;
      }
      date->resize(length, ' ');
      return date;
    }
    case 'L': {
      if (trimmed.empty()) return std::string(length, ' ');
      const auto logical = parse_logical(trimmed);
      if (!logical) {
        *why = i18n::compose(_("%1 no es un valor lógico (S, N, T, F, Y, ?)"),
                             quoted(value));
        return std::nullopt;
      }
      std::string bytes(1, *logical);
      bytes.resize(length, ' ');
      return bytes;
    }
    default: {
      // Works from the untrimmed value, so leading blanks are kept. Trailing spaces are gone
      // before the length check and cannot make a value too long.
      std::string bytes = text_value(value);
      if (bytes.size() > length) {
        *why = i18n::compose(
            _("el valor ocupa %1 bytes y el campo solo tiene %2"),
            std::to_string(bytes.size()), std::to_string(length));
        return std::nullopt;
      }
      bytes.resize(length, ' ');
      return bytes;
    }
  }
}

std::string field_name_for(const Glib::ustring& header, std::size_t column,
                           const std::vector<std::string>& taken) {
  // GLib allocates this copy, freed below. Accents are taken off where it can, and what it cannot
  // convert becomes ? and so an underscore: "Año 2024" gives ANO_2024.
  gchar* ascii = g_str_to_ascii(header.c_str(), "C");
  std::string name;
  for (const char* p = ascii; *p; ++p) {
    const char c = g_ascii_toupper(*p);
    // A run of other characters gives a single underscore, and none at the start, so the name
    // begins with a letter or digit.
    if (g_ascii_isalnum(c))
      name += c;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  g_free(ascii);
  while (!name.empty() && name.back() == '_') name.pop_back();
  // A name cannot start with a digit, so 2024 becomes C2024. This goes before the cut to 10, so
  // the added letter counts.
  if (!name.empty() && g_ascii_isdigit(name[0])) name.insert(0, "C");
  // The cut can leave an underscore at the end, hence the second trim: NUMERO_DE_CLIENTE is cut to
  // NUMERO_DE_ and ends as NUMERO_DE.
  if (name.size() > 10) name.resize(10);
  while (!name.empty() && name.back() == '_') name.pop_back();
  if (name.empty()) name = "CAMPO" + std::to_string(column);
  if (name.size() > 10) name.resize(10);
  const auto is_taken = [&](const std::string& n) {
    return std::find(taken.begin(), taken.end(), n) != taken.end();
  };
  std::string unique = name;
  for (int n = 2; is_taken(unique); ++n) {
    const std::string suffix = "_" + std::to_string(n);
    // Built from `name` each time, so suffixes do not pile up, and shortened to leave room for
    // them: with DIRECCION1 taken, the next try is DIRECCIO_2.
    unique = name.substr(0, 10 - suffix.size()) + suffix;
  }
  return unique;
}

// Gives the first reason that applies. The empty check comes first because name[0] is read later,
// and small letters are refused before the search for repeats, so an exact comparison is enough
// there.
Glib::ustring field_name_problem(const std::string& name,
                                 const std::vector<std::string>& taken) {
  if (name.empty()) return _("el nombre está vacío");
  if (name.size() > 10) return _("el nombre tiene más de 10 caracteres");
  if (!std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
      }))
    return _("el nombre solo puede tener letras mayúsculas sin acento, cifras "
             "y _");
  if (!(name[0] >= 'A' && name[0] <= 'Z'))
    return _("el nombre debe empezar por una letra");
  if (std::find(taken.begin(), taken.end(), name) != taken.end())
    return _("el nombre está repetido");
  return Glib::ustring();
}
