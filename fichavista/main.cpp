#include "fichavista.h"

int main(int argc, char** argv) {
  const CommandLine line = read_command_line(argc, argv);
  if (line.exit_status >= 0) return line.exit_status;
  // Opens the display, or ends with the toolkit's own message.
  auto app = Gtk::Application::create(argc, argv, "org.fichavista.Fichavista",
                                      Gio::APPLICATION_NON_UNIQUE);
  CreateItemFactory();
  if (line.table) open_table(*line.table);
  run_event_loop();
  return 0;
}
