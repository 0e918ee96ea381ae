#include "i18n.h"

#include <clocale>

namespace {

// The catalogue every install ships; a folder that holds it holds ours.
bool holds_catalogue(const std::string& dir) {
  const std::string mo = dir + "/en/LC_MESSAGES/" FICHAVISTA_DOMAIN ".mo";
  return g_file_test(mo.c_str(), G_FILE_TEST_IS_REGULAR);
}

// PREFIX/bin/fichavista reads PREFIX/share/locale, whatever prefix the
// install chose (cmake --install --prefix, the package's /usr, DESTDIR);
// the build tree keeps the program and its catalogue in the same layout.
// The tests' own programs find the build tree's.
std::string find_translations() {
  if (gchar* program = g_file_read_link("/proc/self/exe", nullptr)) {
    gchar* bin = g_path_get_dirname(program);
    gchar* dir = g_build_filename(bin, "..", "share", "locale", nullptr);
    std::string beside = dir;
    g_free(dir);
    g_free(bin);
    g_free(program);
    if (holds_catalogue(beside)) return beside;
  }
  if (holds_catalogue(FICHAVISTA_BUILD_LOCALEDIR))
    return FICHAVISTA_BUILD_LOCALEDIR;
  return FICHAVISTA_LOCALEDIR;
}

}  // namespace

const std::string& translations_dir() {
  static const std::string dir = find_translations();
  return dir;
}

void init_translations() {
  // GTK sets the whole locale when it starts; messages are needed sooner.
  std::setlocale(LC_MESSAGES, "");
  bindtextdomain(FICHAVISTA_DOMAIN, translations_dir().c_str());
  // The windows take UTF-8 whatever the locale's character set.
  bind_textdomain_codeset(FICHAVISTA_DOMAIN, "UTF-8");
}
