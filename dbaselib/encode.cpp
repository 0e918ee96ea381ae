// Typed values to the bytes each field kind stores, as the peers read them
// back; and Visual FoxPro's null and length bits in _NullFlags.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include "internal.h"

using namespace dbase_internal;

namespace {

constexpr std::size_t kDateBytes = 8;  // YYYYMMDD

// Takes any char value, negative ones included, which std::isdigit does not, and does not depend
// on the locale.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An empty text passes, since there is no character to refuse. Callers that need at least one
// character test for that themselves.
bool all_of(const std::string& text, const char* allowed) {
  return text.find_first_not_of(allowed) == std::string::npos;
}

// Cuts blanks (0x20) at both ends; tabs and other white space stay and are left for the caller's
// parser to refuse. A text of blanks comes back empty, which the encoders below take as "no
// value".
std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Appends the low byte first, whatever the byte order of the machine: 0x01020304 with size 4 gives
// 04 03 02 01. It adds to what is already in bytes, so a date and a time can be put one after the
// other. A size over 8 would shift past the 64 bits.
void put_little(std::uint64_t value, int size, std::string* bytes) {
  for (int i = 0; i < size; ++i)
    bytes->push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

bool leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month is checked before it indexes the table. 29/2/2000 passes and 29/2/1900 does not, as
// 1900 divides by 100 but not by 400.
bool real_date(int day, int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  const int days = kDays[month - 1] + (month == 2 && leap_year(year) ? 1 : 0);
  return day <= days;
}

// Numbers of at most `widths[i]` digits (exactly `exact` for the last one
// when non-zero) separated by `separator`; the position after them.
bool read_parts(const char** p, const char* end, char separator, int count,
                const std::size_t* widths, std::size_t exact, int* parts) {
  for (int i = 0; i < count; ++i) {
    const char* digits = *p;
    while (*p < end && is_digit(**p)) ++*p;
    const std::size_t n = static_cast<std::size_t>(*p - digits);
    // The width limit also keeps from_chars within an int, so its result needs no test. On failure
    // *p stays where reading stopped; a caller that wants to try again must have kept the start.
    if (n == 0 || n > widths[i] || (exact && i == count - 1 && n != exact))
      return false;
    std::from_chars(digits, *p, parts[i]);
    if (i + 1 < count) {
      if (*p == end || **p != separator) return false;
      ++*p;
    }
  }
  return true;
}

struct Date {
  int day = 0, month = 0, year = 0;
};

// "D/M/YYYY", day and month of one or two digits.
bool read_date(const char** p, const char* end, Date* date) {
  // With `exact` at 4 the year needs all its four digits: 5/3/24 is refused, not taken as the year
  // 24. Day and month may have one digit or two.
  const std::size_t widths[3] = {2, 2, 4};
  int parts[3] = {0, 0, 0};
  if (!read_parts(p, end, '/', 3, widths, 4, parts)) return false;
  *date = {parts[0], parts[1], parts[2]};
  return real_date(date->day, date->month, date->year);
}

std::optional<std::string> date_bytes(const std::string& text) {
  const char* p = text.data();
  const char* end = p + text.size();
  Date date;
  // Characters left over after the year make the text no date. Blanks count too, so the caller
  // trims first.
  if (!read_date(&p, end, &date) || p != end) return std::nullopt;
  char bytes[32];  // room for any int, so the compiler sees nothing cut
  std::snprintf(bytes, sizeof bytes, "%04d%02d%02d", date.year, date.month,
                date.day);
  // A date that passed real_date has a year from 1 to 9999, so the text is exactly eight
  // characters: 5/3/2024 gives 20240305.
  return std::string(bytes, kDateBytes);
}

// The Julian day number of a day of the proleptic Gregorian calendar.
std::int64_t julian_day(const Date& d) {
  // January and February count as months 10 and 11 of the year before, so a leap day falls at the
  // end of the counted year. For 1/1/2000: a = 1, y = 6799, m = 10, and 1 + 306 + 2481635 + 1699 -
  // 67 + 16 - 32045 = 2451545.
  const std::int64_t a = (14 - d.month) / 12;
  const std::int64_t y = d.year + 4800 - a;
  const std::int64_t m = d.month + 12 * a - 3;
  return d.day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 -
         32045;
}

// "D/M/YYYY", then optionally "H:MM" or "H:MM:SS": the Julian day and the
// milliseconds since midnight.
bool read_datetime(const std::string& text, std::int64_t* day,
                   std::int64_t* ms) {
  const char* p = text.data();
  const char* end = p + text.size();
  Date date;
  if (!read_date(&p, end, &date)) return false;
  int time[3] = {0, 0, 0};
  if (p != end) {
    // At least one blank must part the date from the time. A text ending in blanks would fail in
    // the time below, so the caller trims it.
    if (*p != ' ') return false;
    while (p < end && *p == ' ') ++p;
    const std::size_t widths[3] = {2, 2, 2};
    const char* start = p;
    // The form with seconds is tried first, then the one without, from the same start. For "9:30"
    // the first try stops at the missing second colon and the second try reads 9 and 30. For
    // "9:30:5" both fail: the seconds need two digits, and the second try leaves ":5" unread.
    if (!read_parts(&p, end, ':', 3, widths, 2, time)) {
      p = start;
      time[2] = 0;
      if (!read_parts(&p, end, ':', 2, widths, 2, time)) return false;
    }
    if (p != end || time[0] > 23 || time[1] > 59 || time[2] > 59) return false;
  }
  *day = julian_day(date);
  *ms = ((std::int64_t{time[0]} * 60 + time[1]) * 60 + time[2]) * 1000;
  return true;
}

// Digits and + , - . / stand as typed up to the last of them, right-aligned.
DefectoValor numeric_bytes(const std::string& text, std::size_t length,
                           std::string* bytes) {
  // Compares as unsigned, so letters and bytes from 0x80 up are refused alike.
  for (unsigned char c : text)
    if (c > '9') return kValorNoNumero;
  // What follows the last of these characters is dropped, such as trailing blanks; leading blanks
  // stay and count towards the length. "12.5  " in a field of 8 has last = 3 and becomes four
  // blanks and "12.5".
  const std::size_t last = text.find_last_of("+,-./0123456789");
  if (last == std::string::npos) {
    *bytes = std::string(length, ' ');
    return kValorBien;
  }
  // Must come before the subtraction below, which is unsigned and would wrap round to a huge count
  // of blanks.
  if (last + 1 > length) return kValorLargo;
  *bytes = std::string(length - last - 1, ' ') + text.substr(0, last + 1);
  return kValorBien;
}

// Four bytes, two's complement, low byte first: -1 is FF FF FF FF. An empty text stores zero.
DefectoValor integer_bytes(const std::string& typed, std::string* bytes) {
  const std::string text = trimmed(typed);
  std::int64_t value = 0;
  if (!text.empty()) {
    // from_chars takes a minus sign but no plus, so a leading plus is stepped over here.
    const char* from = text.data() + (text[0] == '+' ? 1 : 0);
    const char* end = text.data() + text.size();
    if (from == end || *from == '+') return kValorNoNumero;
    const auto [stop, error] = std::from_chars(from, end, value);
    // For a number too big even for 64 bits, from_chars still moves past all its digits. So
    // "99999999999999999999" reaches the range error below, while the same digits with a letter
    // after them are no number.
    if (stop != end || (error != std::errc() &&
                        error != std::errc::result_out_of_range))
      return kValorNoNumero;
    if (error == std::errc::result_out_of_range ||
        value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
      return kValorFueraRango;
  }
  put_little(static_cast<std::uint32_t>(static_cast<std::int32_t>(value)), 4,
             bytes);
  return kValorBien;
}

// A decimal comma counts as a point: 3,5 is 3.5.
DefectoValor double_bytes(const std::string& typed, std::string* bytes) {
  std::string text = trimmed(typed);
  double value = 0;
  if (!text.empty()) {
    // A single comma with no point is the decimal sign. In "1,234.5" the comma stays and the
    // character test below refuses it, rather than guess at thousands.
    if (std::count(text.begin(), text.end(), ',') == 1 &&
        text.find('.') == std::string::npos)
      text[text.find(',')] = '.';
    const char* from = text.data() + (text[0] == '+' ? 1 : 0);
    const char* end = text.data() + text.size();
    // Only digits, a point, a sign and an exponent: no inf or nan.
    if (from == end || *from == '+' ||
        !all_of(std::string(from, end), "0123456789.-+eE"))
      return kValorNoNumero;
    const auto [stop, error] = std::from_chars(from, end, value);
    if (stop != end) return kValorNoNumero;
    // 1e400 is a well-formed number that a double cannot hold, so it is reported as out of range,
    // not as a bad number.
    if (error == std::errc::result_out_of_range || !std::isfinite(value))
      return kValorFueraRango;
    if (error != std::errc()) return kValorNoNumero;
  }
  // The bits are copied, not converted, and then written low byte first. An empty text gives 0.0,
  // eight zero bytes.
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  put_little(bits, 8, bytes);
  return kValorBien;
}

using Wide = unsigned __int128;  // room for any 64-bit value times ten

// Ten-thousandths in 64 bits: up to four decimals, after a point or a
// comma; zeros past the fourth are no decimals.
DefectoValor currency_bytes(const std::string& typed, std::string* bytes) {
  // Digits before and after the decimal sign gather in one integer, which is then scaled to four
  // decimals: "-3,5" reads 35 with one decimal, grows to 35000 and is stored as -35000.
  const std::string text = trimmed(typed);
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) i = 1;
  Wide magnitude = 0;
  // One more than any 64-bit value. The magnitude sticks here once it gets this far, so a text of
  // any length cannot overflow Wide and still fails the range test.
  constexpr Wide kBeyond = Wide{1} << 64;
  std::size_t digits = 0;
  for (; i < text.size() && is_digit(text[i]); ++i, ++digits)
    magnitude = std::min(kBeyond, magnitude * 10 + (text[i] - '0'));
  int decimals = 0;
  if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
    for (++i; i < text.size() && is_digit(text[i]); ++i, ++digits) {
      // The fifth decimal and later ones may only be zeros, as they change nothing: 1.50000 is
      // accepted, 1.50001 is refused instead of rounded.
      if (decimals == 4) {
        if (text[i] != '0') return kValorDecimales;
        continue;
      }
      magnitude = std::min(kBeyond, magnitude * 10 + (text[i] - '0'));
      ++decimals;
    }
  }
  // A lone sign or a lone point has no digits and is no number; an empty text is allowed and
  // stores zero.
  if (i != text.size() || (digits == 0 && !text.empty())) return kValorNoNumero;
  for (; decimals < 4; ++decimals) magnitude = std::min(kBeyond, magnitude * 10);
  // Two's complement reaches one further below zero than above, so -922337203685477.5808 fits and
  // the same amount without the sign does not.
  const Wide limit =
      Wide{std::numeric_limits<std::int64_t>::max()} +
      (negative ? 1 : 0);
  if (magnitude > limit) return kValorFueraRango;
  const std::uint64_t low = static_cast<std::uint64_t>(magnitude);
  // Negates in unsigned arithmetic, which is defined for the lowest value as well, where a signed
  // negation would overflow.
  put_little(negative ? 0 - low : low, 8, bytes);
  return kValorBien;
}

// Two 32-bit numbers, the day first: 13:30 is stored as 48600000 milliseconds. An empty text
// leaves both at zero.
DefectoValor datetime_bytes(const std::string& typed, std::string* bytes) {
  const std::string text = trimmed(typed);
  std::int64_t day = 0, ms = 0;
  if (!text.empty() && !read_datetime(text, &day, &ms))
    return kValorNoFechaHora;
  put_little(static_cast<std::uint64_t>(day), 4, bytes);
  put_little(static_cast<std::uint64_t>(ms), 4, bytes);
  return kValorBien;
}

// Writes the letter in upper case, so "y" is stored as Y; it is not turned into T. An empty text
// gives blanks over the whole field.
DefectoValor logical_bytes(const std::string& typed, std::size_t length,
                           std::string* bytes) {
  const std::string text = trimmed(typed);
  if (text.empty()) {
    *bytes = std::string(length, ' ');
    return kValorBien;
  }
  if (text.size() != 1 || !all_of(text, "TtFfYyNn?")) return kValorNoLogico;
  *bytes = std::string(1, static_cast<char>(std::toupper(
                              static_cast<unsigned char>(text[0]))));
  bytes->resize(length, '\0');
  return kValorBien;
}

// Returns -1 for a character that is no hexadecimal digit.
int hex_digit(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Pairs of hexadecimal digits, with or without 0x before them.
DefectoValor hex_bytes(const std::string& typed, std::string* bytes) {
  std::string text = trimmed(typed);
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.erase(0, 2);
  // Each byte needs both its digits: "ABC" is refused, not padded. An empty text or a bare 0x
  // gives no bytes and is valid.
  if (text.size() % 2 != 0) return kValorNoHex;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_digit(text[i]), low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return kValorNoHex;
    bytes->push_back(static_cast<char>(high << 4 | low));
  }
  return kValorBien;
}

// Goes by the first byte of the header kept in cabememo.
bool is_visual_foxpro(int slot) {
  return cabememo[slot][0] >= 0x30 && cabememo[slot][0] <= 0x32;
}

// Checks neither argument: the slot's layout must be loaded and the field must exist.
const unsigned char* descriptor(int slot, int field) {
  return cabememo[slot] + layouts[slot].descriptors_at +
         std::size_t{layouts[slot].descriptor_size} * field;
}

// Visual FoxPro's varchar (V) and varbinary (Q): values shorter than the
// field keep their length in its last byte.
bool variable_length(int slot, int field) {
  // A field of no bytes has no room for a length.
  if (!is_visual_foxpro(slot) || layouts[slot].dbase7 ||
      field_length(slot, field) == 0)
    return false;
  const unsigned char type = tipocampo(slot, field);
  return type == 'V' || type == 'Q';
}

// Bit 0x02 of the descriptor's byte 18 marks a field that may be null. This tells only what the
// descriptor says; anulablecampo also asks for a bit to keep the mark in. The flags field itself
// is left out, so it takes no bit.
bool nullable_flag(int slot, int field) {
  return is_visual_foxpro(slot) && !layouts[slot].dbase7 &&
         clasecampo(slot, field) != kNulos &&
         (descriptor(slot, field)[18] & 0x02) != 0;
}

// Each field's bits in _NullFlags, counted from its first byte's lowest
// bit: field by field, a varchar's length bit, then its null bit.
struct NullBits {
  // -1 stands for "none" in all three; set_bit and has_bit rely on it.
  int flags_field = -1;
  int length_bit = -1;
  int null_bit = -1;
};

// Bit positions are not stored anywhere, so they are counted anew from the first field. With a
// nullable C, a nullable V, a plain Q and then _NullFlags, the C has null bit 0, the V length bit
// 1 and null bit 2, and the Q length bit 3. The loop does not stop at the wanted field, since the
// flags field may come after it.
NullBits null_bits(int slot, int field) {
  NullBits bits;
  int next = 0;
  const int fields = static_cast<int>(totalcampos[slot]);
  for (int f = 0; f < fields; ++f) {
    if (clasecampo(slot, f) == kNulos && bits.flags_field < 0)
      bits.flags_field = f;
    if (variable_length(slot, f)) {
      if (f == field) bits.length_bit = next;
      ++next;
    }
    if (nullable_flag(slot, f)) {
      if (f == field) bits.null_bit = next;
      ++next;
    }
  }
  // Bits past the end of _NullFlags are none.
  const int room = bits.flags_field < 0
                       ? 0
                       : static_cast<int>(field_length(slot, bits.flags_field)) * 8;
  // With one byte of flags, bits 0 to 7 exist and bit 8 becomes -1. Without a flags field the room
  // is 0 and no bit is left. So a bit that is not negative lies inside the flags field, which is
  // what bit_byte and has_bit count on.
  if (bits.length_bit >= room) bits.length_bit = -1;
  if (bits.null_bit >= room) bits.null_bit = -1;
  return bits;
}

// Call it only with a bit that null_bits gave and that is not negative; otherwise flags_field may
// be -1.
char* bit_byte(int slot, const NullBits& bits, int bit, std::string* values) {
  return &(*values)[field_offset(slot, bits.flags_field) + bit / 8];
}

// Leaves the other seven bits of the byte alone, as they belong to other fields. Bit 10 is mask
// 0x04 in the second byte. A missing bit is passed over silently.
void set_bit(int slot, const NullBits& bits, int bit, bool on,
             std::string* values) {
  if (bit < 0) return;
  char* byte = bit_byte(slot, bits, bit, values);
  const unsigned mask = 1u << (bit % 8);
  *byte = static_cast<char>(on ? (*byte | mask) : (*byte & ~mask));
}

bool has_bit(int slot, const NullBits& bits, int bit,
             const std::string& values) {
  if (bit < 0) return false;
  const unsigned char byte = static_cast<unsigned char>(
      values[field_offset(slot, bits.flags_field) + bit / 8]);
  return byte >> (bit % 8) & 1;
}

// The record text is one byte shorter than tamaregs, and field_offset counts within it. The public
// functions test this before they index into it.
bool fits_record(int slot, const std::string& values) {
  return values.size() == tamaregs[slot] - 1;
}

// V and Q: shorter than the field, zeros after it and its length last.
DefectoValor variable_bytes(int slot, int field, std::string value,
                            std::string* values) {
  const std::size_t length = field_length(slot, field);
  if (value.size() > length) return kValorLargo;
  const NullBits bits = null_bits(slot, field);
  const bool short_value = value.size() < length;
  if (short_value && bits.length_bit < 0) {
    // No bit to say so: blanks, as a text field keeps them.
    value.resize(length, tipocampo(slot, field) == 'V' ? ' ' : '\0');
  } else if (short_value) {
    // "abc" in a V of 10 becomes the three letters, six zeros and a last byte of 3, with the
    // length bit set. A value that fills the field has no spare byte for a length and skips this.
    const std::size_t size = value.size();
    value.resize(length, '\0');
    value[length - 1] = static_cast<char>(size);
  }
  values->replace(field_offset(slot, field), length, value);
  // Also clears the bit for a value that fills the field. If it stayed set from an earlier short
  // value, textocampo would take the last character for a length.
  set_bit(slot, bits, bits.length_bit, short_value, values);
  return kValorBien;
}

bool autonumbered(int slot, int field) {
  return layouts[slot].fields[field].autonumbered;
}

}  // namespace

