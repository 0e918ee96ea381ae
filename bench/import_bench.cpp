// The CSV import of a table's export against the export itself, with the
// ratio (target: the import within 3x the export), and the peak memory of
// `fichavista --importar` at two sizes, which must not grow with the file.
//   BENCH_ROWS=n    records of the timed table (default 1,000,000)
//   BENCH_REPS=n    repetitions per figure (default 5)
//   BENCH_DIR=path  where the files are written (default: the temp dir)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dbaselib.h"
#include "process.h"
#include "export.h"
#include "import.h"

namespace {

struct Field {
  const char* name;
  char type;
  unsigned length;
  unsigned decimals;
};

// The export benchmark's layout: names, towns, amounts, dates, logicals.
const std::vector<Field> kFields = {{"NOMBRE", 'C', 30, 0},
                                    {"CIUDAD", 'C', 20, 0},
                                    {"SALDO", 'N', 10, 2},
                                    {"ALTA", 'D', 8, 0},
                                    {"SOCIO", 'L', 1, 0}};

// In code page 850: á 0xA0, é 0x82, ñ 0xA4, Á 0xB5; a comma to quote.
const char* const kNames[] = {"Ana", "Jos\x82", "Mar\xA1" "a", "Luc\xA1" "a",
                              "Pedro", "Ra\xA3l"};
const char* const kSurnames[] = {"Garc\xA1" "a", "Mu\xA4oz", "L\xA2pez",
                                 "Ruiz, hijo", "D\xA1" "az"};
const char* const kTowns[] = {"Madrid", "M\xA0laga", "Le\xA2n", "\xB5vila",
                              "Vigo"};

void write_table(const std::string& path, std::uint32_t records,
                 std::uint32_t seed) {
  std::mt19937 random(seed);
  unsigned length = 1;
  for (const Field& f : kFields) length += f.length;
  std::string b(32, '\0');
  b[0] = 3;
  for (int i = 0; i < 4; ++i) b[4 + i] = char(records >> (8 * i) & 0xFF);
  const unsigned header = 32 + 32 * kFields.size() + 1;
  b[8] = char(header & 0xFF);
  b[9] = char(header >> 8);
  b[10] = char(length & 0xFF);
  b[11] = char(length >> 8);
  b[29] = 0x02;
  for (const Field& f : kFields) {
    std::string d(32, '\0');
    d.replace(0, std::strlen(f.name), f.name);
    d[11] = f.type;
    d[16] = char(f.length);
    d[17] = char(f.decimals);
    b += d;
  }
  b += '\x0D';
  std::FILE* out = std::fopen(path.c_str(), "wb");
  std::fwrite(b.data(), 1, b.size(), out);
  std::string r;
  char text[64];
  for (std::uint32_t k = 0; k < records; ++k) {
    r = " ";
    std::string name = std::string(kNames[random() % 6]) + " " +
                       kSurnames[random() % 5];
    name.resize(30, ' ');
    std::string town = kTowns[random() % 5];
    town.resize(20, ' ');
    r += name + town;
    std::snprintf(text, sizeof text, "%10.2f",
                  static_cast<double>(random() % 2000000) / 100 - 5000);
    r.append(text, 10);
    std::snprintf(text, sizeof text, "%04u%02u%02u",
                  1950 + unsigned(random() % 75), 1 + unsigned(random() % 12),
                  1 + unsigned(random() % 28));
    r.append(text, 8);
    r += "TF?"[random() % 3];
    std::fwrite(r.data(), 1, r.size(), out);
  }
  std::fputc(0x1A, out);
  std::fclose(out);
}

bool open_quietly(const std::string& path) {
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  close(null);
  const int opened = opendb(path.c_str(), 0);
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  return opened == 0;
}

void export_table(const std::string& table, const std::string& csv) {
  if (!open_quietly(table)) std::exit(1);
  std::FILE* f = std::fopen(csv.c_str(), "wb");
  write_csv(0, f, CsvOptions());
  std::fclose(f);
  closedb(0);
}

std::string g_dir, g_table, g_csv;

void BM_Export(benchmark::State& state) {
  const std::string out = g_dir + "/again.csv";
  if (!open_quietly(g_table)) state.SkipWithError("cannot open the table");
  for (auto _ : state) {
    std::FILE* f = std::fopen(out.c_str(), "wb");
    write_csv(0, f, CsvOptions());
    std::fclose(f);
  }
  closedb(0);
}

// Both passes: every row read to guess the fields, then the table written.
void BM_Import(benchmark::State& state) {
  const std::string table = g_dir + "/importada.dbf";
  std::uint64_t rows = 0;
  for (auto _ : state) {
    ImportSettings settings = guess_import(g_csv).settings;
    settings.table_page = find_codepage("CP850");
    const ImportAnalysis a = analyse_import(g_csv, settings);
    std::vector<CampoNuevo> fields;
    for (const ImportColumn& c : a.columns) fields.push_back(c.field);
    const ImportResult r = import_csv(g_csv, a.settings, fields, table);
    if (!r.done) state.SkipWithError(r.problem.text.c_str());
    rows = r.rows;
  }
  state.counters["rows"] = static_cast<double>(rows);
}

class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if ((r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") ||
          (r.run_type == Run::RT_Iteration && r.repetitions <= 1))
        medians[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  const char* dir = std::getenv("BENCH_DIR");
  g_dir = (dir ? std::filesystem::path(dir)
               : std::filesystem::temp_directory_path()) /
          ("fichavista-import-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(g_dir);
  const char* rows_text = std::getenv("BENCH_ROWS");
  const std::uint32_t rows =
      rows_text ? static_cast<std::uint32_t>(std::atol(rows_text)) : 1000000;
  g_table = g_dir + "/tabla.dbf";
  g_csv = g_dir + "/tabla.csv";
  write_table(g_table, rows, 1);
  export_table(g_table, g_csv);
  const std::string small_table = g_dir + "/pequena.dbf";
  const std::string small_csv = g_dir + "/pequena.csv";
  write_table(small_table, 10000, 2);
  export_table(small_table, small_csv);
  const long small_peak = bench::run(
      {FICHAVISTA_PROGRAM, "--importar", small_csv, g_dir + "/memoria1.dbf"},
      "/dev/null");
  const long big_peak = bench::run(
      {FICHAVISTA_PROGRAM, "--importar", g_csv, g_dir + "/memoria2.dbf"},
      "/dev/null");

  const char* reps_text = std::getenv("BENCH_REPS");
  const int reps = reps_text ? std::atoi(reps_text) : 5;
  for (auto* b : {benchmark::RegisterBenchmark("export", BM_Export),
                  benchmark::RegisterBenchmark("import", BM_Import)}) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(reps);
    b->ReportAggregatesOnly(true);
  }
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& m = reporter.medians;
  std::cout << "\n" << rows << " rows, CSV of "
            << std::filesystem::file_size(g_csv) << " bytes\n";
  if (m.count("import") && m.count("export"))
    std::cout << "import / export: " << std::fixed << std::setprecision(2)
              << m.at("import") / m.at("export") << "x (target <= 3x)\n";
  std::cout << "peak memory of fichavista --importar (ru_maxrss, KiB): 10000 "
               "rows "
            << small_peak << ", " << rows << " rows " << big_peak << "\n";
  std::filesystem::remove_all(g_dir);
  return 0;
}
