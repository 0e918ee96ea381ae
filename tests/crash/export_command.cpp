// The CSV export of DIR/t.dbf into DIR/t.csv, as Archivo › Exportar CSV…
// runs it, for the crash and fault tests: export_command DIR csv. Armed and
// reporting as table_command is: "result R fallodb F usec U" on standard
// error, F being the export's error (kNoSincronizado when only the folder
// sync failed).
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dbaselib.h"
#include "export.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[2]) != "csv") {
    std::fprintf(stderr, "usage: export_command DIR csv\n");
    return 2;
  }
  const std::string dir = argv[1];
  if (!std::freopen("/dev/null", "w", stdout)) return 2;  // log lines
  if (opendb((dir + "/t.dbf").c_str(), 0) != 0) {
    std::fprintf(stderr, "cannot open the table: fallodb %d\n", fallodb);
    return 2;
  }
  using Arm = void (*)();
  if (auto shim = reinterpret_cast<Arm>(dlsym(RTLD_DEFAULT, "shim_arm")))
    shim();
  if (const char* ready = std::getenv("CRASH_READY_FD")) {
    if (write(std::atoi(ready), "r", 1) != 1) return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const CsvResult result = export_csv(0, dir + "/t.csv", CsvOptions());
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  closedb(0);
  const int failure =
      result.done ? (result.unsynced ? kNoSincronizado : 0) : result.error;
  std::fprintf(stderr, "result %d fallodb %d usec %lld\n", result.done ? 0 : -1,
               failure, static_cast<long long>(took.count()));
  return 0;
}
