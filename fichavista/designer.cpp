// The table designer: the field list of a new, empty table, one row per
// field, written by makedb under the file name typed.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "codepage.h"
#include "dbaselib.h"
#include "fichavista.h"
#include "i18n.h"
#include "widgets.h"

const DesignerColumns designer_columns;
// The designer opened last, or null. Whoever closes one clears this only if it still points to
// that same window, so closing an older designer does not lose a newer one.
Designer* window2 = nullptr;

namespace {

// Holds for new tables only; structure_rows takes every row of the list.
constexpr std::size_t kMaxFields = 20;
// Counted in bytes of the table's code page and not in characters, which matters when a letter
// takes more than one byte.
constexpr std::size_t kNameBytes = 11;
// A new table is read with this code page: it has no language driver byte.
const char* const kNewTableCodepage = "CP850";

// A labelled box of the row editor: the label above its control.
Gtk::Box* add_editor_box(Gtk::Box* row_editor, const char* box_name,
                         const char* text, const char* label_name) {
  // Returns the box with only its label in it, and the caller packs the control below.
  // `label_name` is the name by which label_controls later ties the label's underlined letter to
  // that control.
  auto* box = new_box(Gtk::ORIENTATION_VERTICAL, box_name);
  row_editor->pack_start(*box, false, false, 0);
  box->pack_start(*new_label(text, label_name), false, false, 0);
  return box;
}

// Whole numbers from 0 to `upper`; no page size, so that `upper` itself can
// be reached.
Gtk::SpinButton* new_spin(double start, double upper, const char* name) {
  // In order: the starting value, the lower limit, the upper one, a step of 1, a page of 10 and no
  // page size.
  auto adjustment = Gtk::Adjustment::create(start, 0, upper, 1, 10, 0);
  auto* spin = named(Gtk::manage(new Gtk::SpinButton(adjustment, 1, 0)), name);
  spin->set_numeric(true);
  return spin;
}

Gtk::TreeViewColumn* new_column(const char* title, const char* label_name,
                                const Gtk::TreeModelColumn<Glib::ustring>& data,
                                int width) {
  auto* column = new_text_column(title, label_name, data);
  // The width is set by hand, so the column does not change its width as rows come and go.
  column->set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
  column->set_fixed_width(width);
  return column;
}

// Case, accents and surrounding blanks do not matter: "FECHA", "Fecha" and
// " fecha " all name the date type.
Glib::ustring folded(const Glib::ustring& text) {
  Glib::ustring plain;
  // NFD splits an accented letter into the letter and its mark, and the marks are left out: "
  // Número " becomes " Numero ", then "Numero" without its blanks, and finally "numero".
  for (gunichar c : text.normalize(Glib::NORMALIZE_NFD))
    if (!g_unichar_ismark(c)) plain.push_back(c);
  // On a text of blanks alone this reaches the end, `trimmed` is empty and the loop below stops at
  // once. The empty result matches no type.
  auto first = plain.begin();
  while (first != plain.end() && g_unichar_isspace(*first)) ++first;
  Glib::ustring trimmed(first, plain.end());
  while (!trimmed.empty() && g_unichar_isspace(trimmed[trimmed.size() - 1]))
    trimmed.erase(trimmed.size() - 1);
  return trimmed.casefold();
}

// The types the list offers, by their Spanish names.
const std::pair<const char*, char> kTypes[] = {{N_("TEXTO"), 'C'},
                                               {N_("NUMERO"), 'N'},
                                               {N_("LOGICO"), 'L'},
                                               {N_("FECHA"), 'D'}};

// The type letter a type text names; 0 when it names none. The Spanish
// names are always understood, and the names the list shows in the user's
// language too.
char named_type(const Glib::ustring& text) {
  // Both sides of the comparison are folded, so the names in kTypes can be written in capitals and
  // a translation may carry accents.
  const Glib::ustring key = folded(text);
  for (const auto& [name, letter] : kTypes)
    if (key == folded(name) || key == folded(_(name))) return letter;
  return 0;
}

// A text that names no type makes a text field.
char type_letter(const Glib::ustring& text) {
  // For new tables. Text that names no type stays in the list as typed and becomes 'C' only here,
  // when the rows are staged.
  const char letter = named_type(text);
  return letter ? letter : 'C';
}

// Leading blanks, an optional sign and digits; 0 when there are none.
int leading_integer(const std::string& text) {
  // from_chars accepts neither blanks nor a plus sign in front, so both are passed over here; a
  // minus it reads itself.
  std::size_t at = text.find_first_not_of(" \t");
  if (at == std::string::npos) return 0;
  if (text[at] == '+') ++at;
  int value = 0;
  const char* begin = text.data() + at;
  // Reading stops at the first character that is no digit, so "12 cm" gives 12. A number too big
  // for an int, such as "99999999999", is an error as well and gives 0, not a value cut short.
  if (std::from_chars(begin, text.data() + text.size(), value).ec !=
      std::errc())
    return 0;
  return value;
}

// What a spin button holds, typed text included once it is brought within
// its limits.
Glib::ustring spin_text(Gtk::SpinButton* spin) {
  // Typed text counts only once the button has taken it in, and the button may not have done so
  // yet. Without this, the value from before the typing would be stored.
  spin->update();
  return std::to_string(spin->get_value_as_int());
}

struct FieldRow {
  std::string name;  // code page bytes, at most 11
  char letter;
  int size;
  int decimals;
};

// The rows Guardar stages: the first 20 at most, up to the first of size 0.
// False, with the box shown, when a name cannot be stored.
bool staged_rows(Designer* designer, std::vector<FieldRow>* fields) {
  // Sizes of 10, 0 and 5 give a single field: the second row ends the list and the third is never
  // looked at. A negative size or one that is no number ends it in the same way.
  for (const auto& row : designer->clist2_rows->children()) {
    if (fields->size() == kMaxFields) break;
    const int size =
        leading_integer(Glib::ustring(row[designer_columns.tamano]));
    if (size <= 0) break;
    const Glib::ustring typed = row[designer_columns.nombre];
    // Gives nothing when a character has no place in the code page, and the whole save is then
    // refused. No row has been passed to makedb by then, because stage runs only after every row
    // is accepted.
    std::optional<std::string> name = encode_text(typed, kNewTableCodepage);
    if (!name) {
      CuadroOk(_("ERROR SALVANDO"),
               i18n::compose(
                   _("El nombre de campo \"%1\" lleva un carácter\n"
                     "que la tabla no puede guardar (página de códigos 850).\n"
                     "No se ha creado el fichero."),
                   typed),
               kIconError);
      return false;
    }
    // Cut after encoding, which is sound because CP850 uses one byte for each character and none
    // can be split. "CODIGOPOSTAL", 12 letters, is stored as "CODIGOPOSTA".
    name->resize(std::min(name->size(), kNameBytes));
    fields->push_back(
        {*name, type_letter(row[designer_columns.tipo]), size,
         leading_integer(Glib::ustring(row[designer_columns.decimales]))});
  }
  return true;
}

// A file renamed over the open table would leave slot 0 writing into a file
// that no longer has a name, whatever path the user gave it by.
bool is_open_table(const std::string& path) {
  // Compares device and inode, not names, so another spelling of the path, a symbolic link or a
  // hard link to the open table is recognised too.
  if (!pfdb[0]) return false;
  struct stat open_file, target;
  // The open file itself is asked first, as its name may have been given to another file since;
  // the name serves only when that fails.
  if (fstat(fileno(pfdb[0]), &open_file) != 0 &&
      stat(nombredb[0].c_str(), &open_file) != 0)
    return false;
  // A target that cannot be found is not the open table: the usual case when a new name is typed.
  if (stat(path.c_str(), &target) != 0) return false;
  return open_file.st_dev == target.st_dev && open_file.st_ino == target.st_ino;
}

void stage(const std::vector<FieldRow>& fields) {
  for (std::size_t r = 0; r < fields.size(); ++r) {
    const FieldRow& f = fields[r];
    std::printf("%s", terminal_text(f.name).c_str());
    std::printf("\nTamaño=%d Decimales=%d  Tipo=%c  \n", f.size, f.decimals,
                f.letter);
    // One call for each field, numbered from 0. The call with -1 in on_guardar comes after them
    // all, with the number of fields and the file's name.
    makedb(static_cast<int>(r), f.letter, f.size, f.decimals, f.name.c_str());
  }
}

// The row editor's field into a row of the list.
void put_editor(Designer* designer, const Gtk::TreeRow& row) {
  const Glib::ustring type = designer->combo_entry2->get_text();
  // named_type and not type_letter: a type it does not know is kept in the list as typed, and is
  // read as a text field when the rows are saved.
  const char letter = named_type(type);
  Glib::ustring size = spin_text(designer->spinbutton2);
  // Logical and date fields have one possible length, so the spin button is overruled: "Fecha"
  // with 80 and 2 on the buttons is listed with size 8 and 0 decimals.
  if (letter == 'L') size = "1";
  if (letter == 'D') size = "8";
  const Glib::ustring decimals =
      letter == 'N' ? spin_text(designer->spinbutton3) : Glib::ustring("0");
  // The origen column is deliberately left alone. A changed row stays tied to the field it came
  // from, so that its values can be converted; on_aceptar sets the column for new rows.
  row[designer_columns.nombre] = designer->entry5->get_text();
  row[designer_columns.tipo] = type;
  row[designer_columns.tamano] = size;
  row[designer_columns.decimales] = decimals;
}

// ---- Changing the open table's structure ----

constexpr int kMostStructureSize = 254;
// Only marked for the catalogue here, since a constant cannot be translated when it is built; each
// use passes it through _().
constexpr char kStructureTitle[] = N_("Modificar estructura");

// What a field's row shows as its type: the list's name for the four types
// the designer makes, the letter for any other (kept as it is).
Glib::ustring type_text(int field) {
  const unsigned char letter = tipocampo(0, field);
  // The even places of tamareg hold the fields' lengths, as everywhere in this file.
  const std::uint32_t length = tamareg[field * 2];
  // A date that is not 8 long, or a logical field that is not 1 long, is not one the designer
  // would make. It shows its bare letter, and row_letter then recognises that letter and keeps the
  // type.
  const bool plain = escribiblecampo(0, field) &&
                     (letter != 'D' || length == 8) &&
                     (letter != 'L' || length == 1);
  for (const auto& [name, l] : kTypes)
    if (plain && l == letter) return _(name);
  // A type byte outside printable ASCII is shown as "?". row_letter compares with this same text,
  // so the field still gets its real byte back.
  return Glib::ustring(
      1, static_cast<gunichar>(letter >= 0x20 && letter < 0x7F ? letter : '?'));
}

// A row's type: the one its text names; a field's own letter, shown, keeps
// it; any other text makes a text field, as in a new table.
char row_letter(const Glib::ustring& text, int origin) {
  // The four types are tried first. For a memo field shown as "M" nothing matches, the text equals
  // that of its origin and the type stays 'M'; the same "M" typed in a new row has no origin and
  // makes a text field.
  if (const char letter = named_type(text)) return letter;
  if (origin >= 0 && text == type_text(origin))
    return static_cast<char>(tipocampo(0, origin));
  return 'C';
}

// Fills the list in the table's own order, each row with its field's number in origen. After rows
// are moved or renamed, that number is the only link to the old field.
void fill_from_table(Designer* designer) {
  const std::vector<Glib::ustring> names = shown_field_names();
  for (std::size_t j = 0; j < names.size(); ++j) {
    const int field = static_cast<int>(j);
    auto row = *designer->clist2_rows->append();
    row[designer_columns.nombre] = names[j];
    row[designer_columns.tipo] = type_text(field);
    row[designer_columns.tamano] = std::to_string(tamareg[j * 2]);
    // Decimals are shown for numeric fields only; the rest get 0, the same rule put_editor
    // follows.
    row[designer_columns.decimales] = std::to_string(
        clasecampo(0, field) == kNumero ? decimalescampo(0, field) : 0);
    row[designer_columns.origen] = field;
  }
}

// The path alone would not do: the same file may have been rewritten while the designer was open.
// The version noted when the window was made has to match as well, and with no table open nothing
// matches.
bool same_table(const Designer* designer) {
  return pfdb[0] && tabladb[0] == designer->tabla &&
         versiondb[0] == designer->version;
}

Gtk::TreeModel::iterator selected_row(Designer* designer) {
  return designer->clist2->get_selection()->get_selected();
}

// The row editor shows the chosen row, to be changed with Cambiar.
void edit_selected(Designer* designer) {
  // Connected to every change of the selection, including those that leave nothing chosen; the
  // editor then keeps what it shows.
  const auto it = selected_row(designer);
  if (!it) return;
  const Gtk::TreeRow row = *it;
  designer->entry5->set_text(Glib::ustring(row[designer_columns.nombre]));
  designer->combo_entry2->set_text(Glib::ustring(row[designer_columns.tipo]));
  designer->spinbutton2->set_value(
      leading_integer(Glib::ustring(row[designer_columns.tamano])));
  designer->spinbutton3->set_value(
      leading_integer(Glib::ustring(row[designer_columns.decimales])));
}

void change_selected(Designer* designer) {
  const auto it = selected_row(designer);
  // Without a chosen row nothing happens. The row keeps its place and its origin, and only the
  // four columns shown change.
  if (it) put_editor(designer, *it);
}

void remove_selected(Designer* designer) {
  const auto it = selected_row(designer);
  if (it) designer->clist2_rows->erase(it);
}

// The chosen row one place up (`up`) or down, still chosen.
void move_selected(Designer* designer, bool up) {
  auto it = selected_row(designer);
  if (!it) return;
  auto other = it;
  if (up) {
    // The first row has nothing above it, and stepping back from the beginning would not be a
    // valid iterator.
    if (it == designer->clist2_rows->children().begin()) return;
    --other;
  } else if (++other == designer->clist2_rows->children().end()) {
    return;
  }
  // Swaps the places of the rows, while `it` goes on meaning the same row. The path asked for next
  // is thus its new place, and the list scrolls to follow it.
  designer->clist2_rows->iter_swap(it, other);
  designer->clist2->scroll_to_row(designer->clist2_rows->get_path(it));
}

// Used only for an open table's structure. A new table's designer has just the buttons to add a
// row and to remove the last one.
void add_row_buttons(Designer* designer, Gtk::ButtonBox* box) {
  // TRANSLATORS: the underlined letters are unique in the designer.
  auto* change = add_button(box, _("_Cambiar"), "button_cambiar");
  auto* remove = add_button(box, _("_Quitar"), "button_quitar");
  auto* up = add_button(box, _("S_ubir"), "button_subir");
  auto* down = add_button(box, _("Ba_jar"), "button_bajar");
  change->signal_clicked().connect([designer] { change_selected(designer); });
  remove->signal_clicked().connect([designer] { remove_selected(designer); });
  up->signal_clicked().connect([designer] { move_selected(designer, true); });
  down->signal_clicked().connect(
      [designer] { move_selected(designer, false); });
  designer->clist2->get_selection()->signal_changed().connect(
      [designer] { edit_selected(designer); });
}

// The rows as the new structure, names in the table's code page; false,
// with the box shown, when a name cannot be stored.
bool structure_rows(Designer* designer, std::vector<CampoNuevo>* fields) {
  // The open table's own code page, not the CP850 of new tables: these names go back into the same
  // file.
  const char* page = table_codepage(0);
  for (const auto& row : designer->clist2_rows->children()) {
    const Glib::ustring typed = row[designer_columns.nombre];
    // Cut before encoding and by whole characters, since the page may use several bytes for a
    // letter. In UTF-8 "DESCRIPCIÓN" takes 12 bytes, so "DESCRIPCIÓ", exactly 11, is what is kept.
    std::optional<std::string> name =
        encode_text(fitting_start(typed, page, kNameBytes), page);
    if (!name) {
      CuadroOk(_(kStructureTitle),
               i18n::compose(_("El nombre de campo \"%1\" lleva un carácter "
                               "que la tabla no puede guardar (%2).\nNo se "
                               "ha cambiado nada."),
                             typed, page),
               kIconError);
      return false;
    }
    // The field of the open table that this row's values come from, or -1 for a row that was
    // added.
    const int origin = row[designer_columns.origen];
    // Unlike staged_rows, a size of 0 does not end the list here. It is passed on, so that
    // estructuravalidadb can find it and the user learns which field is wrong.
    fields->push_back(
        {*name, row_letter(row[designer_columns.tipo], origin),
         leading_integer(Glib::ustring(row[designer_columns.tamano])),
         leading_integer(Glib::ustring(row[designer_columns.decimales])),
         origin});
  }
  return true;
}

Glib::ustring field_shown(const std::string& name) {
  return decode_text(name, table_codepage(0));
}

// The field as the loss lines name it: "CIUDAD C 10", "PRECIO N 8.2".
Glib::ustring described(const CampoNuevo& field) {
  // "8.2" reads as a width of 8 with 2 decimals. They are shown only for a number that has some,
  // so "N 8" is a whole number.
  std::string size = std::to_string(field.longitud);
  if (field.tipo == 'N' && field.decimales > 0)
    size += "." + std::to_string(field.decimales);
  return field_shown(field.nombre) + " " +
         Glib::ustring(1, static_cast<gunichar>(field.tipo)) + " " + size;
}

Glib::ustring fault_text(FalloEstructura fault, int which,
                         const std::vector<CampoNuevo>& fields) {
  // Some faults concern the table and no field in particular, so `which` may lie outside the list;
  // the name is then empty instead of being read past the end.
  const bool listed = which >= 0 && which < static_cast<int>(fields.size());
  const Glib::ustring name =
      listed ? field_shown(fields[which].nombre) : Glib::ustring();
  Glib::ustring why;
  // One case for each fault and no default, which lets the compiler point out a value added to the
  // enumeration and forgotten here.
  switch (fault) {
    case kEstructuraValida:
      break;
    case kEstructuraCerrada:
      why = _("No hay ninguna tabla abierta.");
      break;
    case kEstructuraVacia:
      why = _("La tabla ha de tener al menos un campo.");
      break;
    case kEstructuraSinNombre:
      // The field cannot be told by its name, so its place in the list is given, counted from 1 as
      // a person does.
      why = i18n::compose(_("El campo %1 de la lista no tiene nombre."),
                          std::to_string(which + 1));
      break;
    case kEstructuraNombreLargo:
      why = i18n::compose(_("El nombre %1 tiene más de 11 caracteres."), name);
      break;
    case kEstructuraRepetida:
      why = i18n::compose(
          _("El nombre %1 está dos veces: cada campo ha de tener el suyo."),
          name);
      break;
    case kEstructuraOrigen:
      why = i18n::compose(
          _("El campo %1 no viene de ningún campo de la tabla."), name);
      break;
    case kEstructuraConservar:
      // Shows the type of the original field and not the one typed, because the original is the
      // only one this field may have.
      why = i18n::compose(
          _("El campo %1 es de tipo %2: solo puede quedarse como está, con "
            "otro nombre o en otro lugar, o quitarse."),
          name,
          listed && fields[which].origen >= 0 ? type_text(fields[which].origen)
                                              : Glib::ustring());
      break;
    case kEstructuraTipo:
      why = i18n::compose(_("El campo %1 ha de ser TEXTO, NUMERO, LOGICO o "
                            "FECHA."),
                          name);
      break;
    case kEstructuraTamano:
      why = i18n::compose(_("El tamaño del campo %1 no vale: un texto tiene de "
                            "1 a 254 caracteres y un número de 1 a 20 cifras."),
                          name);
      break;
    case kEstructuraDecimales:
      why = i18n::compose(
          _("El campo %1 tiene demasiados decimales: como mucho 15, y 2 menos "
            "que su tamaño."),
          name);
      break;
    case kEstructuraNulos:
      why =
          _("La tabla tiene campos que admiten nulos (_NullFlags): "
            "Fichavista no sabe cambiar su estructura.");
      break;
    case kEstructuraGrande:
      why = _("Cada ficha o la cabecera pasaría de 65535 bytes.");
      break;
  }
  return why + "\n" + _("No se ha cambiado nada.");
}

// What converting the values will do, a line for each field it touches.
Glib::ustring loss_summary(const std::vector<CampoNuevo>& fields,
                           const PerdidasEstructura& losses) {
  std::vector<Glib::ustring> lines;
  // `text` chosen for n by P_, which the catalogue needs to see whole.
  auto say = [&lines](std::uint32_t n, const char* text, const Glib::ustring& a,
                      const Glib::ustring& b = Glib::ustring()) {
    // Adds nothing for a count of 0. The count goes in %1, `a` in %2 and `b` in %3, so 3 values
    // cut for a field of 10 give "3 valores no caben en CIUDAD C 10 y se cortarán".
    if (n > 0) lines.push_back(i18n::compose(text, std::to_string(n), a, b));
  };
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // campos runs parallel to `fields`, one entry for each field of the new structure, so `losses`
    // must come from a call of perdidasdb with this same list.
    const PerdidaCampo& p = losses.campos[i];
    const Glib::ustring name = field_shown(fields[i].nombre);
    say(p.cortados,
        P_("%1 valores no caben en %2 y se cortarán",
           "%1 valores no caben en %2 y se cortarán", p.cortados),
        described(fields[i]));
    say(p.no_caben,
        P_("%1 valores no caben en %2 y quedarán vacíos",
           "%1 valores no caben en %2 y quedarán vacíos", p.no_caben),
        described(fields[i]));
    say(p.no_numeros,
        P_("%1 valores de %2 no son números y quedarán vacíos",
           "%1 valores de %2 no son números y quedarán vacíos", p.no_numeros),
        name);
    say(p.no_fechas,
        P_("%1 valores de %2 no son fechas (DD/MM/AAAA o AAAAMMDD) y "
           "quedarán vacíos",
           "%1 valores de %2 no son fechas (DD/MM/AAAA o AAAAMMDD) y "
           "quedarán vacíos",
           p.no_fechas),
        name);
    say(p.no_logicos,
        P_("%1 valores de %2 no son lógicos (S, N, T, F) y quedarán vacíos",
           "%1 valores de %2 no son lógicos (S, N, T, F) y quedarán vacíos",
           p.no_logicos),
        name);
    say(p.redondeados,
        P_("%1 valores de %2 se redondearán a %3 decimales",
           "%1 valores de %2 se redondearán a %3 decimales", p.redondeados),
        name, std::to_string(fields[i].decimales));
  }
  // The names of the table as it is now: quitados is counted by the old fields, and a removed one
  // is no longer in `fields`.
  const std::vector<Glib::ustring> names = shown_field_names();
  for (std::size_t j = 0; j < losses.quitados.size() && j < names.size(); ++j)
    say(losses.quitados[j],
        P_("%1 valores se perderán con el campo %2, que se quita",
           "%1 valores se perderán con el campo %2, que se quita",
           losses.quitados[j]),
        names[j]);
  // Nothing touched is said in words, so that the question does not appear without any account of
  // the values.
  if (lines.empty()) return _("No se pierde ni cambia ningún valor.");
  Glib::ustring text;
  for (const Glib::ustring& line : lines) text += line + ".\n";
  return text;
}

