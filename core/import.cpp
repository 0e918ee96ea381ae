#include "import.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <glibmm/convert.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "csvreader.h"
#include "i18n.h"
#include "importvalues.h"
#include "recoder.h"

namespace {

constexpr std::size_t kSample = 64 * 1024;
constexpr std::size_t kPreviewRows = 10;
constexpr std::size_t kPreviewCharacters = 60;
constexpr std::size_t kLongestText = 254;
constexpr std::size_t kWidestNumber = 20;
constexpr std::size_t kMostDecimals = 15;
constexpr std::size_t kReasonsKept = 20;

// progress calls, at most one every 25 ms.
class Reporter {
 public:
  Reporter(void (*progress)(double), const std::string& path,
           double from, double to)
      : progress_(progress), from_(from), to_(to) {
    struct stat st;
    if (progress_ && ::stat(path.c_str(), &st) == 0) size_ = st.st_size;
  }
  void at(std::uint64_t bytes) {
    if (!progress_ || size_ <= 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(25)) return;
    last_ = now;
    progress_(from_ + (to_ - from_) * std::min(1.0, double(bytes) / size_));
  }

 private:
  void (*progress_)(double);
  double from_, to_;
  std::int64_t size_ = 0;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

struct File {
  explicit File(const std::string& path) : f(g_fopen(path.c_str(), "rb")) {}
  ~File() {
    if (f) std::fclose(f);
  }
  std::FILE* f;
};

const CodePage* utf8_page() { return find_codepage("UTF-8"); }

ImportSettings resolved(ImportSettings settings) {
  if (!settings.csv_page) settings.csv_page = utf8_page();
  if (!settings.table_page) settings.table_page = settings.csv_page;
  return settings;
}

bool decimal_comma(const ImportSettings& settings) {
  return settings.separator != ',';
}

ImportProblem at_place(std::uint64_t line, std::size_t column,
                       const Glib::ustring& what) {
  ImportProblem problem;
  problem.line = line;
  problem.column = column;
  problem.text = column ? i18n::compose(_("Línea %1, columna %2: %3"),
                                        std::to_string(line),
                                        std::to_string(column), what)
                        : i18n::compose(_("Línea %1: %2"),
                                        std::to_string(line), what);
  return problem;
}

ImportProblem whole_file(const Glib::ustring& what) {
  ImportProblem problem;
  problem.text = what;
  return problem;
}

ImportProblem unreadable(const std::string& csv, int error) {
  return whole_file(i18n::compose(_("No se puede leer «%1»: %2"),
                                  Glib::filename_display_name(csv),
                                  g_strerror(error)));
}

// What a reader that stopped early found.
ImportProblem reader_problem(const CsvReader& reader, CsvReader::Status status,
                             const std::string& csv) {
  if (status == CsvReader::kFailed) return unreadable(csv, reader.error());
  return at_place(reader.broken_line(), reader.broken_column(),
                  _("unas comillas no se cierran bien (un valor entre "
                    "comillas debe acabar en comillas seguidas de separador "
                    "o de fin de línea)"));
}

ImportProblem count_problem(const CsvRow& row, std::size_t columns) {
  return at_place(
      row.line, std::min(row.cells.size(), columns) + 1,
      i18n::compose(_("la fila tiene %1 columnas y la primera tiene %2"),
                    std::to_string(row.cells.size()), std::to_string(columns)));
}

// Why a value cannot be recoded, or "" when it can: into `out`.
Glib::ustring recode(const Recoder& recoder, std::string_view value,
                     const ImportSettings& settings, std::string* out) {
  out->clear();
  std::size_t at = 0;
  gunichar character = 0;
  switch (recoder.convert(value, out, &at, &character)) {
    case Recoder::kOk:
      return Glib::ustring();
    case Recoder::kNotInSource:
      return i18n::compose(_("el byte 0x%1 no es un carácter de %2"),
                           Glib::ustring::format(std::hex, std::uppercase,
                                                 static_cast<unsigned>(
                                                     static_cast<unsigned char>(
                                                         value[at]))),
                           settings.csv_page->name);
    case Recoder::kNotInTarget:
      return i18n::compose(_("el carácter «%1» no existe en %2"),
                           Glib::ustring(1, character),
                           settings.table_page->name);
  }
  return Glib::ustring();
}

// A value shown: decoded from the CSV's page as well as it goes.
Glib::ustring shown_cell(std::string_view value, const CodePage* page) {
  std::string bytes(value);
  Glib::ustring text;
  if (std::strcmp(page->name, "UTF-8") == 0) {
    gchar* valid = g_utf8_make_valid(bytes.data(), bytes.size());
    text = valid;
    g_free(valid);
  } else {
    text = decode_text(bytes, page->name);
  }
  if (text.size() > kPreviewCharacters)
    text = text.substr(0, kPreviewCharacters) + "…";
  return text;
}

// The bytes text_value leaves of a value, without making it when it has
// no control character.
std::size_t text_size(const std::string& bytes) {
  if (std::none_of(bytes.begin(), bytes.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20;
      })) {
    const std::size_t last = bytes.find_last_not_of(' ');
    return last == std::string::npos ? 0 : last + 1;
  }
  return text_value(bytes).size();
}

// What all of a column's values allow it to be.
struct ColumnStats {
  bool any = false;
  bool number = true, date = true, compact = true, logical = true;
  std::size_t whole = 0, fraction = 0;  // whole: with its sign
  std::size_t text = 0;  // longest, in bytes of the table's page
  std::uint64_t too_long_line = 0;

