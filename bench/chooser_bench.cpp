// The sort chooser's OK on full-size tables, driven through the real
// windows: the sort, closing the chooser and showing the first record, up to
// the moment the event loop is idle again. Needs an X display:
//   tests/ui/with-xvfb.sh build/bench/fichavista_chooser_bench
// Restoring the table, opening it and filling the chooser are not timed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dbaselib.h"
#include "fichavista.h"
#include "tables.h"
#include "windows.h"

namespace {

using bench::named;
using bench::pump;

constexpr std::uint32_t kFull = 65535;

std::string g_dir;
int g_null = -1;   // /dev/null, where the library's lines go while timed
int g_saved = -1;  // the benchmark's own output

void quiet(bool on) {
  std::fflush(stdout);
  dup2(on ? g_null : g_saved, 1);
}

std::string table_path(const std::string& kind) {
  return g_dir + "/" + kind + ".dbf";
}

void chooser_ok(benchmark::State& state, const std::string& table, int field,
                int direction) {
  const std::string path = table_path(table);
  const bench::Bytes pristine = bench::read_file(path);
  for (auto _ : state) {
    state.PauseTiming();
    bench::write_file(path, pristine);
    quiet(true);
    open_table(path);
    direction == 0 ? MenuOrdenar1() : MenuOrdenar2();
    combo4->set_active(field + 1);  // after "Primer campo"
    Gtk::Widget* ok = named(window4, "button28");
    pump();
    state.ResumeTiming();
    g_signal_emit_by_name(ok->gobj(), "clicked");
    pump();
    state.PauseTiming();
    quiet(false);
    if (window4 || numreg[0] != kFull) state.SkipWithError("OK did not sort");
    state.ResumeTiming();
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  auto app = bench::start_windows("org.fichavista.ChooserBench");
  if (!app) return 1;

  const char* base = std::getenv("BENCH_DIR");
  std::string pattern =
      (base ? std::string(base)
            : std::filesystem::temp_directory_path().string()) +
      "/fichavista-chooser-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  g_dir = pattern;
  bench::write_file(table_path("narrow"),
                    bench::make_table(bench::narrow_fields(), kFull, false, 1));
  bench::write_file(table_path("wide"),
                    bench::make_table(bench::wide_fields(), kFull, false, 1));

  g_saved = dup(1);
  g_null = open("/dev/null", O_WRONLY);
  CreateItemFactory();
  pump();

  for (const char* table : {"narrow", "wide"}) {
    const struct {
      const char* what;
      int field;
      int direction;
    } sorts[] = {{"text key ascending", 0, 0},
                 {"number descending", 1, 1},
                 {"date ascending", 2, 0}};
    for (const auto& s : sorts) {
      benchmark::RegisterBenchmark(
          (std::string("chooser OK/") + table + " 65535/" + s.what).c_str(),
          [table, s](benchmark::State& state) {
            chooser_ok(state, table, s.field, s.direction);
          })
          ->Unit(benchmark::kMillisecond)
          ->Iterations(5)
          ->Repetitions(3)
          ->ReportAggregatesOnly(true);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  closedb(0);
  std::filesystem::remove_all(g_dir);
  return 0;
}
