// Benchmarks of the table library's commands on full-size tables, each next
// to the plain file work it cannot avoid, measured in the same run.
//
//   dbaselib_bench [benchmark flags]     runs everything, prints the tables
//   dbaselib_bench --peak-rss CMD PATH OUT   one command in this process;
//                                            its peak memory goes to OUT
//   dbaselib_bench --scale-rss CMD PATH OUT  the same for the large tables
//                                            (scale.cpp)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dbaselib.h"
#include "scale.h"
#include "ratios.h"
#include "repetitions.h"
#include "tables.h"

extern char** environ;

namespace {

using bench::Bytes;
using bench::Field;

constexpr std::uint32_t kFull = 65535;
constexpr std::uint32_t kSmall = 10;
constexpr std::uint32_t kQuadratic = 4000;  // where the double loop still ends
constexpr std::uint32_t kAppendFrom = 60000;  // room to append before the limit
constexpr std::uint32_t kAppendRun = 5000;    // appends between two restores
const char* const kMissing = "#no-esta#";

struct Kind {
  std::string name;
  std::vector<Field> fields;
};

std::string g_dir;
std::map<std::string, Bytes> g_pristine;  // path -> contents to restore

std::string path_of(const Kind& k, const std::string& what) {
  return g_dir + "/" + k.name + "_" + what + ".dbf";
}

void restore(const std::string& path) {
  bench::write_file(path, g_pristine.at(path));
}

void create(const std::string& path, Bytes bytes) {
  bench::write_file(path, bytes);
  g_pristine[path] = std::move(bytes);
}

void open_table(benchmark::State& state, const std::string& path) {
  if (opendb(path.c_str(), 0) != 0)
    state.SkipWithError(("cannot open " + path).c_str());
}

using bench::heavy;
using bench::light;

using Body = std::function<void(benchmark::State&)>;

benchmark::internal::Benchmark* add(const std::string& name, Body body) {
  return benchmark::RegisterBenchmark(name.c_str(),
                                      [body](benchmark::State& s) { body(s); });
}

using bench::Row;
std::vector<Row> g_rows;

void register_kind(const Kind& k, int reps) {
  const std::string full = path_of(k, "full");
  const std::string marked = path_of(k, "marked");
  const std::string upper = path_of(k, "upper");
  const std::string small = path_of(k, "small");
  const std::string quadratic = path_of(k, "4000");
  const std::string grow_small = path_of(k, "append_small");
  const std::string grow_full = path_of(k, "append_full");
  const std::string scratch = path_of(k, "sorting");
  const std::string floor_target = path_of(k, "floor");
  const std::string backup = path_of(k, "backup");
  const std::string p = k.name + "/";

  heavy(add(p + "floor: durable copy",
            [=](benchmark::State& s) {
              for (auto _ : s) bench::durable_copy(full, floor_target);
            }),
        reps);

  for (auto [label, path] :
       {std::pair{"10", small}, std::pair{"65535", full}}) {
    light(add(p + "open " + label,
              [=](benchmark::State& s) {
                for (auto _ : s) {
                  opendb(path.c_str(), 0);
                  closedb(0);
                }
              }),
          reps);
  }

  for (auto [label, path] :
       {std::pair{"10", grow_small}, std::pair{"60000+", grow_full}}) {
    light(add(p + "append " + label,
              [=](benchmark::State& s) {
                restore(path);
                open_table(s, path);
                const std::uint32_t limit = numreg[0] + kAppendRun;
                for (auto _ : s) {
                  if (numreg[0] >= limit) {
                    s.PauseTiming();
                    closedb(0);
                    restore(path);
                    open_table(s, path);
                    s.ResumeTiming();
                  }
                  appedb(0);
                }
                closedb(0);
              }),
          reps);
  }

  // Marking one record, each time the next one: a flag byte and its flush.
  for (auto [label, path] :
       {std::pair{"10", grow_small}, std::pair{"60000+", grow_full}}) {
    light(add(p + "mark " + label,
              [=](benchmark::State& s) {
                restore(path);
                open_table(s, path);
                std::uint32_t record = 0;
                for (auto _ : s) {
                  deldb(static_cast<int>(record), 0);
                  if (++record == numreg[0]) record = 0;
                }
                closedb(0);
                restore(path);
              }),
          reps);
    light(add(p + "floor: flag write " + label,
              [=](benchmark::State& s) {
                const Bytes& pristine = g_pristine.at(path);
                const std::size_t length = bench::record_length(k.fields);
                const std::size_t first = pristine[8] + 256u * pristine[9];
                int fd = open(path.c_str(), O_RDWR);
                const unsigned char flag = '*';
                std::size_t record = 0;
                for (auto _ : s) {
                  benchmark::DoNotOptimize(
                      pwrite(fd, &flag, 1, first + record * length));
                  if (++record == kSmall) record = 0;
                }
                close(fd);
                restore(path);
              }),
          reps);
  }

  // The file work of an append: the record and end marker written at the
  // end, the count at offset 4; the table restored as often as appedb's.
  for (auto [label, path] :
       {std::pair{"10", grow_small}, std::pair{"60000+", grow_full}}) {
    light(add(p + "floor: append write " + label,
              [=](benchmark::State& s) {
                const Bytes& pristine = g_pristine.at(path);
                const std::size_t length = bench::record_length(k.fields);
                Bytes record(length + 1, 0);
                int fd = -1;
                std::size_t at = 0, done = kAppendRun;
                for (auto _ : s) {
                  if (done == kAppendRun) {
                    s.PauseTiming();
                    if (fd >= 0) close(fd);
                    restore(path);
                    fd = open(path.c_str(), O_RDWR);
                    at = pristine.size() - 1;
                    done = 0;
                    s.ResumeTiming();
                  }
                  benchmark::DoNotOptimize(
                      pwrite(fd, record.data(), record.size(), at));
                  benchmark::DoNotOptimize(pwrite(fd, record.data(), 2, 4));
                  at += length;
                  ++done;
                }
                if (fd >= 0) close(fd);
              }),
          reps);
  }

  struct SortCase {
    const char* name;
    int field;
    int direction;
  };
  const SortCase sorts[] = {{"sort C asc", bench::kTextKey, 0},
                            {"sort C desc", bench::kTextKey, 1},
                            {"sort N asc", bench::kNumberKey, 0},
                            {"sort N desc", bench::kNumberKey, 1}};
  for (const SortCase& c : sorts) {
    heavy(add(p + c.name,
              [=](benchmark::State& s) {
                for (auto _ : s) {
                  s.PauseTiming();
                  closedb(0);
                  bench::write_file(scratch, g_pristine.at(full));
                  open_table(s, scratch);
                  s.ResumeTiming();
                  ordenardb(c.field, 0, c.direction);
                }
                closedb(0);
              }),
          reps);
    g_rows.push_back({p + c.name, p + c.name, p + "floor: durable copy",
                      "durable copy", 10, false});
  }

  heavy(add(p + "pack half marked",
            [=](benchmark::State& s) {
              for (auto _ : s) {
                s.PauseTiming();
                closedb(0);
                restore(marked);
                open_table(s, marked);
                s.ResumeTiming();
                packdb(0);
              }
              closedb(0);
            }),
        reps);
  heavy(add(p + "MinuMayu",
            [=](benchmark::State& s) {
              open_table(s, upper);
              for (auto _ : s) MinuMayu(0);
              closedb(0);
            }),
        reps);
  heavy(add(p + "copiadb",
            [=](benchmark::State& s) {
              open_table(s, full);
              for (auto _ : s) copiadb(0, backup.c_str());
              closedb(0);
            }),
        reps);
  for (const char* name : {"pack half marked", "MinuMayu", "copiadb"}) {
    g_rows.push_back({p + name, p + name, p + "floor: durable copy",
                      "durable copy", 2, false});
  }

  light(add(p + "SearchAll missing",
            [=](benchmark::State& s) {
              open_table(s, full);
              for (auto _ : s)
                benchmark::DoNotOptimize(SearchAll(0, 0, kMissing));
              closedb(0);
            }),
        reps);
  light(add(p + "SearchCampo missing",
            [=](benchmark::State& s) {
              open_table(s, full);
              for (auto _ : s)
                benchmark::DoNotOptimize(
                    SearchCampo(0, 0, bench::kFreeText, kMissing));
              closedb(0);
            }),
        reps);
  light(add(p + "floor: plain read",
            [=](benchmark::State& s) {
              for (auto _ : s)
                benchmark::DoNotOptimize(bench::plain_read(full));
            }),
        reps);
  for (const char* name : {"SearchAll missing", "SearchCampo missing"}) {
    g_rows.push_back(
        {p + name, p + name, p + "floor: plain read", "plain read", 10, false});
  }
  g_rows.push_back({p + "open 65535", p + "open 65535", p + "open 10",
                    "open 10", 1.5, false});
  for (const char* label : {"10", "60000+"}) {
    const std::string name = p + "append " + label;
    g_rows.push_back({name, name, p + "floor: append write " + label,
                      "two plain writes", 0, false});
    const std::string mark = p + "mark " + label;
    g_rows.push_back({mark, mark, p + "floor: flag write " + label,
                      "one plain write", 0, false});
  }

  // No rewrite of the 4000-record table can beat its durable copy, which
  // bounds what the whole command can gain over the double loop.
  const std::string floor_4000 = p + "floor: durable copy n=4000";
  heavy(add(floor_4000,
            [=](benchmark::State& s) {
              for (auto _ : s) bench::durable_copy(quadratic, floor_target);
            }),
        reps);
  for (const SortCase& c : {sorts[0], sorts[2]}) {
    const std::string fast = p + c.name + " n=4000";
    const std::string slow = p + "double loop " + (c.name + 5) + " n=4000";
    light(add(fast,
              [=](benchmark::State& s) {
                for (auto _ : s) {
                  s.PauseTiming();
                  closedb(0);
                  restore(quadratic);
                  open_table(s, quadratic);
                  s.ResumeTiming();
                  ordenardb(c.field, 0, c.direction);
                }
                closedb(0);
              }),
          reps);
    heavy(add(slow,
              [=](benchmark::State& s) {
                for (auto _ : s) {
                  s.PauseTiming();
                  restore(quadratic);
                  s.ResumeTiming();
                  bench::exchange_sort_file(quadratic, k.fields, c.field,
                                            c.direction);
                }
              }),
          3);
    g_rows.push_back({fast, fast, slow, "double loop", 1000, true});
    g_rows.push_back(
        {p + "(bound) durable copy n=4000 vs double loop " + (c.name + 5),
         floor_4000, slow, "double loop", 1000, true});

    // The same without the file: image in, sorted image out.
    const std::string fast_memory =
        p + "ordering in memory " + (c.name + 5) + " n=4000";
    const std::string slow_memory =
        p + "double loop in memory " + (c.name + 5) + " n=4000";
    light(add(fast_memory,
              [=](benchmark::State& s) {
                const Bytes& image = g_pristine.at(quadratic);
                Bytes reference = image;
                bench::exchange_sort_image(reference, k.fields, c.field,
                                           c.direction);
                Bytes sorted;
                bench::sort_image(image, k.fields, c.field, c.direction,
                                  sorted);
                if (sorted != reference)
                  s.SkipWithError("not the double loop's order");
                for (auto _ : s) {
                  bench::sort_image(image, k.fields, c.field, c.direction,
                                    sorted);
                  benchmark::DoNotOptimize(sorted.data());
                }
              }),
          reps);
    heavy(add(slow_memory,
              [=](benchmark::State& s) {
                for (auto _ : s) {
                  s.PauseTiming();
                  Bytes image = g_pristine.at(quadratic);
                  s.ResumeTiming();
                  bench::exchange_sort_image(image, k.fields, c.field,
                                             c.direction);
                }
              }),
          3);
    g_rows.push_back({fast_memory, fast_memory, slow_memory,
                      "double loop in memory", 1000, true});
  }
}

// Keeps the medians and shows each benchmark's line as it ends.
class Reporter : public benchmark::ConsoleReporter {
 public:
  Reporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        medians[r.run_name.function_name] = r.GetAdjustedRealTime();
      } else if (r.run_type == Run::RT_Iteration && r.repetitions <= 1) {
        medians[r.run_name.function_name] = r.GetAdjustedRealTime();  // one run
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

using bench::ms;

void print_figures(std::ostream& out,
                   const std::map<std::string, double>& medians) {
  out << "\n| command | median ms | reference | ref. median ms | ratio | "
         "target | met |\n"
      << "|---|---:|---|---:|---:|---|---|\n";
  for (const Row& row : g_rows) {
    auto m = medians.find(row.measured), r = medians.find(row.reference);
    if (m == medians.end() || r == medians.end()) continue;
    bench::print_row(out, row, m->second, r->second);
  }
}

// Peak resident memory of one command run in a fresh process, in KiB: the
// child's own high-water mark (VmHWM), which starts afresh at exec, unlike
// getrusage's figure, which keeps the parent's from before it.
long peak_rss(const std::string& command, const std::string& path) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string report = path + ".peak";
  std::vector<std::string> args = {self, "--peak-rss", command, path, report};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) !=
      0)
    return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return -1;
  long kib = -1;
  std::ifstream(report) >> kib;
  std::filesystem::remove(report);
  return kib;
}

