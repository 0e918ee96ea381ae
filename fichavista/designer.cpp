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
Designer* window2 = nullptr;

namespace {

constexpr std::size_t kMaxFields = 20;
constexpr std::size_t kNameBytes = 11;
// A new table is read with this code page: it has no language driver byte.
const char* const kNewTableCodepage = "CP850";

// A labelled box of the row editor: the label above its control.
Gtk::Box* add_editor_box(Gtk::Box* row_editor, const char* box_name,
                         const char* text, const char* label_name) {
  auto* box = new_box(Gtk::ORIENTATION_VERTICAL, box_name);
  row_editor->pack_start(*box, false, false, 0);
  box->pack_start(*new_label(text, label_name), false, false, 0);
  return box;
}

// Whole numbers from 0 to `upper`; no page size, so that `upper` itself can
// be reached.
Gtk::SpinButton* new_spin(double start, double upper, const char* name) {
  auto adjustment = Gtk::Adjustment::create(start, 0, upper, 1, 10, 0);
  auto* spin = named(Gtk::manage(new Gtk::SpinButton(adjustment, 1, 0)), name);
  spin->set_numeric(true);
  return spin;
}

Gtk::TreeViewColumn* new_column(const char* title, const char* label_name,
                                const Gtk::TreeModelColumn<Glib::ustring>& data,
                                int width) {
  auto* column = new_text_column(title, label_name, data);
  column->set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
  column->set_fixed_width(width);
  return column;
}

// Case, accents and surrounding blanks do not matter: "FECHA", "Fecha" and
// " fecha " all name the date type.
Glib::ustring folded(const Glib::ustring& text) {
  Glib::ustring plain;
  for (gunichar c : text.normalize(Glib::NORMALIZE_NFD))
    if (!g_unichar_ismark(c)) plain.push_back(c);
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
  const Glib::ustring key = folded(text);
  for (const auto& [name, letter] : kTypes)
    if (key == folded(name) || key == folded(_(name))) return letter;
  return 0;
}

// A text that names no type makes a text field.
char type_letter(const Glib::ustring& text) {
  const char letter = named_type(text);
  return letter ? letter : 'C';
}

// Leading blanks, an optional sign and digits; 0 when there are none.
int leading_integer(const std::string& text) {
  std::size_t at = text.find_first_not_of(" \t");
  if (at == std::string::npos) return 0;
  if (text[at] == '+') ++at;
  int value = 0;
  const char* begin = text.data() + at;
  if (std::from_chars(begin, text.data() + text.size(), value).ec !=
      std::errc())
    return 0;
  return value;
}

// What a spin button holds, typed text included once it is brought within
// its limits.
Glib::ustring spin_text(Gtk::SpinButton* spin) {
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
  for (const auto& row : designer->clist2_rows->children()) {
    if (fields->size() == kMaxFields) break;
    const int size =
        leading_integer(Glib::ustring(row[designer_columns.tamano]));
    if (size <= 0) break;
    const Glib::ustring typed = row[designer_columns.nombre];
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
  if (!pfdb[0]) return false;
  struct stat open_file, target;
  if (fstat(fileno(pfdb[0]), &open_file) != 0 &&
      stat(nombredb[0].c_str(), &open_file) != 0)
    return false;
  if (stat(path.c_str(), &target) != 0) return false;
  return open_file.st_dev == target.st_dev && open_file.st_ino == target.st_ino;
}

void stage(const std::vector<FieldRow>& fields) {
  for (std::size_t r = 0; r < fields.size(); ++r) {
    const FieldRow& f = fields[r];
    std::printf("%s", terminal_text(f.name).c_str());
    std::printf("\nTamaño=%d Decimales=%d  Tipo=%c  \n", f.size, f.decimals,
                f.letter);
    makedb(static_cast<int>(r), f.letter, f.size, f.decimals, f.name.c_str());
  }
}

}  // namespace

Designer::~Designer() {
  if (window2 == this) window2 = nullptr;
}

void MenuNew() { create_window2()->show_all(); }

Designer* create_window2() {
  auto* designer = new Designer();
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
  vbox4->pack_start(
      *new_label(_("Nombre de la bas_e de datos\n8 caracteres y extension .dbf"),
                 "label3"),
      false, false, 0);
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

  designer->combo2 = named(Gtk::manage(new Gtk::ComboBoxText(true)), "combo2");
  for (const auto& type : kTypes) designer->combo2->append(_(type.first));
  designer->combo_entry2 = named(designer->combo2->get_entry(), "combo_entry2");
  designer->combo_entry2->set_size_request(100, -1);
  designer->combo_entry2->set_width_chars(1);
  designer->combo_entry2->set_text(_("Texto"));
  add_editor_box(hbox3, "vbox6", _("_Tipo"), "label9")
      ->pack_start(*designer->combo2, false, false, 0);

  designer->spinbutton2 = new_spin(1, 80, "spinbutton2");
  add_editor_box(hbox3, "vbox7", _("T_amaño"), "label10")
      ->pack_start(*designer->spinbutton2, false, false, 0);
  designer->spinbutton3 = new_spin(0, 30, "spinbutton3");
  add_editor_box(hbox3, "vbox8", _("_Decimales"), "label11")
      ->pack_start(*designer->spinbutton3, false, false, 0);

  auto* hbuttonbox4 =
      new_button_box(Gtk::ORIENTATION_HORIZONTAL, "hbuttonbox4");
  hbuttonbox4->set_layout(Gtk::BUTTONBOX_SPREAD);
  vbox3->pack_start(*hbuttonbox4, false, false, 0);
  auto* button11 = add_button(hbuttonbox4, _("_OK"), "button11");
  auto* button12 = add_button(hbuttonbox4, _("_Borrar ultimo"), "button12");

  // Enter in the row editor adds the row; Escape is Salir.
  button11->grab_default();
  for (Gtk::Entry* entry : {designer->entry5, designer->combo_entry2,
                            static_cast<Gtk::Entry*>(designer->spinbutton2),
                            static_cast<Gtk::Entry*>(designer->spinbutton3)})
    entry->set_activates_default(true);
  label_controls(designer, "label3", designer->entry4);
  label_controls(designer, "label8", designer->entry5);
  label_controls(designer, "label9", designer->combo_entry2);
  label_controls(designer, "label10", designer->spinbutton2);
  label_controls(designer, "label11", designer->spinbutton3);
  accessible_name(designer->clist2, _("Campos de la tabla nueva"));
  cancel_on_escape(designer, [designer] { on_salir(designer); });
  make_transient(designer);

  window2 = designer;
  button9->signal_clicked().connect([designer] { on_guardar(designer); });
  button10->signal_clicked().connect([designer] { on_salir(designer); });
  button11->signal_clicked().connect([designer] { on_aceptar(designer); });
  button12->signal_clicked().connect([designer] { on_borrar(designer); });
  designer->signal_delete_event().connect([designer](GdkEventAny*) {
    on_salir(designer);
    return true;
  });
  return designer;
}

void on_aceptar(Designer* designer) {
  const Glib::ustring type = designer->combo_entry2->get_text();
  const char letter = named_type(type);
  Glib::ustring size = spin_text(designer->spinbutton2);
  if (letter == 'L') size = "1";
  if (letter == 'D') size = "8";
  const Glib::ustring decimals =
      letter == 'N' ? spin_text(designer->spinbutton3) : Glib::ustring("0");
  auto row = *designer->clist2_rows->append();
  row[designer_columns.nombre] = designer->entry5->get_text();
  row[designer_columns.tipo] = type;
  row[designer_columns.tamano] = size;
  row[designer_columns.decimales] = decimals;
}

void on_borrar(Designer* designer) {
  const auto& rows = designer->clist2_rows->children();
  if (rows.empty()) return;
  designer->clist2_rows->erase(--rows.end());
}

void on_guardar(Designer* designer) {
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
  const std::string file =
      Glib::filename_from_utf8(designer->entry4->get_text());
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
  if (window2 == designer) window2 = nullptr;
  dispose_window(designer);
}
