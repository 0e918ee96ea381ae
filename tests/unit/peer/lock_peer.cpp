// A second program on a table: reads one command a line from stdin, runs it
// with the library on slot 0 and answers "result fallodb" on its stdout.
// The library's own log lines go to /dev/null.
//   open PATH | close | append | mark N | pack | sort FIELD | upper |
//   backup PATH | make PATH | search TEXT | walk |
//   limit KB (address space: what the program has now and KB more) | unlimit
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "dbaselib.h"

namespace {

// As `ulimit -v` would leave it: the soft limit only, so that it can be
// lifted again.
int limit_address_space(long more_kb) {
  long pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm || std::fscanf(statm, "%ld", &pages) != 1) return -1;
  std::fclose(statm);
  rlimit limit;
  getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) +
                   static_cast<rlim_t>(more_kb) * 1024;
  return setrlimit(RLIMIT_AS, &limit);
}

int lift_limit() {
  rlimit limit;
  getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = limit.rlim_max;
  return setrlimit(RLIMIT_AS, &limit);
}

int run(const std::string& line) {
  std::istringstream in(line);
  std::string command, arg;
  in >> command >> arg;
  if (command == "open") return opendb(arg.c_str(), 0);
  if (command == "close") {
    closedb(0);
    return 0;
  }
  if (command == "append") return appedb(0);
  if (command == "mark") return deldb(std::stoi(arg), 0);
  if (command == "pack") return packdb(0);
  if (command == "sort") return ordenardb(std::stoi(arg), 0, 0);
  if (command == "upper") return MinuMayu(0);
  if (command == "backup") return copiadb(0, arg.c_str());
  if (command == "search") return SearchAll(0, 0, arg.c_str()) >= 0 ? 0 : -1;
  if (command == "walk")
    return recorredb(0, [](std::uint32_t, const unsigned char*,
                           std::uint32_t) { return true; });
  if (command == "limit") return limit_address_space(std::stol(arg));
  if (command == "unlimit") return lift_limit();
  if (command == "make") {
    makedb(0, 'C', 5, 0, "NOMBRE");
    return makedb(-1, 0, 1, 0, arg.c_str());
  }
  return -2;
}

}  // namespace

int main() {
  std::FILE* answers = fdopen(dup(1), "w");
  if (!answers || !std::freopen("/dev/null", "w", stdout)) return 1;
  for (std::string line; std::getline(std::cin, line);) {
    fallodb = 0;
    const int result = run(line);
    std::fprintf(answers, "%d %d\n", result, fallodb);
    std::fflush(answers);
  }
  closedb(0);
  return 0;
}