// Whole characters when a letter may take several bytes.
CortaTexto text_cutter() {
  // Copied, as the function returned below is used after this one has ended and should not depend
  // on the library's pointer.
  const std::string page = table_codepage(0);
  // With one byte for each letter a cut at any byte is right, and an empty function tells the
  // library that no special cutter is needed.
  if (!is_multibyte(page.c_str())) return nullptr;
  return [page](const unsigned char* value, std::size_t length,
                std::size_t room) {
    // Decodes the value, keeps the characters that fit and measures them in bytes again. "AÑO" in
    // UTF-8 takes 4 bytes; with room for 2 the answer is 1, because Ñ needs two bytes and would be
    // split.
    const Glib::ustring text =
        decode_text(std::string(reinterpret_cast<const char*>(value), length),
                    page.c_str());
    const auto bytes =
        encode_text(fitting_start(text, page.c_str(), room), page.c_str());
    // If the text cannot be encoded again, the answer is all the room there is, a plain cut by
    // bytes.
    return bytes ? bytes->size() : room;
  };
}

void apply_structure(Designer* designer,
                     const std::vector<CampoNuevo>& fields) {
  // `fields` can be captured by reference because con_progreso hands back the work's result here,
  // before this function ends.
  const int done = con_progreso(_("Cambiando la estructura"), [&fields] {
    return estructuradb(0, fields, text_cutter());
  });
  if (done != 0) {
    report_failure(_(kStructureTitle),
                   nothing_changed(_("No se ha cambiado nada")),
                   _("No hay memoria suficiente para cambiar la estructura."));
    // A failure may leave the table open or closed. If it is open, the current record is drawn
    // again; if not, the list of the main window is emptied, so that it shows no values of a table
    // that is gone.
    if (pfdb[0])
      verficha(yy, 0);
    else
      clist1_rows->clear();
    return;
  }
  report_unsynced(_(kStructureTitle));
  show_new_fields();
  // Last, because it disposes of the designer, and nothing here may use the pointer afterwards.
  on_salir(designer);
}

