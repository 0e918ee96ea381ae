// Changing the structure of the open table: a new header and every record
// converted into the new layout, written as one whole-table rewrite, so that
// undo brings the old file back byte for byte. The memo file is never
// touched: memo references are copied as they are.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "internal.h"
#include "progress.h"

using namespace dbase_internal;

namespace {

// Room for the name in a field descriptor, bytes 0 to 10. The type letter sits at byte 11, so a
// longer name would run into it.
constexpr std::size_t kNameBytes = 11;
constexpr int kMostTextLength = 254;
constexpr int kMostNumberLength = 20;
constexpr int kMostDecimals = 15;
// The header stores its own length and the record length in two bytes each (see put16). A larger
// value would lose its high bits there, so check refuses it first.
constexpr std::int64_t kMost16 = 65535;

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Only a to z change. Bytes above 127 stay as they are, so accented letters match only when their
// bytes are equal.
unsigned char ascii_upper(unsigned char c) {
  return c >= 'a' && c <= 'z' ? c - 0x20 : c;
}

bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_upper(x) == ascii_upper(y);
         });
}

// The kinds of value a conversion knows; every other field is copied.
enum class Kind { kText, kNumber, kDate, kLogical, kOther };

Kind kind_of_letter(char type) {
  switch (type) {
    case 'C':
      return Kind::kText;
    case 'N':
    case 'F':
      return Kind::kNumber;
    case 'D':
      return Kind::kDate;
    case 'L':
      return Kind::kLogical;
    default:
      return Kind::kOther;
  }
}

Kind kind_of_field(int slot, int field) {
  switch (clasecampo(slot, field)) {
    case kTexto:
      return Kind::kText;
    case kNumero:
      return Kind::kNumber;
    case kFecha:
      // A date of another width than 8, like a logical of another width than 1 below, counts as
      // kOther: it may be carried over unchanged, but no converter gets it.
      return field_length(slot, field) == 8 ? Kind::kDate : Kind::kOther;
    case kLogico:
      return field_length(slot, field) == 1 ? Kind::kLogical : Kind::kOther;
    default:
      return Kind::kOther;
  }
}

// The old field as the new one takes it: its bytes as they are.
bool kept_as_is(int slot, const CampoNuevo& campo) {
  // Needs campo.origen to be a valid old field. Decimals count for numbers only: going from 10
  // wide with 2 decimals to 10 wide with 3 keeps the width, yet every value must be written anew.
  const int from = campo.origen;
  return tipocampo(slot, from) == static_cast<unsigned char>(campo.tipo) &&
         field_length(slot, from) ==
             static_cast<std::uint32_t>(campo.longitud) &&
         (kind_of_letter(campo.tipo) != Kind::kNumber ||
          decimalescampo(slot, from) == static_cast<unsigned>(campo.decimales));
}

FalloEstructura size_fault(const CampoNuevo& campo) {
  switch (kind_of_letter(campo.tipo)) {
    case Kind::kText:
      return campo.longitud >= 1 && campo.longitud <= kMostTextLength
                 ? kEstructuraValida
                 : kEstructuraTamano;
    case Kind::kNumber:
      if (campo.longitud < 1 || campo.longitud > kMostNumberLength)
        return kEstructuraTamano;
      // Decimals also need the point and one digit before it, which number_text always writes: a
      // length of 5 allows at most 3 decimals, as in 0.125. A length of 1 or 2 allows none.
      if (campo.decimales < 0 || campo.decimales > kMostDecimals ||
          (campo.decimales > 0 && campo.decimales > campo.longitud - 2))
        return kEstructuraDecimales;
      return kEstructuraValida;
    case Kind::kDate:
      return campo.longitud == 8 ? kEstructuraValida : kEstructuraTamano;
    case Kind::kLogical:
      return campo.longitud == 1 ? kEstructuraValida : kEstructuraTamano;
    // Other types cannot be created or converted to. They get through only as kept fields, which
    // check_field accepts before it asks for the size.
    case Kind::kOther:
      break;
  }
  return kEstructuraTipo;
}

