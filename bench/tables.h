// Benchmark tables and the plain file work that bounds each command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

using Bytes = std::vector<unsigned char>;

struct Field {
  const char* name;
  char type;
  unsigned length;
};

// The columns every benchmark table starts with: a random text key, a number
// column of a few thousand repeated values, a date and a free text.
constexpr int kTextKey = 0;
constexpr int kNumberKey = 1;
constexpr int kFreeText = 3;

unsigned record_length(const std::vector<Field>& fields);  // flag included

std::vector<Field> narrow_fields();  // C 20, N 8, D 8, C 30
std::vector<Field> wide_fields();    // the same plus text up to 1000 bytes

// A table of `records` random records (seeded); with `half_marked`, a
// random half of them carry the deletion mark.
Bytes make_table(const std::vector<Field>& fields, std::uint32_t records,
                 bool half_marked, std::uint32_t seed);

void write_file(const std::string& path, const Bytes& bytes);  // synced
Bytes read_file(const std::string& path);

// The physical floor of a whole-table rewrite: read `from`, write a new file
// next to `to`, sync it, rename it over `to` and sync the directory.
void durable_copy(const std::string& from, const std::string& to);
// The same writing only the first `kept` bytes, as many as a pack of the
// table writes: the floor of packing.
void durable_copy(const std::string& from, const std::string& to,
                  std::uint64_t kept);
// The size of `table` with its marked records packed away.
std::uint64_t packed_size(const Bytes& table);
// The floor of a search: one sequential read of the whole file.
std::uint64_t plain_read(const std::string& path);

// The original exchange sort as one command: the whole file read into
// memory, the double loop with keys taken afresh for every comparison,
// the image written back in place.
void exchange_sort_file(const std::string& path,
                        const std::vector<Field>& fields, int field,
                        int direction);
// Its double loop alone, on an image in memory.
void exchange_sort_image(Bytes& image, const std::vector<Field>& fields,
                         int field, int direction);
// The library's ordering step on an image in memory: the keys taken out,
// ordered, and the records copied in that order into `sorted` (which, like
// the double loop's image, is allocated beforehand).
void sort_image(const Bytes& image, const std::vector<Field>& fields, int field,
                int direction, Bytes& sorted);

}  // namespace bench
