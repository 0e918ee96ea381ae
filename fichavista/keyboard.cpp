// Keyboard and screen-reader conventions the windows share, and the keys
// of the whole program.
#include <gdk/gdkkeysyms.h>

#include <iterator>
#include <vector>

#include "fichavista.h"
#include "i18n.h"

namespace {

Gtk::Widget* find_named(Gtk::Widget* root, const Glib::ustring& name) {
  if (root->get_name() == name) return root;
  if (auto* container = dynamic_cast<Gtk::Container*>(root)) {
    for (Gtk::Widget* child : container->get_children())
      if (Gtk::Widget* found = find_named(child, name)) return found;
  }
  return nullptr;
}

}  // namespace

void cancel_on_escape(Gtk::Window* w, const std::function<void()>& cancel) {
  w->signal_key_press_event().connect(
      [cancel](GdkEventKey* key) {
        if (key->keyval != GDK_KEY_Escape) return false;
        cancel();
        return true;
      },
      false);
}

void accessible_name(Gtk::Widget* w, const Glib::ustring& name) {
  if (auto accessible = w->get_accessible()) accessible->set_name(name);
}

void label_controls(Gtk::Widget* root, const Glib::ustring& label_name,
                    Gtk::Widget* control) {
  auto* label = dynamic_cast<Gtk::Label*>(find_named(root, label_name));
  if (!label) return;
  label->set_use_underline(true);
  label->set_mnemonic_widget(*control);
  Glib::ustring text = label->get_text();
  const auto line = text.find('\n');
  accessible_name(control,
                  line == Glib::ustring::npos ? text : text.substr(0, line));
}

void make_transient(Gtk::Window* dialog) {
  if (window && dialog != window) {
    dialog->set_transient_for(*window);
    dialog->set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
  }
  join_application(dialog);
}

namespace {

using Handler = void (*)();

struct KeyedAction {
  const char* name;
  std::vector<Glib::ustring> keys;
  Handler handler;
  bool needs_table;
};

void focus_search_text() {
  if (entry3 && entry3->is_sensitive()) entry3->grab_focus();
}

// Commands that make sense from any window of the program: the editor, the
// designer and the sort chooser join the application, so their keys work
// there too. Message boxes do not: while one is open nothing else starts.
const KeyedAction application_actions[] = {
    {"new", {"<Control>n"}, MenuNew, false},
    {"open", {"F3", "<Control>o"}, MenuLoad, false},
    {"quit", {"<Control>q"}, salirmenu, false},
    {"undo", {"<Control>z"}, MenuDeshacer, false},
    {"redo", {"<Control>y", "<Control><Shift>z"}, MenuRehacer, false},
    {"search", {"F4"}, MenuBuscar, true},
    {"search-next", {"<Control>g"}, on_Siguiente_clicked, true},
    {"sort", {"F5"}, MenuOrdenar1, true},
    {"about", {"F1"}, MenuAbout, false},
};

// The record keys, wherever the focus is in the main window; Alt keeps them
// apart from the keys of its lists and text boxes.
const KeyedAction record_actions[] = {
    {"previous", {"<Alt>Left"}, menos_button10, true},
    {"next", {"<Alt>Right"}, mas_button11, true},
    {"first", {"<Alt>Home"}, on_button5_clicked, true},
    {"last", {"<Alt>End"}, on_button6_clicked, true},
    {"back-10", {"<Alt>Page_Up"}, menos10_button8_clicked, true},
    {"forward-10", {"<Alt>Page_Down"}, mas10_button9_clicked, true},
    {"find-text", {"<Control>f"}, focus_search_text, true},
};

std::vector<Glib::RefPtr<Gio::SimpleAction>> table_actions;

Glib::RefPtr<Gtk::Application> application() {
  GApplication* app = g_application_get_default();
  if (!app || !GTK_IS_APPLICATION(app)) return {};
  return Glib::wrap(GTK_APPLICATION(app), true);
}

void add_actions(Gio::ActionMap* map, const char* prefix,
                 const KeyedAction* begin, const KeyedAction* end,
                 const Glib::RefPtr<Gtk::Application>& app) {
  for (const KeyedAction* a = begin; a != end; ++a) {
    const Handler handler = a->handler;
    auto action = Gio::SimpleAction::create(a->name);
    action->signal_activate().connect(
        [handler](const Glib::VariantBase&) { handler(); });
    map->add_action(action);
    if (a->needs_table) table_actions.push_back(action);
    app->set_accels_for_action(std::string(prefix) + "." + a->name, a->keys);
  }
}

}  // namespace

void install_keys(Gtk::Window* main_window) {
  table_actions.clear();
  auto app = application();
  if (!app) return;
  add_actions(app.get(), "app", std::begin(application_actions),
              std::end(application_actions), app);
  auto records = Gio::SimpleActionGroup::create();
  add_actions(records.get(), "win", std::begin(record_actions),
              std::end(record_actions), app);
  main_window->insert_action_group("win", records);
  join_application(main_window);
}

void join_application(Gtk::Window* w) {
  if (auto app = application()) gtk_window_set_application(w->gobj(), app->gobj());
}

void enable_table_keys(bool enabled) {
  for (const auto& action : table_actions) action->set_enabled(enabled);
}

Glib::ustring key_label(const char* action) {
  auto app = application();
  if (!app) return {};
  Glib::ustring labels;
  for (const Glib::ustring& accel : app->get_accels_for_action(action)) {
    guint key = 0;
    Gdk::ModifierType mods;
    Gtk::AccelGroup::parse(accel, key, mods);
    if (!labels.empty()) labels += ", ";
    labels += Gtk::AccelGroup::get_label(key, mods);
  }
  return labels;
}

void describe_keys(Gtk::Widget* w, const Glib::ustring& name,
                   const char* action) {
  const Glib::ustring key = key_label(action);
  w->set_tooltip_text(key.empty() ? name : name + " (" + key + ")");
}

void MenuTeclado() {
  // In the order a user meets them; the keys as the toolkit writes them.
  const std::pair<const char*, const char*> keys[] = {
      {"app.open", N_("abrir una tabla")},
      {"app.new", N_("diseñar una tabla nueva")},
      {"win.previous", N_("ficha anterior")},
      {"win.next", N_("ficha siguiente")},
      {"win.back-10", N_("10 fichas atrás")},
      {"win.forward-10", N_("10 fichas adelante")},
      {"win.first", N_("primera ficha")},
      {"win.last", N_("última ficha")},
      {"win.find-text", N_("al texto a buscar")},
      {"app.search", N_("buscar desde la primera ficha")},
      {"app.search-next", N_("buscar siguiente")},
      {"app.sort", N_("ordenar")},
      {"app.undo", N_("deshacer")},
      {"app.redo", N_("rehacer")},
      {"app.about", N_("acerca de Fichavista")},
      {"app.quit", N_("salir")},
  };
  Glib::ustring text;
  for (const auto& [action, what] : keys)
    text += key_label(action) + ": " + _(what) + "\n";
  text += _("Alt+letra subrayada: su botón, casilla o menú\n"
            "Intro: OK; Ctrl+Intro en el editor\n"
            "Escape: CANCEL; en la ventana principal, cierra el aviso");
  CuadroOk(_("TECLADO"), text, kIconInformation);
}
