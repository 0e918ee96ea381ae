// The record editor: one row of name and value per field of the current
// record. OK writes the whole record in one piece or nothing at all.
#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "codepage.h"
#include "dbaselib.h"
#include "fichavista.h"
#include "fieldvalue.h"
#include "i18n.h"
#include "widgets.h"

Gtk::Window* window3 = nullptr;
Gtk::Box* vbox12 = nullptr;
Gtk::Box* vbox13 = nullptr;
std::vector<Gtk::Entry*> entrynom;
std::vector<Gtk::Entry*> entryval;

namespace {

// The "Nulo" box of each row; null for a field that cannot be NULL.
std::vector<Gtk::CheckButton*> nulos;

// What a value box started from, so that OK can tell an untouched value.
struct EditedField : TypedField {
  Glib::ustring shown;  // the box's text when the editor opened
  std::string stored;   // its bytes as they stand in the file
  bool writable;        // the editor may change it (not memo, autonumber...)
  bool nullable = false;  // Visual FoxPro: may be NULL, with a check box
  bool was_null = false;  // NULL when the editor opened
  bool memo = false;      // text in the memo file, shown in memo_box
  Gtk::TextView* memo_box = nullptr;
};

// The record the editor was filled from; OK writes there or nowhere.
struct EditedRecord {
  bool filled = false;
  std::uint64_t tabla = 0;
  std::uint64_t version = 0;
  std::int32_t record = -1;
  const char* codepage = nullptr;
  std::vector<EditedField> fields;
};

EditedRecord editing;

constexpr char kTitle[] = N_("EDITAR");

bool null_checked(std::size_t row) {
  return row < nulos.size() && nulos[row] && nulos[row]->get_active();
}

// A value whose text the user did not change keeps its bytes exactly: a
// blank number stays blank, an overflow mark stays, a date byte for byte.
bool untouched(const EditedField& field, std::size_t row) {
  if (field.memo_box) return memo_box_text(field.memo_box) == field.shown;
  if (!field.writable && !field.nullable) return true;
  if (field.nullable && null_checked(row) != field.was_null) return false;
  return !field.writable || field.was_null ||
         entryval[row]->get_text().substr(0, typed_length(field)) == field.shown;
}

// The field's changes into the record's bytes: its null flag, and the
// typed value when it is not null.
bool put_field(const EditedField& field, std::size_t row, std::string* values,
               ValueRefusal* refusal) {
  if (untouched(field, row)) return true;
  if (field.nullable && null_checked(row)) {
    ponnulodb(0, field.index, true, values);
    return true;
  }
  if (field.nullable) ponnulodb(0, field.index, false, values);
  if (!field.writable) return true;
  return put_typed_value(0, entryval[row]->get_text(), field,
                         editing.codepage, values, refusal);
}

// Why OK cannot write into the record the editor was filled from, or
// empty when it still can.
Glib::ustring stale_reason() {
  if (!pfdb[0] || tabladb[0] == 0)
    return _("La tabla se ha cerrado después de abrir el editor.");
  if (tabladb[0] != editing.tabla)
    return _("Se ha abierto otra tabla después de abrir el editor.");
  if (versiondb[0] != editing.version)
    return _(
        "La tabla se ha compactado, ordenado o pasado a mayúsculas "
        "después de abrir el editor.");
  if (std::string(editing.codepage) != table_codepage(0))
    return _("Se ha cambiado el código de página después de abrir el editor.");
  if (editing.record < 0 ||
      static_cast<std::uint32_t>(editing.record) >= numreg[0])
    return _("La ficha ya no existe.");
  return Glib::ustring();
}

void close_editor() {
  close_memo_windows();
  if (window3) dispose_window(window3);
  window3 = nullptr;
  vbox12 = nullptr;
  vbox13 = nullptr;
  entrynom.clear();
  entryval.clear();
  nulos.clear();
  editing = EditedRecord();
}

// Rows scroll once they would make the window taller than the screen.
int tallest_rows(Gtk::Window* w) {
  auto display = w->get_display();
  auto monitor = display->get_monitor_at_point(10, 10);
  if (!monitor) return 600;
  Gdk::Rectangle area;
  monitor->get_workarea(area);
  return std::max(100, area.get_height() - 120);
}

Gtk::Button* find_ok_button() {
  if (!window3) return nullptr;
  std::vector<Gtk::Widget*> pending{window3};
  while (!pending.empty()) {
    Gtk::Widget* w = pending.back();
    pending.pop_back();
    if (w->get_name() == "button25") return dynamic_cast<Gtk::Button*>(w);
    if (auto* c = dynamic_cast<Gtk::Container*>(w))
      for (Gtk::Widget* child : c->get_children()) pending.push_back(child);
  }
  return nullptr;
}

// What the field holds and how it is typed, for a screen reader: "fecha,
// DD/MM/AAAA".
Glib::ustring value_description(int field, const EditedField& edited) {
  const std::string length = std::to_string(edited.length);
  switch (clasecampo(0, field)) {
    case kTexto:
      return i18n::compose(_("texto, %1 caracteres"), length);
    case kNumero: {
      const int decimals = cabememo[0][32 + 32 * field + 17];
      if (decimals == 0) return i18n::compose(_("número, %1 cifras"), length);
      return i18n::compose(_("número, %1 cifras, %2 decimales"), length,
                           std::to_string(decimals));
    }
    case kFecha:
      if (is_date_field(edited.type, edited.length))
        return _("fecha, DD/MM/AAAA");
      return i18n::compose(_("fecha, %1 caracteres"), length);
    case kLogico:
      return _("lógico: T, F, Y, N, ? o nada");
    case kMemo:
      return memonoescribibledb[0].empty() ? _("memo, texto de varias líneas")
                                           : _("memo, no se puede cambiar");
    case kEntero:
      if (edited.writable) return _("número entero");
      return _("número que la tabla da a cada ficha, no se puede cambiar");
    case kDoble:
      return _("número con decimales");
    case kMoneda:
      return _("importe, hasta cuatro decimales");
    case kFechaHora:
      return _("fecha y hora, DD/MM/AAAA HH:MM:SS");
    default:
      if (edited.writable && edited.type == 'V')
        return i18n::compose(_("texto variable, %1 caracteres"), length);
      if (edited.writable && edited.type == 'Q')
        return i18n::compose(_("bytes en hexadecimal, hasta %1"), length);
      return i18n::compose(_("campo de tipo %1, no se puede cambiar"),
                           std::string(1, static_cast<char>(edited.type)));
  }
}

// The value box is labelled by its name box, as a form's label names it.
void labelled_by(Gtk::Widget* value, Gtk::Widget* name) {
  AtkObject* value_object = value->get_accessible()->gobj();
  AtkObject* name_object = name->get_accessible()->gobj();
  atk_object_add_relationship(value_object, ATK_RELATION_LABELLED_BY,
                              name_object);
  atk_object_add_relationship(name_object, ATK_RELATION_LABEL_FOR,
                              value_object);
}

Gtk::Entry* new_row_entry(Gtk::Box* column, const std::string& name) {
  auto* entry = named(Gtk::manage(new Gtk::Entry()), name);
  column->pack_start(*entry, true, true, 0);
  return entry;
}

// The widget that takes the value of row `row`: its value box or memo box.
Gtk::Widget* value_widget(std::size_t row) {
  if (entryval[row]) return entryval[row];
  return editing.fields[row].memo_box;
}

void set_up_name(Gtk::Entry* name, const EditedField& field) {
  name->set_editable(false);
  // Only the values are Tab stops.
  name->set_can_focus(false);
  name->set_width_chars(11);
  name->set_text(decode_text(field.name, editing.codepage));
}

// Why the table's memo text cannot be changed; empty when it can.
Glib::ustring memo_refusal() {
  if (memonoescribibledb[0].empty()) return Glib::ustring();
  return i18n::compose(_("No se puede cambiar: %1 (%2)."),
                       library_text(memonoescribibledb[0]),
                       Glib::filename_display_basename(memodb[0]));
}

// A memo row: its name at the top of a cell as tall as the memo box.
void add_memo_row(std::size_t j, EditedField& field) {
  const std::string index = std::to_string(j);
  auto* cell = new_box(Gtk::ORIENTATION_VERTICAL, ("boxnom" + index).c_str());
  vbox12->pack_start(*cell, true, true, 0);
  auto* name = named(Gtk::manage(new Gtk::Entry()), "entrynom" + index);
  cell->pack_start(*name, false, false, 0);
  set_up_name(name, field);
  const Glib::ustring shown_name = decode_text(field.name, editing.codepage);
  accessible_name(name, i18n::compose(_("Nombre del campo %1"), shown_name));
  Gtk::Widget* value =
      new_memo_box(j, shown_name, field.shown, memo_refusal(), &field.memo_box);
  vbox13->pack_start(*value, true, true, 0);
  // Each widget holds the group.
  auto row = Gtk::SizeGroup::create(Gtk::SIZE_GROUP_VERTICAL);
  row->add_widget(*cell);
  row->add_widget(*value);
  field.memo_box->get_accessible()->set_description(
      value_description(static_cast<int>(j), field));
  labelled_by(field.memo_box, name);
  entrynom.push_back(name);
  entryval.push_back(nullptr);
  nulos.push_back(nullptr);
}

void add_row(std::size_t j, EditedField& field) {
  if (field.memo) {
    add_memo_row(j, field);
    return;
  }
  const std::string index = std::to_string(j);
  auto* name = new_row_entry(vbox12, "entrynom" + index);
  set_up_name(name, field);
  auto* value = named(Gtk::manage(new Gtk::Entry()), "entryval" + index);
  Gtk::CheckButton* null_box = nullptr;
  if (field.nullable) {
    // The value and its "Nulo" box share the row.
    auto* row = new_box(Gtk::ORIENTATION_HORIZONTAL, ("filanulo" + index).c_str());
    vbox13->pack_start(*row, true, true, 0);
    row->pack_start(*value, true, true, 0);
    null_box = named(Gtk::manage(new Gtk::CheckButton(_("Nulo"))),
                     "nulo" + index);
    null_box->set_tooltip_text(
        _("Sin valor (NULL): el campo se guarda vacío y marcado como nulo."));
    row->pack_start(*null_box, false, false, 0);
  } else {
    vbox13->pack_start(*value, true, true, 0);
  }
  if (field.length == 0 || !field.writable) value->set_editable(false);
  // Shown greyed, so that nobody types into a value that cannot be saved.
  if (!field.writable) {
    value->set_sensitive(false);
    value->set_tooltip_text(
        _("Este campo no se puede cambiar con Fichavista."));
  }
  if (field.writable)
    value->set_max_length(static_cast<int>(typed_length(field)));
  // A character may take several bytes: the field's bytes are the limit.
  if (field.writable && is_multibyte(editing.codepage) &&
      !is_date_field(field.type, field.length))
    limit_to_bytes(value, field.length, editing.codepage);
  value->set_text(field.shown);
  const Glib::ustring shown_name = decode_text(field.name, editing.codepage);
  accessible_name(name, i18n::compose(_("Nombre del campo %1"), shown_name));
  accessible_name(value, shown_name);
  value->get_accessible()->set_description(
      value_description(static_cast<int>(j), field));
  labelled_by(value, name);
  if (null_box) {
    null_box->set_active(field.was_null);
    accessible_name(null_box,
                    i18n::compose(_("%1 sin valor (nulo)"), shown_name));
    // A null value has no text to type.
    const bool writable = field.writable;
    auto sync = [value, null_box, writable] {
      value->set_sensitive(writable && !null_box->get_active());
    };
    sync();
    null_box->signal_toggled().connect(sync);
  }
  // Enter goes on to the next value, as in a paper form.
  const std::size_t row = entryval.size();
  value->signal_activate().connect([row] {
    if (row + 1 < entryval.size())
      value_widget(row + 1)->grab_focus();
    else if (auto* ok = find_ok_button())
      ok->grab_focus();
  });
  entrynom.push_back(name);
  entryval.push_back(value);
  nulos.push_back(null_box);
}

void fill_editor() {
  editing.filled = true;
  editing.tabla = tabladb[0];
  editing.version = versiondb[0];
  editing.record = yy;
  editing.codepage = table_codepage(0);
  std::string values;
  for (std::uint32_t j = 0; j < totalcampos[0]; ++j)
    values += leebytes(0, yy, static_cast<int>(j));
  for (std::uint32_t j = 0; j < totalcampos[0]; ++j) {
    const int f = static_cast<int>(j);
    EditedField field;
    static_cast<TypedField&>(field) = typed_field(0, f);
    field.writable = editablecampo(0, f);
    field.nullable = anulablecampo(0, f);
    field.was_null = esnulodb(0, f, values);
    field.memo = field.kind == kMemo;
    const std::string display = leecampo(0, yy, f);
    field.stored = leebytes(0, yy, f);
    std::string form = display;
    if (field.memo)
      form = memo_shown_form(display);
    else if (field.was_null)
      form.clear();
    else if (field.writable && typed_by_library(field))
      form = textocampo(0, f, values);
    else if (field.writable)
      form = editor_form(display, field.type, field.length);
    field.shown = decode_text(form, editing.codepage);
    editing.fields.push_back(field);
    add_row(j, editing.fields.back());
  }
}

// The memo texts the user changed, in the table's code page; false, with
// the refusal shown, when one holds a character the code page has not.
bool changed_memos(std::vector<TextoMemo>* memos) {
  for (std::size_t j = 0; j < editing.fields.size(); ++j) {
    const EditedField& field = editing.fields[j];
    if (!field.memo_box || untouched(field, j)) continue;
    ValueRefusal refusal;
    auto bytes = encoded_value(memo_box_text(field.memo_box), field,
                               editing.codepage, &refusal);
    if (!bytes) {
      field.memo_box->grab_focus();
      CuadroOk(refusal.title, refusal.text, kIconError);
      return false;
    }
    memos->push_back({field.index, memo_stored_form(*bytes)});
  }
  return true;
}

bool has_current_record() {
  return pfdb[0] && yy >= 0 && static_cast<std::uint32_t>(yy) < numreg[0];
}

}  // namespace

