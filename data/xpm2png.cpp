// Build-time tool: xpm2png IMAGE.xpm SIZE OUT.png
// Makes a launcher icon from one of the program's own XPM images: centred on
// a transparent square as wide as the image, then scaled to SIZE pixels
// without smoothing, so that its pixels stay sharp.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The quoted strings of an XPM source file, one per line.
std::vector<std::string> xpm_lines(const char* path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    const auto open = line.find('"');
    if (open == std::string::npos) continue;
    const auto close = line.find('"', open + 1);
    if (close == std::string::npos) continue;
    lines.push_back(line.substr(open + 1, close - open - 1));
  }
  return lines;
}

GdkPixbuf* on_transparent_square(GdkPixbuf* image) {
  const int width = gdk_pixbuf_get_width(image);
  const int height = gdk_pixbuf_get_height(image);
  const int side = std::max(width, height);
  GdkPixbuf* square = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side);
  gdk_pixbuf_fill(square, 0x00000000);
  gdk_pixbuf_copy_area(image, 0, 0, width, height, square, (side - width) / 2,
                       (side - height) / 2);
  return square;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "uso: %s IMAGEN.xpm TAMAÑO SALIDA.png\n", argv[0]);
    return 2;
  }
  const std::vector<std::string> lines = xpm_lines(argv[1]);
  const int size = std::atoi(argv[2]);
  std::vector<const char*> data;
  for (const std::string& line : lines) data.push_back(line.c_str());
  GdkPixbuf* image =
      data.empty() ? nullptr : gdk_pixbuf_new_from_xpm_data(data.data());
  if (!image || size <= 0) {
    std::fprintf(stderr, "%s: %s no es una imagen XPM\n", argv[0], argv[1]);
    return 1;
  }
  GdkPixbuf* square = on_transparent_square(image);
  GdkPixbuf* icon =
      gdk_pixbuf_scale_simple(square, size, size, GDK_INTERP_NEAREST);
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(icon, argv[3], "png", &error, nullptr);
  if (!saved) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error->message);
    g_error_free(error);
  }
  g_object_unref(icon);
  g_object_unref(square);
  g_object_unref(image);
  return saved ? 0 : 1;
}
