#include "windows.h"

#include <cstdio>
#include <cstdlib>

namespace bench {

Glib::RefPtr<Gtk::Application> start_windows(const char* id) {
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no X display: run it under tests/ui/with-xvfb.sh\n");
    return {};
  }
  auto app = Gtk::Application::create(id, Gio::APPLICATION_NON_UNIQUE);
  app->register_application();
  return app;
}

void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

Gtk::Widget* named(Gtk::Widget* root, const std::string& name) {
  if (root->get_name() == name) return root;
  Gtk::Widget* found = nullptr;
  if (auto* container = dynamic_cast<Gtk::Container*>(root)) {
    container->forall([&](Gtk::Widget& child) {
      if (!found) found = named(&child, name);
    });
  }
  return found;
}

}  // namespace bench