Gtk::Window* create_window3() {
  window3 = new Gtk::Window();
  window3->set_name("window3");
  // TRANSLATORS: the editor's window title; %1 is the record number.
  window3->set_title(has_current_record()
                         ? i18n::compose(_("Editar ficha %1"),
                                         std::to_string(yy + 1))
                         : Glib::ustring(_("Editar ficha")));
  window3->set_size_request(600, -1);

  auto* vbox11 = new_box(Gtk::ORIENTATION_VERTICAL, "vbox11");
  window3->add(*vbox11);
  auto* hbuttonbox9 =
      new_button_box(Gtk::ORIENTATION_HORIZONTAL, "hbuttonbox9");
  hbuttonbox9->set_layout(Gtk::BUTTONBOX_START);
  vbox11->pack_start(*hbuttonbox9, false, false, 0);
  auto* button25 = add_button(hbuttonbox9, _("_OK"), "button25");
  auto* button26 = add_button(hbuttonbox9, _("_CANCEL"), "button26");

  auto* scrolledwindow3 =
      named(Gtk::manage(new Gtk::ScrolledWindow()), "scrolledwindow3");
  scrolledwindow3->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scrolledwindow3->set_propagate_natural_height(true);
  scrolledwindow3->set_max_content_height(tallest_rows(window3));
  vbox11->pack_start(*scrolledwindow3, true, true, 0);
  accessible_name(scrolledwindow3, _("Campos y valores de la ficha"));
  auto* hbox4 = new_box(Gtk::ORIENTATION_HORIZONTAL, "hbox4");
  scrolledwindow3->add(*hbox4);
  vbox12 = new_box(Gtk::ORIENTATION_VERTICAL, "vbox12");
  hbox4->pack_start(*vbox12, false, true, 0);
  vbox13 = new_box(Gtk::ORIENTATION_VERTICAL, "vbox13");
  hbox4->pack_start(*vbox13, true, true, 0);

  button25->signal_clicked().connect(&on_button25_clicked);
  button26->signal_clicked().connect(&on_button26_clicked);
  // Escape is CANCEL, Ctrl+Enter is OK.
  cancel_on_escape(window3, &on_button26_clicked);
  window3->signal_key_press_event().connect(
      [](GdkEventKey* key) {
        const bool enter =
            key->keyval == GDK_KEY_Return || key->keyval == GDK_KEY_KP_Enter;
        if (!enter || !(key->state & GDK_CONTROL_MASK)) return false;
        on_button25_clicked();
        return true;
      },
      false);
  make_transient(window3);
  window3->signal_delete_event().connect([](GdkEventAny*) {
    close_editor();
    return true;
  });
  return window3;
}

