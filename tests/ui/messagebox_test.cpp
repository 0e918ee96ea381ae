#include <gdk/gdkkeysyms.h>

#include "fichavista.h"
#include "harness.h"

namespace {

using MessageBox = UiTest;

TEST_F(MessageBox, ShowsTitleCentredLinesAndIconAndReturnsAtOnce) {
  CuadroOk("AVISO", "primera\nsegunda", kIconWarning);
  // Still in the caller: the box is built and shown without a loop of its
  // own.
  ASSERT_EQ(open_boxes().size(), 1u);
  Gtk::Dialog* box = open_boxes().front();
  EXPECT_EQ(box->get_title(), "AVISO");
  EXPECT_EQ(box_text(box), "primera\nsegunda");
  EXPECT_EQ(find<Gtk::Label>(box, "label_cuadro")->get_justify(),
            Gtk::JUSTIFY_CENTER);
  EXPECT_EQ(box_icon_name(box), kIconWarning);
  EXPECT_EQ(box_icon_width(box), 48);
  EXPECT_TRUE(box->get_modal());
  EXPECT_EQ(box->property_window_position(), Gtk::WIN_POS_CENTER_ON_PARENT);
  EXPECT_EQ(box->get_transient_for(), window);
  int width = 0, height = 0;
  box->get_size_request(width, height);
  EXPECT_EQ(width, 400);
  EXPECT_EQ(height, 200);
  EXPECT_EQ(box->get_border_width(), 5u);
}

TEST_F(MessageBox, WithoutIconShowsOnlyTextAndOk) {
  CuadroOk("BUSCAR", "No encontrado", nullptr);
  Gtk::Dialog* box = open_boxes().front();
  EXPECT_EQ(box_icon_width(box), 0);
  EXPECT_EQ(box_text(box), "No encontrado");
  ASSERT_NE(find<Gtk::Button>(box, "button_ok"), nullptr);
  EXPECT_EQ(find<Gtk::Button>(box, "button_ok")->get_label(), "_OK");
}

TEST_F(MessageBox, OkAndTheWindowManagerCloseTheBox) {
  CuadroOk("A", "uno", nullptr);
  click_ok(open_boxes().front());
  EXPECT_TRUE(open_boxes().empty());

  CuadroOk("B", "dos", nullptr);
  ASSERT_TRUE(wait_until([] { return open_boxes().front()->get_mapped(); }));
  open_boxes().front()->close();
  EXPECT_TRUE(wait_until([] { return open_boxes().empty(); }));
}

TEST_F(MessageBox, EnterActivatesOk) {
  CuadroOk("A", "uno", nullptr);
  Gtk::Dialog* box = open_boxes().front();
  auto* ok = find<Gtk::Button>(box, "button_ok");
  EXPECT_TRUE(ok->has_default());
  box->activate_default();
  // A button pressed through the keyboard clicks after a short delay.
  EXPECT_TRUE(wait_until([] { return open_boxes().empty(); }));
}

TEST_F(MessageBox, NewestBoxHoldsTheGrabThenGivesItBack) {
  CuadroOk("PRIMERA", "1", nullptr);
  CuadroOk("SEGUNDA", "2", nullptr);
  ASSERT_TRUE(wait_until([] { return open_boxes().size() == 2; }));
  ASSERT_NE(box_with_grab(), nullptr);
  EXPECT_EQ(box_with_grab()->get_title(), "SEGUNDA");
  click_ok(box_with_grab());
  ASSERT_EQ(open_boxes().size(), 1u);
  ASSERT_NE(box_with_grab(), nullptr);
  EXPECT_EQ(box_with_grab()->get_title(), "PRIMERA");
  click_ok(box_with_grab());
  EXPECT_EQ(gtk_grab_get_current(), nullptr);
}

// A real click through the X server, so that the toolkit's grab decides.
void click_on_screen(Gtk::Widget* widget) {
  int x = 0, y = 0, origin_x = 0, origin_y = 0;
  widget->translate_coordinates(*window, widget->get_allocated_width() / 2,
                                widget->get_allocated_height() / 2, x, y);
  window->get_window()->get_origin(origin_x, origin_y);
  const std::string command =
      "xdotool mousemove " + std::to_string(origin_x + x) + " " +
      std::to_string(origin_y + y) + " sleep 0.1 click 1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  wait_until([] { return false; }, 300);
}

TEST_F(MessageBox, MainWindowIgnoresClicksWhileABoxIsOpen) {
  TableLayout layout{{{"N", 'C', 3}}};
  layout.records = {record(layout, {"a"}), record(layout, {"b"}),
                  record(layout, {"c"})};
  load(write_table("t.dbf", layout));
  ASSERT_EQ(entry_text("entry2"), "1");
  auto* next = find<Gtk::Widget>(window, "button2");

  CuadroOk("AVISO", "espera", nullptr);
  ASSERT_TRUE(wait_until([] { return open_boxes().front()->get_mapped(); }));
  click_on_screen(next);
  EXPECT_EQ(entry_text("entry2"), "1");

  click_ok(open_boxes().front());
  click_on_screen(next);
  EXPECT_EQ(entry_text("entry2"), "2");
}

}  // namespace