// Checks field i against the ones before it. `used` has one mark per old field and is shared by
// all the calls of one check, so that no two new fields take the same old one.
FalloEstructura check_field(int slot, const std::vector<CampoNuevo>& campos,
                            std::size_t i, std::vector<bool>* used) {
  const CampoNuevo& campo = campos[i];
  if (campo.nombre.empty() || campo.nombre.find('\0') != std::string::npos)
    return kEstructuraSinNombre;
  if (campo.nombre.size() > kNameBytes) return kEstructuraNombreLargo;
  for (std::size_t k = 0; k < i; ++k)
    if (same_name(campos[k].nombre, campo.nombre)) return kEstructuraRepetida;
  if (campo.origen >= 0) {
    if (campo.origen >= static_cast<int>(totalcampos[slot]) ||
        (*used)[campo.origen])
      return kEstructuraOrigen;
    (*used)[campo.origen] = true;
    // A kept field passes before the size limits are looked at, so an old field wider than a new
    // one may be survives as long as its type and width do not change.
    if (kept_as_is(slot, campo)) return kEstructuraValida;
    if (kind_of_field(slot, campo.origen) == Kind::kOther)
      return kEstructuraConservar;
  } else if (campo.origen != -1) {
    // -1 stands for a new field without a source. Any other negative number is refused, because
    // later code takes every origin from 0 up as an index.
    return kEstructuraOrigen;
  }
  return size_fault(campo);
}

// On a fault `campo` gets the position of the field to blame, or -1 when the fault is of the table
// as a whole. The order matters: the slot must be open before its fields are asked for.
FalloEstructura check(int slot, const std::vector<CampoNuevo>& campos,
                      int* campo) {
  if (campo) *campo = -1;
  if (!is_open(slot)) return kEstructuraCerrada;
  for (std::uint32_t j = 0; j < totalcampos[slot]; ++j)
    if (clasecampo(slot, static_cast<int>(j)) == kNulos) {
      // Here the position is that of an old field of the table. For the faults found further down
      // it is a position in `campos`.
      if (campo) *campo = static_cast<int>(j);
      return kEstructuraNulos;
    }
  if (layouts[slot].dbase7) return kEstructuraConservar;
  if (campos.empty()) return kEstructuraVacia;
  std::vector<bool> used(totalcampos[slot], false);
  // The record starts at 1 for the deletion flag. The sum has 64 bits, so that too many fields end
  // above the limit instead of wrapping round below it.
  std::int64_t record = 1;
  for (std::size_t i = 0; i < campos.size(); ++i) {
    const FalloEstructura fault = check_field(slot, campos, i, &used);
    if (fault != kEstructuraValida) {
      if (campo) *campo = static_cast<int>(i);
      return fault;
    }
    record += campos[i].longitud;
  }
  // The new descriptors plus whatever followed the old ones. With 3 old fields and a header of 129
  // bytes, 129 - 128 leaves 1 byte; 5 new fields then give 192 + 1 = 193.
  const std::int64_t header = 32 + 32 * std::int64_t(campos.size()) +
                              (layouts[slot].first_value - 1 -
                               (32 + 32 * std::int64_t(totalcampos[slot])));
  if (record > kMost16 || header > kMost16) return kEstructuraGrande;
  return kEstructuraValida;
}

// ---- Values ----

struct Number {
  // May stay set for a zero; number_text leaves the sign out then.
  bool negative = false;
  std::string whole;     // digits, no leading zeros
  std::string fraction;  // digits
};

