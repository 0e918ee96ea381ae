// Informacion › Código de página…: the code page the open table is read in,
// chosen from a list and remembered for its file, and written into the table
// only on request. Also the byte limit of value boxes in code pages whose
// characters take several bytes.
#include <cstring>

#include "codepage.h"
#include "dbaselib.h"
#include "fichavista.h"
#include "i18n.h"
#include "widgets.h"

namespace {

constexpr char kTitle[] = N_("CODIGO DE PAGINA");

struct PageColumns : Gtk::TreeModelColumnRecord {
  Gtk::TreeModelColumn<Glib::ustring> name;
  Gtk::TreeModelColumn<Glib::ustring> description;
  Gtk::TreeModelColumn<int> index;  // in known_codepages()
  PageColumns() {
    add(name);
    add(description);
    add(index);
  }
};
const PageColumns page_columns;

// The one window, and the opening of the table it is about.
Gtk::Window* chooser = nullptr;
Gtk::TreeView* page_list = nullptr;
std::uint64_t chosen_for = 0;

void close_chooser() {
  Gtk::Window* w = chooser;
  chooser = nullptr;
  page_list = nullptr;
  if (w) dispose_window(w);
}

const CodePage* selected_page() {
  if (!page_list) return nullptr;
  const auto row = page_list->get_selection()->get_selected();
  if (!row) return nullptr;
  return &known_codepages()[(*row)[page_columns.index]];
}

// The panel and the search list, in the code page now in use.
void show_again() {
  const int field = yyz1;
  combo1->remove_all();
  combo1->append(_("Todos"));
  for (const Glib::ustring& name : shown_field_names()) combo1->append(name);
  combo1->set_active(field + 1);
  verficha(yy, 0);
}

Glib::ustring current_text() {
  const TableCodePage& info = table_codepage_info(0);
  return i18n::compose(_("Tabla: %1\nAhora: %2 (%3)"),
                       Glib::filename_display_basename(nombredb[0]),
                       info.page->name, info.reason);
}

bool still_same_table() {
  if (pfdb[0] && tabladb[0] == chosen_for) return true;
  close_chooser();
  CuadroOk(_(kTitle),
           _("Se ha abierto o cerrado otra tabla mientras se elegía.\n"
             "No se ha cambiado nada."),
           kIconWarning);
  return false;
}

void use(const CodePage* page) {
  if (!choose_codepage(page))
    CuadroOk(_(kTitle),
             i18n::compose(_("La tabla se lee ya con %1, pero la elección no "
                             "se ha podido guardar y se olvidará al cerrarla."),
                           page->name),
             kIconWarning);
  show_again();
}

void on_ok() {
  const CodePage* page = selected_page();
  if (!page || !still_same_table()) return;
  close_chooser();
  use(page);
}

// Writes what names the page into the table: its .cpg when it has one,
// else the header's language-driver byte.
void on_save() {
  const CodePage* page = selected_page();
  if (!page || !still_same_table()) return;
  const Glib::ustring what =
      _("No se ha guardado el código de página en la tabla.");
  if (!sololecturadb[0].empty()) {
    fallodb = kSoloLectura;
    report_failure(_(kTitle), what);
    return;
  }
  const std::string cpg = table_codepage_info(0).cpg;
  if (!cpg.empty()) {
    if (escribecpgdb(cpg, nombredb[0], std::string(page->cpg) + "\n") != 0) {
      report_failure(_(kTitle), what);
      return;
    }
  } else if (!page->driver) {
    CuadroOk(_(kTitle),
             i18n::compose(_("Ningún byte de idioma de la cabecera nombra %1, "
                             "y la tabla no tiene fichero .cpg donde "
                             "decirlo.\n%2\nCon OK se lee así solo en "
                             "Fichavista."),
                           page->name, what),
             kIconWarning);
    return;
  } else if (fijaidiomadb(0, page->driver) != 0) {
    report_failure(_(kTitle), what);
    return;
  }
  close_chooser();
  // The table names the page itself now: no choice left to remember.
  choose_codepage(nullptr);
  if (table_codepage_info(0).page != page) choose_codepage(page);
  show_again();
}

void fill_list(const Glib::RefPtr<Gtk::ListStore>& rows) {
  const auto& pages = known_codepages();
  const CodePage* current = table_codepage_info(0).page;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    auto row = *rows->append();
    row[page_columns.name] = pages[i].name;
    row[page_columns.description] = _(pages[i].description);
    row[page_columns.index] = static_cast<int>(i);
    if (&pages[i] == current) {
      page_list->get_selection()->select(row);
      page_list->scroll_to_row(rows->get_path(row));
    }
  }
}

struct ByteLimit {
  std::size_t bytes;
  const char* codepage;
  gulong handler = 0;
};

