#include "filtertext.h"

#include <glib.h>

#include <string>
#include <vector>

#include "codepage.h"
#include "dbaselib.h"
#include "i18n.h"

namespace {

// The conditions' names whatever the language, in FilterOperator's order.
const char* const kSpanishNames[] = {"contiene",    "es igual a", "empieza por",
                                     "mayor que",   "menor que",  "está vacío",
                                     "no está vacío"};

bool takes_no_value(FilterOperator op) {
  return op == FilterOperator::kEmpty || op == FilterOperator::kNotEmpty;
}

Glib::ustring without_leading_blanks(const Glib::ustring& text) {
  Glib::ustring::size_type i = 0;
  while (i < text.size() && g_unichar_isspace(text[i])) ++i;
  return text.substr(i);
}

// The field the first word names: kAnyField for "Todos"; -2 for none.
int field_named(const Glib::ustring& word) {
  if (folded_text(word) == folded_text("Todos") ||
      folded_text(word) == folded_text(_("Todos")))
    return kAnyField;
  const std::vector<Glib::ustring> names = shown_field_names();
  for (std::size_t f = 0; f < names.size(); ++f)
    if (folded_text(names[f]) == folded_text(word)) return static_cast<int>(f);
  return -2;
}

Glib::ustring every_field() {
  Glib::ustring list;
  for (const Glib::ustring& name : shown_field_names())
    list += (list.empty() ? "" : ", ") + name;
  return list;
}

// The longest condition's name the text starts with, and what follows it.
std::optional<FilterOperator> condition_at(const Glib::ustring& text,
                                           Glib::ustring* rest) {
  const Glib::ustring folded = folded_text(text);
  const std::vector<Glib::ustring> shown = filter_operator_names();
  std::optional<FilterOperator> found;
  Glib::ustring::size_type longest = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    for (const Glib::ustring& name : {Glib::ustring(kSpanishNames[i]), shown[i]}) {
      const Glib::ustring key = folded_text(name);
      const bool ends = folded.size() == key.size() ||
                        (folded.size() > key.size() &&
                         g_unichar_isspace(folded[key.size()]));
      if (key.size() > longest && folded.compare(0, key.size(), key) == 0 &&
          ends) {
        found = static_cast<FilterOperator>(i);
        longest = key.size();
      }
    }
  }
  // Folding keeps the letters' count here: accents are marks of their own.
  if (found) *rest = text.substr(std::min(longest, text.size()));
  return found;
}

}  // namespace

std::optional<FilterCondition> parse_filter_text(int slot,
                                                 const Glib::ustring& text,
                                                 FilterTextError* error) {
  *error = FilterTextError();
  const Glib::ustring whole = without_leading_blanks(text);
  Glib::ustring::size_type space = 0;
  while (space < whole.size() && !g_unichar_isspace(whole[space])) ++space;
  const Glib::ustring word = whole.substr(0, space);
  FilterCondition condition;
  condition.field = field_named(word);
  if (condition.field == -2) {
    error->unknown_field = true;
    error->text = i18n::compose(
        _("«%1» no es un campo de la tabla; sus campos son: %2 (o Todos)"),
        word, every_field());
    return std::nullopt;
  }
  const Glib::ustring after = without_leading_blanks(whole.substr(space));
  Glib::ustring rest;
  const std::optional<FilterOperator> op = condition_at(after, &rest);
  if (!op) {
    Glib::ustring names;
    for (const Glib::ustring& name : filter_operator_names())
      names += (names.empty() ? "" : ", ") + name;
    error->text = i18n::compose(
        _("«%1» no empieza por ninguna condición; las condiciones son: %2"),
        after, names);
    return std::nullopt;
  }
  condition.op = *op;
  condition.value = without_leading_blanks(rest);
  if (takes_no_value(*op) && !condition.value.empty()) {
    error->text = i18n::compose(_("la condición «%1» no lleva valor: sobra «%2»"),
                                filter_operator_names()[int(*op)],
                                condition.value);
    return std::nullopt;
  }
  if (!takes_no_value(*op) && condition.value.empty()) {
    error->text = i18n::compose(_("falta el valor de la condición «%1»"),
                                filter_operator_names()[int(*op)]);
    return std::nullopt;
  }
  Glib::ustring refusal;
  if (!FilterMatcher::make(slot, condition, &refusal)) {
    error->text = refusal;
    return std::nullopt;
  }
  return condition;
}
