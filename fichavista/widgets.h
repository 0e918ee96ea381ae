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

// A push button that may become the default one, added to its box. An
// underscore in the label marks its mnemonic letter.
inline Gtk::Button* add_button(Gtk::ButtonBox* box, const char* label,
                               const char* name) {
  auto* button = named(Gtk::manage(new Gtk::Button(label, true)), name);
  button->set_can_default(true);
  box->add(*button);
  return button;
}

inline Gtk::Label* new_label(const char* text, const char* name) {
  return named(Gtk::manage(new Gtk::Label(text)), name);
}

// A label whose underlined letter takes the focus to its control.
inline Gtk::Label* new_mnemonic_label(const char* text, const char* name) {
  return named(Gtk::manage(new Gtk::Label(text, true)), name);
}

// A resizable list column of text, titled by a named label.
inline Gtk::TreeViewColumn* new_text_column(
    const char* title, const char* label_name,
    const Gtk::TreeModelColumn<Glib::ustring>& data) {
  auto* column = Gtk::manage(new Gtk::TreeViewColumn());
  auto* cell = Gtk::manage(new Gtk::CellRendererText());
  column->pack_start(*cell, true);
  column->add_attribute(cell->property_text(), data);
  column->set_widget(*new_label(title, label_name));
  column->set_resizable(true);
  return column;
}
