// Builders the windows share. Each names its widget (tests and CSS find
// widgets by name) and shows it, so that showing a window shows it whole.
#pragma once

#include <gtkmm.h>

template <typename W>
W* named(W* widget, const Glib::ustring& name) {
  widget->set_name(name);
  widget->show();
  return widget;
}

inline Gtk::Box* new_box(Gtk::Orientation orientation, const char* name) {
  return named(Gtk::manage(new Gtk::Box(orientation, 0)), name);
}

inline Gtk::ButtonBox* new_button_box(Gtk::Orientation orientation,
                                      const char* name) {
  return named(Gtk::manage(new Gtk::ButtonBox(orientation)), name);
}

// A push button that may become the default one, added to its box.
inline Gtk::Button* add_button(Gtk::ButtonBox* box, const char* label,
                               const char* name) {
  auto* button = named(Gtk::manage(new Gtk::Button(label)), name);
  button->set_can_default(true);
  box->add(*button);
  return button;
}