  void add(std::string_view value, std::size_t bytes, bool comma,
           std::uint64_t line) {
    std::size_t last = bytes;
    if (bytes > text) text = bytes;
    if (last > kLongestText && !too_long_line) too_long_line = line;
    const std::string_view trimmed = trim_blanks(value);
    if (trimmed.empty()) return;
    any = true;
    if (number) {
      const auto n = parse_number(trimmed, comma);
      // Leading zeros are kept as text: codes, not amounts.
      if (!n || (n->whole.size() > 1 && n->whole[0] == '0')) {
        number = false;
      } else {
        const std::size_t digits = std::max<std::size_t>(n->whole.size(), 1);
        whole = std::max(whole, digits + (n->negative ? 1 : 0));
        fraction = std::max(fraction, n->fraction.size());
      }
    }
    if (date || compact) {
      DateForm form;
      const auto d = parse_date(trimmed, &form);
      if (!d) {
        date = compact = false;
      } else if (form == DateForm::kCompact) {
        const int year = std::stoi(d->substr(0, 4));
        compact &= year >= 1900 && year <= 2100;
        date = false;
      } else {
        compact = false;
      }
    }
    if (logical && !parse_logical(trimmed)) logical = false;
  }

  CampoNuevo field() const {
    CampoNuevo f;
    if (!any) return f;
    if (logical && !number) {
      f.tipo = 'L';
      return f;
    }
    if (date || compact) {
      f.tipo = 'D';
      f.longitud = 8;
      return f;
    }
    // Room for a whole digit beside the decimals, as 0.5 is written.
    const std::size_t width =
        std::max<std::size_t>(whole, 1) + (fraction ? fraction + 1 : 0);
    if (number && width <= kWidestNumber && fraction <= kMostDecimals) {
      f.tipo = 'N';
      f.longitud = static_cast<int>(width);
      f.decimales = static_cast<int>(fraction);
      return f;
    }
    f.longitud = static_cast<int>(std::clamp<std::size_t>(text, 1, kLongestText));
    return f;
  }
};

// An empty or repeated name in the header row.
std::optional<ImportProblem> header_problem(
    const std::vector<Glib::ustring>& headers) {
  std::vector<Glib::ustring> seen;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const std::string trimmed(trim_blanks(headers[i].raw()));
    if (trimmed.empty())
      return at_place(1, i + 1, _("la cabecera no da nombre a esta columna"));
    const Glib::ustring folded = Glib::ustring(trimmed).casefold();
    const auto earlier = std::find(seen.begin(), seen.end(), folded);
    if (earlier != seen.end())
      return at_place(
          1, i + 1,
          i18n::compose(_("la cabecera repite el nombre «%1» de la columna %2"),
                        trimmed,
                        std::to_string(earlier - seen.begin() + 1)));
    seen.push_back(folded);
  }
  return std::nullopt;
}

// The start of the file, and whether it could be read.
bool sample_of(const std::string& csv, std::string* sample, int* error) {
  File file(csv);
  if (!file.f) {
    *error = errno;
    return false;
  }
  sample->resize(kSample);
  sample->resize(std::fread(sample->data(), 1, kSample, file.f));
  if (std::ferror(file.f)) {
    *error = errno ? errno : EIO;
    return false;
  }
  return true;
}

