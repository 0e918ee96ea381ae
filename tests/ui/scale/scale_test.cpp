// The icons at the display's scale: run at 1x and, with GDK_SCALE=2, at 2x,
// where each must be painted from twice the pixels, not stretched.
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fichavista.h"
#include "harness.h"

namespace {

using Scale = UiTest;

int display_scale() {
  const char* scale = std::getenv("GDK_SCALE");
  return scale ? std::atoi(scale) : 1;
}

void expect_sharp(Gtk::Image* image, int logical) {
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->get_scale_factor(), display_scale());
  const IconPixels pixels = painted_pixels(image);
  EXPECT_EQ(pixels.logical, logical);
  EXPECT_EQ(pixels.device, logical * display_scale());
}

TEST_F(Scale, ToolbarIconsArePaintedAtTheDisplaysScale) {
  for (const char* name : {"toolbutton_nuevo", "toolbutton_abrir",
                           "toolbutton_guardar", "toolbutton_salir"}) {
    SCOPED_TRACE(name);
    auto* button = find<Gtk::ToolButton>(window, name);
    ASSERT_NE(button, nullptr);
    expect_sharp(dynamic_cast<Gtk::Image*>(button->get_icon_widget()), 24);
  }
}

TEST_F(Scale, MessageBoxIconsArePaintedAtTheDisplaysScale) {
  const std::vector<std::pair<std::string, std::function<void()>>> boxes = {
      {kIconInformation, [] { CuadroOk("A", "uno", kIconInformation); }},
      {kIconWarning, [] { CuadroOk("A", "uno", kIconWarning); }},
      {kIconError, [] { CuadroOk("A", "uno", kIconError); }},
      {kIconApplication, [] { MenuAbout(); }},
      {kIconQuestion, [] { CuadroPregunta("A", "¿uno?", [] {}); }},
  };
  for (const auto& [kind, show] : boxes) {
    SCOPED_TRACE(kind);
    show();
    pump();
    const std::vector<Gtk::Dialog*> shown = open_boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(box_icon_name(shown.front()), kind);
    expect_sharp(box_icon(shown.front()), 48);
    close_all_boxes();
  }
}

}  // namespace