long own_peak_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

void print_memory(std::ostream& out, const std::vector<Kind>& kinds) {
  out << "\nPeak resident memory of a fresh process that opens the table and "
         "runs one "
         "command (VmHWM from /proc/self/status), KiB:\n\n"
      << "| table | command | 10 records | 65535 records | growth | file size "
         "| "
         "independent of size |\n"
      << "|---|---|---:|---:|---:|---:|---|\n";
  struct Command {
    const char* name;
    const char* tables[2];  // the kind's small and full file it runs on
    bool bounded;           // must not grow with the table
  };
  const Command commands[] = {{"open", {"small", "full"}, false},
                              {"pack", {"marked_small", "marked"}, true},
                              {"MinuMayu", {"small", "upper"}, true},
                              {"copiadb", {"small", "full"}, true},
                              {"sort", {"small", "full"}, false}};
  for (const Kind& k : kinds) {
    for (const Command& c : commands) {
      long peak[2];
      for (int i = 0; i < 2; ++i) {
        std::string path = path_of(k, std::string(c.tables[i]) + "_rss");
        const Bytes& source = g_pristine.at(path_of(k, c.tables[i]));
        bench::write_file(path, source);
        peak[i] = peak_rss(c.name, path);
        std::filesystem::remove(path);
        std::filesystem::remove(path + "_backup");
      }
      const long growth = peak[1] - peak[0];
      const double file_kib =
          g_pristine.at(path_of(k, c.tables[1])).size() / 1024.0;
      std::string verdict = "(not a target)";
      if (c.bounded)
        verdict = growth < std::min(2048.0, file_kib / 2) ? "yes" : "NO";
      out << "| " << k.name << " | " << c.name << " | " << peak[0] << " | "
          << peak[1] << " | " << growth << " | " << std::llround(file_kib)
          << " | " << verdict << " |\n";
    }
  }
}