// Editar, and Nueva after its append: a new editor on record yy. An editor
// already open goes, with its unsaved edits.
void on_button20_clicked() {
  if (refused_without_fields(_(kTitle))) return;
  close_editor();
  create_window3();
  // Filled before it shows, so that it opens tall enough for its rows.
  if (has_current_record()) fill_editor();
  window3->show_all();
}

// OK: every value is checked before anything is written, then the record
// goes to the file in one write.
void on_button25_clicked() {
  if (!window3) return;
  if (!editing.filled) {
    close_editor();
    verficha(yy, 0);
    return;
  }
  // A refused save keeps what was typed, for the user to copy or keep.
  const Glib::ustring stale = stale_reason();
  if (!stale.empty()) {
    CuadroOk(_(kTitle),
             i18n::compose(_("%1\nLa ficha no se ha guardado; lo escrito "
                             "sigue en el editor."),
                           stale),
             kIconError);
    return;
  }
  // Written only over the bytes the editor was filled from: a program that
  // changed the record meanwhile keeps its change, and the user is told.
  std::string read;
  bool changed = false;
  for (std::size_t j = 0; j < editing.fields.size(); ++j) {
    read += editing.fields[j].stored;
    changed = changed || !untouched(editing.fields[j], j);
  }
  std::string values = read;
  for (std::size_t j = 0; j < editing.fields.size(); ++j) {
    ValueRefusal refusal;
    if (!put_field(editing.fields[j], j, &values, &refusal)) {
      entryval[j]->grab_focus();
      CuadroOk(refusal.title, refusal.text, kIconError);
      return;
    }
  }
  std::vector<TextoMemo> memos;
  if (!changed_memos(&memos)) return;
  if (changed && !indexes_allow_change(kCambioFicha, &on_button25_clicked))
    return;
  const auto write = [&] {
    if (memos.empty()) return escribeficha(0, editing.record, values, read);
    return escribeficha(0, editing.record, values, read, memos);
  };
  if (changed && write() != 0) {
    report_failure(_(kTitle),
                   nothing_changed(_("No se ha podido guardar la ficha")),
                   _("No hay memoria suficiente para guardar la ficha."));
    verficha(yy, 0);  // as the file has it
    return;
  }
  close_editor();
  verficha(yy, 0);
}

