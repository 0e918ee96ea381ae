// The table view's work on tables of 65,535, 1,000,000 and 10,000,000
// records, each beside its floor in the same run: the first rows shown
// against the panel's record 1, the last rows against the first, and the
// view's order against the sort command that would write it.
//
//   fichavista_view_bench [benchmark flags]
//   VIEW_BENCH_DIR=path   where the tables are written (default: temp dir)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "dbaselib.h"
#include "filter.h"
#include "ratios.h"
#include "repetitions.h"
#include "tablerows.h"
#include "tables.h"
#include "values.h"

namespace {

constexpr std::uint32_t kSizes[] = {65535, 1000000, 10000000};
constexpr std::uint32_t kPage = 30;  // rows of a tall window
int g_reps = 3;
std::string g_dir;

// The library's log lines go nowhere while a benchmark runs.
class Quiet {
 public:
  Quiet() : saved_(dup(1)) {
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~Quiet() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

std::string table_for(std::uint32_t records) {
  const std::string path = g_dir + "/vista_" + std::to_string(records) + ".dbf";
  if (std::filesystem::exists(path)) return path;
  bench::Bytes bytes =
      bench::make_table(bench::narrow_fields(), records, false, records);
  for (int i = 0; i < 4; ++i) bytes[4 + i] = (records >> (8 * i)) & 0xFF;
  bench::write_file(path, bytes);
  return path;
}

void open_table(const std::string& path) {
  Quiet quiet;
  closedb(0);
  if (opendb(path.c_str(), 0) != 0) std::abort();
}

// Every cell of `count` rows from `first`, as the view draws them.
std::size_t read_rows(std::uint32_t first, std::uint32_t count) {
  TableRows rows(0);
  rows.reload();
  std::size_t bytes = 0;
  for (std::uint32_t r = first; r < first + count && r < rows.size(); ++r)
    for (int c = 0; c < rows.columns(); ++c) bytes += rows.cell(r, c).bytes();
  return bytes;
}

void BM_FirstRows(benchmark::State& state, std::uint32_t records) {
  const std::string path = table_for(records);
  for (auto _ : state) {
    open_table(path);
    benchmark::DoNotOptimize(read_rows(0, kPage));
  }
}

// The floor: the panel opening the table on record 1.
void BM_PanelRecord1(benchmark::State& state, std::uint32_t records) {
  const std::string path = table_for(records);
  for (auto _ : state) {
    open_table(path);
    std::size_t bytes = 0;
    for (std::uint32_t f = 0; f < totalcampos[0]; ++f)
      bytes += shown_text(0, 0, static_cast<int>(f)).bytes();
    benchmark::DoNotOptimize(bytes);
  }
}

// Ctrl+Fin: the last page read on an open table, against the first.
void BM_LastRows(benchmark::State& state, std::uint32_t records) {
  open_table(table_for(records));
  for (auto _ : state)
    benchmark::DoNotOptimize(read_rows(records - kPage, kPage));
}

void BM_FirstPage(benchmark::State& state, std::uint32_t records) {
  open_table(table_for(records));
  for (auto _ : state) benchmark::DoNotOptimize(read_rows(0, kPage));
}

void BM_ViewOrder(benchmark::State& state, std::uint32_t records) {
  open_table(table_for(records));
  std::vector<std::uint32_t> order;
  for (auto _ : state) {
    if (ordendb(bench::kTextKey, 0, 0, &order) != 0) std::abort();
    benchmark::DoNotOptimize(order.data());
  }
}

// Filters of one condition, each over every record; the floor is one plain
// read of the whole file.
struct FilterCase {
  const char* name;
  FilterCondition condition;
};
const FilterCase kFilters[] = {
    {"filter_text", {bench::kTextKey, FilterOperator::kContains, "abc"}},
    {"filter_number", {bench::kNumberKey, FilterOperator::kGreater, "0"}},
    {"filter_any", {kAnyField, FilterOperator::kContains, "abc"}},
    {"filter_any_starts", {kAnyField, FilterOperator::kStartsWith, "abc"}},
    {"filter_any_equals", {kAnyField, FilterOperator::kEquals, "abc"}},
};

void BM_Filter(benchmark::State& state, std::uint32_t records,
               const FilterCase* c) {
  open_table(table_for(records));
  std::vector<std::uint32_t> kept;
  Glib::ustring error;
  for (auto _ : state) {
    if (!filter_records(0, {c->condition}, &kept, &error)) std::abort();
    benchmark::DoNotOptimize(kept.data());
  }
  state.counters["kept"] = static_cast<double>(kept.size());
}

void BM_PlainRead(benchmark::State& state, std::uint32_t records) {
  const std::string path = table_for(records);
  for (auto _ : state) benchmark::DoNotOptimize(bench::plain_read(path));
}

// The sort command by the same field: its key phase and the rewrite. The
// table is restored before each run, out of the timing.
void BM_Sort(benchmark::State& state, std::uint32_t records) {
  const std::string path = table_for(records);
  const std::string copy = path + ".orden.dbf";
  for (auto _ : state) {
    state.PauseTiming();
    closedb(0);
    std::filesystem::copy_file(path, copy,
                               std::filesystem::copy_options::overwrite_existing);
    open_table(copy);
    state.ResumeTiming();
    Quiet quiet;
    if (ordenardb(bench::kTextKey, 0, 0) != 0) std::abort();
  }
  closedb(0);
  std::filesystem::remove(copy);
}

std::string name(const char* what, std::uint32_t records) {
  return std::string(what) + "/" + std::to_string(records);
}

void register_all() {
  for (std::uint32_t n : kSizes) {
    bench::light(benchmark::RegisterBenchmark(name("first_rows", n).c_str(),
                                              BM_FirstRows, n),
                 g_reps);
    bench::light(benchmark::RegisterBenchmark(name("panel_record_1", n).c_str(),
                                              BM_PanelRecord1, n),
                 g_reps);
    bench::light(benchmark::RegisterBenchmark(name("first_page", n).c_str(),
                                              BM_FirstPage, n),
                 g_reps);
    bench::light(benchmark::RegisterBenchmark(name("last_page", n).c_str(),
                                              BM_LastRows, n),
                 g_reps);
    bench::heavy(benchmark::RegisterBenchmark(name("view_order", n).c_str(),
                                              BM_ViewOrder, n),
                 g_reps);
    bench::heavy(
        benchmark::RegisterBenchmark(name("sort", n).c_str(), BM_Sort, n),
        g_reps);
    bench::light(benchmark::RegisterBenchmark(name("plain_read", n).c_str(),
                                              BM_PlainRead, n),
                 g_reps);
    for (const FilterCase& c : kFilters)
      bench::light(benchmark::RegisterBenchmark(name(c.name, n).c_str(),
                                                BM_Filter, n, &c),
                   g_reps);
  }
}

class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if ((r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") ||
          r.run_type == Run::RT_Iteration)
        medians[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  if (const char* reps = std::getenv("BENCH_REPS")) g_reps = std::atoi(reps);
  const char* dir = std::getenv("VIEW_BENCH_DIR");
  g_dir = dir ? dir
              : (std::filesystem::temp_directory_path() /
                 ("fichavista-view-bench-" + std::to_string(getpid())))
                    .string();
  std::filesystem::create_directories(g_dir);
  register_all();
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  closedb(0);
  if (!dir) std::filesystem::remove_all(g_dir);

  std::cout << "\n| Table view | ms | floor | ms | ratio | target | met |\n"
               "|---|---|---|---|---|---|---|\n";
  for (std::uint32_t n : kSizes) {
    const std::string size = std::to_string(n);
    const bench::Row rows[] = {
        {"first rows shown, " + size, name("first_rows", n),
         name("panel_record_1", n), "the panel's record 1", 1.5, false},
        {"last page (Ctrl+Fin), " + size, name("last_page", n),
         name("first_page", n), "the first page", 1.5, false},
        {"the view's order, " + size, name("view_order", n), name("sort", n),
         "Ordenar (keys and rewrite)", 1.0, false},
        {"filter NOMBRE contiene abc, " + size, name("filter_text", n),
         name("plain_read", n), "a plain read", n == 10000000 ? 1.5 : 0, false},
        {"filter IMPORTE mayor que 0, " + size, name("filter_number", n),
         name("plain_read", n), "a plain read", n == 10000000 ? 1.5 : 0, false},
        {"filter Todos contiene abc, " + size, name("filter_any", n),
         name("plain_read", n), "a plain read", n == 10000000 ? 1.5 : 0, false},
        {"filter Todos empieza por abc, " + size, name("filter_any_starts", n),
         name("plain_read", n), "a plain read", n == 10000000 ? 1.5 : 0, false},
        {"filter Todos es igual a abc, " + size, name("filter_any_equals", n),
         name("plain_read", n), "a plain read", n == 10000000 ? 1.5 : 0, false},
    };
    for (const bench::Row& row : rows) {
      const auto m = reporter.medians.find(row.measured);
      const auto r = reporter.medians.find(row.reference);
      if (m != reporter.medians.end() && r != reporter.medians.end())
        bench::print_row(std::cout, row, m->second, r->second);
    }
  }
  return 0;
}
