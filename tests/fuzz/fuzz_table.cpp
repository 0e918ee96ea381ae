// Opens arbitrary bytes as a table and runs a short sequence of operations
// chosen by the input's last bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dbaselib.h"

namespace {

std::string directory;
std::string table;
std::string copy;

constexpr std::size_t kOperations = 8;

void run_operation(std::uint8_t op, std::uint8_t arg) {
  const int record = static_cast<int>(arg) - 2;
  const int field = totalcampos[0] ? static_cast<int>(arg % totalcampos[0]) : 0;
  const char text[2] = {static_cast<char>(arg), '\0'};
  switch (op % 21) {
    case 0:
      verdeldb(record, 0);
      break;
    case 1:
      deldb(record, 0);
      break;
    case 2:
      nodeldb(record, 0);
      break;
    case 3:
      appedb(0);
      break;
    case 4:
      checkdb(0, 0);
      break;
    case 5:
      checkdb(0, 1);
      break;
    case 6:
      SearchAll(0, arg % 4, arg & 1 ? text : "");
      break;
    case 7:
      SearchCampo(0, arg % 4, field, text);
      break;
    case 8:
      packdb(0);
      break;
    case 9:
      ordenardb(field, 0, arg & 1);
      break;
    case 10:
      MinuMayu(0);
      break;
    case 11:
      copiadb(0, copy.c_str());
      break;
    case 12:
      leecampo(0, record, field);
      nombrecampo(0, field);
      break;
    case 13:
      compara(0, record, field, text);
      break;
    case 14:
      escribeficha(0, record,
                   std::string(tamaregs[0] ? tamaregs[0] - 1 : 0, text[0]));
      break;
    case 15:
      escribecampo(0, record, field, text);
      break;
    case 16: {
      unsigned char map[256];
      for (int b = 0; b < 256; ++b)
        map[b] = static_cast<unsigned char>(b ^ arg);
      mapeadb(0, map);
      break;
    }
    case 17:
      fijaversiondb(0);
      break;
    case 18: {
      // Another program that takes no lock changes a byte, or the size.
      std::FILE* other = std::fopen(table.c_str(), "r+b");
      if (!other) break;
      if (arg & 1) {
        std::fseek(other, 0, SEEK_END);
        std::fputc(0x1A, other);
      } else {
        std::fseek(other, arg % 8, SEEK_SET);
        std::fputc(arg, other);
      }
      std::fclose(other);
      break;
    }
    case 19:
      libredb(table.c_str(), 1);
      if (opendb(table.c_str(), 1) == 0) closedb(1);
      break;
    case 20:
      makedb(0, 'C', 1 + arg % 8, 0, "X");
      makedb(-1, 0, 1, 0, arg & 1 ? table.c_str() : copy.c_str());
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory when possible: every rewrite syncs its file.
  std::string pattern = access("/dev/shm", W_OK) == 0
                            ? "/dev/shm/fuzz-table-XXXXXX"
                            : "/tmp/fuzz-table-XXXXXX";
  directory = mkdtemp(pattern.data());
  table = directory + "/t.dbf";
  copy = directory + "/copia.dbf";
  std::freopen("/dev/null", "w", stdout);  // the library's log lines
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::size_t ops = size < 2 * kOperations ? size / 2 : kOperations;
  const std::size_t file_size = size - 2 * ops;
  std::FILE* f = std::fopen(table.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, file_size, f);
  std::fclose(f);
  if (opendb(table.c_str(), 0) == 0) {
    for (std::size_t i = 0; i < ops; ++i) {
      run_operation(data[file_size + 2 * i], data[file_size + 2 * i + 1]);
    }
    closedb(0);
  }
  return 0;
}
