// fichavista --importar DATOS.csv TABLA.dbf: a new table from a CSV, or
// with --anadir its rows added to an existing one, without a display.
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "codepage.h"
#include "dbaselib.h"
#include "fichavista.h"
#include "i18n.h"
#include "import.h"

namespace {

std::string shown_file(const std::string& path) {
  return terminal_text(Glib::filename_display_name(path));
}

int refuse(const std::string& program, const std::string& csv,
           const Glib::ustring& why) {
  std::fprintf(stderr, _("%s: no se importa «%s»: %s\n"),
               terminal_text(program).c_str(), shown_file(csv).c_str(),
               terminal_text(why).c_str());
  return 2;
}

// What the library prints while it works on a table (its opening lines,
// the date stamp) would mix with the command's own lines: it goes nowhere
// while this lives.
class QuietOutput {
 public:
  QuietOutput() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && nowhere >= 0) dup2(nowhere, STDOUT_FILENO);
    if (nowhere >= 0) close(nowhere);
  }
  ~QuietOutput() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
    }
  }

 private:
  int saved_ = -1;
};

ImportSettings settings_for(const ImportAnalysis& guess,
                            const ImportOptions& options) {
  ImportSettings settings = guess.settings;
  if (options.separator) settings.separator = options.separator;
  if (options.csv_page) settings.csv_page = options.csv_page;
  settings.table_page = options.table_page ? options.table_page
                                           : settings.csv_page;
  if (options.no_header) settings.header = false;
  if (options.header) settings.header = true;
  return settings;
}

int create_table(const std::string& program, const std::string& csv,
                 const std::string& table, const ImportSettings& settings) {
  const ImportAnalysis analysis = analyse_import(csv, settings);
  if (!analysis.done) return refuse(program, csv, analysis.problem.text);
  if (analysis.header_problem)
    return refuse(program, csv, analysis.header_problem->text);
  std::vector<CampoNuevo> fields;
  for (const ImportColumn& column : analysis.columns)
    fields.push_back(column.field);
  const ImportResult result =
      import_csv(csv, analysis.settings, fields, table);
  if (!result.done) return refuse(program, csv, result.problem.text);
  if (!result.problem.text.empty())
    std::fprintf(stderr, _("%s: aviso: %s\n"), terminal_text(program).c_str(),
                 terminal_text(result.problem.text).c_str());
  std::printf("%s\n",
              i18n::compose(P_("%1 filas importadas en «%2»",
                               "%1 filas importadas en «%2»", result.rows),
                            std::to_string(result.rows), shown_file(table))
                  .c_str());
  return 0;
}

int add_rows(const std::string& program, const std::string& csv,
             const std::string& table, const ImportSettings& settings,
             bool skip_bad) {
  std::optional<QuietOutput> quiet(std::in_place);
  if (opendb(table.c_str(), 0) != 0)
    return refuse(program, csv,
                  i18n::compose(_("no se abre «%1»: %2"), shown_file(table),
                                refusal_reason()));
  struct Closer {
    ~Closer() { closedb(0); }
  } closer;
  if (!sololecturadb[0].empty())
    return refuse(program, csv,
                  i18n::compose(_("«%1» solo se puede leer: %2"),
                                shown_file(table),
                                library_text(sololecturadb[0])));
  // Nobody to ask whether the indexes may fall behind.
  if (preguntaindicesdb(0, kCambioTabla))
    return refuse(program, csv,
                  i18n::compose(_("«%1» tiene índices que Fichavista no puede "
                                  "poner al día; añada las filas desde la "
                                  "ventana"),
                                shown_file(table)));
  const AppendCheck check = check_append(0, csv, settings);
  if (!check.done) return refuse(program, csv, check.problem.text);
  if (!check.bad_lines.empty() && !skip_bad) {
    for (const ImportProblem& problem : check.problems)
      std::fprintf(stderr, "%s: %s\n", terminal_text(program).c_str(),
                   terminal_text(problem.text).c_str());
    if (check.bad_lines.size() > check.problems.size())
      std::fprintf(stderr, "%s\n",
                   i18n::compose(_("y %1 filas más que no caben"),
                                 std::to_string(check.bad_lines.size() -
                                                check.problems.size()))
                       .c_str());
    return refuse(program, csv,
                  i18n::compose(P_("%1 filas no caben en la tabla; no se ha "
                                     "añadido nada (--saltar-erroneas añade "
                                     "las demás)",
                                     "%1 filas no caben en la tabla; no se ha "
                                     "añadido nada (--saltar-erroneas añade "
                                     "las demás)",
                                     check.bad_lines.size()),
                                std::to_string(check.bad_lines.size())));
  }
  const ImportResult result = append_csv(0, csv, settings, skip_bad);
  quiet.reset();
  if (!result.done) return refuse(program, csv, result.problem.text);
  std::printf("%s\n", i18n::compose(_("%1 filas añadidas a «%2»; %3 saltadas"),
                                    std::to_string(result.rows),
                                    shown_file(table),
                                    std::to_string(result.skipped))
                          .c_str());
  return 0;
}

}  // namespace

int csv_to_table(const std::string& program, const std::string& csv,
                 const std::string& table, const ImportOptions& options) {
  if (table.size() < 4 ||
      g_ascii_strcasecmp(table.c_str() + table.size() - 4, ".dbf") != 0)
    return refuse(program, csv, _("La tabla debe acabar en .dbf"));
  const ImportAnalysis guess = guess_import(csv);
  if (!guess.done) return refuse(program, csv, guess.problem.text);
  const ImportSettings settings = settings_for(guess, options);
  const bool exists = g_file_test(table.c_str(), G_FILE_TEST_EXISTS);
  if (options.append) {
    if (!exists)
      return refuse(program, csv,
                    i18n::compose(_("no existe la tabla «%1»"),
                                  shown_file(table)));
    return add_rows(program, csv, table, settings, options.skip_bad);
  }
  if (exists)
    return refuse(program, csv,
                  i18n::compose(_("ya existe «%1»; --anadir le añade las "
                                  "filas"),
                                shown_file(table)));
  return create_table(program, csv, table, settings);
}
