// Writers of rebuilt index files: the keys of each tag, already in index
// order, laid out in the format's own B-tree. Private to the library.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "index.h"

namespace dbase_internal {

// A tag's entries in the order the index lists them: keys as the format
// stores them, each of `length` bytes, and their records (from 1).
struct SortedKeys {
  std::uint32_t length = 0;
  std::vector<unsigned char> keys;
  std::vector<std::uint32_t> records;
  std::size_t size() const { return records.size(); }
  const unsigned char* key(std::size_t i) const {
    return keys.data() + i * length;
  }
};

// dBase III: `header` is the old file's first page, kept but for its root
// and page count.
bool write_ndx(const unsigned char* header, const SortedKeys& keys,
               std::FILE* out);
// Clipper: `header` is the old file's first 1024 bytes.
bool write_ntx(const unsigned char* header, const SortedKeys& keys,
               std::FILE* out);
// dBase IV and 7: the old file's header pages and tag headers kept (tag
// table pointers, roots and counts updated), each tag's tree written anew
// after them; `tags` in the order of read.places.
bool write_mdx(const IndexBytes& old, const IndexRead& read,
               const std::vector<SortedKeys>& tags, std::FILE* out);

// Whether the old header's numbers describe nodes the writer can fill:
// key length and entry size as the format has them.
bool ndx_header_usable(const unsigned char* header);
bool ntx_header_usable(const unsigned char* header);
bool mdx_tag_usable(const unsigned char* tag_header, std::uint32_t block);

// Key bytes: dBase IV's numbers in 12 bytes of BCD, dBase III's numbers
// and dates as doubles.
void mdx_number(double value, unsigned char out[12]);
void little_double(double value, unsigned char out[8]);

}  // namespace dbase_internal
