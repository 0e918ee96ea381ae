/*
 * Turns stored field values into the text a user edits, and typed text back into table bytes. On
 * the way out, editor_form picks a clean-up by the field's type letter. On the way in,
 * put_typed_value cuts the text to typed_length, encodes it in the table's code page and hands it
 * to ponvalordb, which judges it and fills in the record's values; a failure at any of these steps
 * ends as a title and text in the caller's ValueRefusal. Callers build the TypedField with
 * typed_field first, since the other steps rely on its index, length and normalised type.
 */
#include "fieldvalue.h"

#include <charconv>
#include <cstdint>

#include "codepage.h"
#include "i18n.h"

namespace {

// N_ only marks the word for translation; _() looks it up when a refusal is built, so the title
// follows the language in use then.
constexpr char kTitle[] = N_("EDITAR");
constexpr std::size_t kDateText = 10;  // DD/MM/YYYY
constexpr std::size_t kDateBytes = 8;  // YYYYMMDD

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True for an empty text as well, so an empty display counts as blank in editor_form.
bool all_of(const std::string& text, const char* allowed) {
  return text.find_first_not_of(allowed) == std::string::npos;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}


// Whole numbers as "%d"; a blank as nothing; anything else (decimals,
// overflow marks, numbers beyond 32 bits) as stored.
std::string numeric_form(const std::string& display) {
  // Example: "  007" becomes "7" and "+5 " becomes "5", while "12.50" leaves ".50" after its
  // digits and is returned only trimmed.
  const std::size_t first = display.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  const char* start = display.data() + first;
  const char* end = display.data() + display.size();
  const char* digits = start;
  if (*digits == '+' || *digits == '-') ++digits;
  const char* after = digits;
  while (after < end && is_digit(*after)) ++after;
  const std::string rest(after, end);
  std::int32_t value = 0;
  if (after > digits && rest.find_first_not_of(' ') == std::string::npos) {
    // std::from_chars takes a leading minus but not a plus, so a plus is stepped over first.
    const char* from = *start == '+' ? digits : start;
    // A number beyond 32 bits, such as 3000000000, fails here with a range error and falls through
    // to the stored digits.
    if (std::from_chars(from, after, value).ec == std::errc())
      return std::to_string(value);
  }
  return trimmed(display);
}

// Only trailing blanks are padding; leading ones belong to the text and stay.
std::string text_form(const std::string& display) {
  const std::size_t last = display.find_last_not_of(' ');
  if (last == std::string::npos) return std::string();  // blank: empty
  return display.substr(0, last + 1);
}

// Room for every value the kind holds, as typed.
constexpr std::size_t kDateTimeText = 19;  // DD/MM/YYYY HH:MM:SS
constexpr std::size_t kIntegerText = 11;   // -2147483648
// Longer than the longest example, which has 24 characters, so a number written less tightly still
// fits.
constexpr std::size_t kDoubleText = 32;    // -1.7976931348623157e+308
constexpr std::size_t kCurrencyText = 21;  // -922337203685477.5808

Glib::ustring quoted(const Glib::ustring& text) {
  return i18n::compose(_("«%1»"), text);
}

// Field names are kept in table bytes and must be decoded before they go into a message.
Glib::ustring field_name(const TypedField& field, const char* codepage) {
  return decode_text(field.name, codepage);
}

// The first character of `text` that the table's code page cannot hold.
Glib::ustring unencodable(const Glib::ustring& text, const char* codepage) {
  // Each character is encoded on its own, so the first failure names the culprit; the result is
  // empty if every one passes alone.
  for (gunichar c : text) {
    Glib::ustring one(1, c);
    if (!encode_text(one, codepage)) return one;
  }
  return Glib::ustring();
}


// typed_field has already turned F into N, so one test covers both.
bool is_legacy_number(const TypedField& field) { return field.type == 'N'; }

// Why the library refused the typed text, in the user's words.
Glib::ustring refusal_text(DefectoValor defect, const TypedField& field,
                           const char* codepage, const Glib::ustring& text) {
  const Glib::ustring name = field_name(field, codepage), typed = quoted(text);
  // Defects that explain themselves are answered first; the rest, such as a text that is no
  // number, are worded below by the field's kind, which tells what it would accept.
  switch (defect) {
    case kValorNoFecha:
      return i18n::compose(_("El campo %1 no tiene una fecha válida: %2\n"
                             "Escriba la fecha como DD/MM/AAAA o déjela vacía."),
                           name, typed);
    case kValorNoLogico:
      return i18n::compose(_("El campo %1 solo admite T, F, Y, N, ? o nada, "
                             "no %2."),
                           name, typed);
    case kValorNoFechaHora:
      return i18n::compose(
          _("El campo %1 no tiene una fecha y hora válidas: %2\n"
            "Escríbalas como DD/MM/AAAA HH:MM:SS o deje el campo vacío."),
          name, typed);
    case kValorDecimales:
      return i18n::compose(
          _("El campo %1 guarda como mucho cuatro decimales: %2"), name, typed);
    case kValorNoHex:
      return i18n::compose(_("El campo %1 admite bytes en hexadecimal, por "
                             "parejas de cifras (0x0A1B), no %2."),
                           name, typed);
    case kValorLargo:
      return i18n::compose(_("El campo %1 no admite más de %2 bytes: %3"),
                           name, std::to_string(field.length), typed);
    default:
      break;
  }
  switch (field.kind) {
    case kEntero:
      return i18n::compose(_("El campo %1 admite un número entero de "
                             "-2147483648 a 2147483647, no %2."),
                           name, typed);
    case kMoneda:
      return i18n::compose(
          _("El campo %1 admite un importe de -922337203685477,5808 a "
            "922337203685477,5807, con hasta cuatro decimales, no %2."),
          name, typed);
    case kDoble:
      // Only a double tells a number out of range from a malformed one; the integer and currency
      // messages state their limits and serve for both.
      if (defect == kValorFueraRango)
        return i18n::compose(
            _("El número %2 es demasiado grande para el campo %1."), name,
            typed);
      return i18n::compose(_("El campo %1 admite un número, con decimales "
                             "tras un punto o una coma, no %2."),
                           name, typed);
    default:
      return i18n::compose(_("El campo %1 no admite el valor %2."), name,
                           typed);
  }
}

}  // namespace

