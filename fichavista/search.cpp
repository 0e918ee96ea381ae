// The search controls of the browser panel.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codepage.h"
#include "dbaselib.h"
#include "filter.h"
#include "fichavista.h"
#include "i18n.h"
#include "settings.h"

Gtk::CheckButton* check_sin_acentos = nullptr;

namespace {

constexpr char kSearchGroup[] = "Buscar";
constexpr char kIgnoreCaseKey[] = "sin_distinguir";

// The field whose shown name is the whole text, or -1 for all fields (also
// while no table is open, whatever names the combo still lists).
int field_named(const Glib::ustring& text) {
  const std::vector<Glib::ustring> names = shown_field_names();
  const auto found = std::find(names.begin(), names.end(), text);
  return found == names.end() ? -1 : static_cast<int>(found - names.begin());
}

void select_row(int row) {
  const auto rows = clist1_rows->children();
  if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) return;
  const auto it = rows[row];
  clist1->get_selection()->select(it);
  clist1->scroll_to_row(clist1_rows->get_path(it));
}

// The record at or after start where the search text occurs, or -1. The
// text is matched as the table stores it, so one the table's code page
// cannot hold occurs nowhere; with Sin distinguir mayúsculas ni acentos, as
// the filter's "contiene" matches it.
int find_from(std::uint32_t start, int* field) {
  fallodb = 0;
  // An empty text is found at once either way.
  if (check_sin_acentos && check_sin_acentos->get_active() &&
      !entry3->get_text().empty())
    return find_folded(0, start, yyz1, entry3->get_text(), field);
  const std::optional<std::string> text =
      encode_text(entry3->get_text(), table_codepage(0));
  if (!text) return -1;
  if (yyz1 == -1) {
    const int found = SearchAll(0, start, text->c_str());
    *field = CAMPO;
    return found;
  }
  *field = yyz1;
  return SearchCampo(0, start, yyz1, text->c_str());
}

// A miss leaves the current record, the panel and the selection alone; the
// one-field wording is indented, its trailing blanks differing between the
// two buttons.
void search(std::uint32_t start, std::size_t trailing_blanks) {
  if (refused_without_fields(yyz1 == -1 ? _("Buscar") : _("Buscar en campo")))
    return;
  int field = -1;
  const int found =
      con_progreso(_("Buscando"), [&] { return find_from(start, &field); });
  if (found == -1 && fallodb == ENOMEM) {
    report_failure(yyz1 == -1 ? _("Buscar") : _("Buscar en campo"),
                   _("No se ha buscado nada."),
                   _("No hay memoria suficiente para buscar."));
    return;
  }
  if (found == -1) {
    if (yyz1 == -1)
      CuadroOk(_("Buscar"), _("No se encuentran ninguno"), kIconInformation);
    else
      CuadroOk(_("Buscar en campo"),
               std::string(7, ' ') + _("No se encuentran ninguno") +
                   std::string(trailing_blanks, ' '),
               kIconInformation);
    return;
  }
  yy = found;
  verficha(yy, 0);
  select_row(field);
}

}  // namespace

void MenuBuscar() { search(0, 4); }

void on_Buscar_clicked() { MenuBuscar(); }

void on_entry3_activate() { MenuBuscar(); }

void on_Siguiente_clicked() {
  // From -1 (an empty table after ">") this starts at the first record.
  const std::int64_t next = static_cast<std::int64_t>(yy) + 1;
  search(static_cast<std::uint32_t>(next), 5);
}

void on_combo_entry1_changed() { yyz1 = field_named(combo_entry1->get_text()); }

void remember_search_option() {
  settings::set_integer(kSearchGroup, kIgnoreCaseKey,
                        check_sin_acentos->get_active() ? 1 : 0);
}

bool search_option_remembered() {
  return settings::get_integer(kSearchGroup, kIgnoreCaseKey).value_or(0) != 0;
}
