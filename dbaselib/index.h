// The readers of index files: headers and tag tables, each read checked
// against the file's size before it is made, each pointer before it is
// followed. Private to the library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbaselib.h"

namespace dbase_internal {

// An index file open for reading, read at offsets within its size.
class IndexBytes {
 public:
  IndexBytes(int fd, std::int64_t size) : fd_(fd), size_(size) {}
  std::int64_t size() const { return size_; }
  // Whether `length` bytes from `offset` lie inside the file.
  bool holds(std::int64_t offset, std::int64_t length) const {
    return offset >= 0 && length >= 0 && offset <= size_ &&
           length <= size_ - offset;
  }
  // Exactly `length` bytes at `offset`; false when they are not all there.
  bool read(std::int64_t offset, std::size_t length, unsigned char* out) const;

 private:
  int fd_;
  std::int64_t size_;
};

// Where a tag lies in its file, for whatever walks or rebuilds its tree.
struct TagPlace {
  std::int64_t header = 0;  // offset of the tag's header
  std::int64_t root = 0;    // offset of its root node
};

// What a reader found: the tags, or why there are none.
struct IndexRead {
  FicheroIndice* file = nullptr;  // tags filled in, or defecto
  std::vector<TagPlace> places;   // one per tag
  std::uint32_t node_size = 512;  // bytes of a node (a block in .mdx)
};

bool read_ndx(const IndexBytes& in, IndexRead* read);
bool read_mdx(const IndexBytes& in, IndexRead* read);
bool read_ntx(const IndexBytes& in, IndexRead* read);
bool read_idx(const IndexBytes& in, IndexRead* read);
bool read_cdx(const IndexBytes& in, IndexRead* read);

// Opens `path` as an index of `format` and reads it; false with
// file->defecto set.
bool read_index_file(const std::string& path, FormatoIndice format,
                     IndexRead* read);

// What is wrong with a file: sets read->file->defecto, drops the tags read
// so far, and returns false.
bool index_defect(IndexRead* read, const std::string& why);
std::string too_short(std::int64_t size);
std::string past_end(std::int64_t offset);
std::string key_too_long(unsigned length);
std::string too_many_tags(unsigned limit);
extern const char kDamagedHeader[];
extern const char kTagTableDoesNotFit[];
extern const char kTagTableLoops[];
extern const char kDamagedNode[];
extern const char kUnreadable[];

// Little- and big-endian integers.
inline std::uint32_t le16(const unsigned char* b) { return b[0] | b[1] << 8; }
inline std::uint32_t le32(const unsigned char* b) {
  return b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24;
}
inline std::uint32_t be32(const unsigned char* b) {
  return std::uint32_t{b[0]} << 24 | b[1] << 16 | b[2] << 8 | b[3];
}
// Text of at most `size` bytes up to the first NUL, trailing blanks off.
std::string stored_text(const unsigned char* bytes, std::size_t size);
// The same, "" unless every byte is printable ASCII: fields that older
// writers leave as they found them.
std::string printable_text(const unsigned char* bytes, std::size_t size);

}  // namespace dbase_internal