const CodePage* guess_page(const std::string& sample) {
  if (sample.compare(0, 3, "\xEF\xBB\xBF") == 0) return utf8_page();
  // A character cut at the sample's end is no fault.
  std::size_t end = sample.size();
  for (std::size_t back = 0; back < 3 && end > 0 && (sample[end - 1] & 0xC0) == 0x80; ++back) --end;
  if (end > 0 && (static_cast<unsigned char>(sample[end - 1]) >= 0xC0)) --end;
  if (g_utf8_validate(sample.data(), static_cast<gssize>(end), nullptr))
    return utf8_page();
  CodePageGuess guess;
  guess.add(reinterpret_cast<const unsigned char*>(sample.data()), sample.size());
  const CodePage* page = guess.page();
  if (page && std::strcmp(page->name, "CP850") == 0) return page;
  return find_codepage("CP1252");
}

// Whether the first row names the columns: some value in it is text, and
// none is a number or a date.
bool looks_like_header(const CsvRow& row, bool comma) {
  bool named = false;
  for (std::string_view cell : row.cells) {
    const std::string_view trimmed = trim_blanks(cell);
    if (parse_number(trimmed, comma) || parse_date(trimmed, nullptr))
      return false;
    named |= !trimmed.empty();
  }
  return named;
}

}  // namespace

ImportAnalysis guess_import(const std::string& csv) {
  ImportAnalysis analysis;
  std::string sample;
  int error = 0;
  if (!sample_of(csv, &sample, &error)) {
    analysis.problem = unreadable(csv, error);
    return analysis;
  }
  ImportSettings& settings = analysis.settings;
  settings.csv_page = guess_page(sample);
  settings.table_page = settings.csv_page;
  settings.separator = guess_separator(sample);
  File file(csv);
  if (!file.f) {
    analysis.problem = unreadable(csv, errno);
    return analysis;
  }
  CsvReader reader(file.f, settings.separator);
  CsvRow row;
  settings.header = reader.next(&row) == CsvReader::kRow &&
                    looks_like_header(row, decimal_comma(settings));
  analysis.done = true;
  return analysis;
}

ImportAnalysis analyse_import(const std::string& csv,
                              const ImportSettings& given,
                              void (*progress)(double)) {
  ImportAnalysis analysis;
  const ImportSettings settings = resolved(given);
  analysis.settings = settings;
  const Recoder recoder(settings.csv_page, settings.table_page);
  if (!recoder.usable()) {
    analysis.problem = whole_file(
        _("Solo se importa de UTF-8 y de códigos de página de un byte por "
          "carácter."));
    return analysis;
  }
  File file(csv);
  if (!file.f) {
    analysis.problem = unreadable(csv, errno);
    return analysis;
  }
  CsvReader reader(file.f, settings.separator, settings.quoting);
  Reporter reporter(progress, csv, 0, 1);
  const bool comma = decimal_comma(settings);
  std::vector<ColumnStats> stats;
  std::vector<Glib::ustring> headers;
  std::string bytes;
  CsvRow row;
  bool first = true;
  for (CsvReader::Status status; (status = reader.next(&row)) != CsvReader::kEnd;) {
    if (status != CsvReader::kRow) {
      analysis.problem = reader_problem(reader, status, csv);
      return analysis;
    }
    reporter.at(reader.bytes_read());
    if (first) stats.resize(row.cells.size());
    if (row.cells.size() != stats.size()) {
      analysis.problem = count_problem(row, stats.size());
      return analysis;
    }
    if (analysis.preview.size() < kPreviewRows) {
      std::vector<Glib::ustring> shown;
      for (std::string_view cell : row.cells)
        shown.push_back(shown_cell(cell, settings.csv_page));
      analysis.preview.push_back(std::move(shown));
    }
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
      const Glib::ustring why = recode(recoder, row.cells[i], settings, &bytes);
      if (!why.empty()) {
        analysis.problem = at_place(row.line, i + 1, why);
        return analysis;
      }
      if (first && settings.header) {
        headers.push_back(shown_cell(row.cells[i], settings.csv_page));
        continue;
      }
      stats[i].add(row.cells[i], text_size(bytes), comma, row.line);
    }
    if (!first || !settings.header) ++analysis.rows;
    first = false;
  }
  if (settings.header) analysis.header_problem = header_problem(headers);
  std::vector<std::string> taken;
  for (std::size_t i = 0; i < stats.size(); ++i) {
    if (stats[i].too_long_line) {
      analysis.problem = at_place(
          stats[i].too_long_line, i + 1,
          i18n::compose(_("el valor ocupa más de %1 bytes, lo más que cabe "
                          "en un campo de texto"),
                        std::to_string(kLongestText)));
      return analysis;
    }
    ImportColumn column;
    if (settings.header) column.header = headers[i];
    column.field = stats[i].field();
    column.field.nombre = field_name_for(column.header, i + 1, taken);
    taken.push_back(column.field.nombre);
    analysis.columns.push_back(std::move(column));
  }
  if (stats.empty()) {
    analysis.problem = whole_file(_("El fichero CSV no tiene ninguna fila."));
    return analysis;
  }
  analysis.done = true;
  return analysis;
}