// Guardar: what the change will do, asked before anything is written.
void save_structure(Designer* designer) {
  // Before the rows are read: their origins are field numbers of the table this design was made
  // from, and would point to other fields in a different one.
  if (!same_table(designer)) {
    CuadroOk(_(kStructureTitle),
             _("La tabla ya no es la de este diseño: se ha abierto otra, o "
               "se ha compactado, ordenado o cambiado entera.\nNo se ha "
               "cambiado nada."),
             kIconError);
    return;
  }
  std::vector<CampoNuevo> fields;
  if (!structure_rows(designer, &fields)) return;
  int which = -1;
  // On a fault `which` tells the row it concerns; the -1 it starts with stands for no row in
  // particular.
  const FalloEstructura fault = estructuravalidadb(0, fields, &which);
  if (fault != kEstructuraValida) {
    CuadroOk(_(kStructureTitle), fault_text(fault, which, fields), kIconError);
    return;
  }
  // The callbacks below may run after the window has been closed. They hold their own share of
  // this flag, which the destructor sets to false, and look at it before touching `designer`.
  const std::shared_ptr<bool> alive = designer->alive;
  // When the indexes do not allow the change yet, this call ends here. The callback begins again
  // from the top, so the table, the rows and their validity are all checked afresh.
  if (!indexes_allow_change(kCambioEstructura, [designer, alive] {
        if (*alive) save_structure(designer);
      }))
    return;
  PerdidasEstructura losses;
  // Only reads the table and counts what each conversion would lose, so that the question can give
  // figures. The cutter is the one apply_structure uses, so both measure texts in the same way.
  if (con_progreso(_("Leyendo la tabla"), [&] {
        return perdidasdb(0, fields, &losses, text_cutter());
      }) != 0) {
    report_failure(_(kStructureTitle),
                   nothing_changed(_("No se ha cambiado nada")),
                   _("No hay memoria suficiente para leer la tabla."));
    return;
  }
  // `fields` is captured by value: this function has returned by the time the answer comes, and
  // the rows may have been edited meanwhile. What is applied is exactly what the question
  // described.
  CuadroPregunta(_(kStructureTitle),
                 loss_summary(fields, losses) + "\n" +
                     _("¿Cambiar la estructura de la tabla?"),
                 [designer, alive, fields] {
                   // The answer is about the table it was asked for.
                   if (*alive && same_table(designer))
                     apply_structure(designer, fields);
                 });
}

