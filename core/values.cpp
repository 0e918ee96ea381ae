#include "values.h"

#include "codepage.h"
#include "dbaselib.h"
#include "i18n.h"

std::string shown_value(int slot, int record, int field) {
  std::string text = leecampo(slot, record, field);
  if (clasecampo(slot, field) == kFecha &&
      text.find_first_not_of(" /") == std::string::npos)
    text.clear();
  return text;
}

Glib::ustring shown_text(int slot, int record, int field) {
  return decode_text(shown_value(slot, record, field), table_codepage(slot));
}

namespace {

// Line breaks and tabs become single blanks, so that a row stays one line.
Glib::ustring one_line(const Glib::ustring& text) {
  Glib::ustring line;
  bool after_break = false;
  for (gunichar c : text) {
    const bool breaks = c == '\n' || c == '\r' || c == '\t';
    if (breaks) {
      if (!after_break) line.push_back(' ');
    } else {
      line.push_back(c);
    }
    after_break = breaks;
  }
  return line;
}

}  // namespace

Glib::ustring cell_text(int slot, int record, int field) {
  Glib::ustring text = shown_text(slot, record, field);
  if (clasecampo(slot, field) != kMemo) return text;
  text = one_line(text);
  if (text.size() > kCellCharacters)
    text = text.substr(0, kCellCharacters - 1) + "…";
  return text;
}

Glib::ustring field_description(int slot, int field) {
  const unsigned char type = tipocampo(slot, field);
  return i18n::compose(_("Tipo %1, longitud %2, %3 decimales"),
                       std::string(1, static_cast<char>(type)),
                       std::to_string(tamareg[field * 2 + slot]),
                       // A long text field keeps its length's high byte there.
                       std::to_string(clasecampo(slot, field) == kTexto
                                          ? 0
                                          : decimalescampo(slot, field)));
}
