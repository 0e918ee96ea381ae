// Whole-table transforms: upper-casing the data and the backup copy.
#include <array>

#include "internal.h"

using namespace dbase_internal;

namespace {

// Capitals for code page 850 letters; accented vowels lose their accent.
constexpr std::array<unsigned char, 256> make_capitals() {
  std::array<unsigned char, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = static_cast<unsigned char>(b);
  for (int b = 'a'; b <= 'z'; ++b)
    table[b] = static_cast<unsigned char>(b - 0x20);
  table[0x82] = table[0x90] = 'E';
  table[0xA0] = table[0xB5] = 'A';
  table[0xA1] = table[0xD6] = 'I';
  table[0xA2] = table[0xE0] = 'O';
  table[0xA3] = table[0xE9] = 'U';
  table[0xA4] = 0xA5;  // n with tilde to its capital; 0xA5 stays
  return table;
}

constexpr std::array<unsigned char, 256> kCapitals = make_capitals();

}  // namespace

int MinuMayu(int slot) { return mapeadb(slot, kCapitals.data()); }

int mapeadb(int slot, const unsigned char map[256]) {
  if (!is_open(slot)) return -1;
  fallodb = 0;
  if (!still_ours(slot)) return -1;
  std::printf("Cambiando Minusculas a Mayusculas\n");
  std::fflush(stdout);
  std::FILE* in = pfdb[slot];
  const std::int64_t header = primercampo[slot];
  auto apply = [map](unsigned char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) bytes[i] = map[bytes[i]];
  };
  bool done = rewrite_table(slot, [&](std::FILE* out) {
    return copy_range(in, 0, header, out) &&
           copy_range(in, header, -1, out, apply);
  });
  return done ? 0 : -1;
}

int copiadb(int slot, const char* target) {
  if (!is_open(slot)) return -1;
  fallodb = 0;
  if (!still_ours(slot)) return -1;
  std::FILE* in = pfdb[slot];
  std::FILE* copy =
      write_durably(target, replacement_mode(nombredb[slot]),
                    [&](std::FILE* out) { return copy_range(in, 0, -1, out); });
  if (!copy) return -1;
  std::fclose(copy);
  return 0;
}