// [+-]digits[.,digits][E[+-]digits], blanks around; nullopt for anything
// else.
std::optional<Number> parse_number(const std::string& text) {
  // `at` goes through the text once and must reach its end. Blanks are cut off by to_number before
  // the call; one found here stops the scan and the value is refused.
  std::size_t at = 0;
  const std::size_t end = text.size();
  Number n;
  if (at < end && (text[at] == '+' || text[at] == '-'))
    n.negative = text[at++] == '-';
  std::string digits;
  std::size_t point = std::string::npos;
  for (; at < end; ++at) {
    const unsigned char c = text[at];
    if (is_digit(c)) {
      digits += static_cast<char>(c);
    } else if ((c == '.' || c == ',') && point == std::string::npos) {
      // The separator is not stored, only how many digits came before it: 12,5 gives the digits
      // 125 and point 2. A second separator ends the scan, so 1.234,5 is no number.
      point = digits.size();
    } else {
      break;
    }
  }
  if (digits.empty()) return std::nullopt;
  if (point == std::string::npos) point = digits.size();
  long exponent = 0;
  if (at < end && (text[at] == 'E' || text[at] == 'e')) {
    ++at;
    bool down = false;
    if (at < end && (text[at] == '+' || text[at] == '-'))
      down = text[at++] == '-';
    const std::size_t first = at;
    // Stopping at 1000 keeps the exponent from overflowing and the padding below from growing
    // without limit: E999 is taken, E1000 refused. An E with no digits after it is refused too.
    for (; at < end && is_digit(text[at]) && exponent < 1000; ++at)
      exponent = exponent * 10 + (text[at] - '0');
    if (at == first || exponent >= 1000) return std::nullopt;
    if (down) exponent = -exponent;
  }
  if (at != end) return std::nullopt;
  // The point moved by the exponent, the digits padded to reach it.
  long place = static_cast<long>(point) + exponent;
  // 1.5E3 has digits 15 and point 1, so place is 4 and they are padded to 1500. 5E-3 has place -2:
  // two zeros go in front, and the fraction becomes 005.
  if (place < 0) {
    digits.insert(0, static_cast<std::size_t>(-place), '0');
    place = 0;
  } else if (place > static_cast<long>(digits.size())) {
    digits.append(static_cast<std::size_t>(place) - digits.size(), '0');
  }
  n.whole = digits.substr(0, static_cast<std::size_t>(place));
  n.fraction = digits.substr(static_cast<std::size_t>(place));
  // When all the digits are zeros the search gives npos, which min turns into the full size. The
  // whole part is then empty, and number_text writes it as 0.
  n.whole.erase(0, std::min(n.whole.find_first_not_of('0'), n.whole.size()));
  return n;
}

// Half away from zero, as printf rounds a decimal written exactly; true
// when a digit other than 0 went.
bool round_to(Number* n, std::size_t decimals) {
  // A short fraction is padded, so that 3 with two decimals becomes 3.00. Nothing is lost by that.
  if (n->fraction.size() <= decimals) {
    n->fraction.append(decimals - n->fraction.size(), '0');
    return false;
  }
  const std::string dropped = n->fraction.substr(decimals);
  // The first dropped digit decides alone. The work is done on the digits as text, so no binary
  // fraction can tip a value such as 2.675 the wrong way.
  const bool up = dropped[0] >= '5';
  n->fraction.resize(decimals);
  if (up) {
    // The carry runs through both parts as one row of digits. 9.996 to two decimals: 999 turns
    // into 000, a 1 goes in front, and 1000 splits into 10 and 00. With 0.7 to none the row is
    // empty and becomes 1.
    std::string all = n->whole + n->fraction;
    int i = static_cast<int>(all.size()) - 1;
    for (; i >= 0 && all[i] == '9'; --i) all[i] = '0';
    if (i < 0)
      all.insert(0, 1, '1');
    else
      ++all[i];
    n->whole = all.substr(0, all.size() - decimals);
    n->fraction = all.substr(all.size() - decimals);
  }
  // Dropped zeros are no loss: 2.500 to one decimal is still the same value and is not reported as
  // rounded.
  return dropped.find_first_not_of('0') != std::string::npos;
}

std::string number_text(const Number& n) {
  // Tested on the digits left after rounding, so -0.004 with two decimals is written 0.00 and not
  // -0.00.
  const bool zero = n.whole.find_first_not_of('0') == std::string::npos &&
                    n.fraction.find_first_not_of('0') == std::string::npos;
  std::string text = n.negative && !zero ? "-" : "";
  text += n.whole.empty() ? "0" : n.whole;
  if (!n.fraction.empty()) text += "." + n.fraction;
  return text;
}

bool leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool real_date(int day, int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  // The month must be in range before it serves as an index into kDays.
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  return day <= kDays[month - 1] + (month == 2 && leap_year(year) ? 1 : 0);
}

// Wants digits only and few of them: parse_date passes four at most, which cannot overflow an int.
int number_of(const std::string& digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

bool all_digits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return is_digit(static_cast<unsigned char>(c));
  });
}