namespace {

// Where one CSV column goes in a record: a field's place, or nowhere.
struct Target {
  CampoNuevo field;
  std::size_t offset = 0;
  bool used = false;
};

// One row's values into `values`; "" when they all fit, else why, with the
// column in `column`.
Glib::ustring fill_record(const CsvRow& row, const std::vector<Target>& targets,
                          const Recoder& recoder, const ImportSettings& settings,
                          unsigned char* values, std::string* scratch,
                          std::size_t* column) {
  const bool comma = decimal_comma(settings);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const Target& target = targets[i];
    if (!target.used) continue;
    *column = i + 1;
    std::string_view value = row.cells[i];
    Glib::ustring why;
    if (target.field.tipo == 'C') {
      why = recode(recoder, value, settings, scratch);
      if (!why.empty()) return why;
      value = *scratch;
    }
    const auto bytes = field_bytes(value, target.field, comma, &why);
    if (!bytes) {
      if (target.field.tipo != 'C') return why;
      return i18n::compose(_("%1 (%2)"), why, target.field.nombre);
    }
    std::memcpy(values + target.offset, bytes->data(), bytes->size());
  }
  return Glib::ustring();
}

// The rows of the CSV after its header, each checked and made into a
// record; stops at the first one wrong unless `skip`.
struct RowSource {
  RowSource(std::FILE* f, const ImportSettings& s, std::vector<Target> t,
            void (*progress)(double), const std::string& csv, double from)
      : reader(f, s.separator, s.quoting),
        settings(s),
        targets(std::move(t)),
        recoder(s.csv_page, s.table_page),
        reporter(progress, csv, from, 1),
        csv(csv) {}

  // As DaFicha: 1 a record made, 0 the end, -1 stop.
  int next(unsigned char* values, ImportResult* result, bool skip) {
    for (;;) {
      const CsvReader::Status status = reader.next(&row);
      if (status == CsvReader::kEnd) return 0;
      if (status != CsvReader::kRow) {
        result->problem = reader_problem(reader, status, csv);
        return -1;
      }
      reporter.at(reader.bytes_read());
      if (header_left) {
        header_left = false;
        continue;
      }
      std::size_t column = 0;
      Glib::ustring why;
      if (row.cells.size() != targets.size()) {
        const ImportProblem problem = count_problem(row, targets.size());
        column = problem.column;
        why = i18n::compose(_("la fila tiene %1 columnas y la primera tiene %2"),
                            std::to_string(row.cells.size()),
                            std::to_string(targets.size()));
      } else {
        why = fill_record(row, targets, recoder, settings, values, &scratch,
                          &column);
      }
      if (why.empty()) {
        ++result->rows;
        return 1;
      }
      if (skip) {
        ++result->skipped;
        result->bad_lines.push_back(row.line);
        continue;
      }
      result->problem = at_place(row.line, column, why);
      return -1;
    }
  }

  CsvReader reader;
  ImportSettings settings;
  std::vector<Target> targets;
  Recoder recoder;
  Reporter reporter;
  std::string csv;
  bool header_left = settings.header;
  CsvRow row;
  std::string scratch;
};

ImportProblem library_problem(const std::string& table) {
  const Glib::ustring why =
      fallodb == EINVAL ? Glib::ustring(_("los campos no son válidos"))
      : fallodb == EWOULDBLOCK
          ? Glib::ustring(_("otro programa tiene abierta esa tabla"))
      : fallodb > 0 ? Glib::ustring(g_strerror(fallodb))
                    : Glib::ustring(_("no se ha podido escribir"));
  return whole_file(i18n::compose(_("No se ha escrito «%1»: %2"),
                                  Glib::filename_display_name(table), why));
}

