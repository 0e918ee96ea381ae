// Index files written byte by byte from the formats' published layouts
// (dBase .ndx and .mdx, Clipper .ntx, FoxPro .idx and .cdx), each with an
// empty root node: what the readers see of a freshly made index. Shared by
// the library and the interface tests.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace index_files {

using Bytes = std::vector<unsigned char>;

struct Key {
  std::string name;  // tag name; ignored by the files of one key
  std::string key;
  std::string filter;
  unsigned length = 10;
  bool unique = false;
  bool descending = false;
};

inline void put16(Bytes& b, std::size_t at, unsigned v) {
  b[at] = v & 0xFF;
  b[at + 1] = (v >> 8) & 0xFF;
}
inline void put32(Bytes& b, std::size_t at, unsigned v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}
inline void put32be(Bytes& b, std::size_t at, unsigned v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (24 - 8 * i)) & 0xFF;
}
inline void put_text(Bytes& b, std::size_t at, const std::string& s) {
  std::copy(s.begin(), s.end(), b.begin() + at);
}

// dBase III: a header page and an empty root page (1).
inline Bytes ndx(const Key& k) {
  Bytes b(1024, 0);
  const unsigned record = (k.length + 8 + 3) / 4 * 4;
  put32(b, 0, 1);
  put32(b, 4, 2);
  put16(b, 12, k.length);
  put16(b, 14, 508 / record);
  put16(b, 18, record);
  b[23] = k.unique;
  put_text(b, 24, k.key);
  return b;
}

// dBase IV (version 2): four header pages with the tag table at 544, then
// for each tag its header (two pages) and an empty root block (two pages).
inline Bytes mdx(const std::vector<Key>& tags) {
  const unsigned pages = 4 + 4 * tags.size();
  Bytes b(pages * 512, 0);
  b[0] = 2;
  put16(b, 20, 2);
  put16(b, 22, 1024);
  b[24] = 1;
  b[25] = 48;
  b[26] = 32;
  put16(b, 28, tags.size());
  put32(b, 32, pages);
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const Key& k = tags[i];
    const std::size_t entry = 544 + 32 * i;
    const unsigned page = 4 + 4 * i;
    put32(b, entry, page);
    put_text(b, entry + 4, k.name);
    b[entry + 19] = 2;
    b[entry + 20] = 'C';
    const std::size_t h = page * 512;
    const unsigned item = (k.length + 4 + 3) / 4 * 4;
    put32(b, h, page + 2);
    put32(b, h + 4, 2);
    b[h + 8] = 0x10 | (k.descending ? 0x08 : 0) | (k.unique ? 0x40 : 0);
    b[h + 9] = 'C';
    put16(b, h + 12, k.length);
    put16(b, h + 14, (1024 - 12) / item);
    put16(b, h + 18, item);
    b[h + 23] = k.unique;
    put_text(b, h + 24, k.key);
    if (!k.filter.empty()) {
      b[h + 245] = 1;
      put_text(b, h + 762, k.filter);
    }
    b[h + 246] = 0;
  }
  return b;
}

// Clipper 5 (signature 6, 7 with a FOR condition): a header page and an
// empty root page at offset 1024.
inline Bytes ntx(const Key& k) {
  Bytes b(2048, 0);
  put16(b, 0, k.filter.empty() ? 6 : 7);
  put32(b, 4, 1024);
  put16(b, 12, k.length + 8);
  put16(b, 14, k.length);
  const unsigned most = 1022 / (k.length + 10) - 1;
  put16(b, 18, most);
  put16(b, 20, most / 2);
  put_text(b, 22, k.key);
  b[278] = k.unique;
  b[280] = k.descending;
  put_text(b, 282, k.filter);
  put_text(b, 538, k.name);
  return b;
}

