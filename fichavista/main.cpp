#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "fichavista.h"
#include "i18n.h"

namespace {

// Without a window, running out of memory ends the program with status 8.
CommandLine command_line(int& argc, char**& argv) {
  try {
    return read_command_line(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs(_("fichavista: no hay memoria suficiente\n"), stderr);
    CommandLine line;
    line.exit_status = 8;
    return line;
  }
}

// Whether the user named a window class of their own (GTK's --class).
bool class_given(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg == "--class" || arg.rfind("--class=", 0) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  init_translations();
  const bool own_class = class_given(argc, argv);
  // The parser takes options out of its copy; the toolkit reads its own
  // from the untouched one, once a window is to be shown.
  std::vector<char*> toolkit_args(argv, argv + argc + 1);
  std::vector<char*> own_args = toolkit_args;
  int own_argc = argc;
  char** own_argv = own_args.data();
  const CommandLine line = command_line(own_argc, own_argv);
  if (line.exit_status >= 0) return line.exit_status;
  // The desktop id as program name: the window's class and app id then
  // match the desktop entry, so docks put the window under its launcher.
  Glib::set_prgname(kAppId);
  // Opens the display, or ends with the toolkit's own message. Not unique:
  // each table keeps a process of its own, as the table lock expects.
  char** toolkit_argv = toolkit_args.data();
  auto app = Gtk::Application::create(argc, toolkit_argv, kAppId,
                                      Gio::APPLICATION_NON_UNIQUE);
  if (!own_class) gdk_set_program_class(kAppId);
  app->register_application();
  CreateItemFactory();
  app->add_window(*window);
  if (line.table) open_table(*line.table);
  run_event_loop();
  return 0;
}