std::optional<std::string> encoded_value(const Glib::ustring& text,
                                         const TypedField& field,
                                         const char* codepage,
                                         ValueRefusal* refusal) {
  auto bytes = encode_text(text, codepage);
  if (!bytes) {
    refusal->title = _(kTitle);
    refusal->text = i18n::compose(
        _("El campo %1 tiene un carácter que la tabla no puede guardar: %2\n"
          "No se ha guardado nada."),
        field_name(field, codepage), quoted(unencodable(text, codepage)));
  }
  return bytes;
}

TypedField typed_field(int slot, int field) {
  TypedField typed;
  typed.name = nombrecampo(slot, field);
  typed.index = field;
  typed.type = tipocampo(slot, field) == 'F' ? 'N' : tipocampo(slot, field);
  typed.kind = clasecampo(slot, field);
  // Field widths of two tables are interleaved, two entries a field, with the slot as the offset
  // within the pair.
  typed.length = tamareg[field * 2 + slot];
  return typed;
}

bool is_date_field(unsigned char type, std::size_t length) {
  // A shorter D field cannot hold YYYYMMDD, so it is shown and typed as it stands, limited to its
  // own length.
  return type == 'D' && length >= kDateBytes;
}

// Editor form of a value, in table bytes.
std::string editor_form(const std::string& display, unsigned char type,
                        std::size_t length) {
  switch (type) {
    case 'C':
      return text_form(display);
    case 'N':
      return numeric_form(display);
    case 'D':
      // A blank date is displayed as its slashes alone, "  /  /    ", which would otherwise have
      // to be deleted before typing.
      if (is_date_field(type, length) && all_of(display, " /"))
        return std::string();
      return display;
    case 'L':
      return all_of(display, " ") ? std::string() : display;
    default:
      return display;
  }
}