DefectoValor dbase_internal::encode_value(ClaseCampo kind, unsigned char type,
                                          std::size_t length,
                                          const std::string& text,
                                          std::string* bytes) {
  // Several of the helpers append to bytes, so it must start empty. V and Q fields do not come
  // through here from ponvalordb: they need the record's flags as well as their own bytes.
  bytes->clear();
  switch (kind) {
    case kNumero:
      return numeric_bytes(text, length, bytes);
    case kEntero:
      return integer_bytes(text, bytes);
    case kDoble:
      return double_bytes(text, bytes);
    case kMoneda:
      return currency_bytes(text, bytes);
    case kFechaHora:
      return datetime_bytes(text, bytes);
    case kLogico:
      return logical_bytes(text, length, bytes);
    case kFecha:
      // A date field too short for eight characters is stored as plain text by the code after the
      // switch.
      if (length >= kDateBytes) {
        const std::string typed = trimmed(text);
        // An empty text or a mask left unfilled, such as "  /  /    ", is no date and is stored as
        // blanks.
        if (all_of(typed, " /")) {
          *bytes = std::string(length, ' ');
          return kValorBien;
        }
        auto date = date_bytes(typed);
        if (!date) return kValorNoFecha;
        *bytes = *date;
        bytes->resize(length, '\0');
        return kValorBien;
      }
      break;
    case kTexto:
      if (type == 'C') {
        // Bytes are counted, not letters, and a text too long is refused, not cut.
        if (text.size() > length) return kValorLargo;
        *bytes = text;
        // Control characters, line ends and tabs among them, become blanks one for one, so the
        // length stays as checked.
        for (char& c : *bytes)
          if (static_cast<unsigned char>(c) < 0x20) c = ' ';
        bytes->resize(length, ' ');
        return kValorBien;
      }
      break;
    default:
      return kValorFijo;
  }
  // Letters of no known layout: as typed, zeros after.
  if (text.size() > length) return kValorLargo;
  *bytes = text;
  bytes->resize(length, '\0');
  return kValorBien;
}

