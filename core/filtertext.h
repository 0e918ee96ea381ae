// A filter condition written as text, as the command line takes it:
// "CAMPO condición valor". CAMPO is a field's name (any letter case) or
// "Todos"; the condition is one of the filter bar's (contiene, es igual a,
// empieza por, mayor que, menor que, está vacío, no está vacío), with or
// without its accents and in any letter case, in Spanish or in the
// interface's language; the value is the rest of the text.
#pragma once

#include <glibmm/ustring.h>

#include <optional>

#include "filter.h"

struct FilterTextError {
  bool unknown_field = false;  // the first word names no field
  Glib::ustring text;          // in Spanish, the fields named when unknown
};

// The condition for the table in `slot`, its value checked against the
// field's type as the filter bar checks it; nothing, with `error` said,
// for an unknown field, an unknown condition, a missing value or a value
// that does not fit.
std::optional<FilterCondition> parse_filter_text(int slot,
                                                 const Glib::ustring& text,
                                                 FilterTextError* error);
