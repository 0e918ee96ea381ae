// Values as text: what the record panel and the table view show of a field,
// from the library's display form in the table's code page.
#pragma once

#include <glibmm/ustring.h>

#include <string>

// The display form of field `field` of record `record` of `slot`, still in
// the table's code page; a date of blanks, as a blank record has, is
// nothing.
std::string shown_value(int slot, int record, int field);

// The same decoded from the table's code page, as the panel shows it.
Glib::ustring shown_text(int slot, int record, int field);

// What one cell of a list shows of a value: memo text on one line and cut
// with "…" past kCellCharacters characters; every other value as the panel
// shows it.
constexpr Glib::ustring::size_type kCellCharacters = 80;
Glib::ustring cell_text(int slot, int record, int field);

// The field's type, length and decimals, for a column header's tooltip.
Glib::ustring field_description(int slot, int field);