// Fields of a dBASE 7 layout are refused before anything else is asked. Autonumbered integers are
// refused here unless escribiblecampo has already accepted them.
bool editablecampo(int slot, int field) {
  if (!valid_field(slot, field) || layouts[slot].dbase7) return false;
  if (escribiblecampo(slot, field) || variable_length(slot, field)) return true;
  switch (clasecampo(slot, field)) {
    case kEntero:
      return !autonumbered(slot, field);
    case kDoble:
    case kMoneda:
    case kFechaHora:
      return true;
    default:
      return false;
  }
}

// Returns kValorFijo both for a field that cannot be edited and for a record of the wrong size.
// Any result but kValorBien leaves valores as it was. The field's null bit is not touched, so a
// value put into a null field stays hidden from record_form until ponnulodb clears the bit.
DefectoValor ponvalordb(int slot, int field, const std::string& texto,
                        std::string* valores) {
  if (!editablecampo(slot, field) || !fits_record(slot, *valores))
    return kValorFijo;
  if (variable_length(slot, field)) {
    if (tipocampo(slot, field) == 'V')
      return variable_bytes(slot, field, texto, valores);
    // The text is decoded first, so the length check in variable_bytes counts bytes: "0x0AFF"
    // takes two, not six.
    std::string bytes;
    const DefectoValor result = hex_bytes(texto, &bytes);
    if (result != kValorBien) return result;
    return variable_bytes(slot, field, std::move(bytes), valores);
  }
  std::string bytes;
  const DefectoValor result =
      encode_value(clasecampo(slot, field), tipocampo(slot, field),
                   field_length(slot, field), texto, &bytes);
  if (result == kValorBien)
    valores->replace(field_offset(slot, field), bytes.size(), bytes);
  return result;
}

