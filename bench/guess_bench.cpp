// Opening a table that names no code page, with the guess from its text,
// against the opening alone, on a small table and on one 400 times its size:
// the guess reads a sample of at most 4 MiB, so its cost must not grow with
// the table.
//   BENCH_DIR=path  where the tables are written (default: the temp dir)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "codepage.h"
#include "dbaselib.h"

namespace {

constexpr unsigned kNameLength = 40, kTownLength = 20;

// A table of `records` records of UTF-8 names and towns, and no page marker.
std::string make_table(const std::string& dir, std::uint32_t records) {
  const std::string path = dir + "/guess_" + std::to_string(records) + ".dbf";
  if (std::filesystem::exists(path)) return path;
  const unsigned length = 1 + kNameLength + kTownLength;
  std::string header(32, '\0');
  header[0] = 3;
  for (int i = 0; i < 4; ++i)
    header[4 + i] = static_cast<char>(records >> 8 * i);
  const unsigned first = 32 + 2 * 32 + 1;
  header[8] = static_cast<char>(first & 0xFF);
  header[9] = static_cast<char>(first >> 8);
  header[10] = static_cast<char>(length & 0xFF);
  header[11] = static_cast<char>(length >> 8);
  for (const auto& [name, size] :
       {std::pair{"NOMBRE", kNameLength}, {"CIUDAD", kTownLength}}) {
    std::string d(32, '\0');
    d.replace(0, std::string(name).size(), name);
    d[11] = 'C';
    d[16] = static_cast<char>(size);
    header += d;
  }
  header += '\r';
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(header.data(), 1, header.size(), f);
  const char* names[] = {"Vänern", "Québec", "Tarapacá", "São Geraldo",
                         "Müller", "Ñuñoa",  "Zürich",   "Málaga"};
  std::string record;
  for (std::uint32_t r = 0; r < records; ++r) {
    record.assign(1, ' ');
    std::string name = std::string(names[r % 8]) + " " + std::to_string(r);
    name.resize(kNameLength, ' ');
    std::string town = names[(r / 8) % 8];
    town.resize(kTownLength, ' ');
    record += name + town;
    std::fwrite(record.data(), 1, record.size(), f);
  }
  std::fputc(0x1A, f);
  std::fclose(f);
  return path;
}

std::string bench_dir() {
  const char* d = std::getenv("BENCH_DIR");
  return d ? d : std::filesystem::temp_directory_path().string();
}

void open_and_close(benchmark::State& state, const std::string& path,
                    bool guess) {
  const int null = open("/dev/null", O_WRONLY);
  const int saved = dup(1);
  for (auto _ : state) {
    std::fflush(stdout);
    dup2(null, 1);  // the library's lines
    if (opendb(path.c_str(), 0) != 0) state.SkipWithError("no abre");
    if (guess) benchmark::DoNotOptimize(guess_codepage(0));
    closedb(0);
    std::fflush(stdout);
    dup2(saved, 1);
  }
  close(null);
  close(saved);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string dir = bench_dir();
  for (std::uint32_t records : {10000u, 4000000u}) {
    const std::string path = make_table(dir, records);
    const std::string size = std::to_string(records) + " records";
    benchmark::RegisterBenchmark(
        ("open, " + size).c_str(),
        [path](benchmark::State& s) { open_and_close(s, path, false); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        ("open and guess, " + size).c_str(),
        [path](benchmark::State& s) { open_and_close(s, path, true); })
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