// DD/MM/AAAA (day and month of one or two digits) or AAAAMMDD, as
// YYYYMMDD; nullopt for anything else or a day that does not exist.
std::optional<std::string> parse_date(const std::string& text) {
  int day = 0, month = 0, year = 0;
  // Eight digits without a slash are read as year, month, day, whether they come from a text or a
  // number: 20240201 is the first of February.
  if (text.size() == 8 && all_digits(text)) {
    year = number_of(text.substr(0, 4));
    month = number_of(text.substr(4, 2));
    day = number_of(text.substr(6, 2));
  } else {
    const std::size_t first = text.find('/');
    const std::size_t second =
        first == std::string::npos ? first : text.find('/', first + 1);
    if (second == std::string::npos) return std::nullopt;
    const std::string d = text.substr(0, first);
    const std::string m = text.substr(first + 1, second - first - 1);
    const std::string y = text.substr(second + 1);
    // all_digits is false for an empty part, so 1//2024 is refused. The year needs all four
    // digits; 1/2/24 is refused instead of having a century guessed.
    if (!all_digits(d) || d.size() > 2 || !all_digits(m) || m.size() > 2 ||
        !all_digits(y) || y.size() != 4)
      return std::nullopt;
    day = number_of(d);
    month = number_of(m);
    year = number_of(y);
  }
  if (!real_date(day, month, year)) return std::nullopt;
  char bytes[40];  // room for any int, so the compiler sees nothing cut
  std::snprintf(bytes, sizeof bytes, "%04d%02d%02d", year, month, day);
  return std::string(bytes, 8);
}

// T, F or ? from the usual ways of writing them, in any letter case.
std::optional<char> parse_logical(const std::string& text) {
  std::string word;
  for (char c : text) word += static_cast<char>(ascii_upper(c));
  // The whole word must match after ASCII capitals are made. Digits are not in either list, so a 1
  // or a 0 gives no logical value.
  static const char* const kTrue[] = {"T",    "Y",   "S",  "V",        ".T.",
                                      "TRUE", "YES", "SI", "VERDADERO"};
  static const char* const kFalse[] = {"F", "N", ".F.", "FALSE", "NO", "FALSO"};
  for (const char* t : kTrue)
    if (word == t) return 'T';
  for (const char* f : kFalse)
    if (word == f) return 'F';
  if (word == "?") return '?';
  return std::nullopt;
}

std::string trimmed(const unsigned char* bytes, std::size_t length) {
  // A zero byte ends the value, whatever follows it in the field. A field of blanks, or one that
  // starts with a zero byte, gives an empty string, which the converters take as no value.
  const void* nul = std::memchr(bytes, 0, length);
  if (nul) length = static_cast<const unsigned char*>(nul) - bytes;
  std::size_t first = 0;
  while (first < length && bytes[first] == ' ') ++first;
  while (length > first && bytes[length - 1] == ' ') --length;
  return std::string(reinterpret_cast<const char*>(bytes) + first,
                     length - first);
}

bool blank(const unsigned char* bytes, std::size_t length) {
  // Unlike trimmed, this looks past a zero byte: a removed field with anything after one still
  // counts as holding data.
  return std::all_of(bytes, bytes + length,
                     [](unsigned char c) { return c == ' ' || c == 0; });
}

// ---- The plan: where each new value comes from ----

struct Source {
  Kind kind = Kind::kOther;
  std::uint32_t offset = 0;  // in the record, flag included
  std::uint32_t length = 0;
};

struct Target {
  Kind kind = Kind::kOther;
  std::uint32_t offset = 0;  // in the record, flag included
  std::uint32_t length = 0;
  int decimals = 0;
  int origin = -1;
  bool copy = false;  // the old bytes as they are
};

struct Plan {
  // Indexed by old field number, as `removed` is; `targets` runs parallel to the list of new
  // fields and to the losses' `campos`. convert_record relies on both orders.
  std::vector<Source> sources;  // every old field
  std::vector<Target> targets;  // every new field
  std::vector<bool> removed;    // per old field: no new field takes it
  std::uint32_t old_length = 0, new_length = 0;
  CortaTexto cut;
};