std::string cpg_for(const std::string& table) {
  const std::string existing = cpg_of(table);
  if (!existing.empty()) return existing;
  const std::size_t dot = table.find_last_of('.');
  const std::size_t slash = table.find_last_of('/');
  const std::string stem = dot != std::string::npos &&
                                   (slash == std::string::npos || dot > slash)
                               ? table.substr(0, dot)
                               : table;
  return stem + ".cpg";
}

}  // namespace

ImportResult import_csv(const std::string& csv, const ImportSettings& given,
                        const std::vector<CampoNuevo>& fields,
                        const std::string& table, void (*progress)(double)) {
  ImportResult result;
  const ImportSettings settings = resolved(given);
  File file(csv);
  if (!file.f) {
    result.problem = unreadable(csv, errno);
    return result;
  }
  std::vector<Target> targets;
  std::size_t offset = 0;
  std::vector<std::string> taken;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Glib::ustring why = field_name_problem(fields[i].nombre, taken);
    if (!why.empty()) {
      result.problem = whole_file(i18n::compose(
          _("Columna %1, «%2»: %3"), std::to_string(i + 1), fields[i].nombre,
          why));
      return result;
    }
    taken.push_back(fields[i].nombre);
    targets.push_back({fields[i], offset, true});
    offset += static_cast<std::size_t>(fields[i].longitud);
  }
  RowSource source(file.f, settings, targets, progress, csv, 0);
  if (!source.recoder.usable()) {
    result.problem = whole_file(
        _("Solo se importa de UTF-8 y de códigos de página de un byte por "
          "carácter."));
    return result;
  }
  const int made = creafichasdb(
      table.c_str(), fields, settings.table_page->driver,
      [&](unsigned char* values) { return source.next(values, &result, false); });
  if (made != 0) {
    if (result.problem.text.empty()) result.problem = library_problem(table);
    result.rows = 0;
    return result;
  }
  // The page named beside the table, as the peers read it.
  const std::string cpg = cpg_for(table);
  const std::string text = settings.table_page->cpg;
  if (escribeficherodb(cpg.c_str(), [&](std::FILE* out) {
        return std::fwrite(text.data(), 1, text.size(), out) == text.size() &&
               std::fflush(out) == 0;
      }) != 0) {
    result.problem = whole_file(i18n::compose(
        _("La tabla está escrita, pero no su fichero de código de página "
          "«%1»"),
        Glib::filename_display_name(cpg)));
  }
  result.done = true;
  return result;
}

