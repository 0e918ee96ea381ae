// Start-up, the main window with its menu bar and toolbar, and quitting.
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "dbaselib.h"
#include "fichavista.h"
#include "i18n.h"

Gtk::Window* window = nullptr;
std::string nombrefichero = "Sin_nombre";
Gtk::Toolbar* toolbar = nullptr;

// The application icon's SVG, made into a source by the build.

namespace {

using Handler = void (*)();

// The menu it belongs to ("" for the menus themselves) and its label: the
// Spanish label, without its mnemonic, names the item ("/Archivo/Nuevo")
// in every language.
struct MenuItem {
  const char* menu;
  const char* label;
  const char* accelerator;
  Handler handler;
  const char* kind;
  bool needs_table;  // greyed while no table is open
};

const MenuItem menu_items[] = {
    {"", N_("_Archivo"), nullptr, nullptr, "<Branch>", false},
    {"/Archivo", N_("_Nuevo"), "<control>N", MenuNew, nullptr, false},
    {"/Archivo", N_("_Abrir"), "F3", MenuLoad, nullptr, false},
    {"/Archivo", "_Recientes", nullptr, nullptr, "<Recent>", false},
    {"/Archivo", N_("_Guardar"), "F2", MenuSave, nullptr, false},
    {"/Archivo", N_("_Copia Seguridad Dia"), nullptr, CopiaDia, nullptr, true},
    {"/Archivo", N_("_Exportar CSV…"), nullptr, MenuExportar, nullptr, true},
    {"/Archivo", N_("_Importar CSV…"), nullptr, MenuImportar, nullptr, false},
    {"/Archivo", N_("Añadir _filas de un CSV…"), nullptr, MenuAnadirCsv, nullptr, true},
    {"/Archivo", "sep1", nullptr, nullptr, "<Separator>", false},
    {"/Archivo", N_("_Salir"), "<control>X", salirmenu, nullptr, false},
    {"", N_("_Editar"), nullptr, nullptr, "<Branch>", false},
    {"/Editar", N_("_Deshacer"), "<control>Z", MenuDeshacer, nullptr, false},
    {"/Editar", N_("_Rehacer"), "<control><shift>Z", MenuRehacer, nullptr, false},
    {"/Editar", "sep2", nullptr, nullptr, "<Separator>", false},
    {"/Editar", N_("_Buscar"), "F4", MenuBuscar, nullptr, true},
    {"/Editar", N_("_Minusculas->Mayuscula"), nullptr, MenuMiMa, nullptr, true},
    {"/Editar", "sep3", nullptr, nullptr, "<Separator>", false},
    {"/Editar", N_("Marcar _las filtradas"), nullptr, MenuMarcarFiltradas, nullptr, false},
    {"/Editar", N_("Desmarcar las _filtradas"), nullptr, MenuDesmarcarFiltradas, nullptr, false},
    {"/Editar", N_("Cambiar un _campo en las filtradas…"), nullptr, MenuCambiarFiltradas, nullptr, false},
    {"", N_("_Ordenar"), nullptr, nullptr, "<Branch>", false},
    {"/Ordenar", N_("Ordenar _Ascendente"), "F5", MenuOrdenar1, nullptr, true},
    {"/Ordenar", N_("Ordenar _Descendente"), nullptr, MenuOrdenar2, nullptr, true},
    {"/Ordenar", N_("_Guardar este orden en la tabla"), nullptr, MenuGuardarOrden, nullptr, true},
    {"", N_("_Ver"), nullptr, nullptr, "<Branch>", false},
    {"/Ver", N_("_Tabla"), nullptr, MenuVerTabla, "<Check>", false},
    {"/Ver", N_("_Ficha"), nullptr, MenuVerFicha, "<Check>", false},
    {"", N_("_Informacion"), nullptr, nullptr, "<Branch>", false},
    {"/Informacion", N_("_Informacion"), nullptr, MenuInfodb, nullptr, true},
    {"/Informacion", N_("_Código de página…"), nullptr, MenuCodigo, nullptr, true},
    {"/Informacion", N_("_Modificar estructura…"), nullptr, MenuEstructura, nullptr, true},
    {"", N_("A_yuda"), nullptr, nullptr, "<LastBranch>", false},
    {"/Ayuda", N_("_Teclado"), nullptr, MenuTeclado, nullptr, false},
    {"/Ayuda", N_("_Acerca"), nullptr, MenuAbout, nullptr, false},
};

// The keys every desktop program answers to, beside the program's own.
struct Alias {
  const char* path;
  const char* accelerator;
};
const Alias accelerator_aliases[] = {
    {"/Archivo/Abrir", "<control>O"},
    {"/Archivo/Salir", "<control>Q"},
    {"/Ayuda/Acerca", "F1"},
    {"/Editar/Rehacer", "<control>Y"},
};

Glib::RefPtr<Glib::MainLoop> event_loop;

// What is greyed while no table is open: menu items and the panel's
// controls. Emptied with the main window that holds them.
std::vector<Gtk::Widget*> table_commands;

std::string without_underscores(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '_'), text.end());
  return text;
}