// Expects fields that check has accepted, since origins are used as indexes without another test.
// New fields lie one after another: widths of 10 and 8 give offsets 1 and 11 and a record of 19
// bytes.
Plan plan_of(int slot, const std::vector<CampoNuevo>& campos,
             const CortaTexto& cut) {
  Plan plan;
  plan.cut = cut;
  plan.old_length = tamaregs[slot];
  plan.removed.assign(totalcampos[slot], true);
  for (std::uint32_t j = 0; j < totalcampos[slot]; ++j) {
    const int f = static_cast<int>(j);
    // field_offset counts from the first value, so the flag's byte is added to make the offset one
    // within the record.
    plan.sources.push_back({kind_of_field(slot, f), 1 + field_offset(slot, f),
                            field_length(slot, f)});
  }
  std::uint32_t offset = 1;
  for (const CampoNuevo& campo : campos) {
    Target t;
    t.kind = kind_of_letter(campo.tipo);
    t.offset = offset;
    t.length = static_cast<std::uint32_t>(campo.longitud);
    t.decimals = campo.decimales;
    t.origin = campo.origen;
    if (t.origin >= 0) {
      t.copy = kept_as_is(slot, campo);
      plan.removed[t.origin] = false;
    }
    plan.targets.push_back(t);
    offset += t.length;
  }
  plan.new_length = offset;
  return plan;
}

// A value as text for the converters: what the panel would show.
std::string source_text(const Source& s, const unsigned char* value) {
  const std::string text = trimmed(value, s.length);
  // The stored 20240201 becomes 01/02/2024, a form parse_date reads back. A date field holding
  // anything else goes over as it stands.
  if (s.kind == Kind::kDate && text.size() == 8 && all_digits(text))
    return text.substr(6, 2) + "/" + text.substr(4, 2) + "/" +
           text.substr(0, 4);
  return text;
}

void put_left(const std::string& text, unsigned char* out, std::size_t length) {
  std::memset(out, ' ', length);
  std::memcpy(out, text.data(), std::min(text.size(), length));
}

std::size_t cut_length(const Plan& plan, const unsigned char* value,
                       std::size_t length, std::size_t room) {
  if (length <= room) return length;
  // The caller's function may answer less than the room, to avoid splitting a character of several
  // bytes. An answer above the room is brought down to it; without a function the cut falls at the
  // exact byte.
  return plan.cut ? std::min(plan.cut(value, length, room), room) : room;
}

// Text into a text field: its own bytes, blanks at the end aside, cut in
// whole characters when they do not fit.
void to_text(const Plan& plan, const Source& s, const unsigned char* value,
             const Target& t, unsigned char* out, PerdidaCampo* loss) {
  std::string text;
  // Text keeps its leading blanks, which trimmed would remove. Only the blanks at the end go, so
  // that ABC followed by padding fits a field of 3 and does not count as cut.
  if (s.kind == Kind::kText) {
    const void* nul = std::memchr(value, 0, s.length);
    std::size_t length =
        nul ? static_cast<const unsigned char*>(nul) - value : s.length;
    while (length > 0 && value[length - 1] == ' ') --length;
    text.assign(reinterpret_cast<const char*>(value), length);
  } else {
    text = source_text(s, value);
  }
  const std::size_t keep =
      cut_length(plan, reinterpret_cast<const unsigned char*>(text.data()),
                 text.size(), t.length);
  if (keep < text.size()) ++loss->cortados;
  text.resize(keep);
  put_left(text, out, t.length);
}

void to_number(const Source& s, const unsigned char* value, const Target& t,
               unsigned char* out, PerdidaCampo* loss) {
  // The field is blanked first, so every early return below leaves an empty value. An old value
  // that was empty already is not counted as a loss. to_date and to_logical work the same way.
  std::memset(out, ' ', t.length);
  std::string text = trimmed(value, s.length);
  if (text.empty()) return;
  std::optional<Number> n;
  // A date goes in as its stored digits, 20240201 for instance, without slashes. Logical values
  // have no number and are counted as lost.
  if (s.kind == Kind::kText || s.kind == Kind::kNumber ||
      (s.kind == Kind::kDate && all_digits(text)))
    n = parse_number(text);
  if (!n) {
    ++loss->no_numeros;
    return;
  }
  const bool rounded = round_to(&*n, static_cast<std::size_t>(t.decimals));
  text = number_text(*n);
  // A number too long is left out whole, because cutting digits would make it another number:
  // 1234.5 in a field of 5 with two decimals needs the 7 bytes of 1234.50. It counts as not
  // fitting, never also as rounded.
  if (text.size() > t.length) {
    ++loss->no_caben;
    return;
  }
  if (rounded) ++loss->redondeados;
  // Numbers stand at the right of their field, with the blanks before them.
  std::memcpy(out + t.length - text.size(), text.data(), text.size());
}

