// What the desktop offers around the main window: recent tables shared with
// other programs, tables dropped from the file manager, and the chooser's
// table filter.
#include "fichavista.h"
#include "i18n.h"
#include "settings.h"

namespace {

Gtk::RecentChooserMenu* recent_menu = nullptr;

Glib::RefPtr<Gtk::RecentFilter> recent_tables_filter() {
  auto filter = Gtk::RecentFilter::create();
  filter->set_name(_("Tablas dBase (*.dbf)"));
  filter->add_pattern("*.[dD][bB][fF]");
  return filter;
}

void on_recent_activated() {
  if (!recent_menu) return;
  const Glib::ustring uri = recent_menu->get_current_uri();
  if (uri.empty()) return;
  open_table(Glib::filename_from_uri(uri));
}

void on_drag_data_received(const Glib::RefPtr<Gdk::DragContext>& context, int,
                           int, const Gtk::SelectionData& data, guint,
                           guint time) {
  const std::vector<Glib::ustring> uris = data.get_uris();
  context->drag_finish(!uris.empty(), false, time);
  open_dropped(uris);
}

constexpr char kWindowGroup[] = "Ventana";
sigc::connection pending_size_save;

void save_window_size(Gtk::Window* w) {
  int width = 0, height = 0;
  w->get_size(width, height);
  settings::set_integer(kWindowGroup, "ancho", width);
  settings::set_integer(kWindowGroup, "alto", height);
}

}  // namespace

void remember_window_size(Gtk::Window* w) {
  const auto width = settings::get_integer(kWindowGroup, "ancho");
  const auto height = settings::get_integer(kWindowGroup, "alto");
  if (width && height && *width > 0 && *height > 0) w->resize(*width, *height);
  // Written once the resizing has stopped for a moment, not on every step.
  w->signal_configure_event().connect(
      [w](GdkEventConfigure*) {
        pending_size_save.disconnect();
        // Tied to the window: it may go before the timeout fires.
        pending_size_save = Glib::signal_timeout().connect(
            sigc::track_obj(
                [w] {
                  save_window_size(w);
                  return false;
                },
                *w),
            500);
        return false;
      },
      false);
}

void add_table_filters(Gtk::FileChooser* chooser) {
  auto tables = Gtk::FileFilter::create();
  tables->set_name(_("Tablas dBase (*.dbf)"));
  tables->add_pattern("*.[dD][bB][fF]");
  auto everything = Gtk::FileFilter::create();
  everything->set_name(_("Todos los ficheros"));
  everything->add_pattern("*");
  chooser->add_filter(tables);
  chooser->add_filter(everything);
  chooser->set_filter(tables);
}

Gtk::MenuItem* create_recent_item() {
  auto* item = Gtk::manage(new Gtk::MenuItem(_("_Recientes"), true));
  recent_menu = Gtk::manage(new Gtk::RecentChooserMenu());
  recent_menu->set_name("recientes");
  recent_menu->set_show_not_found(false);
  recent_menu->set_local_only(true);
  recent_menu->set_sort_type(Gtk::RECENT_SORT_MRU);
  recent_menu->set_limit(10);
  recent_menu->add_filter(recent_tables_filter());
  recent_menu->signal_item_activated().connect(&on_recent_activated);
  item->set_submenu(*recent_menu);
  return item;
}

void remember_recent(const std::string& path) {
  try {
    const std::string absolute =
        Glib::path_is_absolute(path)
            ? path
            : Glib::build_filename(Glib::get_current_dir(), path);
    Gtk::RecentManager::get_default()->add_item(
        Glib::filename_to_uri(absolute));
  } catch (const Glib::Error&) {
    // A name that is no URI is simply not remembered.
  }
}

void accept_dropped_tables(Gtk::Window* w) {
  w->drag_dest_set({Gtk::TargetEntry("text/uri-list")}, Gtk::DEST_DEFAULT_ALL,
                   Gdk::ACTION_COPY);
  w->signal_drag_data_received().connect(&on_drag_data_received);
}

void open_dropped(const std::vector<Glib::ustring>& uris) {
  if (uris.empty()) return;
  try {
    open_table(Glib::filename_from_uri(uris.front()));
  } catch (const Glib::Error&) {
    CuadroOk(_("LOAD"),
             i18n::compose(_("ERROR en fichero\n%1"),
                           _("No es un fichero de este ordenador.")),
             kIconError);
  }
}
