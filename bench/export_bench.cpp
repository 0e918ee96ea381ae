// The CSV export of a 1,000,000-record table against one plain read of the
// same file and against `ogr2ogr -f CSV` of it, with the ratios; the whole
// `fichavista --csv` of a 65,535-record table against a floor process that
// reads the table and writes as many bytes; and the peak memory of
// `fichavista --csv` at 10,000 and 1,000,000 records.
//   BENCH_REPS=n    repetitions per figure (default 5)
//   BENCH_DIR=path  where the tables are written (default: the temp dir)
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
#include <sstream>
#include <string>
#include <vector>

#include "dbaselib.h"
#include "process.h"
#include "export.h"

namespace {

constexpr std::uint32_t kRecords = 1000000;
constexpr std::uint32_t kProcessRecords = 65535;
// This program started with it is the floor process.
constexpr const char* kFloorMode = "--floor-process";

struct Field {
  const char* name;
  char type;
  unsigned length;
  unsigned decimals;
};

const std::vector<Field> kFields = {{"NOMBRE", 'C', 30, 0},
                                    {"CIUDAD", 'C', 20, 0},
                                    {"SALDO", 'N', 10, 2},
                                    {"ALTA", 'D', 8, 0},
                                    {"SOCIO", 'L', 1, 0}};

// Spanish names and towns in code page 850, some of them accented, some
// with a comma that the CSV must quote.
std::vector<std::string> cp850(const std::vector<const char*>& words) {
  std::vector<std::string> out;
  for (const char* w : words) {
    std::string s;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(w); *p;
         ++p) {
      if (*p < 0x80) {
        s += static_cast<char>(*p);
        continue;
      }
      // The few two-byte UTF-8 letters used here.
      const unsigned c = (p[0] & 0x1F) << 6 | (p[1] & 0x3F);
      ++p;
      switch (c) {
        case 0xE1:
          s += '\xA0';
          break;  // á
        case 0xE9:
          s += '\x82';
          break;  // é
        case 0xED:
          s += '\xA1';
          break;  // í
        case 0xF3:
          s += '\xA2';
          break;  // ó
        case 0xFA:
          s += '\xA3';
          break;  // ú
        case 0xF1:
          s += '\xA4';
          break;  // ñ
        case 0xC1:
          s += '\xB5';
          break;  // Á
        default:
          s += '?';
      }
    }
    out.push_back(s);
  }
  return out;
}

std::string make_table(std::uint32_t records, std::uint32_t seed) {
  std::mt19937 random(seed);
  const auto names = cp850({"Ana", "Luis", "José", "María", "Íñigo", "Lucía",
                            "Pedro", "Sofía", "Raúl", "Elena"});
  const auto surnames =
      cp850({"García", "Muñoz", "López", "Pérez", "Sánchez", "Martín", "Gómez",
             "Ruiz, hijo", "Díaz", "Moreno"});
  const auto towns = cp850({"Madrid", "Málaga", "León", "Cádiz", "Ávila",
                            "Sevilla", "Bilbao", "Córdoba", "Jaén", "Vigo"});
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
  b[29] = 0x02;  // code page 850
  for (const Field& f : kFields) {
    std::string d(32, '\0');
    d.replace(0, std::strlen(f.name), f.name);
    d[11] = f.type;
    d[16] = char(f.length);
    d[17] = char(f.decimals);
    b += d;
  }
  b += '\x0D';
  b.reserve(b.size() + std::size_t{records} * length + 1);
  char number[32];
  for (std::uint32_t k = 0; k < records; ++k) {
    std::string name = names[random() % names.size()] + " " +
                       surnames[random() % surnames.size()];
    name.resize(30, ' ');
    std::string town = towns[random() % towns.size()];
    town.resize(20, ' ');
    std::snprintf(number, sizeof number, "%10.2f",
                  static_cast<double>(random() % 2000000) / 100 - 5000);
    char date[16];
    std::snprintf(date, sizeof date, "%04u%02u%02u",
                  1950 + unsigned(random() % 75), 1 + unsigned(random() % 12),
                  1 + unsigned(random() % 28));
    b += random() % 50 ? ' ' : '*';
    b += name;
    b += town;
    b.append(number, 10);
    b.append(date, 8);
    b += "TF?"[random() % 3];
  }
  b += '\x1A';
  return b;
}

