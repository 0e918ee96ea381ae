// Test main for the floor between the library and the windows: no display,
// a private home so that the settings the tests write are their own, and
// the Spanish texts whatever the user's language.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "i18n.h"

namespace {

std::string private_home() {
  char pattern[] = "/tmp/fichavista-core-XXXXXX";
  const std::string home = mkdtemp(pattern);
  setenv("HOME", home.c_str(), 1);
  for (const char* dir : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    const std::string path = home + "/" + dir;
    g_mkdir_with_parents(path.c_str(), 0700);
    setenv(dir, path.c_str(), 1);
  }
  return home;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("LC_ALL", "C.UTF-8", 1);
  unsetenv("LANGUAGE");
  init_translations();
  const std::string home = private_home();
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  const std::string command = "rm -rf '" + home + "'";
  return std::system(command.c_str()) == 0 ? status : 1;
}
