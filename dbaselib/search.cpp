// Text search over one field or all fields, reading records in large blocks.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "internal.h"

using namespace dbase_internal;

namespace {

constexpr std::size_t kBlockBytes = 1 << 20;

bool valid_field(int slot, int field) {
  return field >= 0 && static_cast<std::uint32_t>(field) < totalcampos[slot];
}

// Whether text occurs in the display form of the value at bytes.
bool occurs(const unsigned char* bytes, std::size_t length, unsigned char type,
            std::string_view text) {
  if (type == 'D') {
    return formavalor(bytes, length, type).find(text) != std::string::npos;
  }
  const void* nul = std::memchr(bytes, 0, length);
  std::size_t end =
      nul ? static_cast<const unsigned char*>(nul) - bytes : length;
  std::string_view value(reinterpret_cast<const char*>(bytes), end);
  return value.find(text) != std::string_view::npos;
}

// Walks the records from start in blocks; `test` gets each record's value
// bytes (flag excluded) and returns the matching field or -1.
template <typename Test>
int scan(int slot, std::uint32_t start, Test test, int* field_found) {
  if (!is_open(slot) || start >= numreg[slot]) return -1;
  const std::uint32_t length = tamaregs[slot];
  const std::uint32_t per_block =
      std::max<std::size_t>(1, kBlockBytes / length);
  std::vector<unsigned char> block(static_cast<std::size_t>(per_block) *
                                   length);
  for (std::uint32_t first = start; first < numreg[slot]; first += per_block) {
    std::uint32_t count = std::min(per_block, numreg[slot] - first);
    read_at(pfdb[slot], record_offset(slot, first), block.data(),
            static_cast<std::size_t>(count) * length);
    for (std::uint32_t i = 0; i < count; ++i) {
      int field = test(block.data() + std::size_t{i} * length + 1);
      if (field >= 0) {
        *field_found = field;
        return static_cast<int>(first + i);
      }
    }
  }
  return -1;
}

}  // namespace

int compara(int slot, int record, int field, const char* text) {
  if (!in_range(record, slot) || !valid_field(slot, field)) return 0;
  std::string value = leecampo(slot, record, field);
  return value.find(text) != std::string::npos ? 1 : 0;
}

int SearchCampo(int slot, std::uint32_t start, int field, const char* text) {
  if (!is_open(slot) || !valid_field(slot, field)) return -1;
  const std::uint32_t offset = field_offset(slot, field);
  const std::uint32_t length = field_length(slot, field);
  const unsigned char type = tipocampo(slot, field);
  const std::string_view wanted(text);
  int found_field = -1;
  int record = scan(
      slot, start,
      [&](const unsigned char* values) {
        return occurs(values + offset, length, type, wanted) ? field : -1;
      },
      &found_field);
  if (record >= 0) {
    leecampo(slot, record, field);
  }
  return record;
}

int SearchAll(int slot, std::uint32_t start, const char* text) {
  if (!is_open(slot)) return -1;
  const int fields = static_cast<int>(totalcampos[slot]);
  std::vector<std::uint32_t> offsets(fields);
  std::vector<unsigned char> types(fields);
  for (int f = 0, offset = 0; f < fields; ++f) {
    offsets[f] = offset;
    offset += field_length(slot, f);
    types[f] = tipocampo(slot, f);
  }
  const std::string_view wanted(text);
  int found_field = -1;
  int record = scan(
      slot, start,
      [&](const unsigned char* values) {
        for (int f = 0; f < fields; ++f) {
          if (occurs(values + offsets[f], field_length(slot, f), types[f],
                     wanted)) {
            return f;
          }
        }
        return -1;
      },
      &found_field);
  if (record >= 0) {
    CAMPO = found_field;
    leecampo(slot, record, found_field);
  }
  return record;
}