std::string g_dir, g_table, g_small, g_process_table;
std::string g_program = FICHAVISTA_PROGRAM;

void write_file(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
      std::fclose(f) != 0) {
    std::cerr << "cannot write " << path << "\n";
    std::exit(1);
  }
}

// A block of memory that starts a page: where it starts in its page decides
// how fast the kernel copies into and out of it here (a block a few bytes
// into its page copies several times slower), and the floors are to be
// the fastest the machine does.
struct PageBlock {
  explicit PageBlock(std::size_t size, unsigned char fill = 0)
      : data(static_cast<unsigned char*>(std::aligned_alloc(4096, size))),
        size(size) {
    std::memset(data, fill, size);
  }
  ~PageBlock() { std::free(data); }
  unsigned char* data;
  std::size_t size;
};

std::uint64_t plain_read(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  PageBlock block(1 << 20);
  std::uint64_t total = 0;
  for (ssize_t n; (n = read(fd, block.data, block.size)) > 0;) total += n;
  close(fd);
  return total;
}

// Opens the table into slot 0 without the library's opening lines.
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

void BM_PlainRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(plain_read(g_table));
}

// The file work no export can avoid: the table read, and as many bytes as
// its CSV has written into a file the same way, truncating the last one;
// neither this nor the export syncs.
void BM_ReadAndWrite(benchmark::State& state) {
  const std::string out = g_dir + "/floor.csv";
  const std::size_t csv_size =
      std::filesystem::file_size(g_dir + "/export.csv");
  PageBlock block(1 << 20, 'x');
  for (auto _ : state) {
    benchmark::DoNotOptimize(plain_read(g_table));
    std::FILE* f = std::fopen(out.c_str(), "wb");
    for (std::size_t done = 0; done < csv_size; done += block.size)
      std::fwrite(block.data, 1, std::min(block.size, csv_size - done), f);
    std::fclose(f);
  }
}

// The export itself, from the open table into a file.
void BM_Export(benchmark::State& state) {
  const std::string out = g_dir + "/export.csv";
  // Held only while it runs: the program started below must open it too.
  if (!open_quietly(g_table)) state.SkipWithError("cannot open the table");
  CsvResult result;
  for (auto _ : state) {
    std::FILE* f = std::fopen(out.c_str(), "wb");
    result = write_csv(0, f, CsvOptions());
    std::fclose(f);
  }
  closedb(0);
  if (!result.done || result.rows == 0) state.SkipWithError("export failed");
  state.counters["rows"] = static_cast<double>(result.rows);
}

// The whole program, started from its command line.
void BM_CommandLine(benchmark::State& state) {
  for (auto _ : state)
    bench::run({g_program, "--csv", g_table}, g_dir + "/command.csv");
}

