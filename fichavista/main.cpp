#include "fichavista.h"

int main(int argc, char** argv) {
  // Takes the toolkit's own options out of the command line.
  auto app = Gtk::Application::create(argc, argv, "org.fichavista.Fichavista",
                                      Gio::APPLICATION_NON_UNIQUE);
  CreateItemFactory();
  run_event_loop();
  return 0;
}
