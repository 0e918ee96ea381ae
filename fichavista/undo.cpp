// Editar › Deshacer and Rehacer: the library keeps every change of the open
// table; these rows say which one they would undo or make again.
#include <cstdio>
#include <string>

#include "codepage.h"
#include "dbaselib.h"
#include "fichavista.h"
#include "i18n.h"

namespace {

Gtk::MenuItem* undo_item = nullptr;
Gtk::MenuItem* redo_item = nullptr;

// Forgets an item when its menu goes with the window.
void* forget_item(void* data) {
  *static_cast<Gtk::MenuItem**>(data) = nullptr;
  return nullptr;
}

// Underscores of a field name are letters, not mnemonics.
Glib::ustring literal(const Glib::ustring& text) {
  Glib::ustring escaped;
  for (gunichar c : text) {
    if (c == '_') escaped += '_';
    escaped += c;
  }
  return escaped;
}

std::string record_number(const Cambio& change) {
  return std::to_string(static_cast<long long>(change.ficha) + 1);
}

// The change as the rest of a menu label: "marcar la ficha 3".
Glib::ustring what_changed(const Cambio& change) {
  switch (change.tipo) {
    case kCambioMarca:
      // TRANSLATORS: this and the next ones end the labels of Editar ›
      // Deshacer and Rehacer: "_Deshacer marcar la ficha 3".
      return i18n::compose(_("marcar la ficha %1"), record_number(change));
    case kCambioDesmarca:
      return i18n::compose(_("desmarcar la ficha %1"), record_number(change));
    case kCambioFicha:
      return i18n::compose(_("editar la ficha %1"), record_number(change));
    case kCambioNueva:
      return i18n::compose(_("añadir la ficha %1"), record_number(change));
    case kCambioCompacta:
      return _("borrar marcadas");
    case kCambioOrdena:
      return i18n::compose(change.sentido ? _("ordenar por %1 descendente")
                                          : _("ordenar por %1"),
                           literal(decode_text(nombrecampo(0, change.campo),
                                               table_codepage(0))));
    case kCambioMayusculas:
      return _("pasar a mayúsculas");
    case kCambioEstructura:
      return _("cambiar la estructura");
    case kCambioMarcaFichas:
      return i18n::compose(
          P_("marcar %1 ficha", "marcar %1 fichas", change.fichas),
          std::to_string(change.fichas));
    case kCambioDesmarcaFichas:
      return i18n::compose(
          P_("desmarcar %1 ficha", "desmarcar %1 fichas", change.fichas),
          std::to_string(change.fichas));
    case kCambioCampoFichas:
      return i18n::compose(
          P_("cambiar %1 en %2 ficha", "cambiar %1 en %2 fichas",
             change.fichas),
          literal(decode_text(nombrecampo(0, change.campo),
                              table_codepage(0))),
          std::to_string(change.fichas));
    case kCambioTabla:
      break;
  }
  return _("el último cambio de la tabla");
}

// `label` alone, or `with_change` saying which change.
void show_item(Gtk::MenuItem* item, const char* label, const char* with_change,
               bool possible, const Cambio& change) {
  if (!item) return;
  item->set_label(possible ? i18n::compose(with_change, what_changed(change))
                           : Glib::ustring(label));
  item->set_use_underline(true);
  item->set_sensitive(possible);
}

// The record a change was made on, when it still exists, is the one to
// show; otherwise the panel stays at its number, within the table.
void show_after(const Cambio& change) {
  const std::int64_t count = pfdb[0] ? numreg[0] : 0;
  const bool on_record =
      change.tipo == kCambioMarca || change.tipo == kCambioDesmarca ||
      change.tipo == kCambioFicha || change.tipo == kCambioNueva;
  if (on_record && change.ficha >= 0 && change.ficha < count) yy = change.ficha;
  if (yy >= count) yy = static_cast<std::int32_t>(count) - 1;
  if (yy < 0) yy = 0;
  if (count == 0) clist1_rows->clear();
  if (change.tipo == kCambioEstructura && pfdb[0])
    show_new_fields();
  else
    verficha(yy, 0);
}

void undo_or_redo(bool undo) {
  Cambio change;
  if (!pfdb[0] || !(undo ? deshacible(0, &change) : rehacible(0, &change))) {
    update_undo_menu();
    return;
  }
  if (!indexes_allow_change(change.tipo, [undo] { undo_or_redo(undo); }))
    return;
  const char* title = undo ? _("Deshacer") : _("Rehacer");
  if ((undo ? deshacerdb(0) : rehacerdb(0)) != 0) {
    const Glib::ustring what =
        undo ? _("No se ha deshecho nada") : _("No se ha rehecho nada");
    report_failure(title, pfdb[0] ? nothing_changed(what) : what + ".",
                   undo ? _("No hay memoria suficiente para deshacer el "
                            "cambio.")
                        : _("No hay memoria suficiente para rehacer el "
                            "cambio."));
    if (!pfdb[0]) clist1_rows->clear();
  } else {
    report_unsynced(title);
  }
  show_after(change);
}

}  // namespace

void wire_undo_menu(Gtk::MenuItem* undo, Gtk::MenuItem* redo) {
  undo_item = undo;
  redo_item = redo;
  undo->add_destroy_notify_callback(&undo_item, &forget_item);
  redo->add_destroy_notify_callback(&redo_item, &forget_item);
  // The labels are made afresh each time the menu opens, too.
  if (auto* menu = dynamic_cast<Gtk::Menu*>(undo->get_parent()))
    menu->signal_show().connect(&update_undo_menu);
  update_undo_menu();
}

Gtk::Statusbar* statusbar1 = nullptr;

namespace {

// Said once, where it stays until the next note.
void show_library_note() {
  if (avisodb.empty()) return;
  if (statusbar1) {
    statusbar1->remove_all_messages();
    const Glib::ustring note = library_text(avisodb);
    statusbar1->push(note);
    statusbar1->set_tooltip_text(note);  // whole, where the line cuts it
  }
  std::printf("%s\n", avisodb.c_str());
  std::fflush(stdout);
  avisodb.clear();
}

}  // namespace

void update_undo_menu() {
  show_library_note();
  Cambio undo, redo;
  const bool can_undo = deshacible(0, &undo);
  const bool can_redo = rehacible(0, &redo);
  // TRANSLATORS: %1 names the change, as "marcar la ficha 3" does.
  const char* undo_change = _("_Deshacer %1");
  const char* redo_change = _("_Rehacer %1");
  show_item(undo_item, _("_Deshacer"), undo_change, can_undo, undo);
  show_item(redo_item, _("_Rehacer"), redo_change, can_redo, redo);
}

void MenuDeshacer() { undo_or_redo(true); }

void MenuRehacer() { undo_or_redo(false); }
