// One command on the table DIR/t.dbf, as the interface runs it, for the
// crash and fault tests: table_command DIR COMMAND. The fault shim, when
// preloaded, is armed right before the command (after its set-up), so that
// only the command's own file changes are stopped or made to fail. With
// CRASH_READY_FD it writes a byte there just before the command, for a
// parent that kills it a while after. Prints "result R fallodb F usec U
// estado E" (how long the command took, what a backup left) on standard
// error, and "aviso TEXT" when the library left a note.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dbaselib.h"

namespace {

void arm() {
  using Arm = void (*)();
  if (auto shim = reinterpret_cast<Arm>(dlsym(RTLD_DEFAULT, "shim_arm")))
    shim();
}

std::string record_values(int record) {
  std::string values;
  for (std::uint32_t f = 0; f < totalcampos[0]; ++f)
    values += leebytes(0, record, static_cast<int>(f));
  return values;
}

// The fixture's fields moved, renamed, narrowed, converted and one added.
std::vector<CampoNuevo> new_structure() {
  return {{"SOCIO", 'L', 1, 0, 3},
          {"NOMBRES", 'C', 4, 0, 0},
          {"IMPORTE", 'C', 8, 0, 1},
          {"ALTA", 'C', 10, 0, 2},
          {"NOTA", 'N', 5, 1, -1}};
}

// A new memo text of several blocks.
std::string memo_text() {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "nota nueva " + std::to_string(i) + "\r\n";
  return text;
}

// Every third record: the records a filter would find.
std::vector<std::uint32_t> every_third() {
  std::vector<std::uint32_t> records;
  for (std::uint32_t r = 0; r < numreg[0]; r += 3) records.push_back(r);
  return records;
}

struct Command {
  std::function<int()> set_up;  // not stopped
  std::function<int()> run;
  const char* table = "t.dbf";  // in DIR
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: table_command DIR COMMAND\n");
    return 2;
  }
  const std::string dir = argv[1];
  if (!std::freopen("/dev/null", "w", stdout)) return 2;  // log lines
  const std::map<std::string, Command> commands = {
      {"save",
       {nullptr,
        [] {
          std::string values = record_values(1);
          values.replace(0, 8, "CAMBIADO");
          return escribeficha(0, 1, values);
        }}},
      {"nueva", {nullptr, [] { return appedb(0); }}},
      {"nueva-numerada", {nullptr, [] { return appedb(0); }, "a.dbf"}},
      {"mark-many",
       {nullptr, [] { return marcafichasdb(0, every_third()) > 0 ? 0 : -1; }}},
      {"field-many",
       {nullptr,
        [] {
          return escribecampofichasdb(0, every_third(), 0, "CAMBIADO") > 0
                     ? 0
                     : -1;
        }}},
      {"undo-field-many",
       {[] { return escribecampofichasdb(0, every_third(), 0, "X") > 0 ? 0 : -1; },
        [] { return deshacerdb(0); }}},
      {"mark", {nullptr, [] { return deldb(0, 0); }}},
      {"pack", {nullptr, [] { return packdb(0); }}},
      {"sort", {nullptr, [] { return ordenardb(0, 0, 1); }}},
      {"upper", {nullptr, [] { return MinuMayu(0); }}},
      {"backup",
       {nullptr, [&] { return copiadb(0, (dir + "/t_backup.dbf").c_str()); }}},
      {"backup-memo",
       {nullptr, [&] { return copiadb(0, (dir + "/m_backup.dbf").c_str()); },
        "m.dbf"}},
      {"mark-memo", {nullptr, [] { return deldb(0, 0); }, "m.dbf"}},
      {"memo-save",
       {nullptr, [] { return escribememodb(0, 1, 1, memo_text()); }, "m.dbf"}},
      {"undo-memo",
       {[] { return escribememodb(0, 1, 1, memo_text()); },
        [] { return deshacerdb(0); }, "m.dbf"}},
      {"newtable",
       {nullptr,
        [&] {
          makedb(0, 'C', 12, 0, "NOMBRE");
          makedb(1, 'N', 6, 2, "IMPORTE");
          return makedb(-1, 0, 2, 0, (dir + "/n.dbf").c_str());
        }}},
      {"cpg",
       {nullptr,
        [&] {
          return escribecpgdb(dir + "/t.cpg", dir + "/t.dbf", "1252\n");
        }}},
      {"structure", {nullptr, [] { return estructuradb(0, new_structure()); }}},
      {"undo-structure",
       {[] { return estructuradb(0, new_structure()); },
        [] { return deshacerdb(0); }}},
      {"undo-sort",
       {[] { return ordenardb(0, 0, 1); }, [] { return deshacerdb(0); }}},
      {"undo-nueva", {[] { return appedb(0); }, [] { return deshacerdb(0); }}},
      {"redo-pack",
       {[] { return packdb(0) == 0 ? deshacerdb(0) : -1; },
        [] { return rehacerdb(0); }}},
  };
  const auto command = commands.find(argv[2]);
  if (command == commands.end()) {
    std::fprintf(stderr, "unknown command %s\n", argv[2]);
    return 2;
  }
  const std::string table = dir + "/" + command->second.table;
  if (opendb(table.c_str(), 0) != 0) {
    std::fprintf(stderr, "cannot open %s: fallodb %d\n", table.c_str(),
                 fallodb);
    return 2;
  }
  if (command->second.set_up && command->second.set_up() != 0) {
    std::fprintf(stderr, "set-up failed: fallodb %d\n", fallodb);
    return 2;
  }
  arm();
  if (const char* ready = std::getenv("CRASH_READY_FD")) {
    if (write(std::atoi(ready), "r", 1) != 1) return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const int result = command->second.run();
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  const int failure = fallodb;
  closedb(0);
  std::fprintf(stderr, "result %d fallodb %d usec %lld estado %d\n", result,
               failure, static_cast<long long>(took.count()),
               static_cast<int>(estadocopiadb));
  if (!avisodb.empty()) std::fprintf(stderr, "aviso %s\n", avisodb.c_str());
  return 0;
}