// ---- end of the structure change ----

}  // namespace

// Runs however the window goes away, so the questions still open and window2 are dealt with here
// as well as in on_salir.
Designer::~Designer() {
  *alive = false;
  if (window2 == this) window2 = nullptr;
}

void MenuNew() { create_window2()->show_all(); }

// Builds the window for both uses: an empty list for a new table or, with `structure`, the open
// table's fields, with more buttons and a larger size limit. The caller shows it. With `structure`
// a table must be open in slot 0.
Designer* create_window2(bool structure) {
  // A top-level window has no parent to own it; on_salir disposes of it. The widgets inside are
  // managed and go with it.
  auto* designer = new Designer();
  designer->structure = structure;
  designer->set_name("window2");
  designer->set_title(_("Nueva tabla"));
  designer->set_size_request(450, 250);

  auto* vbox3 = new_box(Gtk::ORIENTATION_VERTICAL, "vbox3");
  designer->add(*vbox3);

  auto* hbox2 = new_box(Gtk::ORIENTATION_HORIZONTAL, "hbox2");
  vbox3->pack_start(*hbox2, false, false, 0);
  auto* vbox4 = new_box(Gtk::ORIENTATION_VERTICAL, "vbox4");
  vbox4->set_size_request(194, -1);
  hbox2->pack_start(*vbox4, false, true, 0);
  auto* label3 =
      new_label(_("Nombre de la bas_e de datos\n8 caracteres y extension .dbf"),
                "label3");
  vbox4->pack_start(*label3, false, false, 0);
  designer->entry4 = named(Gtk::manage(new Gtk::Entry()), "entry4");
  // TRANSLATORS: the name the designer proposes for the new table's file.
  designer->entry4->set_text(_("fichero.dbf"));
  vbox4->pack_start(*designer->entry4, false, false, 0);

  auto* vbuttonbox2 = new_button_box(Gtk::ORIENTATION_VERTICAL, "vbuttonbox2");
  hbox2->pack_start(*vbuttonbox2, true, true, 0);
  // TRANSLATORS: the designer's buttons and labels; their underlined
  // letters are unique in the designer.
  auto* button9 = add_button(vbuttonbox2, _("_Guardar"), "button9");
  auto* button10 = add_button(vbuttonbox2, _("_Salir"), "button10");

  auto* scrolledwindow2 =
      named(Gtk::manage(new Gtk::ScrolledWindow()), "scrolledwindow2");
  vbox3->pack_start(*scrolledwindow2, true, true, 0);
  accessible_name(scrolledwindow2, _("Lista de campos de la tabla nueva"));
  designer->clist2_rows = Gtk::ListStore::create(designer_columns);
  designer->clist2 =
      named(Gtk::manage(new Gtk::TreeView(designer->clist2_rows)), "clist2");
  designer->clist2->set_headers_visible(true);
  auto* nombre =
      new_column(_("Nombre"), "label4", designer_columns.nombre, 154);
  nombre->set_alignment(0.0);
  designer->clist2->append_column(*nombre);
  designer->clist2->append_column(
      *new_column(_("Tipo"), "label5", designer_columns.tipo, 90));
  designer->clist2->append_column(
      *new_column(_("Tamaño"), "label6", designer_columns.tamano, 69));
  designer->clist2->append_column(
      *new_column(_("Decimales"), "label7", designer_columns.decimales, 80));
  scrolledwindow2->add(*designer->clist2);

  auto* hbox3 = new_box(Gtk::ORIENTATION_HORIZONTAL, "hbox3");
  vbox3->pack_start(*hbox3, false, true, 0);
  designer->entry5 = named(Gtk::manage(new Gtk::Entry()), "entry5");
  add_editor_box(hbox3, "vbox5", _("_Nombre"), "label8")
      ->pack_start(*designer->entry5, false, false, 0);

  // With an entry, so a type can be typed as well as chosen. That is why the types are read
  // through named_type and not by their place in the list.
  designer->combo2 = named(Gtk::manage(new Gtk::ComboBoxText(true)), "combo2");
  for (const auto& type : kTypes) designer->combo2->append(_(type.first));
  designer->combo_entry2 = named(designer->combo2->get_entry(), "combo_entry2");
  designer->combo_entry2->set_size_request(100, -1);
  designer->combo_entry2->set_width_chars(1);
  designer->combo_entry2->set_text(_("Texto"));
  add_editor_box(hbox3, "vbox6", _("_Tipo"), "label9")
      ->pack_start(*designer->combo2, false, false, 0);

  // A new table's fields stop at 80 here, while an open table may already have text fields of up
  // to 254, which the editor must be able to show without lowering them.
  designer->spinbutton2 =
      new_spin(1, structure ? kMostStructureSize : 80, "spinbutton2");
  add_editor_box(hbox3, "vbox7", _("T_amaño"), "label10")
      ->pack_start(*designer->spinbutton2, false, false, 0);
  // Goes further than a structure change accepts; estructuravalidadb has the last word there, and
  // fault_text explains its limit.
  designer->spinbutton3 = new_spin(0, 30, "spinbutton3");
  add_editor_box(hbox3, "vbox8", _("_Decimales"), "label11")
      ->pack_start(*designer->spinbutton3, false, false, 0);

  auto* hbuttonbox4 =
      new_button_box(Gtk::ORIENTATION_HORIZONTAL, "hbuttonbox4");
  hbuttonbox4->set_layout(Gtk::BUTTONBOX_SPREAD);
  vbox3->pack_start(*hbuttonbox4, false, false, 0);
  auto* button11 = add_button(hbuttonbox4, _("_OK"), "button11");
  auto* button12 = add_button(hbuttonbox4, _("_Borrar ultimo"), "button12");
  if (structure) add_row_buttons(designer, hbuttonbox4);

  // Enter in the row editor adds the row; Escape is Salir.
  button11->grab_default();
  // The casts give the four elements one type, without which the braced list could not be deduced.
  for (Gtk::Entry* entry : {designer->entry5, designer->combo_entry2,
                            static_cast<Gtk::Entry*>(designer->spinbutton2),
                            static_cast<Gtk::Entry*>(designer->spinbutton3)})
    entry->set_activates_default(true);
  // The names have to be the ones given to the labels above; that is the only link between a label
  // and its control here.
  label_controls(designer, "label3", designer->entry4);
  label_controls(designer, "label8", designer->entry5);
  label_controls(designer, "label9", designer->combo_entry2);
  label_controls(designer, "label10", designer->spinbutton2);
  label_controls(designer, "label11", designer->spinbutton3);
  accessible_name(designer->clist2, _("Campos de la tabla nueva"));
  cancel_on_escape(designer, [designer] { on_salir(designer); });
  make_transient(designer);

  // Comes after the common part because it replaces texts set there. The file name can only be
  // read, as this change is always made to the open table.
  if (structure) {
    // The open table's own name, not one to type.
    designer->set_title(_("Modificar estructura"));
    designer->set_default_size(600, 420);  // room for a table's fields
    label3->set_text_with_mnemonic(_("Tabla abi_erta"));
    designer->entry4->set_text(Glib::filename_display_basename(nombredb[0]));
    designer->entry4->set_editable(false);
    accessible_name(scrolledwindow2, _("Lista de campos de la tabla"));
    accessible_name(designer->clist2, _("Campos de la tabla"));
    // Noted now and compared by same_table at each later step, so that the design is never applied
    // to another table or to a rewritten one.
    designer->tabla = tabladb[0];
    designer->version = versiondb[0];
    fill_from_table(designer);
  }

  window2 = designer;
  button9->signal_clicked().connect([designer] { on_guardar(designer); });
  button10->signal_clicked().connect([designer] { on_salir(designer); });
  button11->signal_clicked().connect([designer] { on_aceptar(designer); });
  button12->signal_clicked().connect([designer] { on_borrar(designer); });
  designer->signal_delete_event().connect([designer](GdkEventAny*) {
    // The window manager's close button takes the same way out as Salir. Returning true stops GTK
    // from destroying the window itself as well.
    on_salir(designer);
    return true;
  });
  return designer;
}

