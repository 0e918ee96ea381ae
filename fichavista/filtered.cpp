// Work on the records the view's filter shows: Editar › Marcar las
// filtradas, Desmarcar las filtradas and Cambiar un campo en las
// filtradas…, each one change that Deshacer takes back whole.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "codepage.h"
#include "dbaselib.h"
#include "fichavista.h"
#include "fieldvalue.h"
#include "i18n.h"
#include "widgets.h"

namespace {

// Applies one change to the records that the view's filter shows: setting or removing their marks,
// or writing one value into a chosen field. Each command collects the records in file order, asks
// whether the index files allow the change, and runs the library call behind the progress window.
// Afterwards it reports how many records changed and redraws the panel. The field change first
// goes through a dialog that stays open across events, so the table's identity and version are
// kept from its opening and compared before writing. The menu items are held here so that they can
// be greyed while no filter is on.
std::vector<Gtk::MenuItem*> filtered_items;

// The filtered records in the file's order, as the library takes them.
std::vector<std::uint32_t> filtered_in_file_order() {
  // The view may be sorted, giving for example 7, 2, 5; the library gets 2, 5, 7. The vector is a
  // copy, so sorting it leaves the view's order alone.
  std::vector<std::uint32_t> records = table_view_records();
  std::sort(records.begin(), records.end());
  return records;
}

void mark_filtered(bool mark) {
  if (!pfdb[0] || !table_view_filtered()) return;
  const TipoCambio kind = mark ? kCambioMarcaFichas : kCambioDesmarcaFichas;
  // A false return means a question is on screen. After Sí this function runs again from the top,
  // so the open table, the filter and the records are all looked at afresh.
  if (!indexes_allow_change(kind, [mark] { mark_filtered(mark); })) return;
  const Glib::ustring title =
      mark ? _("Marcar las filtradas") : _("Desmarcar las filtradas");
  const std::vector<std::uint32_t> records = filtered_in_file_order();
  // Stays -1 when con_progreso declines to run the command because another is under way, which
  // leads to the failure box below.
  int changed = -1;
  con_progreso(mark ? _("Marcando las fichas filtradas")
                    : _("Desmarcando las fichas filtradas"),
               [&] {
                 changed = mark ? marcafichasdb(0, records)
                                : desmarcafichasdb(0, records);
                 // con_progreso gets just success or failure; the count travels out through the
                 // captured variable.
                 return changed < 0 ? -1 : 0;
               });
  if (changed < 0) {
    report_failure(title,
                   nothing_changed(mark ? _("No se ha marcado ninguna ficha")
                                        : _("No se ha desmarcado ninguna "
                                            "ficha")),
                   _("No hay memoria suficiente para cambiar las fichas "
                     "filtradas."));
  } else {
    const auto n = static_cast<unsigned long>(changed);
    Glib::ustring text =
        mark ? i18n::compose(P_("%1 ficha marcada.", "%1 fichas marcadas.", n),
                             std::to_string(n))
             : i18n::compose(
                   P_("%1 ficha desmarcada.", "%1 fichas desmarcadas.", n),
                   std::to_string(n));
    // Zero is a success in which no record needed the change, so it gets its own sentence instead
    // of "0 fichas".
    if (n == 0)
      text = mark ? _("Las fichas filtradas ya estaban marcadas.")
                  : _("Ninguna de las fichas filtradas estaba marcada.");
    CuadroOk(title, text, kIconInformation);
    report_unsynced(title);
  }
  // Runs after success and failure alike, to show the current record as the table now has it. The
  // table is tested again because it may no longer be open.
  if (pfdb[0]) verficha(yy, 0);
}

// The fields a value can be typed into once for many records.
std::vector<int> changeable_fields() {
  // Holds table field numbers, so a position in this list is not a field number. If fields 0, 2
  // and 3 can be changed, position 1 means field 2.
  std::vector<int> fields;
  for (std::uint32_t j = 0; j < totalcampos[0]; ++j)
    if (cambiablecampo(0, static_cast<int>(j)))
      fields.push_back(static_cast<int>(j));
  return fields;
}

constexpr char kChangeTitle[] = N_("Cambiar un campo en las filtradas");

// Writes the field's bytes into the filtered records, once the indexes
// allow it; the dialog closes on success.
void change_field(int field, const std::string& bytes, std::uint64_t table,
                  std::uint64_t version, Gtk::Dialog* dialog) {
  // The field number and the typed bytes were prepared for one state of one table. A different
  // table, a changed version or a filter switched off stops the write, also when this runs again
  // after the index question.
  if (!pfdb[0] || tabladb[0] != table || versiondb[0] != version ||
      !table_view_filtered()) {
    CuadroOk(_(kChangeTitle),
             _("La tabla o su filtro han cambiado mientras se escribía el "
               "valor.\nNo se ha cambiado nada."),
             kIconWarning);
    return;
  }
  // Captures by value, since the answer comes after this call has returned: the copy of bytes must
  // outlive the caller's string.
  if (!indexes_allow_change(kCambioCampoFichas, [=] {
        change_field(field, bytes, table, version, dialog);
      }))
    return;
  const std::vector<std::uint32_t> records = filtered_in_file_order();
  int changed = -1;
  con_progreso(_("Cambiando las fichas filtradas"), [&] {
    changed = escribecampofichasdb(0, records, field, bytes);
    return changed < 0 ? -1 : 0;
  });
  if (changed < 0) {
    report_failure(_(kChangeTitle),
                   nothing_changed(_("No se ha cambiado ninguna ficha")),
                   _("No hay memoria suficiente para cambiar las fichas "
                     "filtradas."));
  } else {
    // Closed just on success. After a failure the dialog remains with the typed value, ready for
    // another try.
    dispose_window(dialog);
    const auto n = static_cast<unsigned long>(changed);
    CuadroOk(_(kChangeTitle),
             n == 0 ? Glib::ustring(_("Ninguna ficha ha cambiado: las "
                                      "filtradas ya tenían ese valor."))
                    : i18n::compose(P_("%1 ficha cambiada.",
                                       "%1 fichas cambiadas.", n),
                                    std::to_string(n)),
             kIconInformation);
    report_unsynced(_(kChangeTitle));
  }
  if (pfdb[0]) verficha(yy, 0);
}

// What the dialog's signal handlers share. They hold it through a shared_ptr, so it outlives
// open_change_dialog, which returns as soon as the dialog is shown.
struct ChangeDialog {
  Gtk::Dialog* dialog = nullptr;
  Gtk::ComboBoxText* field = nullptr;
  Gtk::Entry* value = nullptr;
  std::vector<int> fields;
  std::uint64_t table = 0, version = 0;
  const char* codepage = nullptr;
};

// The value box takes as much as the chosen field holds.
void fit_value_to_field(const ChangeDialog& d) {
  const int row = d.field->get_active_row_number();
  if (row < 0) return;
  const TypedField typed = typed_field(0, d.fields[row]);
  // GTK counts characters here and cuts text already typed beyond the new limit, so moving to a
  // shorter field may shorten the value.
  d.value->set_max_length(static_cast<int>(typed_length(typed)));
  // In a multibyte code page the character limit is not enough: 10 bytes hold just 5 characters of
  // two bytes each. Date fields are left out and keep the character limit alone.
  if (is_multibyte(d.codepage) && !is_date_field(typed.type, typed.length))
    limit_to_bytes(d.value, typed.length, d.codepage);
}

void on_change_response(const std::shared_ptr<ChangeDialog>& d,
                        int response) {
  // Covers Cancelar and also closing the window, which GTK reports as a response of its own.
  if (response != Gtk::RESPONSE_OK) {
    dispose_window(d->dialog);
    return;
  }
  const int row = d->field->get_active_row_number();
  // With another table in slot 0 the stored field numbers mean nothing, so the dialog closes
  // without a message. Changes of version or filter are left to change_field, which explains them.
  if (row < 0 || !pfdb[0] || tabladb[0] != d->table) {
    dispose_window(d->dialog);
    return;
  }
  const int field = d->fields[row];
  ValueRefusal refusal;
  // Converts the text to the field's bytes in the code page noted at opening. An empty result
  // means the value was refused, with the reason in refusal.
  const auto bytes = typed_field_bytes(0, d->value->get_text(),
                                       typed_field(0, field), d->codepage,
                                       &refusal);
  if (!bytes) {
    // The typed value stays, for the user to mend.
    d->value->grab_focus();
    CuadroOk(_(kChangeTitle), refusal.text, kIconError);
    return;
  }
  change_field(field, *bytes, d->table, d->version, d->dialog);
}

void open_change_dialog() {
  auto d = std::make_shared<ChangeDialog>();
  d->fields = changeable_fields();
  if (d->fields.empty()) {
    CuadroOk(_(kChangeTitle),
             _("La tabla no tiene campos que Fichavista pueda cambiar."),
             kIconWarning);
    return;
  }
  d->table = tabladb[0];
  d->version = versiondb[0];
  d->codepage = table_codepage(0);
  d->dialog = new Gtk::Dialog(_(kChangeTitle));
  d->dialog->set_name("dialog_cambiar_campo");
  make_transient(d->dialog);
  d->dialog->set_border_width(6);
  auto* grid = named(Gtk::manage(new Gtk::Grid()), "grid_cambiar_campo");
  grid->set_row_spacing(6);
  grid->set_column_spacing(8);
  // This count is for the label alone; change_field collects the records again when it writes.
  const std::size_t shown = table_view_records().size();
  auto* said = new_label(
      i18n::compose(P_("El valor se escribirá en %1 ficha filtrada.",
                       "El valor se escribirá en las %1 fichas filtradas.",
                       shown),
                    std::to_string(shown))
          .c_str(),
      "label_cambiar_fichas");
  said->set_halign(Gtk::ALIGN_START);
  auto* field_label = new_mnemonic_label(_("_Campo"), "label_cambiar_campo");
  auto* value_label = new_mnemonic_label(_("_Valor"), "label_cambiar_valor");
  d->field = named(Gtk::manage(new Gtk::ComboBoxText()), "combo_cambiar_campo");
  const std::vector<Glib::ustring> names = shown_field_names();
  // Rows are added in the order of d->fields, which is what lets a row number be turned back into
  // a field number. Names are looked up by field number, not by row.
  for (int f : d->fields) d->field->append(names.at(f));
  d->field->set_active(0);
  d->value = named(Gtk::manage(new Gtk::Entry()), "entry_cambiar_valor");
  // Enter in the value box presses the default button, set below to Cambiar.
  d->value->set_activates_default(true);
  d->value->set_width_chars(24);
  field_label->set_mnemonic_widget(*d->field);
  value_label->set_mnemonic_widget(*d->value);
  grid->attach(*said, 0, 0, 2, 1);
  grid->attach(*field_label, 0, 1, 1, 1);
  grid->attach(*d->field, 1, 1, 1, 1);
  grid->attach(*value_label, 0, 2, 1, 1);
  grid->attach(*d->value, 1, 2, 1, 1);
  d->dialog->get_content_area()->pack_start(*grid, true, true, 0);
  d->dialog->add_button(_("_Cancelar"), Gtk::RESPONSE_CANCEL)
      ->set_name("button_cambiar_cancelar");
  d->dialog->add_button(_("Cam_biar"), Gtk::RESPONSE_OK)
      ->set_name("button_cambiar");
  d->dialog->set_default_response(Gtk::RESPONSE_OK);
  // The first field was selected before the changed signal was connected, so its limit has to be
  // set by hand.
  fit_value_to_field(*d);
  d->field->signal_changed().connect([d] { fit_value_to_field(*d); });
  d->dialog->signal_response().connect(
      [d](int response) { on_change_response(d, response); });
  d->dialog->show_all();
  d->value->grab_focus();
}

}  // namespace

void MenuMarcarFiltradas() { mark_filtered(true); }

void MenuDesmarcarFiltradas() { mark_filtered(false); }

void MenuCambiarFiltradas() {
  if (!pfdb[0] || !table_view_filtered()) return;
  open_change_dialog();
}

void wire_filtered_menu(const std::vector<Gtk::MenuItem*>& items) {
  filtered_items = items;
  // The destruction of any one item drops the whole list, so that update_filtered_commands never
  // reaches a freed widget. The callback needs no data because the list is global to this
  // namespace.
  for (Gtk::MenuItem* item : items)
    item->add_destroy_notify_callback(nullptr, [](void*) -> void* {
      filtered_items.clear();
      return nullptr;
    });
  // Gives the new items their right state at once, without waiting for the view's next change.
  update_filtered_commands();
}

void update_filtered_commands() {
  const bool on = pfdb[0] && table_view_filtered();
  for (Gtk::MenuItem* item : filtered_items) item->set_sensitive(on);
}