// An empty string is also the answer for a field that does not exist or a record of the wrong
// size. The null bit is not looked at; record_form does that.
std::string textocampo(int slot, int field, const std::string& valores) {
  if (!valid_field(slot, field) || !fits_record(slot, valores))
    return std::string();
  const std::size_t length = field_length(slot, field);
  std::string value = valores.substr(field_offset(slot, field), length);
  if (!variable_length(slot, field))
    return formacampo(slot, field,
                      reinterpret_cast<const unsigned char*>(value.data()));
  const NullBits bits = null_bits(slot, field);
  // The length byte comes from the file and may hold anything up to 255. It is held to length - 1,
  // the most a short value can have, so resize cannot lengthen the value. A variable field has at
  // least one byte, so value[length - 1] exists.
  if (has_bit(slot, bits, bits.length_bit, valores))
    value.resize(std::min<std::size_t>(
        static_cast<unsigned char>(value[length - 1]), length - 1));
  // Cuts at the first zero byte, or keeps the whole value if there is none. Blanks that
  // variable_bytes added for want of a length bit stay in the text.
  if (tipocampo(slot, field) == 'V') return value.substr(0, value.find('\0'));
  // All zeros, as a blank record has them, is no value: as the display
  // form shows it.
  if (value.find_first_not_of('\0') == std::string::npos) return std::string();
  static const char kDigits[] = "0123456789ABCDEF";
  // hex_bytes reads this form back, so what is shown can be typed in again.
  std::string hex = "0x";
  for (unsigned char c : value) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0x0F];
  }
  return hex;
}

