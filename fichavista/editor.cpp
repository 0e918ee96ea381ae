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
#include "i18n.h"
#include "widgets.h"

Gtk::Window* window3 = nullptr;
Gtk::Box* vbox12 = nullptr;
Gtk::Box* vbox13 = nullptr;
std::vector<Gtk::Entry*> entrynom;
std::vector<Gtk::Entry*> entryval;

namespace {

// What a value box started from, so that OK can tell an untouched value.
struct EditedField {
  std::string name;  // display form, table bytes
  unsigned char type;
  std::size_t length;
  Glib::ustring shown;  // the box's text when the editor opened
  std::string stored;   // its bytes as they stand in the file
  bool writable;        // the editor may change it (not memo, binary...)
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
constexpr std::size_t kDateText = 10;  // DD/MM/YYYY
constexpr std::size_t kDateBytes = 8;  // YYYYMMDD

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_of(const std::string& text, const char* allowed) {
  return text.find_first_not_of(allowed) == std::string::npos;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool is_date_field(unsigned char type, std::size_t length) {
  return type == 'D' && length >= kDateBytes;
}

// Whole numbers as "%d"; a blank as nothing; anything else (decimals,
// overflow marks, numbers beyond 32 bits) as stored.
std::string numeric_form(const std::string& display) {
  const std::size_t first = display.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  const char* start = display.data() + first;
  const char* end = display.data() + display.size();
  const char* digits = start;
  if (*digits == '+' || *digits == '-') ++digits;
  const char* after = digits;
  while (after < end && is_digit(*after)) ++after;
  const std::string rest(after, end);
  std::int32_t value = 0;
  if (after > digits && rest.find_first_not_of(' ') == std::string::npos) {
    const char* from = *start == '+' ? digits : start;
    if (std::from_chars(from, after, value).ec == std::errc())
      return std::to_string(value);
  }
  return trimmed(display);
}

std::string text_form(const std::string& display) {
  const std::size_t last = display.find_last_not_of(' ');
  if (last == std::string::npos) return std::string();  // blank: empty
  return display.substr(0, last + 1);
}

// Editor form of a value, in table bytes.
std::string editor_form(const std::string& display, unsigned char type,
                        std::size_t length) {
  switch (type) {
    case 'C':
      return text_form(display);
    case 'N':
      return numeric_form(display);
    case 'D':
      if (is_date_field(type, length) && all_of(display, " /"))
        return std::string();
      return display;
    case 'L':
      return all_of(display, " ") ? std::string() : display;
    default:
      return display;
  }
}

std::size_t box_length(const EditedField& field) {
  return is_date_field(field.type, field.length) ? kDateText : field.length;
}

// A refused value: why, for the user.
struct Refusal {
  Glib::ustring title;
  Glib::ustring text;
};

using SavedForm = std::optional<std::string>;

Glib::ustring quoted(const Glib::ustring& text) {
  return i18n::compose(_("«%1»"), text);
}

Glib::ustring field_name(const EditedField& field) {
  return decode_text(field.name, editing.codepage);
}

// The first character of `text` that the table's code page cannot hold.
Glib::ustring unencodable(const Glib::ustring& text) {
  for (gunichar c : text) {
    Glib::ustring one(1, c);
    if (!encode_text(one, editing.codepage)) return one;
  }
  return Glib::ustring();
}

std::optional<std::string> encoded(const Glib::ustring& text,
                                   const EditedField& field, Refusal* refusal) {
  auto bytes = encode_text(text, editing.codepage);
  if (!bytes) {
    refusal->title = _(kTitle);
    refusal->text = i18n::compose(
        _("El campo %1 tiene un carácter que la tabla no puede guardar: %2\n"
          "No se ha guardado nada."),
        field_name(field), quoted(unencodable(text)));
  }
  return bytes;
}

SavedForm numeric_saved(const Glib::ustring& text, const EditedField& field,
                        Refusal* refusal) {
  for (gunichar c : text) {
    if (c > '9') {
      // TRANSLATORS: the title of the box that refuses letters in a number,
      // "ABOUT" in the About box.
      refusal->title = C_("numeric refusal", "ACERCA");
      refusal->text = _("Error, campo numerico con caracteres");
      return std::nullopt;
    }
  }
  auto bytes = encoded(text, field, refusal);
  if (!bytes) return std::nullopt;
  const std::size_t last = bytes->find_last_of("+,-./0123456789");
  if (last == std::string::npos) return std::string(field.length, ' ');
  bytes->resize(last + 1);
  return std::string(field.length - bytes->size(), ' ') + *bytes;
}

SavedForm text_saved(const Glib::ustring& text, const EditedField& field,
                     Refusal* refusal) {
  // Cut in whole characters, never inside one.
  auto bytes = encoded(fitting_start(text, editing.codepage, field.length),
                       field, refusal);
  if (!bytes) return std::nullopt;
  for (char& c : *bytes)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  bytes->resize(field.length, ' ');
  return bytes;
}

bool leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool real_date(int day, int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  const int days = kDays[month - 1] + (month == 2 && leap_year(year) ? 1 : 0);
  return day <= days;
}

// Reads "D/M/YYYY" (day and month of one or two digits) into YYYYMMDD.
std::optional<std::string> date_bytes(const std::string& text) {
  int parts[3] = {0, 0, 0};
  const std::size_t widths[3] = {2, 2, 4};
  const char* p = text.data();
  const char* end = p + text.size();
  for (int i = 0; i < 3; ++i) {
    const char* digits = p;
    while (p < end && is_digit(*p)) ++p;
    const std::size_t n = static_cast<std::size_t>(p - digits);
    if (n == 0 || n > widths[i] || (i == 2 && n != 4)) return std::nullopt;
    std::from_chars(digits, p, parts[i]);
    if (i < 2) {
      if (p == end || *p != '/') return std::nullopt;
      ++p;
    }
  }
  if (p != end || !real_date(parts[0], parts[1], parts[2])) return std::nullopt;
  char bytes[32];  // room for any int, so the compiler sees nothing cut
  std::snprintf(bytes, sizeof bytes, "%04d%02d%02d", parts[2], parts[1],
                parts[0]);
  return std::string(bytes, kDateBytes);
}

SavedForm date_saved(const Glib::ustring& text, const EditedField& field,
                     Refusal* refusal) {
  const std::string typed = trimmed(text.raw());
  if (all_of(typed, " /")) return std::string(field.length, ' ');
  auto bytes = date_bytes(typed);
  if (!bytes) {
    refusal->title = _(kTitle);
    refusal->text =
        i18n::compose(_("El campo %1 no tiene una fecha válida: %2\n"
                        "Escriba la fecha como DD/MM/AAAA o déjela vacía.\n"
                        "No se ha guardado nada."),
                      field_name(field), quoted(text));
    return std::nullopt;
  }
  bytes->resize(field.length, '\0');
  return bytes;
}

SavedForm logical_saved(const Glib::ustring& text, const EditedField& field,
                        Refusal* refusal) {
  const std::string typed = trimmed(text.raw());
  if (typed.empty()) return std::string(field.length, ' ');
  if (typed.size() == 1 && all_of(typed, "TtFfYyNn?")) {
    std::string bytes(1, g_ascii_toupper(typed[0]));
    bytes.resize(field.length, '\0');
    return bytes;
  }
  refusal->title = _(kTitle);
  refusal->text =
      i18n::compose(_("El campo %1 solo admite T, F, Y, N, ? o nada, no %2.\n"
                      "No se ha guardado nada."),
                    field_name(field), quoted(text));
  return std::nullopt;
}

SavedForm other_saved(const Glib::ustring& text, const EditedField& field,
                      Refusal* refusal) {
  auto bytes = encoded(fitting_start(text, editing.codepage, field.length),
                       field, refusal);
  if (bytes) bytes->resize(field.length, '\0');
  return bytes;
}

SavedForm saved_form(const Glib::ustring& text, const EditedField& field,
                     Refusal* refusal) {
  switch (field.type) {
    case 'N':
      return numeric_saved(text, field, refusal);
    case 'C':
      return text_saved(text, field, refusal);
    case 'L':
      return logical_saved(text, field, refusal);
    case 'D':
      if (is_date_field(field.type, field.length))
        return date_saved(text, field, refusal);
      return other_saved(text, field, refusal);
    default:
      return other_saved(text, field, refusal);
  }
}

// A value whose text the user did not change keeps its bytes exactly: a
// blank number stays blank, an overflow mark stays, a date byte for byte.
bool untouched(const EditedField& field, Gtk::Entry* box) {
  return !field.writable ||
         box->get_text().substr(0, box_length(field)) == field.shown;
}

SavedForm field_bytes(const EditedField& field, Gtk::Entry* box,
                      Refusal* refusal) {
  if (untouched(field, box)) return field.stored;
  return saved_form(box->get_text().substr(0, box_length(field)), field,
                    refusal);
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
  if (window3) dispose_window(window3);
  window3 = nullptr;
  vbox12 = nullptr;
  vbox13 = nullptr;
  entrynom.clear();
  entryval.clear();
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
      return _("memo, no se puede cambiar");
    default:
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

void add_row(std::size_t j, const EditedField& field) {
  const std::string index = std::to_string(j);
  auto* name = new_row_entry(vbox12, "entrynom" + index);
  name->set_editable(false);
  // Only the values are Tab stops.
  name->set_can_focus(false);
  name->set_width_chars(11);
  name->set_text(decode_text(field.name, editing.codepage));
  auto* value = new_row_entry(vbox13, "entryval" + index);
  if (field.length == 0 || !field.writable) value->set_editable(false);
  // Shown greyed, so that nobody types into a value that cannot be saved.
  if (!field.writable) {
    value->set_sensitive(false);
    value->set_tooltip_text(
        _("Este campo no se puede cambiar con Fichavista."));
  }
  if (field.writable)
    value->set_max_length(static_cast<int>(box_length(field)));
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
  // Enter goes on to the next value, as in a paper form.
  const std::size_t row = entryval.size();
  value->signal_activate().connect([row] {
    if (row + 1 < entryval.size())
      entryval[row + 1]->grab_focus();
    else if (auto* ok = find_ok_button())
      ok->grab_focus();
  });
  entrynom.push_back(name);
  entryval.push_back(value);
}

void fill_editor() {
  editing.filled = true;
  editing.tabla = tabladb[0];
  editing.version = versiondb[0];
  editing.record = yy;
  editing.codepage = table_codepage(0);
  for (std::uint32_t j = 0; j < totalcampos[0]; ++j) {
    const int f = static_cast<int>(j);
    EditedField field;
    field.name = nombrecampo(0, f);
    field.type = tipocampo(0, f) == 'F' ? 'N' : tipocampo(0, f);
    field.length = tamareg[j * 2];
    field.writable = escribiblecampo(0, f);
    const std::string display = leecampo(0, yy, f);
    field.stored = leebytes(0, yy, f);
    field.shown = decode_text(
        field.writable ? editor_form(display, field.type, field.length)
                       : display,
        editing.codepage);
    editing.fields.push_back(field);
    add_row(j, editing.fields.back());
  }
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
  std::string values, read;
  bool changed = false;
  for (std::size_t j = 0; j < editing.fields.size(); ++j) {
    read += editing.fields[j].stored;
    changed = changed || !untouched(editing.fields[j], entryval[j]);
    Refusal refusal;
    SavedForm bytes = field_bytes(editing.fields[j], entryval[j], &refusal);
    if (!bytes) {
      entryval[j]->grab_focus();
      CuadroOk(refusal.title, refusal.text, kIconError);
      return;
    }
    values += *bytes;
  }
  if (changed && !indexes_allow_change(kCambioFicha, &on_button25_clicked))
    return;
  if (changed && escribeficha(0, editing.record, values, read) != 0) {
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
    if (!untouched(editing.fields[j], entryval[j])) return true;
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