void on_button26_clicked() { close_editor(); }

bool editor_has_changes() {
  if (!window3 || !editing.filled) return false;
  for (std::size_t j = 0; j < editing.fields.size(); ++j)
    if (!untouched(editing.fields[j], j)) return true;
  return false;
}

void save_editor_then(const std::function<void()>& quit) {
  if (!editor_has_changes()) {
    quit();
    return;
  }
  auto* dialog = new Gtk::Dialog(_("Salir"));
  dialog->set_name("guardar_cambios");
  if (window) dialog->set_transient_for(*window);
  dialog->set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
  dialog->set_border_width(5);
  auto* label = Gtk::manage(new Gtk::Label(i18n::compose(
      _("¿Guardar los cambios de la ficha %1?"),
      std::to_string(static_cast<long long>(editing.record) + 1))));
  label->set_name("label_guardar_cambios");
  label->set_margin_start(10);
  label->set_margin_end(10);
  label->set_margin_top(10);
  label->set_margin_bottom(10);
  dialog->get_content_area()->pack_start(*label, true, true, 0);
  enum { kGuardar = 1, kDescartar = 2 };
  const std::pair<const char*, int> buttons[] = {
      {N_("_Guardar"), kGuardar},
      {N_("_Descartar"), kDescartar},
      {N_("_Cancelar"), Gtk::RESPONSE_CANCEL}};
  // Named by their Spanish words whatever the language.
  for (const auto& [text, response] : buttons) {
    Gtk::Button* button = dialog->add_button(_(text), response);
    std::string word = Glib::ustring(text).lowercase().raw();
    word.erase(std::remove(word.begin(), word.end(), '_'), word.end());
    button->set_name("button_" + word);
  }
  dialog->set_default_response(kGuardar);
  dialog->signal_response().connect([dialog, quit](int response) {
    dispose_window(dialog);
    if (response == kDescartar) {
      close_editor();
      quit();
    } else if (response == kGuardar) {
      on_button25_clicked();
      if (!window3) quit();  // saved; a refusal keeps the editor and its box
    }
  });
  dialog->set_modal(true);
  dialog->show_all();
  if (Gtk::Widget* save = dialog->get_widget_for_response(kGuardar))
    save->grab_focus();
}