int run_one(const std::string& command, const std::string& path,
            const std::string& report) {
  if (opendb(path.c_str(), 0) != 0) return 1;
  if (command == "pack") {
    packdb(0);
  } else if (command == "MinuMayu") {
    MinuMayu(0);
  } else if (command == "copiadb") {
    copiadb(0, (path + "_backup").c_str());
  } else if (command == "sort") {
    ordenardb(bench::kTextKey, 0, 0);
  } else if (command != "open") {
    return 1;
  }
  closedb(0);
  std::ofstream(report) << own_peak_kib() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--peak-rss") == 0) {
    return run_one(argv[2], argv[3], argv[4]);
  }
  if (argc == 5 && std::strcmp(argv[1], "--scale-rss") == 0) {
    return scale::run_child(argc, argv);
  }
  benchmark::Initialize(&argc, argv);
  const int reps =
      std::getenv("BENCH_REPS") ? std::atoi(std::getenv("BENCH_REPS")) : 5;

  std::string base = std::getenv("BENCH_DIR")
                         ? std::getenv("BENCH_DIR")
                         : std::filesystem::temp_directory_path().string();
  std::string pattern = base + "/fichavista-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  g_dir = pattern;

  const std::vector<Kind> kinds = {{"narrow", bench::narrow_fields()},
                                   {"wide", bench::wide_fields()}};
  std::cout << "Preparing tables in " << g_dir << " ..." << std::endl;
  for (const Kind& k : kinds) {
    create(path_of(k, "full"), bench::make_table(k.fields, kFull, false, 1));
    create(path_of(k, "marked"), bench::make_table(k.fields, kFull, true, 2));
    create(path_of(k, "upper"), bench::make_table(k.fields, kFull, false, 3));
    create(path_of(k, "small"), bench::make_table(k.fields, kSmall, false, 4));
    create(path_of(k, "marked_small"),
           bench::make_table(k.fields, kSmall, true, 8));
    create(path_of(k, "4000"),
           bench::make_table(k.fields, kQuadratic, false, 5));
    create(path_of(k, "append_small"),
           bench::make_table(k.fields, kSmall, false, 6));
    create(path_of(k, "append_full"),
           bench::make_table(k.fields, kAppendFrom, false, 7));
    register_kind(k, reps);
  }
  scale::register_benchmarks(g_dir, reps);

  // The library logs to stdout: send that to /dev/null, keep ours.
  std::cout.flush();
  std::fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  close(null);
  std::ofstream out("/dev/fd/" + std::to_string(saved));

  Reporter reporter;
  reporter.SetOutputStream(&out);
  reporter.SetErrorStream(&out);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_figures(out, reporter.medians);
  scale::print_figures(out, reporter.medians);
  out.flush();
  if (!std::getenv("BENCH_NO_MEMORY")) {
    print_memory(out, kinds);
    scale::print_memory(out);
  }
  out.flush();
  benchmark::Shutdown();
  std::filesystem::remove_all(g_dir);
  return 0;
}