void on_aceptar(Designer* designer) {
  auto row = *designer->clist2_rows->append();
  // Has to be set: a new row's number starts as 0, which would tie it to the table's first field.
  row[designer_columns.origen] = -1;
  put_editor(designer, row);
}

void on_borrar(Designer* designer) {
  // Removes the last row of the list whichever one is chosen. Stepping back from the end needs at
  // least one row, hence the test.
  const auto& rows = designer->clist2_rows->children();
  if (rows.empty()) return;
  designer->clist2_rows->erase(--rows.end());
}

void on_guardar(Designer* designer) {
  // The same button serves both uses, and a structure change shares nothing with the steps below.
  if (designer->structure) {
    save_structure(designer);
    return;
  }
  std::vector<FieldRow> fields;
  if (!staged_rows(designer, &fields)) return;
  if (fields.empty()) {
    // A table without a field descriptor could not be opened again.
    CuadroOk(_("ERROR SALVANDO"),
             _("La tabla no tendría ningún campo.\n"
               "La primera fila ha de tener un tamaño mayor que 0.\n"
               "No se ha creado el fichero."),
             kIconError);
    return;
  }
  // The entry holds UTF-8, while the system calls need the name in the encoding used for file
  // names.
  const std::string file =
      Glib::filename_from_utf8(designer->entry4->get_text());
  // Checked before anything is staged, so that after the refusal the user can type another name
  // and save again.
  if (is_open_table(file)) {
    CuadroOk(_("ERROR SALVANDO"),
             _("El fichero es la tabla abierta en la ventana principal.\n"
               "Elija otro nombre."),
             kIconError);
    return;
  }
  stage(fields);
  std::printf("Creando fichero  %s  \n", terminal_text(file).c_str());
  std::fflush(stdout);
  // On failure the window stays open with its rows, so another name can be tried without typing
  // the fields again.
  if (makedb(-1, 0, static_cast<int>(fields.size()), 0, file.c_str()) == -1) {
    // Why, under the text: a folder missing, the disk full, a table
    // another program holds (never replaced).
    const Glib::ustring what = _("No se ha podido crear el fichero");
    report_failure(_("ERROR SALVANDO"), " " + what + std::string(8, ' '));
    return;
  }
  report_unsynced(_("Guardar"));
  on_salir(designer);
}