bool is_kind(const MenuItem& item, const char* kind) {
  return item.kind && std::string(item.kind) == kind;
}

// The menu shows the program's own key; an alias works without being shown.
void add_accelerator(Gtk::MenuItem* item, const char* accelerator,
                     const Glib::RefPtr<Gtk::AccelGroup>& group,
                     bool shown = true) {
  guint key = 0;
  Gdk::ModifierType mods;
  Gtk::AccelGroup::parse(accelerator, key, mods);
  item->add_accelerator("activate", group, key, mods,
                        shown ? Gtk::ACCEL_VISIBLE : Gtk::ACCEL_LOCKED);
}

// The menu bar, item by item from menu_items. A path's last label is the
// item's text; its first names the menu it belongs to.
Gtk::MenuBar* build_menu_bar(const Glib::RefPtr<Gtk::AccelGroup>& group) {
  auto* bar = Gtk::manage(new Gtk::MenuBar());
  bar->set_name("<blah>");
  std::map<std::string, Gtk::Menu*> menus;
  Gtk::MenuItem* undo = nullptr;
  Gtk::MenuItem* redo = nullptr;
  Gtk::MenuItem* view_table = nullptr;
  Gtk::MenuItem* view_panel = nullptr;
  std::vector<Gtk::MenuItem*> filtered;
  for (const MenuItem& entry : menu_items) {
    const std::string path = std::string(entry.menu) + "/" + entry.label;
    const char* label = _(entry.label);
    const std::string branch =
        without_underscores(path.substr(1, path.find('/', 1) - 1));
    Gtk::MenuItem* item;
    if (is_kind(entry, "<Branch>") || is_kind(entry, "<LastBranch>")) {
      item = Gtk::manage(new Gtk::MenuItem(label, true));
      auto* menu = Gtk::manage(new Gtk::Menu());
      menu->set_accel_group(group);
      item->set_submenu(*menu);
      item->set_right_justified(is_kind(entry, "<LastBranch>"));
      menus[branch] = menu;
      bar->append(*item);
    } else {
      if (is_kind(entry, "<Separator>"))
        item = Gtk::manage(new Gtk::SeparatorMenuItem());
      else if (is_kind(entry, "<Check>"))
        item = Gtk::manage(new Gtk::CheckMenuItem(label, true));
      else if (is_kind(entry, "<Recent>"))
        item = create_recent_item();
      else
        item = Gtk::manage(new Gtk::MenuItem(label, true));
      menus[branch]->append(*item);
    }
    item->set_name(without_underscores(path));
    if (entry.accelerator) add_accelerator(item, entry.accelerator, group);
    for (const Alias& alias : accelerator_aliases)
      if (without_underscores(path) == alias.path)
        add_accelerator(item, alias.accelerator, group, false);
    if (entry.handler) item->signal_activate().connect(entry.handler);
    if (entry.needs_table) needs_table(item);
    if (entry.handler == MenuDeshacer) undo = item;
    if (entry.handler == MenuRehacer) redo = item;
    if (entry.handler == MenuVerTabla) view_table = item;
    if (entry.handler == MenuVerFicha) view_panel = item;
    if (entry.handler == MenuMarcarFiltradas ||
        entry.handler == MenuDesmarcarFiltradas ||
        entry.handler == MenuCambiarFiltradas)
      filtered.push_back(item);
  }
  wire_undo_menu(undo, redo);
  wire_filtered_menu(filtered);
  wire_view_menu(dynamic_cast<Gtk::CheckMenuItem*>(view_table),
                 dynamic_cast<Gtk::CheckMenuItem*>(view_panel));
  return bar;
}

void append_tool_button(const char* icon, const char* tooltip,
                        const char* name, Handler handler) {
  auto* button = Gtk::manage(new Gtk::ToolButton(
      *icon_image(icon, Gtk::ICON_SIZE_LARGE_TOOLBAR)));
  button->set_tooltip_text(tooltip);
  accessible_name(button, tooltip);
  // The button inside the tool item is what takes the focus.
  if (Gtk::Widget* inner = button->get_child()) accessible_name(inner, tooltip);
  button->set_name(name);
  button->signal_clicked().connect(handler);
  toolbar->append(*button);
}

