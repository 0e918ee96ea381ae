// The record editor's memo boxes: a few lines of the text in the row, and a
// larger window on the same text for long ones.
#include <string>

#include "fichavista.h"
#include "i18n.h"
#include "widgets.h"

namespace {

constexpr int kRowLines = 4;
constexpr int kLargeWidth = 640;
constexpr int kLargeHeight = 480;

// The larger windows open; they go with the editor.
std::vector<Gtk::Window*> large_windows;

Gtk::ScrolledWindow* scrolled(Gtk::TextView* view, const std::string& name,
                              const Glib::ustring& spoken) {
  auto* window = named(Gtk::manage(new Gtk::ScrolledWindow()), name);
  accessible_name(window, spoken);
  window->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
  window->set_shadow_type(Gtk::SHADOW_IN);
  window->add(*view);
  return window;
}

Gtk::TextView* new_text_view(const Glib::RefPtr<Gtk::TextBuffer>& text,
                             const std::string& name, bool editable) {
  auto* view = named(Gtk::manage(new Gtk::TextView(text)), name);
  view->set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  view->set_editable(editable);
  view->set_cursor_visible(editable);
  view->set_accepts_tab(false);  // Tab goes on to the next value
  return view;
}

// The same text, larger, in a window of its own: what is typed there is in
// the editor's box at once.
void open_large(std::size_t field, Gtk::TextView* row_view,
                const Glib::ustring& title) {
  const std::string index = std::to_string(field);
  auto* window = new Gtk::Window();
  window->set_name("windowmemo" + index);
  window->set_title(title);
  window->set_default_size(kLargeWidth, kLargeHeight);
  if (window3) window->set_transient_for(*window3);
  auto* box = new_box(Gtk::ORIENTATION_VERTICAL, "vboxmemo");
  window->add(*box);
  auto* view = new_text_view(row_view->get_buffer(), "textomemo" + index,
                             row_view->get_editable());
  accessible_name(view, title);
  box->pack_start(*scrolled(view, "scrolledmemolarge" + index, title), true, true, 0);
  auto* buttons = new_button_box(Gtk::ORIENTATION_HORIZONTAL, "hbuttonboxmemo");
  buttons->set_layout(Gtk::BUTTONBOX_END);
  box->pack_start(*buttons, false, false, 0);
  auto* close = add_button(buttons, _("_Cerrar"), "buttonmemocerrar");
  auto forget = [window] {
    for (auto w = large_windows.begin(); w != large_windows.end(); ++w)
      if (*w == window) {
        large_windows.erase(w);
        break;
      }
    dispose_window(window);
  };
  close->signal_clicked().connect(forget);
  cancel_on_escape(window, forget);
  window->signal_delete_event().connect([forget](GdkEventAny*) {
    forget();
    return true;
  });
  large_windows.push_back(window);
  window->show_all();
  view->grab_focus();
}

}  // namespace

Gtk::Widget* new_memo_box(std::size_t field, const Glib::ustring& name,
                          const Glib::ustring& text, const Glib::ustring& why,
                          Gtk::TextView** view) {
  const std::string index = std::to_string(field);
  const bool editable = why.empty();
  auto* box = new_box(Gtk::ORIENTATION_VERTICAL, ("boxmemo" + index).c_str());
  auto buffer = Gtk::TextBuffer::create();
  buffer->set_text(text);
  auto* row_view = new_text_view(buffer, "memoval" + index, editable);
  accessible_name(row_view, name);
  auto* window = scrolled(row_view, "scrolledmemo" + index, name);
  // A few lines high, whatever the text's length.
  Pango::FontMetrics metrics = row_view->get_pango_context()->get_metrics(
      row_view->get_pango_context()->get_font_description());
  const int line = (metrics.get_ascent() + metrics.get_descent()) / PANGO_SCALE;
  window->set_size_request(-1, line * kRowLines + 8);
  box->pack_start(*window, true, true, 0);
  auto* under = new_box(Gtk::ORIENTATION_HORIZONTAL,
                        ("hboxmemo" + index).c_str());
  box->pack_start(*under, false, false, 0);
  if (!editable) {
    row_view->set_sensitive(false);
    auto* label = named(Gtk::manage(new Gtk::Label(why)),
                        "labelmemo" + index);
    label->set_line_wrap(true);
    label->set_xalign(0);
    under->pack_start(*label, true, true, 0);
    row_view->get_accessible()->set_description(why);
  }
  auto* larger = named(Gtk::manage(new Gtk::Button(_("_Ampliar…"), true)),
                       "buttonmemo" + index);
  larger->set_tooltip_text(_("Abre el memo en una ventana más grande"));
  accessible_name(larger, i18n::compose(_("Ampliar %1"), name));
  under->pack_end(*larger, false, false, 0);
  larger->signal_clicked().connect([field, row_view, name] {
    open_large(field, row_view, name);
  });
  *view = row_view;
  return box;
}

Glib::ustring memo_box_text(Gtk::TextView* view) {
  return view->get_buffer()->get_text(true);
}

void close_memo_windows() {
  for (Gtk::Window* w : large_windows) dispose_window(w);
  large_windows.clear();
}

std::string memo_shown_form(const std::string& stored) {
  std::string shown;
  shown.reserve(stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] == '\r' && i + 1 < stored.size() && stored[i + 1] == '\n')
      continue;
    shown += stored[i];
  }
  return shown;
}

std::string memo_stored_form(const std::string& typed) {
  std::string stored;
  stored.reserve(typed.size());
  for (char c : typed) {
    if (c == '\n') {
      stored += "\r\n";
    } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
      stored += ' ';
    } else {
      stored += c;
    }
  }
  return stored;
}
