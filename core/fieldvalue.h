// Values typed for a field, read as the record editor reads them: the form
// a stored value is shown in to be changed, how many characters may be
// typed, and the bytes a typed text is saved as, or why it is refused. The
// editor and the change of a field in many records both check here.
#pragma once

#include <glibmm/ustring.h>

#include <cstddef>
#include <optional>
#include <string>

#include "dbaselib.h"

struct TypedField {
  std::string name;  // as stored, table bytes
  int index = 0;     // the field's number in the table
  unsigned char type = 'C';  // F is read as N
  ClaseCampo kind = kTexto;
  std::size_t length = 0;
};

// Field `field` of the table in `slot`.
TypedField typed_field(int slot, int field);

// A date field of eight bytes or more is typed as DD/MM/AAAA.
bool is_date_field(unsigned char type, std::size_t length);
// How many characters the field's value may be typed in.
std::size_t typed_length(const TypedField& field);
// Kinds whose editor form is the library's typed form of their bytes
// (textocampo).
bool typed_by_library(const TypedField& field);

// The form a value is changed in (its display form, table bytes): text
// without trailing blanks, whole numbers without padding, a blank date or
// logical as nothing.
std::string editor_form(const std::string& display, unsigned char type,
                        std::size_t length);

// Why a typed value is refused, for the user.
struct ValueRefusal {
  Glib::ustring title;
  Glib::ustring text;
};

// `text` in `codepage`; empty, with `refusal` said, when it holds a
// character the code page has not.
std::optional<std::string> encoded_value(const Glib::ustring& text,
                                         const TypedField& field,
                                         const char* codepage,
                                         ValueRefusal* refusal);

// Puts `text` (cut to typed_length), encoded in `codepage`, into the
// field's bytes of a record's `values` through ponvalordb. False, with
// `refusal` said and `values` as they were, for letters in a number, a date
// that is no date, a logical other than T, F, Y, N or ?, a number the field
// cannot hold, or a character the code page cannot hold.
bool put_typed_value(int slot, const Glib::ustring& text,
                     const TypedField& field, const char* codepage,
                     std::string* values, ValueRefusal* refusal);
// The field's own bytes for `text`, checked as put_typed_value checks it.
std::optional<std::string> typed_field_bytes(int slot, const Glib::ustring& text,
                                             const TypedField& field,
                                             const char* codepage,
                                             ValueRefusal* refusal);