// Keys go to an editable text first, so that Ctrl+X, Ctrl+C and Ctrl+V cut,
// copy and paste there; the menu's keys work wherever the text leaves them.
bool editable_text_first(GdkEventKey* key) {
  Gtk::Widget* focus = window->get_focus();
  if (!focus || !GTK_IS_EDITABLE(focus->gobj()) ||
      !gtk_editable_get_editable(GTK_EDITABLE(focus->gobj())))
    return false;
  return gtk_window_propagate_key_event(window->gobj(), key);
}

void quit_from_close() {
  std::fputs("Terminando\n", stdout);
  std::fflush(stdout);
  end_event_loop();
  window->hide();
}

}  // namespace

void CreateBar(Gtk::Box* box) {
  toolbar = Gtk::manage(new Gtk::Toolbar());
  toolbar->set_name("toolbar");
  toolbar->set_toolbar_style(Gtk::TOOLBAR_ICONS);
  box->pack_start(*toolbar, false, true, 0);
  append_tool_button(kIconNew, _("Nueva tabla"), "toolbutton_nuevo", MenuNew);
  append_tool_button(kIconOpen, _("Abrir fichero"), "toolbutton_abrir",
                     MenuLoad);
  append_tool_button(kIconSave, _("Guardar"), "toolbutton_guardar", MenuSave);
  auto* gap = Gtk::manage(new Gtk::SeparatorToolItem());
  gap->set_draw(false);
  toolbar->append(*gap);
  append_tool_button(kIconExit, _("Salir"), "toolbutton_salir", salirmenu);
  toolbar->show_all();
}

void CreateItemFactory() {
  keep_going_without_memory();
  table_commands.clear();
  window = new Gtk::Window();
  window->set_name("window");
  window->add_destroy_notify_callback(nullptr, [](void*) -> void* {
    table_commands.clear();
    return nullptr;
  });
  window->move(1, 1);
  window->signal_delete_event().connect(&salir);
  window->signal_key_press_event().connect(&editable_text_first, false);
  window->set_size_request(640, -1);
  // Room for the panel and the table view on a 1024 × 768 screen.
  window->set_default_size(1000, 700);

  auto accel_group = Gtk::AccelGroup::create();
  Gtk::MenuBar* menu_bar = build_menu_bar(accel_group);
  window->add_accel_group(accel_group);
  window->set_title(Glib::filename_display_name(nombrefichero));
  window->set_border_width(0);

  auto* vbox9 = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  window->add(*vbox9);
  vbox9->pack_start(*menu_bar, false, false, 0);
  CreateBar(vbox9);
  create_info_bar(vbox9);
  install_keys(window);  // the panel's tooltips tell the keys
  create_window1(window, vbox9);
  statusbar1 = Gtk::manage(new Gtk::Statusbar());
  statusbar1->set_name("statusbar1");
  vbox9->pack_end(*statusbar1, false, false, 0);
  update_table_commands();

  window->set_title("Fichavista-zorlo");
  window->set_icon(application_icon(128));
  accept_dropped_tables(window);
  remember_window_size(window);
  Gtk::Window::set_default_icon_name(kAppId);
  window->show_all();
}

void needs_table(Gtk::Widget* w) { table_commands.push_back(w); }

void update_table_commands() {
  const bool open = pfdb[0] != nullptr;
  for (Gtk::Widget* w : table_commands) w->set_sensitive(open);
  enable_table_keys(open);
}

void run_event_loop() {
  event_loop = Glib::MainLoop::create();
  event_loop->run();
  event_loop.reset();
}

void end_event_loop() {
  if (event_loop) event_loop->quit();
}

// Values typed into the editor are not lost on the way out: asked first.
bool salir(GdkEventAny*) {
  if (editor_has_changes()) {
    save_editor_then(&quit_from_close);
    return true;
  }
  std::fputs("Terminando\n", stdout);
  std::fflush(stdout);
  end_event_loop();
  return false;
}

void salirmenu() {
  save_editor_then([] {
    closedb(0);
    end_event_loop();
  });
}

// Every command writes to the table at once; there is nothing left to save.
void MenuSave() {}

void MenuAbout() {
  CuadroOk(_("ACERCA"), "FICHAVISTA " FICHAVISTA_VERSION,
           kIconApplication);
}

void dispose_window(Gtk::Window* w) {
  if (!w->get_visible()) return;  // already on its way out
  w->hide();
  Glib::signal_idle().connect_once([w] { delete w; });
}