// A compact node of no keys: a root leaf.
inline void empty_leaf(Bytes& b, std::size_t at) {
  put16(b, at, 3);
  put32(b, at + 4, 0xFFFFFFFF);
  put32(b, at + 8, 0xFFFFFFFF);
  put16(b, at + 12, 488);
  put32(b, at + 14, 0x00FFFFFF);
  b[at + 18] = 0x0F;
  b[at + 19] = 0x0F;
  b[at + 20] = 24;
  b[at + 21] = 4;
  b[at + 22] = 4;
  b[at + 23] = 4;
}

// FoxPro's compact header at `at`: options, key length, the order, and the
// key then the FOR condition in the pool from byte 512.
inline void compact_header(Bytes& b, std::size_t at, const Key& k,
                           unsigned root, unsigned char options) {
  put32(b, at, root);
  put32(b, at + 4, 0xFFFFFFFF);
  put16(b, at + 12, k.length);
  b[at + 14] = options | 0x20 | (k.unique ? 0x01 : 0) |
               (k.filter.empty() ? 0 : 0x08);
  put16(b, at + 502, k.descending);
  put16(b, at + 504, k.key.size() + 1);
  put16(b, at + 506, k.filter.empty() ? 0 : k.filter.size() + 1);
  put16(b, at + 508, 0);
  put16(b, at + 510, k.key.size() + 1);
  put_text(b, at + 512, k.key);
  put_text(b, at + 512 + k.key.size() + 1, k.filter);
}

// FoxPro before 2.0: a header of 512 bytes, the root node after it.
inline Bytes idx_old(const Key& k) {
  Bytes b(1024, 0);
  put32(b, 0, 512);
  put32(b, 4, 0xFFFFFFFF);
  put32(b, 8, 1024);
  put16(b, 12, k.length);
  b[14] = (k.unique ? 0x01 : 0) | (k.filter.empty() ? 0 : 0x08);
  put_text(b, 16, k.key);
  put_text(b, 236, k.filter);
  put16(b, 512, 3);
  put32(b, 516, 0xFFFFFFFF);
  put32(b, 520, 0xFFFFFFFF);
  return b;
}

inline Bytes idx_compact(const Key& k) {
  Bytes b(1536, 0);
  compact_header(b, 0, k, 1024, 0);
  empty_leaf(b, 1024);
  return b;
}

// A compact leaf at `at` of keys `length` bytes long, blank-filled, each
// with its record number: the entries 4 bytes each (24 bits of record, 4
// of duplicate count, 4 of trailing count), the keys' rest from the end.
inline void leaf(Bytes& b, std::size_t at,
                 const std::vector<std::pair<std::string, unsigned>>& keys,
                 unsigned length) {
  empty_leaf(b, at);
  put16(b, at + 2, keys.size());
  std::size_t data = at + 512;
  std::string previous;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::string key = keys[i].first;
    key.resize(length, ' ');
    unsigned dup = 0;
    while (dup < previous.size() && previous[dup] == key[dup]) ++dup;
    unsigned trail = 0;
    while (trail < length - dup && key[length - 1 - trail] == ' ') ++trail;
    const unsigned stored = length - dup - trail;
    data -= stored;
    std::copy(key.begin() + dup, key.begin() + dup + stored, b.begin() + data);
    put32(b, at + 24 + 4 * i, keys[i].second | dup << 24 | trail << 28);
    previous = key;
  }
  put16(b, at + 12, data - (at + 24 + 4 * keys.size()));
}

// The compound index: its header at 0 (a compact index of tag names, 10
// bytes each, its root leaf at 1024), then per tag a header of 1024 bytes
// and an empty root leaf. Tags come in name order, as FoxPro keeps them.
inline Bytes cdx(const std::vector<Key>& tags) {
  Bytes b(1536 + 1536 * tags.size(), 0);
  Key names;
  names.length = 10;
  compact_header(b, 0, names, 1024, 0xC0);
  std::vector<std::pair<std::string, unsigned>> keys;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const std::size_t at = 1536 + 1536 * i;
    compact_header(b, at, tags[i], at + 1024, 0x40);
    empty_leaf(b, at + 1024);
    keys.emplace_back(tags[i].name, at);
  }
  leaf(b, 1024, keys, 10);
  return b;
}

}  // namespace index_files