void on_salir(Designer* designer) {
  // Every way of closing ends here: the button, Escape, the window manager and a save that
  // succeeded. The pointer must not be used after this call.
  if (window2 == designer) window2 = nullptr;
  dispose_window(designer);
}

void MenuEstructura() {
  if (!pfdb[0]) return;
  // A text here means that the table is open for reading only. The code is set by hand because no
  // library call has failed, and report_failure explains the refusal from it.
  if (!sololecturadb[0].empty()) {
    fallodb = kSoloLectura;
    report_failure(_(kStructureTitle), _("No se puede cambiar su estructura."));
    return;
  }
  // The structure exactly as it is, each field its own origin, built only to ask the library about
  // it before the designer is shown.
  std::vector<CampoNuevo> fields;
  for (std::uint32_t j = 0; j < totalcampos[0]; ++j) {
    const int field = static_cast<int>(j);
    fields.push_back({nombrecampo(0, field),
                      static_cast<char>(tipocampo(0, field)),
                      static_cast<int>(tamareg[j * 2]),
                      static_cast<int>(decimalescampo(0, field)), field});
  }
  int which = -1;
  // Only this fault matters now, since no edit could cure it. The others are left for Guardar,
  // once the user has had the chance to change the rows.
  if (estructuravalidadb(0, fields, &which) == kEstructuraNulos) {
    CuadroOk(_(kStructureTitle), fault_text(kEstructuraNulos, which, fields),
             kIconWarning);
    return;
  }
  create_window2(true)->show_all();
}

void show_new_fields() {
  if (combo1) {
    combo1->remove_all();
    // Takes place 0, so a field's place in this list is its number plus one. The entry made active
    // below is this one, because the old choice may no longer exist.
    combo1->append(_("Todos"));
    for (const Glib::ustring& name : shown_field_names()) combo1->append(name);
    combo1->set_active(0);
  }
  // A field chosen by its place in the old list would be another one now.
  if (window4) on_button29_clicked();
  // Last, with the field list already renewed, to draw the current record with the new fields;
  // with no table open there is nothing to draw.
  if (pfdb[0]) verficha(yy, 0);
}