// Text typed or pasted in goes in as far as it fits, in whole characters.
void keep_within(GtkEditable* editable, const gchar* text, gint length,
                 gint* position, gpointer data) {
  const auto* limit = static_cast<const ByteLimit*>(data);
  const Glib::ustring current = gtk_entry_get_text(GTK_ENTRY(editable));
  const Glib::ustring added(
      std::string(text, length < 0 ? std::strlen(text) : length));
  const std::size_t used = encoded_size(current, limit->codepage);
  if (used + encoded_size(added, limit->codepage) <= limit->bytes) return;
  g_signal_stop_emission_by_name(editable, "insert-text");
  const Glib::ustring kept = fitting_start(
      added, limit->codepage, used < limit->bytes ? limit->bytes - used : 0);
  if (!kept.empty()) {
    g_signal_handler_block(editable, limit->handler);
    gtk_editable_insert_text(editable, kept.c_str(), kept.bytes(), position);
    g_signal_handler_unblock(editable, limit->handler);
  }
  gtk_widget_error_bell(GTK_WIDGET(editable));
}

}  // namespace

void limit_to_bytes(Gtk::Entry* entry, std::size_t bytes,
                    const char* codepage) {
  auto* limit = new ByteLimit{bytes, codepage};
  limit->handler = g_signal_connect_data(
      entry->gobj(), "insert-text", G_CALLBACK(keep_within), limit,
      [](gpointer data, GClosure*) { delete static_cast<ByteLimit*>(data); },
      GConnectFlags(0));
}

void confirm_cpg() {
  if (!pfdb[0]) return;
  const TableCodePage& info = table_codepage_info(0);
  if (info.cpg_question.empty()) return;
  const std::uint64_t table = tabladb[0];
  // The source alone: what is wrong with the .cpg is said just above.
  const Glib::ustring source = info.reason.substr(0, info.reason.find(';'));
  CuadroPregunta(_(kTitle),
                 info.cpg_question + "\n" +
                     i18n::compose(_("Si no, se lee en %1 (%2)."),
                                   info.page->name, source),
                 [table] {
                   if (!pfdb[0] || tabladb[0] != table) return;
                   trust_cpg();
                   show_again();
                 });
}

void MenuCodigo() {
  if (!pfdb[0]) return;
  close_chooser();
  chooser = new Gtk::Window();
  chooser->set_name("window_codigo");
  chooser->set_title(_(kTitle));
  chooser->set_default_size(460, 420);
  chooser->set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
  if (window) chooser->set_transient_for(*window);
  chooser->set_modal(true);
  chosen_for = tabladb[0];

  auto* box = new_box(Gtk::ORIENTATION_VERTICAL, "vbox_codigo");
  box->set_spacing(6);
  box->set_border_width(8);
  chooser->add(*box);
  auto* label =
      named(Gtk::manage(new Gtk::Label(current_text())), "label_codigo");
  label->set_xalign(0);
  label->set_line_wrap(true);
  box->pack_start(*label, false, false, 0);

  auto* scroller =
      named(Gtk::manage(new Gtk::ScrolledWindow()), "scroll_codigo");
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->set_shadow_type(Gtk::SHADOW_IN);
  box->pack_start(*scroller, true, true, 0);
  auto rows = Gtk::ListStore::create(page_columns);
  page_list = named(Gtk::manage(new Gtk::TreeView(rows)), "list_codigo");
  page_list->append_column(
      *new_text_column(_("CODIGO"), "label_codigo_nombre", page_columns.name));
  page_list->append_column(*new_text_column(
      _("DESCRIPCION"), "label_codigo_descripcion", page_columns.description));
  scroller->add(*page_list);
  accessible_name(scroller, _("Lista de códigos de página"));
  accessible_name(page_list, _("Códigos de página"));
  fill_list(rows);

  auto* buttons = new_button_box(Gtk::ORIENTATION_HORIZONTAL, "botones_codigo");
  buttons->set_layout(Gtk::BUTTONBOX_END);
  buttons->set_spacing(6);
  box->pack_start(*buttons, false, false, 0);
  auto* save =
      add_button(buttons, _("_Guardar en la tabla"), "button_codigo_guardar");
  save->set_tooltip_text(
      _("Escribe el código de página en el fichero .cpg de la tabla o, si no "
        "tiene, en su cabecera"));
  auto* cancel = add_button(buttons, _("_CANCEL"), "button_codigo_cancel");
  auto* ok = add_button(buttons, _("_OK"), "button_codigo_ok");

  ok->signal_clicked().connect(&on_ok);
  save->signal_clicked().connect(&on_save);
  cancel->signal_clicked().connect(&close_chooser);
  page_list->signal_row_activated().connect(
      [](const Gtk::TreeModel::Path&, Gtk::TreeViewColumn*) { on_ok(); });
  cancel_on_escape(chooser, &close_chooser);
  chooser->signal_delete_event().connect([](GdkEventAny*) {
    close_chooser();
    return true;
  });
  ok->grab_default();
  chooser->show_all();
}
