// The record browser panel: one record of slot 0 as field name and value
// rows, with the controls that move between records and change them.
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "codepage.h"
#include "dbaselib.h"
#include "fichavista.h"
#include "i18n.h"
#include "values.h"
#include "widgets.h"

const BrowserColumns browser_columns;
Gtk::TreeView* clist1 = nullptr;
Glib::RefPtr<Gtk::ListStore> clist1_rows;
Gtk::Entry* entry1 = nullptr;
Gtk::Entry* entry2 = nullptr;
Gtk::Entry* entry6 = nullptr;
Gtk::ComboBoxText* combo1 = nullptr;
Gtk::Entry* combo_entry1 = nullptr;
Gtk::Entry* entry3 = nullptr;
std::int32_t yy = 0;
std::int32_t yyz1 = 0;

namespace {

// An entry asks for no width of its own, so that the column keeps the
// width it asks for.
void narrow(Gtk::Entry* entry) { entry->set_width_chars(1); }

// An entry with its label on the left; the labels of one group take the
// same width, so that the entries line up.
Gtk::Entry* new_labelled_entry(Gtk::Box* box, const char* text,
                               const char* name,
                               const Glib::RefPtr<Gtk::SizeGroup>& labels) {
  const std::string entry_name = name;
  auto* row = new_box(Gtk::ORIENTATION_HORIZONTAL,
                      ("hbox_" + entry_name).c_str());
  row->set_spacing(4);
  box->pack_start(*row, false, false, 0);
  auto* label = new_mnemonic_label(text, ("label_" + entry_name).c_str());
  label->set_xalign(0);
  labels->add_widget(*label);
  row->pack_start(*label, false, false, 0);
  auto* entry = named(Gtk::manage(new Gtk::Entry()), name);
  narrow(entry);
  entry->set_max_width_chars(1);  // what the label leaves, no more
  row->pack_start(*entry, true, true, 0);
  label->set_mnemonic_widget(*entry);
  return entry;
}

// Gives every button of the box the same size. Sized by hand, a button
// escapes the box's own minimum (85 pixels wide), and the box adds its
// internal padding on both sides, which the request leaves room for.
void size_children(Gtk::ButtonBox* box, int width, int height) {
  int pad_x = 0;
  box->get_style_property("child-internal-pad-x", pad_x);
  for (Gtk::Widget* child : box->get_children()) {
    box->set_child_non_homogeneous(*child, true);
    child->set_size_request(width - 2 * pad_x, height);
  }
}

Gtk::TreeViewColumn* new_column(const char* title, const char* label_name,
                                const Gtk::TreeModelColumn<Glib::ustring>& data,
                                int width) {
  auto* column = new_text_column(title, label_name, data);
  column->set_min_width(width);
  return column;
}

std::uint32_t record_count() { return pfdb[0] ? numreg[0] : 0; }

std::string decimal(std::int64_t value) {
  char text[24];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

void cap_yy() {
  if (static_cast<std::int64_t>(yy) >= record_count())
    yy = static_cast<std::int32_t>(record_count()) - 1;
}

void floor_yy() {
  if (yy < 0) yy = 0;
}

void refresh() { verficha(yy, 0); }

// Far enough to reach the first or the last row of any table.
constexpr std::int64_t kAllRows = std::int64_t{1} << 40;

// While the view is filtered or ordered the panel moves through its rows;
// false when it shows the file as it is, and yy is counted as always.
bool moved_in_view(std::int64_t rows) {
  const std::optional<std::int32_t> record = record_in_view(rows);
  if (!record) return false;
  yy = *record;
  refresh();
  return true;
}

Glib::ustring without_mnemonic(const Glib::ustring& label) {
  Glib::ustring text;
  for (gunichar c : label)
    if (c != '_') text.push_back(c);
  return text;
}

}  // namespace

void create_window1(Gtk::Window*, Gtk::Box* box) {
  named(box, "vbox9");
  auto* hbox1 = new_box(Gtk::ORIENTATION_HORIZONTAL, "hbox1");
  box->pack_start(*place_beside_table_view(hbox1), true, true, 0);

  auto* vbox1 = new_box(Gtk::ORIENTATION_VERTICAL, "vbox1");
  vbox1->set_size_request(161, -1);
  hbox1->pack_start(*vbox1, false, false, 0);
  // Nothing in the column works without a table.
  needs_table(vbox1);
  auto labels = Gtk::SizeGroup::create(Gtk::SIZE_GROUP_HORIZONTAL);
  // TRANSLATORS: labels of the record count, the record number, the mark
  // state and the search text; the underlined letters are unique in the
  // main window, with the menus' and the buttons'.
  entry1 = new_labelled_entry(vbox1, _("Fichas"), "entry1", labels);
  entry2 = new_labelled_entry(vbox1, _("Fic_ha"), "entry2", labels);

  auto* hbuttonbox1 =
      new_button_box(Gtk::ORIENTATION_HORIZONTAL, "hbuttonbox1");
  vbox1->pack_start(*hbuttonbox1, false, false, 0);
  hbuttonbox1->set_size_request(29, -1);
  hbuttonbox1->set_layout(Gtk::BUTTONBOX_SPREAD);
  hbuttonbox1->set_spacing(19);
  auto* button1 = add_button(hbuttonbox1, "<", "button1");
  auto* button2 = add_button(hbuttonbox1, ">", "button2");
  size_children(hbuttonbox1, 45, 27);

  auto* hbuttonbox2 =
      new_button_box(Gtk::ORIENTATION_HORIZONTAL, "hbuttonbox2");
  vbox1->pack_start(*hbuttonbox2, false, false, 0);
  hbuttonbox2->set_layout(Gtk::BUTTONBOX_SPREAD);
  auto* button3 = add_button(hbuttonbox2, "<<", "button3");
  auto* button4 = add_button(hbuttonbox2, ">>", "button4");
  size_children(hbuttonbox2, 52, 27);

  auto* vbox10 = new_box(Gtk::ORIENTATION_VERTICAL, "vbox10");
  vbox1->pack_start(*vbox10, false, false, 0);
  auto* hbuttonbox5 =
      new_button_box(Gtk::ORIENTATION_HORIZONTAL, "hbuttonbox5");
  vbox10->pack_start(*hbuttonbox5, true, true, 0);
  // TRANSLATORS: the panel's buttons; their underlined letters are unique
  // in the main window, with the menus' and the entries' labels.
  auto* button5 = add_button(hbuttonbox5, _("Ini_cio"), "button5");
  auto* button6 = add_button(hbuttonbox5, _("_Fin"), "button6");
  button5->set_border_width(4);
  button6->set_border_width(4);

  auto* hbuttonbox6 =
      new_button_box(Gtk::ORIENTATION_HORIZONTAL, "hbuttonbox6");
  vbox10->pack_start(*hbuttonbox6, true, true, 0);
  auto* button20 = add_button(hbuttonbox6, _("E_ditar"), "button20");
  auto* button21 = add_button(hbuttonbox6, _("_Nueva"), "button21");
  button20->set_border_width(4);
  button21->set_border_width(4);

  auto* hbuttonbox7 =
      new_button_box(Gtk::ORIENTATION_HORIZONTAL, "hbuttonbox7");
  vbox10->pack_start(*hbuttonbox7, true, true, 0);
  hbuttonbox7->set_spacing(18);
  auto* button22 = add_button(hbuttonbox7, _("Bo_rrar marcadas"), "button22");
  size_children(hbuttonbox7, 66, 27);

  auto* hbuttonbox8 =
      new_button_box(Gtk::ORIENTATION_HORIZONTAL, "hbuttonbox8");
  vbox10->pack_start(*hbuttonbox8, true, true, 0);
  auto* button23 = add_button(hbuttonbox8, _("_Marcar"), "button23");
  auto* button24 = add_button(hbuttonbox8, _("De_smarcar"), "button24");
  button23->set_border_width(2);
  button24->set_border_width(2);
  button24->set_size_request(70, -1);

  entry6 = new_labelled_entry(vbox1, _("Marca"), "entry6", labels);
  entry6->set_editable(false);

  auto* vbox2 = new_box(Gtk::ORIENTATION_VERTICAL, "vbox2");
  vbox1->pack_start(*vbox2, false, false, 0);
  auto* hbuttonbox3 =
      new_button_box(Gtk::ORIENTATION_HORIZONTAL, "hbuttonbox3");
  vbox2->pack_start(*hbuttonbox3, false, false, 0);
  hbuttonbox3->set_spacing(0);
  auto* button7 = add_button(hbuttonbox3, _("B_uscar"), "button7");
  auto* button8 = add_button(hbuttonbox3, ">>", "button8");
  size_children(hbuttonbox3, 82, 27);

  combo1 = named(Gtk::manage(new Gtk::ComboBoxText(true)), "combo1");
  vbox2->pack_start(*combo1, false, false, 0);
  combo1->append(_("Todos"));
  combo_entry1 = named(combo1->get_entry(), "combo_entry1");
  narrow(combo_entry1);
  combo_entry1->set_text(_("Todos"));
  entry3 = new_labelled_entry(vbox2, C_("search text", "_Buscar"), "entry3",
                              labels);
  check_sin_acentos = named(
      Gtk::manage(new Gtk::CheckButton(_("Sin distinguir mayúscu_las ni acentos"), true)),
      "check_sin_acentos");
  if (auto* text = dynamic_cast<Gtk::Label*>(check_sin_acentos->get_child())) {
    text->set_line_wrap(true);  // the column's width, on two lines
    text->set_max_width_chars(1);
  }
  check_sin_acentos->set_active(search_option_remembered());
  vbox2->pack_start(*check_sin_acentos, false, false, 0);

  auto* scrolledwindow1 =
      named(Gtk::manage(new Gtk::ScrolledWindow()), "scrolledwindow1");
  hbox1->pack_start(*scrolledwindow1, true, true, 0);
  accessible_name(scrolledwindow1, _("Ficha: campos y valores"));
  clist1_rows = Gtk::ListStore::create(browser_columns);
  clist1 = named(Gtk::manage(new Gtk::TreeView(clist1_rows)), "clist1");
  clist1->set_enable_search(false);  // searching is the panel's own job
  auto* names = new_column(_("CAMPO"), "label1", browser_columns.campo, 92);
  names->set_fixed_width(92);
  clist1->append_column(*names);
  // Values grow past their 80 pixels, so that a long one scrolls instead of
  // being cut off at the window's edge.
  clist1->append_column(
      *new_column(_("VALOR"), "label2", browser_columns.valor, 80));
  clist1->set_headers_visible(true);
  scrolledwindow1->add(*clist1);

  // What a screen reader says for each control; the buttons' own labels
  // ("<", ">>") say too little, and two of them say the same.
  const std::pair<Gtk::Widget*, const char*> spoken[] = {
      {entry1, _("Número de fichas")},
      {entry2, _("Ficha actual")},
      {entry6, _("Marca de la ficha")},
      {button20, _("Editar ficha")},
      {button21, _("Nueva ficha")},
      {combo_entry1, _("Campo donde buscar")},
      {clist1, _("Campos de la ficha")},
  };
  for (const auto& [widget, name] : spoken) accessible_name(widget, name);
  // Buttons without a letter of their own are worked with these keys,
  // which their tooltips tell.
  const std::tuple<Gtk::Widget*, const char*, const char*> keyed[] = {
      {button1, _("Ficha anterior"), "win.previous"},
      {button2, _("Ficha siguiente"), "win.next"},
      {button3, _("Retroceder 10 fichas"), "win.back-10"},
      {button4, _("Avanzar 10 fichas"), "win.forward-10"},
      {button5, nullptr, "win.first"},
      {button6, nullptr, "win.last"},
      {button8, _("Buscar siguiente"), "app.search-next"},
      {entry3, _("Texto a buscar"), "win.find-text"},
  };
  for (const auto& [widget, name, action] : keyed) {
    Glib::ustring shown = name ? Glib::ustring(name) : Glib::ustring();
    if (name)
      accessible_name(widget, name);
    else if (auto* button = dynamic_cast<Gtk::Button*>(widget))
      shown = without_mnemonic(button->get_label());
    describe_keys(widget, shown, action);
  }

  entry2->signal_activate().connect(&on_entry2_activate);
  button1->signal_clicked().connect(&menos_button10);
  button2->signal_clicked().connect(&mas_button11);
  button3->signal_clicked().connect(&menos10_button8_clicked);
  button4->signal_clicked().connect(&mas10_button9_clicked);
  button5->signal_clicked().connect(&on_button5_clicked);
  button6->signal_clicked().connect(&on_button6_clicked);
  button20->signal_clicked().connect(&on_button20_clicked);
  button21->signal_clicked().connect(&on_button21_clicked);
  button22->signal_clicked().connect(&on_button22_clicked);
  button23->signal_clicked().connect(&on_button23_clicked);
  button24->signal_clicked().connect(&on_button24_clicked);
  button7->signal_clicked().connect(&on_Buscar_clicked);
  button8->signal_clicked().connect(&on_Siguiente_clicked);
  combo_entry1->signal_changed().connect(&on_combo_entry1_changed);
  entry3->signal_activate().connect(&on_entry3_activate);
  check_sin_acentos->signal_toggled().connect(&remember_search_option);
}

// Reads the record from the file every time, so the panel shows what the
// file holds. A record out of range leaves the rows as they were.
void verficha(int record, int slot) {
  if (pfdb[slot] && record >= 0 &&
      static_cast<std::uint32_t>(record) < numreg[slot]) {
    const char* codepage = table_codepage(slot);
    clist1_rows->clear();
    for (std::uint32_t field = 0; field < totalcampos[slot]; ++field) {
      auto row = *clist1_rows->append();
      const int f = static_cast<int>(field);
      row[browser_columns.campo] = decode_text(nombrecampo(slot, f), codepage);
      row[browser_columns.valor] =
          decode_text(shown_value(slot, record, f), codepage);
    }
  }
  entry2->set_text(decimal(static_cast<std::int64_t>(yy) + 1));
  entry1->set_text(decimal(record_count()));
  entry6->set_text(verdeldb(yy, 0) == '*' ? _("MARCADA") : "-------");
  show_in_table_view();
  update_undo_menu();
  update_table_commands();
}

namespace {

// Leading blanks, an optional sign and the digits up to the first other
// character; no digits count as 0, and numbers beyond int saturate.
int record_number_from_text(const Glib::ustring& text) {
  const std::string& raw = text.raw();
  const char* p = raw.c_str();
  const char* end = p + raw.size();
  while (p < end && g_ascii_isspace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  std::int64_t value = 0;
  for (; p < end && g_ascii_isdigit(*p); ++p) {
    value = value * 10 + (*p - '0');
    if (value > std::numeric_limits<int>::max()) {
      return negative ? std::numeric_limits<int>::min()
                      : std::numeric_limits<int>::max();
    }
  }
  return static_cast<int>(negative ? -value : value);
}

}  // namespace

void on_entry2_activate() {
  const std::int64_t typed = record_number_from_text(entry2->get_text());
  const std::int64_t last = static_cast<std::int64_t>(record_count()) - 1;
  std::int64_t wanted = typed - 1;
  if (wanted > last) wanted = last;
  if (wanted < 0) wanted = 0;
  yy = static_cast<std::int32_t>(wanted);
  refresh();
}

void menos_button10() {
  if (moved_in_view(-1)) return;
  --yy;
  floor_yy();
  refresh();
}

void mas_button11() {
  if (moved_in_view(1)) return;
  ++yy;
  cap_yy();
  refresh();
}

void menos10_button8_clicked() {
  if (moved_in_view(-10)) return;
  yy -= 10;
  floor_yy();
  refresh();
}

void mas10_button9_clicked() {
  if (moved_in_view(10)) return;
  yy += 10;
  cap_yy();
  refresh();
}

void on_button5_clicked() {
  if (moved_in_view(-kAllRows)) return;
  yy = 0;
  refresh();
}

void on_button6_clicked() {
  if (moved_in_view(kAllRows)) return;
  yy = static_cast<std::int32_t>(record_count()) - 1;
  refresh();
}

// Without a table or a record there is nothing to say; a write that did not
// happen is reported, and the panel shows what the file holds.
void on_button23_clicked() {
  if (!indexes_allow_change(kCambioMarca, &on_button23_clicked)) return;
  if (deldb(yy, 0) != 0 && fallodb)
    report_failure(_("Marcar"),
                   nothing_changed(_("No se ha marcado la ficha")));
  refresh();
}

void on_button24_clicked() {
  if (!indexes_allow_change(kCambioDesmarca, &on_button24_clicked)) return;
  if (nodeldb(yy, 0) != 0 && fallodb)
    report_failure(_("Desmarcar"),
                   nothing_changed(_("No se ha desmarcado la ficha")));
  refresh();
}

bool refused_without_fields(const Glib::ustring& title) {
  if (!pfdb[0] || totalcampos[0] != 0) return false;
  CuadroOk(title, _("La tabla no tiene campos."), kIconWarning);
  return true;
}

// Nueva: appends a record and opens the editor on it. A full table (or a
// failed write) appends nothing, says so and opens no editor.
void on_button21_clicked() {
  if (!indexes_allow_change(kCambioNueva, &on_button21_clicked)) return;
  if (pfdb[0] && appedb(0) != 0) {
    if (numreg[0] >= kMaxRegistros)
      CuadroOk(_("NUEVA"),
               i18n::compose(_("La tabla ya tiene %1 fichas\n"
                               "No se puede añadir otra"),
                             std::to_string(kMaxRegistros)),
               kIconWarning);
    else
      report_failure(_("NUEVA"),
                     nothing_changed(_("No se ha añadido la ficha")));
    refresh();
    return;
  }
  yy = static_cast<std::int32_t>(record_count()) - 1;
  refresh();
  // A record of no fields has nothing to edit.
  if (!pfdb[0] || totalcampos[0] != 0) on_button20_clicked();
}

// Borrar marcadas: the panel then shows the record now at the same number,
// or the last one, or nothing, so that the next Marcar marks the record in
// view. Without a table there is nothing to pack.
void on_button22_clicked() {
  if (!pfdb[0]) return;
  if (!indexes_allow_change(kCambioCompacta, &on_button22_clicked)) return;
  const bool packed = con_progreso(_("Borrando fichas marcadas"),
                                   [] { return packdb(0); }) == 0;
  if (!packed)
    report_failure(_("Borrar marcadas"),
                   !pfdb[0] ? _("La tabla se ha compactado pero no se "
                                "ha podido abrir de nuevo.")
                            : nothing_changed(_("No se ha borrado nada")),
                   _("No hay memoria suficiente para borrar las fichas "
                     "marcadas."));
  cap_yy();
  floor_yy();
  if (record_count() == 0) clist1_rows->clear();
  refresh();
  if (packed) report_unsynced(_("Borrar marcadas"));
}