namespace {

// The field each CSV column goes into, in the open table's layout.
struct AppendPlan {
  std::vector<Target> targets;
  ImportSettings settings;
  std::optional<ImportProblem> problem;
};

std::string upper_trimmed(const Glib::ustring& text) {
  return std::string(trim_blanks(text.uppercase().raw()));
}

AppendPlan plan_append(int slot, std::FILE* f, const ImportSettings& given,
                       const std::string& csv) {
  AppendPlan plan;
  plan.settings = given;
  if (!plan.settings.csv_page) plan.settings.csv_page = utf8_page();
  plan.settings.table_page = find_codepage(table_codepage(slot));
  if (!plan.settings.table_page) plan.settings.table_page = find_codepage("CP850");
  const int fields = static_cast<int>(totalcampos[slot]);
  std::vector<Target> by_field(static_cast<std::size_t>(fields));
  std::size_t offset = 0;
  std::vector<std::string> names;
  for (int j = 0; j < fields; ++j) {
    Target& t = by_field[static_cast<std::size_t>(j)];
    t.field.nombre = nombrecampo(slot, j);
    t.field.tipo = static_cast<char>(tipocampo(slot, j));
    if (t.field.tipo == 'F') t.field.tipo = 'N';
    if (t.field.tipo != 'N' && t.field.tipo != 'D' && t.field.tipo != 'L')
      t.field.tipo = 'C';
    t.field.longitud = tamareg[j * 2 + slot];
    t.field.decimales = static_cast<int>(decimalescampo(slot, j));
    t.offset = offset;
    t.used = escribiblecampo(slot, j);
    offset += t.field.longitud;
    names.push_back(
        upper_trimmed(decode_text(t.field.nombre, plan.settings.table_page->name)));
  }
  CsvReader reader(f, plan.settings.separator, plan.settings.quoting);
  CsvRow row;
  const CsvReader::Status status = reader.next(&row);
  if (status == CsvReader::kEnd) return plan;
  if (status != CsvReader::kRow) {
    plan.problem = reader_problem(reader, status, csv);
    return plan;
  }
  std::vector<Glib::ustring> headers;
  for (std::string_view cell : row.cells)
    headers.push_back(shown_cell(cell, plan.settings.csv_page));
  if (plan.settings.header) {
    if (auto problem = header_problem(headers)) {
      plan.problem = problem;
      return plan;
    }
  } else if (row.cells.size() > by_field.size()) {
    plan.problem = at_place(row.line, by_field.size() + 1,
                            i18n::compose(_("la tabla solo tiene %1 campos"),
                                          std::to_string(by_field.size())));
    return plan;
  }
  for (std::size_t i = 0; i < row.cells.size(); ++i) {
    std::size_t j = i;
    if (plan.settings.header) {
      const std::string wanted = upper_trimmed(headers[i]);
      const std::string made = field_name_for(headers[i], i + 1, {});
      const auto found = std::find_if(names.begin(), names.end(), [&](const std::string& n) {
        return n == wanted || n == made;
      });
      if (found == names.end()) {
        plan.problem = at_place(
            1, i + 1,
            i18n::compose(_("la columna «%1» no es un campo de la tabla"),
                          headers[i]));
        return plan;
      }
      j = static_cast<std::size_t>(found - names.begin());
    }
    Target target = by_field[j];
    if (!target.used) {
      plan.problem = at_place(
          plan.settings.header ? 1 : row.line, i + 1,
          i18n::compose(_("el campo %1 no se puede escribir desde un CSV"),
                        names[j]));
      return plan;
    }
    plan.targets.push_back(target);
  }
  return plan;
}

}  // namespace

namespace {

ImportResult run_append(int slot, const std::string& csv,
                        const ImportSettings& given, bool skip_bad,
                        bool write, std::vector<ImportProblem>* reasons,
                        void (*progress)(double)) {
  ImportResult result;
  File header_file(csv);
  File file(csv);
  if (!header_file.f || !file.f) {
    result.problem = unreadable(csv, errno);
    return result;
  }
  AppendPlan plan = plan_append(slot, header_file.f, given, csv);
  if (plan.problem) {
    result.problem = *plan.problem;
    return result;
  }
  if (plan.targets.empty()) {
    result.done = true;
    return result;
  }
  RowSource source(file.f, plan.settings, plan.targets, progress, csv, 0);
  if (!source.recoder.usable()) {
    result.problem = whole_file(
        _("Solo se importa de UTF-8 y de códigos de página de un byte por "
          "carácter."));
    return result;
  }
  const std::size_t length = tamaregs[slot] - 1;
  if (!write) {
    std::vector<unsigned char> values(length);
    for (;;) {
      const int got = source.next(values.data(), &result, false);
      if (got == 0) break;
      if (got > 0) continue;
      if (source.reader.broken_line() || source.reader.error()) return result;
      // A row that does not fit: noted, and the reading goes on.
      result.bad_lines.push_back(result.problem.line);
      if (reasons->size() < kReasonsKept) reasons->push_back(result.problem);
      result.problem = ImportProblem();
    }
    result.done = true;
    return result;
  }
  if (anadefichasdb(slot, [&](unsigned char* values) {
        return source.next(values, &result, skip_bad);
      }) != 0) {
    if (result.problem.text.empty()) result.problem = library_problem(nombredb[slot]);
    result.rows = 0;
    return result;
  }
  result.done = true;
  return result;
}

}  // namespace

AppendCheck check_append(int slot, const std::string& csv,
                         const ImportSettings& settings,
                         void (*progress)(double)) {
  AppendCheck check;
  ImportResult result =
      run_append(slot, csv, settings, false, false, &check.problems, progress);
  check.done = result.done;
  check.problem = result.problem;
  check.rows = result.rows;
  check.bad_lines = std::move(result.bad_lines);
  return check;
}

ImportResult append_csv(int slot, const std::string& csv,
                        const ImportSettings& settings, bool skip_bad,
                        void (*progress)(double)) {
  return run_append(slot, csv, settings, skip_bad, true, nullptr, progress);
}