// True for fields whose own bytes do not tell the whole value: the length bit and the null bit sit
// in _NullFlags, so the rest of the record is needed to show them.
bool dbase_internal::shown_with_its_record(int slot, int field) {
  return valid_field(slot, field) &&
         (variable_length(slot, field) || anulablecampo(slot, field));
}

std::string dbase_internal::record_form(int slot, int field,
                                        const std::string& values) {
  // Null is tested first because a null field may still hold bytes, which would otherwise be shown
  // as its value.
  if (esnulodb(slot, field, values)) return std::string();
  return textocampo(slot, field, values);
}

// A field marked nullable whose bit falls past the end of _NullFlags counts as not nullable, as
// there is nowhere to keep the mark.
bool anulablecampo(int slot, int field) {
  return valid_field(slot, field) && nullable_flag(slot, field) &&
         null_bits(slot, field).null_bit >= 0;
}

// False also when the field cannot be null or the record has the wrong size, so false does not
// prove that there is a value.
bool esnulodb(int slot, int field, const std::string& valores) {
  if (!anulablecampo(slot, field) || !fits_record(slot, valores)) return false;
  const NullBits bits = null_bits(slot, field);
  return has_bit(slot, bits, bits.null_bit, valores);
}

void ponnulodb(int slot, int field, bool nulo, std::string* valores) {
  if (!anulablecampo(slot, field) || !fits_record(slot, *valores)) return;
  // Setting null empties the field too, so a value put in before is lost. A nullable field that
  // cannot be edited keeps its bytes and is only marked. Clearing null does not bring the old
  // value back: put the new one with ponvalordb.
  if (nulo && editablecampo(slot, field)) ponvalordb(slot, field, "", valores);
  const NullBits bits = null_bits(slot, field);
  set_bit(slot, bits, bits.null_bit, nulo, valores);
}
