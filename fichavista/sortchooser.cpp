// The sort field chooser.
#include <gdk/gdkkeysyms.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codepage.h"
#include "dbaselib.h"
#include "fichavista.h"
#include "i18n.h"
#include "widgets.h"

Gtk::Window* window4 = nullptr;
Gtk::ComboBoxText* combo4 = nullptr;
Gtk::Entry* combo_entry3 = nullptr;
int yyz2 = 0;
int forma = 0;

namespace {

// The opening of slot 0 that the list describes: its field index means
// nothing for any other table.
std::uint64_t filled_from = 0;
// Says "ascendente" or "descendente" under the field list.
Gtk::Label* label_forma = nullptr;

// The fields a table can be sorted by: memo and object fields are not.
std::vector<int> sortable_fields() {
  std::vector<int> fields;
  if (!pfdb[0]) return fields;
  for (std::uint32_t j = 0; j < totalcampos[0]; ++j)
    if (ordenablecampo(0, static_cast<int>(j)))
      fields.push_back(static_cast<int>(j));
  return fields;
}

// "Primer campo" is the first field that can be sorted by.
int first_sortable() {
  const std::vector<int> fields = sortable_fields();
  return fields.empty() ? -1 : fields.front();
}

void fill_fields() {
  std::vector<Glib::ustring> combo4_items{_("Primer campo")};
  const std::vector<Glib::ustring> names = shown_field_names();
  for (int field : sortable_fields()) combo4_items.push_back(names[field]);
  combo4->remove_all();
  for (const Glib::ustring& item : combo4_items) combo4->append(item);
  combo4->set_active(0);
  // The entry may already have said "Primer campo", and then it does not
  // announce a change.
  yyz2 = first_sortable();
  filled_from = tabladb[0];
}

// The chooser says which way it sorts, and so does its field list to a
// screen reader.
void show_direction() {
  const Glib::ustring direction =
      forma == 0 ? _("ascendente") : _("descendente");
  if (label_forma) label_forma->set_text(direction);
  if (combo_entry3)
    combo_entry3->get_accessible()->set_description(direction);
}

void close_chooser() {
  Gtk::Window* chooser = window4;
  window4 = nullptr;
  combo4 = nullptr;
  combo_entry3 = nullptr;
  label_forma = nullptr;
  if (chooser) dispose_window(chooser);
}

}  // namespace

Gtk::Window* create_window4() {
  window4 = new Gtk::Window();
  window4->set_name("window4");
  window4->set_title(_("Ordenar"));

  auto* vbox14 = new_box(Gtk::ORIENTATION_VERTICAL, "vbox14");
  window4->add(*vbox14);
  // TRANSLATORS: the underlined letters of the sort chooser are unique in
  // it.
  auto* label12 = new_label(_("_ELEGIR CAMPO"), "label12");
  vbox14->pack_start(*label12, false, false, 0);

  combo4 = named(Gtk::manage(new Gtk::ComboBoxText(true)), "combo4");
  vbox14->pack_start(*combo4, false, false, 0);
  combo_entry3 = named(combo4->get_entry(), "combo_entry3");
  combo_entry3->set_editable(false);  // a field is picked, never typed
  label_forma = new_label("", "label_forma");
  vbox14->pack_start(*label_forma, false, false, 0);

  auto* hbuttonbox10 =
      new_button_box(Gtk::ORIENTATION_HORIZONTAL, "hbuttonbox10");
  hbuttonbox10->set_layout(Gtk::BUTTONBOX_SPREAD);
  vbox14->pack_start(*hbuttonbox10, false, true, 0);
  auto* button28 = add_button(hbuttonbox10, _("_OK"), "button28");
  auto* button29 = add_button(hbuttonbox10, _("_CANCEL"), "button29");

  // Enter is OK, Escape is CANCEL.
  button28->grab_default();
  window4->signal_key_press_event().connect(
      [](GdkEventKey* key) {
        if (key->keyval != GDK_KEY_Return && key->keyval != GDK_KEY_KP_Enter)
          return false;
        on_button28_clicked();
        return true;
      },
      false);
  label_controls(window4, "label12", combo4);
  accessible_name(combo_entry3, _("Campo por el que ordenar"));
  cancel_on_escape(window4, &on_button29_clicked);
  make_transient(window4);

  combo_entry3->signal_changed().connect(&on_combo_entry3_changed);
  button28->signal_clicked().connect(&on_button28_clicked);
  button29->signal_clicked().connect(&on_button29_clicked);
  // A close from the window manager ends the chooser as CANCEL does.
  window4->signal_delete_event().connect([](GdkEventAny*) {
    on_button29_clicked();
    return true;
  });
  return window4;
}

void MenuOrdenar1() {
  forma = 0;
  MenuOrdenar();
}

void MenuOrdenar2() {
  forma = 1;
  MenuOrdenar();
}

void MenuOrdenar() {
  if (refused_without_fields(_("Ordenar"))) return;
  if (!window4) create_window4()->show_all();
  fill_fields();
  show_direction();
}

void on_combo_entry3_changed() {
  const Glib::ustring text = combo_entry3->get_text();
  const std::vector<Glib::ustring> names = shown_field_names();
  yyz2 = first_sortable();
  for (int field : sortable_fields()) {
    if (names[field] == text) {
      yyz2 = field;
      return;
    }
  }
}

// The index chosen belongs to the table the list was filled from: when
// another one (or none) is open now, nothing is sorted and the list is
// filled afresh for the user to choose again.
void on_button28_clicked() {
  if (tabladb[0] != filled_from) {
    CuadroOk(_("Ordenar"),
             _("La tabla abierta ya no es la de la lista.\n"
               "No se ha ordenado nada: elija de nuevo el campo."),
             kIconWarning);
    fill_fields();
    return;
  }
  if (refused_without_fields(_("Ordenar"))) {
    close_chooser();
    return;
  }
  if (!indexes_allow_change(kCambioOrdena, &on_button28_clicked)) return;
  const bool failed =
      pfdb[0] && con_progreso(_("Ordenando"), [] {
                   return ordenardb(yyz2, 0, forma == 0 ? 0 : 1);
                 }) != 0;
  close_chooser();
  yy = 0;
  verficha(0, 0);
  if (failed)
    report_failure(_("Ordenar"),
                   _("No se ha ordenado nada: la tabla no ha cambiado."),
                   _("No hay memoria suficiente para ordenar la tabla."));
  else
    report_unsynced(_("Ordenar"));
}

void on_button29_clicked() { close_chooser(); }
