// Long commands: the library's progress shown while one runs, the windows
// kept drawn, and every window closed to input meanwhile, so that no command
// starts in the middle of another. The library reports often (about forty
// times a second), and every report lets the main loop run; the progress
// window and the greyed-out content wait for a second report, so that a
// quick command never flickers.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "dbaselib.h"
#include "fichavista.h"
#include "i18n.h"

namespace {

// A window closed to input for the run, and what to give it back.
struct Closed {
  Gtk::Window* window;
  bool sensitive;    // its content's, before
  GtkWidget* focus;  // weak: null once the widget is gone
  sigc::connection guard;
};

struct Run {
  Glib::ustring what;
  bool cancellable = false;
  // Cancelar pressed; the command may ask from its threads.
  std::atomic<bool> cancelled{false};
  int reports = 0;
  Gtk::Window* popup = nullptr;
  Gtk::ProgressBar* bar = nullptr;
  int percent = -1;          // shown on the bar
  std::list<Closed> closed;  // stable addresses for the weak pointers
};

Run* current = nullptr;

// Input and closing, which the content's insensitivity does not stop.
bool swallow_input(GdkEvent* event) {
  switch (event->type) {
    case GDK_DELETE:
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
      return true;
    default:
      return false;
  }
}

// Input is refused from the first report on, since that is when events
// start to be handled; the content greys only once the progress shows.
void close_to_input(Run& run) {
  for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
    if (!w->get_visible()) continue;
    Gtk::Widget* content = w->get_child();
    run.closed.push_back({w,
                          content && content->get_sensitive(),
                          gtk_window_get_focus(w->gobj()),
                          {}});
    Closed& c = run.closed.back();
    if (c.focus)
      g_object_add_weak_pointer(G_OBJECT(c.focus),
                                reinterpret_cast<gpointer*>(&c.focus));
    c.guard = w->signal_event().connect(&swallow_input, false);
  }
}

void grey_out(Run& run) {
  const std::vector<Gtk::Window*> alive = Gtk::Window::list_toplevels();
  for (Closed& c : run.closed)
    if (std::find(alive.begin(), alive.end(), c.window) != alive.end())
      if (Gtk::Widget* content = c.window->get_child())
        content->set_sensitive(false);
}

void open_to_input(Run& run) {
  const std::vector<Gtk::Window*> alive = Gtk::Window::list_toplevels();
  for (Closed& c : run.closed) {
    if (c.focus)
      g_object_remove_weak_pointer(G_OBJECT(c.focus),
                                   reinterpret_cast<gpointer*>(&c.focus));
    // A window deleted meanwhile has left the list.
    if (std::find(alive.begin(), alive.end(), c.window) == alive.end())
      continue;
    c.guard.disconnect();
    if (Gtk::Widget* content = c.window->get_child())
      content->set_sensitive(c.sensitive);
    if (c.focus &&
        gtk_widget_get_toplevel(c.focus) == GTK_WIDGET(c.window->gobj()))
      gtk_widget_grab_focus(c.focus);
  }
  run.closed.clear();
}

void show_window(Run& run) {
  run.popup = new Gtk::Window();
  run.popup->set_name("window_progreso");
  run.popup->set_title(run.what);
  if (window) run.popup->set_transient_for(*window);
  run.popup->set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
  run.popup->set_type_hint(Gdk::WINDOW_TYPE_HINT_DIALOG);
  run.popup->set_resizable(false);
  run.popup->set_deletable(false);
  run.popup->signal_delete_event().connect([](GdkEventAny*) { return true; });
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  box->set_border_width(16);
  box->pack_start(
      *Gtk::manage(new Gtk::Label(i18n::compose(_("%1..."), run.what))));
  run.bar = Gtk::manage(new Gtk::ProgressBar());
  run.bar->set_name("barra_progreso");
  run.bar->set_show_text(true);
  run.bar->set_size_request(300, -1);
  box->pack_start(*run.bar);
  if (run.cancellable) {
    auto* buttons = Gtk::manage(new Gtk::ButtonBox(Gtk::ORIENTATION_HORIZONTAL));
    buttons->set_layout(Gtk::BUTTONBOX_END);
    auto* cancel = Gtk::manage(new Gtk::Button(_("_Cancelar"), true));
    cancel->set_name("button_progreso_cancelar");
    buttons->pack_start(*cancel);
    box->pack_start(*buttons);
    const auto stop = [&run, cancel] {
      run.cancelled = true;
      cancel->set_sensitive(false);
    };
    cancel->signal_clicked().connect(stop);
    cancel_on_escape(run.popup, stop);
  }
  run.popup->add(*box);
  run.popup->show_all();
}

void show_fraction(Run& run, double fraction) {
  run.bar->set_fraction(fraction);
  const int percent = static_cast<int>(fraction * 100);
  if (percent == run.percent) return;
  run.percent = percent;
  // TRANSLATORS: a percentage; %% is the sign itself.
  run.bar->set_text(i18n::compose(_("%1 %%"), std::to_string(percent)));
}

// The library's hook: the first report closes the windows to input, the
// second (two report intervals in, 50 ms) shows the bar; every report lets
// GTK draw what is pending.
void report(double fraction) {
  Run& run = *current;
  ++run.reports;
  if (run.reports == 1) close_to_input(run);
  if (!run.popup && run.reports >= 2) {
    grey_out(run);
    show_window(run);
  }
  if (run.popup) show_fraction(run, fraction);
  const Glib::RefPtr<Glib::MainContext> context =
      Glib::MainContext::get_default();
  // Bounded: a source that is always ready must not keep the command waiting.
  for (int i = 0; i < 100 && context->pending(); ++i) context->iteration(false);
}

}  // namespace

int con_progreso(const Glib::ustring& what, const std::function<int()>& command,
                 bool cancellable) {
  if (current) {  // only an idle or timer callback can get here meanwhile
    fallodb = EBUSY;
    return -1;
  }
  Run run;
  run.what = what;
  run.cancellable = cancellable;
  current = &run;
  progresodb = &report;
  const int result = command();
  progresodb = nullptr;
  current = nullptr;
  delete run.popup;
  open_to_input(run);
  return result;
}

bool cancel_requested() { return current && current->cancelled; }