void to_date(const Source& s, const unsigned char* value, const Target& t,
             unsigned char* out, PerdidaCampo* loss) {
  std::memset(out, ' ', t.length);
  const std::string text = trimmed(value, s.length);
  if (text.empty()) return;
  std::optional<std::string> date;
  if (s.kind == Kind::kText || s.kind == Kind::kNumber) date = parse_date(text);
  if (!date) {
    ++loss->no_fechas;
    return;
  }
  std::memcpy(out, date->data(), 8);
}

void to_logical(const Source& s, const unsigned char* value, const Target& t,
                unsigned char* out, PerdidaCampo* loss) {
  std::memset(out, ' ', t.length);
  const std::string text = trimmed(value, s.length);
  if (text.empty()) return;
  std::optional<char> letter;
  if (s.kind != Kind::kDate) letter = parse_logical(text);
  if (!letter) {
    ++loss->no_logicos;
    return;
  }
  out[0] = static_cast<unsigned char>(*letter);
}

// Counting and rewriting both come through here, so the losses announced are those the rewrite
// would cause. `losses` must be sized by no_losses, and the two records may not overlap, because
// fields can change place.
void convert_record(const Plan& plan, const unsigned char* from,
                    unsigned char* to, PerdidasEstructura* losses) {
  to[0] = from[0];  // the deletion flag
  for (std::size_t i = 0; i < plan.targets.size(); ++i) {
    const Target& t = plan.targets[i];
    unsigned char* out = to + t.offset;
    PerdidaCampo* loss = &losses->campos[i];
    if (t.origin < 0) {
      std::memset(out, ' ', t.length);
      continue;
    }
    const Source& s = plan.sources[t.origin];
    const unsigned char* value = from + s.offset;
    if (t.copy) {
      std::memcpy(out, value, t.length);
      continue;
    }
    switch (t.kind) {
      case Kind::kText:
        to_text(plan, s, value, t, out, loss);
        break;
      case Kind::kNumber:
        to_number(s, value, t, out, loss);
        break;
      case Kind::kDate:
        to_date(s, value, t, out, loss);
        break;
      case Kind::kLogical:
        to_logical(s, value, t, out, loss);
        break;
      case Kind::kOther:  // refused by check
        std::memset(out, ' ', t.length);
        break;
    }
  }
  // A field nobody takes is a loss only in the records where it holds something.
  for (std::size_t j = 0; j < plan.sources.size(); ++j)
    if (plan.removed[j] &&
        !blank(from + plan.sources[j].offset, plan.sources[j].length))
      ++losses->quitados[j];
}

// Converts every record the file holds, block by block, handing each
// converted block to `write` (null: counting only).
bool convert_records(
    int slot, const Plan& plan, std::uint32_t records,
    PerdidasEstructura* losses,
    const std::function<bool(const unsigned char*, std::size_t)>& write) {
  // The last block may be shorter: 2500 records at 1000 a block are read as 1000, 1000 and 500.
  // Deleted records are converted like the others and keep their flag.
  const std::uint32_t per_block = records_per_block(slot, records);
  std::vector<unsigned char> block(std::size_t{per_block} * plan.old_length);
  std::vector<unsigned char> made(std::size_t{per_block} * plan.new_length);
  Progress progress;
  for (std::uint32_t at = 0; at < records; at += per_block) {
    const std::uint32_t count = std::min(per_block, records - at);
    if (!read_at(pfdb[slot], record_offset(slot, at), block.data(),
                 std::size_t{count} * plan.old_length))
      return false;
    for (std::uint32_t r = 0; r < count; ++r)
      convert_record(plan, block.data() + std::size_t{r} * plan.old_length,
                     made.data() + std::size_t{r} * plan.new_length, losses);
    if (write && !write(made.data(), std::size_t{count} * plan.new_length))
      return false;
    progress.at(0, 1, at + count, records);
  }
  return true;
}

