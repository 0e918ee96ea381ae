// Text search over one field or all fields, through a mapping of the table
// or reading its records in large blocks.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "internal.h"
#include "mapping.h"
#include "progress.h"

using namespace dbase_internal;

namespace {

// Whether text occurs in the display form of the value at bytes; the date's
// form is built on the stack, as this runs for every field of every record.
bool occurs(const unsigned char* bytes, std::size_t length, unsigned char type,
            std::string_view text) {
  const void* nul = std::memchr(bytes, 0, length);
  const std::size_t end =
      nul ? static_cast<const unsigned char*>(nul) - bytes : length;
  const char* stored = reinterpret_cast<const char*>(bytes);
  if (type != 'D') {
    return std::string_view(stored, end).find(text) != std::string_view::npos;
  }
  char shown[10];
  std::size_t size = 0;
  if (end >= 8) {
    const char form[10] = {stored[6], stored[7], '/',       stored[4],
                           stored[5], '/',       stored[0], stored[1],
                           stored[2], stored[3]};
    std::memcpy(shown, form, sizeof form);
    size = sizeof form;
  } else if (end == 7) {
    shown[0] = stored[6];
    size = 1;
  }
  return std::string_view(shown, size).find(text) != std::string_view::npos;
}

// How often a byte tends to stand in table data, roughly: blanks and small
// letters most, digits and capitals less, the rest least.
int commonness(unsigned char c) {
  if (c == ' ') return 6;
  if (c && std::strchr("aeiou", c)) return 5;
  if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return 4;
  if (c >= 'A' && c <= 'Z') return 3;
  return c >= 0x80 ? 2 : 1;
}

// Finds text in a block: memchr for its least common byte, then a compare;
// memmem once those bytes turn out to be everywhere.
class Finder {
 public:
  explicit Finder(std::string_view text) : text_(text) {
    for (std::size_t i = 1; i < text.size(); ++i) {
      if (commonness(text[i]) <= commonness(text[pick_])) pick_ = i;
    }
  }
  const unsigned char* find(const unsigned char* from,
                            const unsigned char* end) const {
    const std::size_t m = text_.size();
    if (static_cast<std::size_t>(end - from) < m) return nullptr;
    const unsigned char* p = from + pick_;
    const unsigned char* last = end - m + pick_;  // last place for the byte
    const unsigned char wanted = text_[pick_];
    for (std::size_t misses = 0; p <= last; ++p, ++misses) {
      if (misses > 8 && misses * 32 > static_cast<std::size_t>(p - from)) {
        return static_cast<const unsigned char*>(
            memmem(p - pick_, end - (p - pick_), text_.data(), m));
      }
      p = static_cast<const unsigned char*>(
          std::memchr(p, wanted, last - p + 1));
      if (!p) return nullptr;
      if (std::memcmp(p - pick_, text_.data(), m) == 0) return p - pick_;
    }
    return nullptr;
  }

