// New empty tables: fields are staged one by one, then written in one go.
#include <cstring>
#include <ctime>
#include <vector>

#include "internal.h"

using namespace dbase_internal;

namespace {

constexpr int kMaxStaged = 20;
constexpr int kNameLength = 11;

char campox[kNameLength][kMaxStaged];
char tipox[kMaxStaged];
int tamanox[kMaxStaged];
int decimalesx[kMaxStaged];

void stage(int position, char type, int size, int decimals, const char* name) {
  int k = 0;
  for (; k < kNameLength && name[k] != '\0'; ++k) campox[k][position] = name[k];
  std::printf("%s", terminal_text(std::string(name, k)).c_str());
  for (; k < kNameLength; ++k) campox[k][position] = '\0';
  std::fflush(stdout);
  tipox[position] = type;
  tamanox[position] = size;
  decimalesx[position] = decimals;
}

void put16(std::vector<unsigned char>& bytes, std::size_t at, unsigned value) {
  bytes[at] = value & 0xFF;
  bytes[at + 1] = (value >> 8) & 0xFF;
}

std::vector<unsigned char> new_table_bytes(int fields) {
  unsigned record = 1;
  for (int p = 0; p < fields; ++p) record += tamanox[p] & 0xFF;
  std::vector<unsigned char> bytes(32 + 32 * fields, 0);
  bytes[0] = 3;
  // Created today: the year since 1900, as every reader takes it.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  bytes[1] = static_cast<unsigned char>(local.tm_year & 0xFF);
  bytes[2] = static_cast<unsigned char>(local.tm_mon + 1);
  bytes[3] = static_cast<unsigned char>(local.tm_mday);
  bytes[4] = 1;  // one blank record
  put16(bytes, 8, 32 * fields + 33);
  put16(bytes, 10, record);
  for (int p = 0; p < fields; ++p) {
    unsigned char* descriptor = bytes.data() + 32 + 32 * p;
    for (int k = 0; k < kNameLength; ++k) descriptor[k] = campox[k][p];
    descriptor[11] = tipox[p];
    descriptor[16] = tamanox[p] & 0xFF;
    descriptor[17] = decimalesx[p] & 0xFF;
  }
  bytes.push_back(0x0D);
  bytes.insert(bytes.end(), record, ' ');
  bytes.push_back(0x1A);
  return bytes;
}

}  // namespace

int makedb(int position, char type, int size, int decimals, const char* name) {
  if (position >= 0 && position < kMaxStaged) {
    stage(position, type, size, decimals, name);
    return 0;
  }
  if (position != -1) return 0;
  if (size < 0 || size > kMaxStaged) return -1;
  fallodb = 0;
  // What an earlier creation of this name stopped before its rename left.
  remove_leftovers(name);
  const std::vector<unsigned char> bytes = new_table_bytes(size);
  std::FILE* made =
      write_durably(name, replacement_mode(name), [&](std::FILE* out) {
        std::printf("\nNumero de campos= %d ", size);
        std::fflush(stdout);
        return write_all(out, bytes.data(), bytes.size());
      });
  if (!made) return -1;
  std::fclose(made);
  return 0;
}
