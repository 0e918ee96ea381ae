// How long the windows go undrawn during long commands, driven through the
// real windows on a table of millions of records: the time from the
// command's start until its progress window is mapped, the longest time the
// main loop goes without an iteration, and how often the progress window
// is drawn. Needs an X display:
//   tests/ui/with-xvfb.sh build-release/bench/fichavista_freeze_bench
//   BENCH_RECORDS=n  records of the table (default 3,000,000)
//   BENCH_DIR=path   where the table is written (default: the temp dir)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dbaselib.h"
#include "fichavista.h"
#include "tables.h"
#include "windows.h"

namespace {

using bench::named;
using bench::pump;

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// What a tick of the main loop sees while a command runs.
struct Watch {
  bool running = false;
  Clock::time_point start, last_tick;
  double longest_gap = 0;
  double shown = -1;  // ms from the start until the progress window is mapped
  int draws = 0;      // of the progress window
  Gtk::Window* popup = nullptr;
  sigc::connection draw;
};

Watch g_watch;

// Runs at every iteration of the main loop that has a moment for it.
gboolean tick(gpointer) {
  Watch& w = g_watch;
  if (!w.running) return G_SOURCE_CONTINUE;
  const Clock::time_point now = Clock::now();
  w.longest_gap = std::max(w.longest_gap, ms_between(w.last_tick, now));
  w.last_tick = now;
  if (!w.popup) {
    for (Gtk::Window* t : Gtk::Window::list_toplevels())
      if (t->get_name() == "window_progreso") {
        w.popup = t;
        w.draw = t->signal_draw().connect([](const Cairo::RefPtr<Cairo::Context>&) {
          ++g_watch.draws;
          return false;
        });
      }
  }
  if (w.popup && w.shown < 0 && w.popup->get_mapped())
    w.shown = ms_between(w.start, now);
  return G_SOURCE_CONTINUE;
}

void close_boxes() {
  for (Gtk::Window* t : Gtk::Window::list_toplevels())
    if (t != window && t->get_visible()) t->hide();
  pump();
}

// The command `run` starts, as the user's click would, watched.
void watch(const char* what, const std::function<void()>& prepare,
           const std::function<void()>& run) {
  std::fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  prepare();
  pump();
  g_watch = Watch();
  g_watch.running = true;
  g_watch.start = g_watch.last_tick = Clock::now();
  run();
  const Clock::time_point end = Clock::now();
  g_watch.longest_gap =
      std::max(g_watch.longest_gap, ms_between(g_watch.last_tick, end));
  g_watch.running = false;
  g_watch.draw.disconnect();
  close_boxes();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(null);
  const double total = ms_between(g_watch.start, end);
  const double drawn_for = total - std::max(0.0, g_watch.shown);
  std::printf("| %s | %.0f | %.0f | %.0f | %.1f |\n", what, total,
              g_watch.shown, g_watch.longest_gap,
              g_watch.shown < 0 ? 0.0 : g_watch.draws / (drawn_for / 1000));
}

double median_of_five(const std::function<void()>& run) {
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    const Clock::time_point start = Clock::now();
    run();
    times.push_back(ms_between(start, Clock::now()));
    close_boxes();
  }
  std::sort(times.begin(), times.end());
  return times[2];
}

// The search from the window, its box of no finding included, beside the
// same search run by the progress runner alone and called straight in the
// library, on the table left open.
void print_search_ratio() {
  std::fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  const double window_ms = median_of_five([] { MenuBuscar(); });
  const double library_ms =
      median_of_five([] { SearchAll(0, 0, "#no-esta#"); });
  const double progress_ms = median_of_five([] {
    con_progreso("x", [] { return SearchAll(0, 0, "#no-esta#"); });
  });
  const double box_ms = median_of_five([] {
    CuadroOk("Buscar", "No se encuentran ninguno", kIconInformation);
  });
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(null);
  std::printf(
      "\nSearchAll missing, medians of 5: from the window %.1f ms (of them "
      "the box of no finding %.1f ms), through the progress runner %.1f ms, "
      "in the library %.1f ms; window / library %.2fx, runner / library "
      "%.2fx\n",
      window_ms, box_ms, progress_ms, library_ms, window_ms / library_ms,
      progress_ms / library_ms);
}

}  // namespace

int main() {
  auto app = bench::start_windows("org.fichavista.FreezeBench");
  if (!app) return 1;
  const char* count = std::getenv("BENCH_RECORDS");
  const std::uint32_t records = count ? std::atoi(count) : 3000000;
  const char* base = std::getenv("BENCH_DIR");
  std::string pattern =
      (base ? std::string(base)
            : std::filesystem::temp_directory_path().string()) +
      "/fichavista-freeze-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = pattern;
  const std::string table = dir + "/tabla.dbf";
  const bench::Bytes pristine =
      bench::make_table(bench::narrow_fields(), records, true, 1);
  // Capitals ask first when the code page is only a guess.
  bench::write_file(dir + "/tabla.cpg", bench::Bytes{'8', '5', '0'});

  CreateItemFactory();
  window->show();
  pump();
  g_timeout_add_full(G_PRIORITY_HIGH, 1, &tick, nullptr, nullptr);

  const auto fresh = [&] {
    bench::write_file(table, pristine);
    open_table(table);
  };
  std::printf("%u records, %zu bytes\n\n", records, pristine.size());
  std::printf(
      "| command | ms | progress window mapped after, ms | longest "
      "main-loop gap, ms | progress window draws a second |\n"
      "|---|---:|---:|---:|---:|\n");
  for (const auto& [what, field, direction] :
       {std::tuple{"sort C asc", 0, 0}, std::tuple{"sort N desc", 1, 1},
        std::tuple{"sort D asc", 2, 0}}) {
    watch(
        what,
        [&, field = field, direction = direction] {
          fresh();
          direction == 0 ? MenuOrdenar1() : MenuOrdenar2();
          combo4->set_active(field + 1);  // after "Primer campo"
        },
        [] {
          g_signal_emit_by_name(named(window4, "button28")->gobj(), "clicked");
        });
  }
  watch("pack half marked", fresh, [] { on_button22_clicked(); });
  watch("MinuMayu", fresh, [] { MenuMiMa(); });
  watch(
      "SearchAll missing",
      [&] {
        fresh();
        entry3->set_text("#no-esta#");
      },
      [] { MenuBuscar(); });
  print_search_ratio();
  closedb(0);
  std::filesystem::remove_all(dir);
  return 0;
}