 private:
  std::string_view text_;
  std::size_t pick_ = 0;
};

// Reads size bytes at offset, as many as there are; the rest read as NUL,
// which ends a value's text.
void read_fully(int fd, std::int64_t offset, unsigned char* data,
                std::size_t size) {
  int error = 0;
  const std::size_t got = read_up_to(fd, data, size, offset, &error);
  if (error) note_failure(error);
  std::memset(data + got, 0, size - got);
}

// The first record of a block of `count` whose values pass `test`, or -1;
// with a finder, only records holding its text are tested.
template <typename Test>
int first_in_block(const unsigned char* block, std::uint32_t count,
                   std::uint32_t length, const Finder* finder, Test& test,
                   int* field_found) {
  const std::size_t bytes = std::size_t{count} * length;
  std::size_t from = 0;
  while (from < bytes) {
    std::size_t record = from / length;
    if (finder) {
      const unsigned char* hit = finder->find(block + from, block + bytes);
      if (!hit) return -1;
      record = (hit - block) / length;
    }
    const int field = test(block + record * length + 1);
    if (field >= 0) {
      *field_found = field;
      return static_cast<int>(record);
    }
    from = (record + 1) * length;
  }
  return -1;
}

// Walks the records from start in blocks; `test` gets each record's value
// bytes (flag excluded) and returns the matching field or -1. A non-empty
// `text` without '/' can only match where its bytes stand in the
// record as stored (a date's display form only adds slashes), so blocks are
// first searched whole for it. `plain` says that `test` allocates nothing,
// so that it may read a mapping of the table, which a shrinking file could
// leave at any moment.
template <typename Test>
int scan(int slot, std::uint32_t start, std::string_view text, bool plain,
         Test test, int* field_found) {
  if (!is_open(slot) || start >= numreg[slot]) return -1;
  const std::uint32_t length = tamaregs[slot];
  // A count far beyond the file is no reason to read what is not there.
  const std::int64_t stored = tamano[slot] - record_offset(slot, 0);
  const std::uint32_t end = static_cast<std::uint32_t>(std::min<std::int64_t>(
      numreg[slot], stored > 0 ? (stored + length - 1) / length : 0));
  if (start >= end) return -1;
  const bool prefilter =
      !text.empty() && text.find('/') == std::string_view::npos;
  const Finder finder(text);
  const Finder* const by_text = prefilter ? &finder : nullptr;
  const std::uint32_t per_block = records_per_block(slot, end - start);
  Progress progress;
  auto report = [&](std::uint32_t first, std::uint32_t count) {
    progress.at(0, 1, first + count - start, end - start);
  };

  // Every complete record mapped: searched where the page cache holds it,
  // without copying it first.
  const std::uint32_t whole =
      static_cast<std::uint32_t>(std::min<std::int64_t>(end, stored / length));
  if (plain && whole == end) {
    const Mapping map(slot, record_offset(slot, end), false);
    if (map.data()) {
      int found = -1;
      const bool read = guarded(map, [&] {
        for (std::uint32_t first = start; first < end; first += per_block) {
          const std::uint32_t count = std::min(per_block, end - first);
          const int record = first_in_block(
              map.data() + record_offset(slot, first), count, length, by_text,
              test, field_found);
          if (record >= 0) {
            found = static_cast<int>(first) + record;
            return true;
          }
          report(first, count);
        }
        return true;
      });
      return read ? found : -1;
    }
  }

  // Uninitialised: every byte searched is read first. Reads start on a
  // page boundary, which the kernel copies from fastest.
  constexpr std::size_t kPage = 4096;
  std::unique_ptr<unsigned char[]> space(
      new unsigned char[std::size_t{per_block} * length + kPage]);
  for (std::uint32_t first = start; first < end; first += per_block) {
    const std::uint32_t count = std::min(per_block, end - first);
    const std::int64_t at = record_offset(slot, first);
    const std::size_t skew = static_cast<std::size_t>(at % kPage);
    unsigned char* const block = space.get() + skew;
    // Straight from the descriptor: every change is flushed before it
    // returns, and the stream's buffer would add a copy and a call.
    read_fully(fileno(pfdb[slot]), at - skew, space.get(),
               skew + std::size_t{count} * length);
    const int record =
        first_in_block(block, count, length, by_text, test, field_found);
    if (record >= 0) return static_cast<int>(first) + record;
    report(first, count);
  }
  return -1;
}

// Whether the field's display form is its stored bytes (a date's with
// slashes), so that the fast test applies.
bool shown_as_stored(int slot, int field) {
  switch (clasecampo(slot, field)) {
    case kTexto:
    case kNumero:
    case kFecha:
    case kLogico:
    case kOpaco:
      return true;
    default:
      return false;
  }
}

// Whether text occurs in the display form of field f of a record.
bool field_matches(int slot, int field, const unsigned char* values,
                   std::uint32_t offset, std::uint32_t length,
                   unsigned char type, bool as_stored, std::string_view text) {
  if (as_stored) return occurs(values + offset, length, type, text);
  return formacampo(slot, field, values + offset).find(text) !=
         std::string::npos;
}

}  // namespace

int compara(int slot, int record, int field, const char* text) {
  if (!in_range(record, slot) || !valid_field(slot, field)) return 0;
  std::string value = leecampo(slot, record, field);
  return value.find(text) != std::string::npos ? 1 : 0;
}

namespace {

int search_field(int slot, std::uint32_t start, int field, const char* text) {
  if (!valid_field(slot, field)) return -1;
  const std::uint32_t offset = field_offset(slot, field);
  const std::uint32_t length = field_length(slot, field);
  const unsigned char type = clasecampo(slot, field) == kFecha ? 'D' : 'C';
  const bool as_stored = shown_as_stored(slot, field);
  const std::string_view wanted(text);
  int found_field = -1;
  // The block searched whole first, as the field's bytes must hold the text.
  const int record = scan(
      slot, start, as_stored ? wanted : std::string_view(), as_stored,
      [&](const unsigned char* values) {
        return field_matches(slot, field, values, offset, length, type,
                             as_stored, wanted)
                   ? field
                   : -1;
      },
      &found_field);
  if (record >= 0) leecampo(slot, record, field);  // the value, in buffer
  return record;
}

int search_all(int slot, std::uint32_t start, const char* text) {
  if (!is_open(slot)) return -1;
  const int fields = static_cast<int>(totalcampos[slot]);
  std::vector<std::uint32_t> offsets(fields), lengths(fields);
  std::vector<unsigned char> types(fields);
  std::vector<char> as_stored(fields);
  bool all_as_stored = true;
  for (int f = 0; f < fields; ++f) {
    offsets[f] = field_offset(slot, f);
    lengths[f] = field_length(slot, f);
    types[f] = clasecampo(slot, f) == kFecha ? 'D' : 'C';
    as_stored[f] = shown_as_stored(slot, f);
    all_as_stored = all_as_stored && as_stored[f];
  }
  const std::string_view wanted(text);
  int found_field = -1;
  const int record = scan(
      slot, start, all_as_stored ? wanted : std::string_view(), all_as_stored,
      [&](const unsigned char* values) {
        for (int f = 0; f < fields; ++f) {
          if (field_matches(slot, f, values, offsets[f], lengths[f], types[f],
                            as_stored[f], wanted)) {
            return f;
          }
        }
        return -1;
      },
      &found_field);
  if (record >= 0) {
    CAMPO = found_field;
    leecampo(slot, record, found_field);  // the value, in buffer
  }
  return record;
}

}  // namespace

// -1 both when nothing is found and when there is no memory to search
// (fallodb ENOMEM).
int SearchCampo(int slot, std::uint32_t start, int field, const char* text) {
  fallodb = 0;
  return refused_without_memory(
      [&] { return search_field(slot, start, field, text); });
}

int SearchAll(int slot, std::uint32_t start, const char* text) {
  fallodb = 0;
  return refused_without_memory([&] { return search_all(slot, start, text); });
}
