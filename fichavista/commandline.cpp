// The program's own command line: at most one table to open at start, and
// --help and --version, which answer before the toolkit opens a display.
#include <glib.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fichavista.h"

namespace {

const char* const toolkit_options_with_value[] = {"--display", "--class",
                                                  "--name", "--gtk-module"};

std::string usage_text(const std::string& program) {
  return "Uso: " + program +
         " [OPCIÓN…] [TABLA.dbf]\n"
         "\n"
         "Abre la tabla dBase III TABLA.dbf para consultarla y editarla.\n"
         "Sin TABLA, empieza sin ninguna tabla abierta.\n"
         "\n"
         "Opciones:\n"
         "  -h, --help               muestra esta ayuda y termina\n"
         "  -v, --version            muestra la versión y termina\n"
         "\n"
         "Opciones de GTK+:\n"
         "  --display=PANTALLA       pantalla X que se usará\n"
         "  --class=CLASE            clase del programa para el gestor de "
         "ventanas\n"
         "  --name=NOMBRE            nombre del programa para el gestor de "
         "ventanas\n"
         "  --gtk-module=MÓDULOS     carga módulos de GTK+ adicionales\n"
         "  --g-fatal-warnings       convierte todos los avisos en errores\n";
}

std::string program_name(int argc, char** argv) {
  if (argc < 1 || !argv[0] || !*argv[0]) return "fichavista";
  gchar* base = g_path_get_basename(argv[0]);
  std::string name = base;
  g_free(base);
  return name;
}

int usage_error(const std::string& program, const std::string& what) {
  std::fprintf(stderr, "%s: %s\nPruebe «%s --help» para ver las opciones.\n",
               program.c_str(), what.c_str(), program.c_str());
  return 2;
}

// The parser's own words are English whatever the locale; say in Spanish
// which option lacks its value.
const char* option_without_value(int argc, char** argv) {
  if (argc < 2) return nullptr;
  const char* last = argv[argc - 1];
  for (int i = 1; i < argc - 1; ++i)
    if (std::strcmp(argv[i], "--") == 0) return nullptr;
  for (const char* option : toolkit_options_with_value)
    if (std::strcmp(last, option) == 0) return option;
  return nullptr;
}

bool looks_like_option(const char* arg) {
  return arg[0] == '-' && arg[1] != '\0';
}

}  // namespace

CommandLine read_command_line(int& argc, char**& argv) {
  CommandLine line;
  const std::string program = program_name(argc, argv);
  if (const char* option = option_without_value(argc, argv)) {
    line.exit_status =
        usage_error(program, std::string("falta el valor de ") + option);
    return line;
  }

  gboolean help = FALSE;
  gboolean version = FALSE;
  GOptionEntry own[] = {
      {"help", 'h', 0, G_OPTION_ARG_NONE, &help, nullptr, nullptr},
      {"version", 'v', 0, G_OPTION_ARG_NONE, &version, nullptr, nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};

  // A toolkit built for debugging takes these; a release build does not
  // know them, and there they are taken and dropped rather than refused.
  // Added after the toolkit's group, so that a debug build sees them first.
  gchar* debug_flags[4] = {nullptr, nullptr, nullptr, nullptr};
  GOptionEntry debug[] = {
      {"gtk-debug", 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_STRING,
       &debug_flags[0], nullptr, nullptr},
      {"gtk-no-debug", 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_STRING,
       &debug_flags[1], nullptr, nullptr},
      {"gdk-debug", 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_STRING,
       &debug_flags[2], nullptr, nullptr},
      {"gdk-no-debug", 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_STRING,
       &debug_flags[3], nullptr, nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
  GOptionGroup* debug_group =
      g_option_group_new("toolkit-debug", "", "", nullptr, nullptr);
  g_option_group_add_entries(debug_group, debug);

  GOptionContext* context = g_option_context_new(nullptr);
  g_option_context_set_help_enabled(context, FALSE);
  g_option_context_set_ignore_unknown_options(context, TRUE);
  g_option_context_add_main_entries(context, own, nullptr);
  // The toolkit's options, taken out without opening a display.
  g_option_context_add_group(context, gtk_get_option_group(FALSE));
  g_option_context_add_group(context, debug_group);
  GError* error = nullptr;
  const bool parsed = g_option_context_parse(context, &argc, &argv, &error);
  g_option_context_free(context);
  for (gchar* flags : debug_flags) g_free(flags);
  if (!parsed) {
    line.exit_status = usage_error(program, error->message);
    g_error_free(error);
    return line;
  }

  // What the parser left: the table, and options nobody knows.
  bool options_ended = false;
  std::vector<std::string> tables;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!options_ended && std::strcmp(arg, "--") == 0) {
      options_ended = true;
    } else if (!options_ended && looks_like_option(arg)) {
      line.exit_status =
          usage_error(program, std::string("opción desconocida: ") + arg);
      return line;
    } else {
      tables.push_back(arg);
    }
  }
  if (tables.size() > 1) {
    line.exit_status = usage_error(
        program, "solo se abre una tabla cada vez; sobra «" + tables[1] + "»");
    return line;
  }

  if (help) {
    std::fputs(usage_text(program).c_str(), stdout);
    line.exit_status = 0;
  } else if (version) {
    std::fputs("Fichavista " FICHAVISTA_VERSION "\n", stdout);
    line.exit_status = 0;
  } else if (!tables.empty()) {
    line.table = tables[0];
  }
  return line;
}