// ---- The header ----

void put16(unsigned char* at, std::uint32_t value) {
  // Low byte first, as the table header wants it: 1000 is stored as E8 03.
  at[0] = value & 0xFF;
  at[1] = (value >> 8) & 0xFF;
}

void put32(unsigned char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = (value >> (8 * i)) & 0xFF;
}

std::uint32_t get32(const unsigned char* at) {
  // The top byte is made unsigned before the shift; as an int, a value of 128 or more would be
  // shifted into the sign bit.
  return at[0] | at[1] << 8 | at[2] << 16 | std::uint32_t{at[3]} << 24;
}

// Visual FoxPro keeps each field's place in the record in its descriptor;
// so do other writers now and then, and then every field has it.
bool keeps_displacements(int slot, const unsigned char* header) {
  const unsigned char version = header[0];
  if (version >= 0x30 && version <= 0x32) return true;
  // Without fields the loop would find no mismatch and answer true.
  if (totalcampos[slot] == 0) return false;
  // One descriptor that disagrees is enough to say no: the bytes then mean something else, and
  // new_header writes zeros there. With widths of 10 and 8 they must read 1 and 11.
  for (std::uint32_t j = 0; j < totalcampos[slot]; ++j)
    if (get32(header + 32 + 32 * j + 12) !=
        1 + field_offset(slot, static_cast<int>(j)))
      return false;
  return true;
}

// The old header (read from the file) with the new descriptors in place of
// the old ones; whatever followed them (terminator, filler, Visual
// FoxPro's backlink) stays.
bool new_header(int slot, const std::vector<CampoNuevo>& campos,
                const Plan& plan, std::vector<unsigned char>* made) {
  // first_value is one byte past the start of the first record, after its flag, so one less is the
  // length of the header.
  const std::int64_t length = layouts[slot].first_value - 1;
  std::vector<unsigned char> old(static_cast<std::size_t>(length));
  if (!read_at(pfdb[slot], 0, old.data(), old.size())) return false;
  const std::size_t end_of_fields = 32 + 32 * std::size_t{totalcampos[slot]};
  const std::size_t tail_from = std::min(end_of_fields, old.size());
  // A terminator where the header has none.
  std::vector<unsigned char> tail =
      tail_from < old.size()
          ? std::vector<unsigned char>(old.begin() + tail_from, old.end())
          : std::vector<unsigned char>{0x0D};
  const bool displacements = keeps_displacements(slot, old.data());
  // The first 32 bytes stay, the record count among them, since no record is added or removed.
  // Only the header length at 8 and the record length at 10 change.
  made->assign(old.begin(), old.begin() + 32);
  put16(made->data() + 8,
        static_cast<std::uint32_t>(32 + 32 * campos.size() + tail.size()));
  put16(made->data() + 10, plan.new_length);
  for (std::size_t i = 0; i < campos.size(); ++i) {
    const CampoNuevo& campo = campos[i];
    const Target& t = plan.targets[i];
    unsigned char d[32] = {};
    // A field kept as it is keeps its flags, counters and index marks.
    if (t.origin >= 0 && t.copy)
      std::memcpy(d, old.data() + 32 + 32 * std::size_t(t.origin), 32);
    // The copied descriptor still has the old name. Without clearing it, CODIGO renamed to ID
    // would leave IDDIGO.
    std::memset(d, 0, kNameBytes);
    std::memcpy(d, campo.nombre.data(), campo.nombre.size());
    d[11] = static_cast<unsigned char>(campo.tipo);
    // Written for kept fields too: their bytes are unchanged, but their place in the record may
    // have moved.
    put32(d + 12, displacements ? t.offset : 0);
    // A kept field has its length and decimals from the old descriptor already. For the others one
    // byte of length is enough, as size_fault allows 254 at most.
    if (!t.copy) {
      d[16] = static_cast<unsigned char>(t.length & 0xFF);
      d[17] =
          static_cast<unsigned char>(t.kind == Kind::kNumber ? t.decimals : 0);
    }
    made->insert(made->end(), d, d + 32);
  }
  made->insert(made->end(), tail.begin(), tail.end());
  return true;
}

