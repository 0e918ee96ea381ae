// The bar under the toolbar that tells, without stopping the user, what is
// worth knowing of a table that opened fine.
#include "fichavista.h"
#include "i18n.h"

Gtk::InfoBar* infobar = nullptr;

namespace {

Gtk::Label* infobar_label = nullptr;

// The close button is the toolkit's own; it gets a name a screen reader can
// say and a test can find.
void name_close_button(Gtk::Widget* w) {
  if (dynamic_cast<Gtk::Button*>(w)) {
    w->set_name("button_aviso_cerrar");
    w->set_tooltip_text(_("Cerrar el aviso (Escape)"));
    accessible_name(w, _("Cerrar el aviso"));
    return;
  }
  if (auto* box = dynamic_cast<Gtk::Container*>(w))
    for (Gtk::Widget* child : box->get_children()) name_close_button(child);
}

// Escape anywhere in the main window closes the notice: the close button
// has no letter of its own.
bool escape_closes_notice(GdkEventKey* key) {
  if (key->keyval != GDK_KEY_Escape || !infobar || !infobar->get_visible())
    return false;
  clear_info_bar();
  return true;
}

}  // namespace

void create_info_bar(Gtk::Box* box) {
  infobar = Gtk::manage(new Gtk::InfoBar());
  infobar->set_name("infobar_aviso");
  infobar->set_message_type(Gtk::MESSAGE_INFO);
  infobar->set_show_close_button(true);
  name_close_button(infobar);
  infobar_label = Gtk::manage(new Gtk::Label());
  infobar_label->set_name("label_aviso");
  infobar_label->set_xalign(0);
  infobar_label->set_line_wrap(true);
  infobar_label->set_selectable(true);
  infobar_label->set_can_focus(false);  // selectable, yet no extra Tab stop
  infobar_label->show();
  if (auto* content =
          dynamic_cast<Gtk::Container*>(infobar->get_content_area()))
    content->add(*infobar_label);
  infobar->signal_response().connect([](int) { clear_info_bar(); });
  // Shown only when there is something to tell.
  infobar->set_no_show_all(true);
  box->pack_start(*infobar, false, false, 0);
  if (window) window->signal_key_press_event().connect(&escape_closes_notice);
  infobar->add_destroy_notify_callback(nullptr, [](void*) -> void* {
    infobar = nullptr;
    infobar_label = nullptr;
    return nullptr;
  });
}

void tell_in_info_bar(const Glib::ustring& text) {
  if (!infobar) return;
  Glib::ustring shown = infobar_label->get_text();
  if (!shown.empty()) shown += "\n";
  shown += text;
  infobar_label->set_text(shown);
  accessible_name(infobar, shown);
  infobar->show();
}

void clear_info_bar() {
  if (!infobar) return;
  infobar->hide();
  infobar_label->set_text("");
  accessible_name(infobar, "");
}

Glib::ustring info_bar_text() {
  if (!infobar || !infobar->get_visible()) return "";
  return infobar_label->get_text();
}