// What no process that exports a table can skip: starting, reading the
// table, writing the CSV's bytes to its standard output.
int floor_process(const char* table, const char* csv_bytes) {
  plain_read(table);
  const std::size_t size = std::strtoull(csv_bytes, nullptr, 10);
  PageBlock block(1 << 20, 'x');
  for (std::size_t done = 0; done < size;) {
    const ssize_t n =
        write(STDOUT_FILENO, block.data, std::min(block.size, size - done));
    if (n <= 0) return 1;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

void BM_FloorProcess(benchmark::State& state) {
  const std::string out = g_dir + "/floor-process.csv";
  const std::string csv_bytes = std::to_string(
      std::filesystem::file_size(g_dir + "/process.csv"));
  for (auto _ : state)
    bench::run({"/proc/self/exe", kFloorMode, g_process_table, csv_bytes},
               out);
}

void BM_CommandLineSmall(benchmark::State& state) {
  for (auto _ : state)
    bench::run({g_program, "--csv", g_process_table}, g_dir + "/process.csv");
}

void BM_Ogr2ogr(benchmark::State& state) {
  const std::string out = g_dir + "/ogr.csv";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(out);
    state.ResumeTiming();
    bench::run({"ogr2ogr", "-f", "CSV", out, g_table}, "/dev/null");
  }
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
  if (argc == 4 && std::strcmp(argv[1], kFloorMode) == 0)
    return floor_process(argv[2], argv[3]);
  const char* dir = std::getenv("BENCH_DIR");
  g_dir = (dir ? std::filesystem::path(dir)
               : std::filesystem::temp_directory_path()) /
          ("fichavista-export-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(g_dir);
  g_table = g_dir + "/tabla.dbf";
  g_small = g_dir + "/pequena.dbf";
  write_file(g_table, make_table(kRecords, 1));
  write_file(g_small, make_table(10000, 2));
  g_process_table = g_dir + "/proceso.dbf";
  write_file(g_process_table, make_table(kProcessRecords, 3));
  bench::run({g_program, "--csv", g_process_table}, g_dir + "/process.csv");
  // A child's peak counts the memory it shares with this process until it
  // starts the program, so these run while this one is still small.
  const long small_peak =
      bench::run({g_program, "--csv", g_small}, "/dev/null");
  const long table_peak =
      bench::run({g_program, "--csv", g_table}, "/dev/null");
  const char* reps_text = std::getenv("BENCH_REPS");
  const int reps = reps_text ? std::atoi(reps_text) : 5;
  for (auto* b :
       {benchmark::RegisterBenchmark("plain read", BM_PlainRead),
        benchmark::RegisterBenchmark("export", BM_Export),
        benchmark::RegisterBenchmark("read table, write CSV's size",
                                     BM_ReadAndWrite),
        benchmark::RegisterBenchmark("fichavista --csv", BM_CommandLine),
        benchmark::RegisterBenchmark("floor process 65535", BM_FloorProcess),
        benchmark::RegisterBenchmark("fichavista --csv 65535",
                                     BM_CommandLineSmall),
        benchmark::RegisterBenchmark("ogr2ogr -f CSV", BM_Ogr2ogr)}) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(reps);
    b->ReportAggregatesOnly(true);
  }
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const auto& m = reporter.medians;
  const auto ratio = [&](const char* a, const char* b) {
    std::ostringstream s;
    if (m.count(a) && m.count(b))
      s << std::fixed << std::setprecision(2) << m.at(a) / m.at(b) << "x";
    return s.str();
  };
  std::cout << "\n"
            << kRecords << " records, " << std::filesystem::file_size(g_table)
            << " bytes\n"
            << "| measured | median ms |\n|---|---:|\n";
  for (const auto& [name, ms] : m)
    std::cout << "| " << name << " | " << std::fixed << std::setprecision(2)
              << ms << " |\n";
  std::cout << "\nexport / plain read: " << ratio("export", "plain read")
            << " (target <= 3x)\n"
            << "(read table, write CSV's size) / plain read: "
            << ratio("read table, write CSV's size", "plain read")
            << " (the floor alone)\n"
            << "export / (read table, write CSV's size): "
            << ratio("export", "read table, write CSV's size") << "\n"
            << "ogr2ogr / export: " << ratio("ogr2ogr -f CSV", "export")
            << " (target >= 10x)\n"
            << "ogr2ogr / fichavista --csv: "
            << ratio("ogr2ogr -f CSV", "fichavista --csv") << "\n"
            << "fichavista --csv / floor process, " << kProcessRecords
            << " records: "
            << ratio("fichavista --csv 65535", "floor process 65535")
            << " (target <= 2x)\n";
  std::cout << "\npeak memory of fichavista --csv (ru_maxrss, KiB): 10000 "
               "records "
            << small_peak << ", " << kRecords << " records " << table_peak
            << "\n";
  std::filesystem::remove_all(g_dir);
  return 0;
}