// ---- Commands ----

bool prepared(int slot, const std::vector<CampoNuevo>& campos,
              std::uint32_t* records) {
  if (check(slot, campos, nullptr) != kEstructuraValida) {
    note_failure(EINVAL);
    return false;
  }
  if (!records_in_file(slot, records)) return false;
  // The file must hold at least the records counted. Any beyond the count are converted with the
  // rest, or they would stay behind in the old width.
  if (*records < numreg[slot]) {
    note_failure(kCuentaExcesiva);
    return false;
  }
  return true;
}

PerdidasEstructura no_losses(int slot, std::size_t fields) {
  PerdidasEstructura losses;
  losses.campos.assign(fields, PerdidaCampo());
  losses.quitados.assign(totalcampos[slot], 0);
  return losses;
}

// A trial run that writes no file. `perdidas` is filled only when every record could be read; on
// failure it keeps what it had.
int count_losses(int slot, const std::vector<CampoNuevo>& campos,
                 PerdidasEstructura* perdidas, const CortaTexto& cut) {
  if (!is_open(slot)) return -1;
  fallodb = 0;
  std::uint32_t records = 0;
  if (!unchanged(slot) || !prepared(slot, campos, &records)) return -1;
  PerdidasEstructura losses = no_losses(slot, campos.size());
  if (!convert_records(slot, plan_of(slot, campos, cut), records, &losses,
                       nullptr))
    return -1;
  *perdidas = std::move(losses);
  return 0;
}

int restructure(int slot, const std::vector<CampoNuevo>& campos,
                const CortaTexto& cut) {
  if (!is_open(slot)) return -1;
  fallodb = 0;
  std::uint32_t records = 0;
  if (!still_ours(slot) || !prepared(slot, campos, &records)) return -1;
  const Plan plan = plan_of(slot, campos, cut);
  std::vector<unsigned char> header;
  // Built before the rewrite starts, while the slot's layout and file are still the old ones.
  if (!new_header(slot, campos, plan, &header)) return -1;
  update(slot);
  std::printf("Cambiando la estructura: %zu campos, %u bytes por ficha\n",
              campos.size(), plan.new_length);
  std::fflush(stdout);
  // rewrite_table puts the new file in pfdb[slot] only after the filling is done, so both this
  // handle and the one convert_records reads are the old file throughout.
  std::FILE* in = pfdb[slot];
  // Where the last old record ends. What follows it, such as an end mark, is copied unchanged
  // after the new records.
  const std::int64_t after = record_offset(slot, records);
  // convert_records needs somewhere to count, but these figures are not handed on; perdidasdb is
  // the way to get them beforehand.
  PerdidasEstructura losses = no_losses(slot, campos.size());
  if (!rewrite_table(
          slot,
          [&](std::FILE* out) {
            // The order is that of the file: header, records, remainder. If any part fails,
            // rewrite_table drops the temporary and the table stays as it was.
            return write_all(out, header.data(), header.size()) &&
                   convert_records(
                       slot, plan, records, &losses,
                       [out](const unsigned char* bytes, std::size_t size) {
                         return write_all(out, bytes, size);
                       }) &&
                   copy_range(in, after, -1, out);
          },
          Cambio{kCambioEstructura}))
    return -1;
  // The new file is already in place here. If it cannot be loaded, the slot is closed, because its
  // fields and widths in memory would not match the file; the caller gets -1 and no open table.
  if (!reload_rewritten(slot)) {
    closedb(slot);
    return -1;
  }
  return 0;
}

}  // namespace

FalloEstructura estructuravalidadb(int slot,
                                   const std::vector<CampoNuevo>& campos,
                                   int* campo) {
  return check(slot, campos, campo);
}

int perdidasdb(int slot, const std::vector<CampoNuevo>& campos,
               PerdidasEstructura* perdidas, const CortaTexto& corta) {
  return refused_without_memory(
      [&] { return count_losses(slot, campos, perdidas, corta); });
}

int estructuradb(int slot, const std::vector<CampoNuevo>& campos,
                 const CortaTexto& corta) {
  return refused_without_memory(
      [&] { return restructure(slot, campos, corta); });
}
