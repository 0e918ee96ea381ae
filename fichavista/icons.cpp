// The program's icons: the theme's symbolic icons, which are drawn at the
// display's scale and in the theme's own foreground colour, and the mushroom,
// the program's own, from the SVG built into it.
#include "fichavista.h"

namespace pictures {
#include "icons/zorlo.xpm"
}  // namespace pictures

extern const unsigned char kAppIconSvg[];
extern const std::size_t kAppIconSvgSize;

const char kIconNew[] = "document-new-symbolic";
const char kIconOpen[] = "document-open-symbolic";
const char kIconSave[] = "document-save-symbolic";
const char kIconExit[] = "application-exit-symbolic";
const char kIconInformation[] = "dialog-information-symbolic";
const char kIconWarning[] = "dialog-warning-symbolic";
const char kIconError[] = "dialog-error-symbolic";
const char kIconQuestion[] = "dialog-question-symbolic";
const char* const kIconApplication = kAppId;

Glib::RefPtr<Gdk::Pixbuf> application_icon(int pixels) {
  try {
    auto loader = Gdk::PixbufLoader::create("svg");
    loader->set_size(pixels, pixels);
    loader->write(kAppIconSvg, kAppIconSvgSize);
    loader->close();
    if (auto icon = loader->get_pixbuf()) return icon;
  } catch (const Glib::Error&) {
  }
  // Where no SVG loader is installed.
  return Gdk::Pixbuf::create_from_xpm_data(pictures::zorlo_xpm);
}

namespace {

// The mushroom drawn for the display's scale, so that it is as sharp as the
// theme's icons at 2x.
void show_application_icon(Gtk::Image* image, Gtk::IconSize size) {
  int width = 48, height = 48;
  Gtk::IconSize::lookup(size, width, height);
  const int scale = window ? window->get_scale_factor() : 1;
  auto pixbuf = application_icon(height * scale);
  cairo_surface_t* surface =
      gdk_cairo_surface_create_from_pixbuf(pixbuf->gobj(), scale, nullptr);
  gtk_image_set_from_surface(image->gobj(), surface);
  cairo_surface_destroy(surface);
}

}  // namespace

Gtk::Image* icon_image(const char* name, Gtk::IconSize size) {
  auto* image = Gtk::manage(new Gtk::Image());
  if (Glib::ustring(name) == kIconApplication)
    show_application_icon(image, size);
  else
    image->set_from_icon_name(name, size);
  image->show();
  return image;
}