std::size_t typed_length(const TypedField& field) {
  // Tested before the kind because each stored byte takes two digits: a field of 4 bytes allows 2
  // + 8 = 10 characters.
  if (field.type == 'Q') return 2 + 2 * field.length;  // 0x and two digits
  switch (field.kind) {
    case kEntero:
      return kIntegerText;
    case kDoble:
      return kDoubleText;
    case kMoneda:
      return kCurrencyText;
    case kFechaHora:
      return kDateTimeText;
    default:
      // A date is typed with its slashes, so it needs 10 characters although 8 bytes are stored.
      return is_date_field(field.type, field.length) ? kDateText : field.length;
  }
}

// Kinds whose editor form is the library's typed form of their bytes.
bool typed_by_library(const TypedField& field) {
  return field.kind == kEntero || field.kind == kDoble ||
         field.kind == kMoneda || field.kind == kFechaHora ||
         field.type == 'V' || field.type == 'Q';
}

bool put_typed_value(int slot, const Glib::ustring& typed,
                     const TypedField& field, const char* codepage,
                     std::string* values, ValueRefusal* refusal) {
  // The cut counts characters and comes before every check, so whatever lies past the limit is
  // dropped without a refusal.
  const Glib::ustring text = typed.substr(0, typed_length(field));
  if (is_legacy_number(field)) {
    for (gunichar c : text) {
      // Catches letters and everything else above '9'; signs, points, commas and blanks sort lower
      // and are left for ponvalordb to judge.
      if (c > '9') {
        // TRANSLATORS: the title of the box that refuses letters in a
        // number, "ABOUT" in the About box.
        refusal->title = C_("numeric refusal", "ACERCA");
        refusal->text = _("Error, campo numerico con caracteres");
        return false;
      }
    }
  }
  // Text is cut in whole characters, never inside one.
  const bool text_kind = field.kind == kTexto || field.type == 'V';
  auto bytes = encoded_value(
      text_kind ? fitting_start(text, codepage, field.length) : text,
      field, codepage, refusal);
  if (!bytes) return false;
  const DefectoValor defect = ponvalordb(slot, field.index, *bytes, values);
  if (defect == kValorBien) return true;
  // A text such as "1-2" gets past the loop above; if the library finds it is no number, the user
  // sees the same box as for letters.
  if (is_legacy_number(field) && defect == kValorNoNumero) {
    refusal->title = C_("numeric refusal", "ACERCA");
    refusal->text = _("Error, campo numerico con caracteres");
    return false;
  }
  refusal->title = _(kTitle);
  refusal->text = refusal_text(defect, field, codepage, text) + "\n" +
                  _("No se ha guardado nada.");
  return false;
}


std::optional<std::string> typed_field_bytes(int slot, const Glib::ustring& text,
                                             const TypedField& field,
                                             const char* codepage,
                                             ValueRefusal* refusal) {
  std::uint32_t offset = 0;
  // Widths of the fields before this one add up to its start: after fields of 10 and 8 bytes, the
  // third begins at 18.
  for (int j = 0; j < field.index; ++j) offset += tamareg[j * 2 + slot];
  // A blank scratch record, without the byte that precedes the first field in a stored one, which
  // is why offsets start at 0 here. The test keeps a record length of 0 from wrapping round when 1
  // is taken away.
  std::string values(tamaregs[slot] > 0 ? tamaregs[slot] - 1 : 0, ' ');
  if (!put_typed_value(slot, text, field, codepage, &values, refusal))
    return std::nullopt;
  return values.substr(offset, field.length);
}
