// The tests' own walk of index files, written from the formats' published
// layouts and apart from the library's: every entry of a tag in tree order,
// with the tree's shape checked on the way (each node inside the file and
// met once, every leaf at one depth, interior keys in order with what lies
// below them).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace index_walk {

using Bytes = std::vector<unsigned char>;

struct Entry {
  std::uint32_t record;
  std::string key;
};

struct Walked {
  std::vector<Entry> entries;
  std::string fault;  // "" when the tree is sound
};

inline std::uint32_t u16(const Bytes& b, std::size_t at) {
  return b.at(at) | b.at(at + 1) << 8;
}
inline std::uint32_t u32(const Bytes& b, std::size_t at) {
  return u16(b, at) | u16(b, at + 2) << 16;
}

// dBase's B+ trees: .ndx (512-byte nodes, entries of child, record, key)
// and .mdx (blocks, entries of one pointer and the key, the pointer after
// the last key 0 in a leaf).
struct PlusLayout {
  std::size_t node;
  std::size_t entries;
  std::size_t group;
  std::size_t key_at;
  std::size_t length;
  bool ndx;
};

class PlusWalk {
 public:
  PlusWalk(const Bytes& file, const PlusLayout& layout)
      : file_(file), l_(layout) {}

  Walked walk(std::uint32_t root_page) {
    Walked out;
    std::string greatest;
    node(root_page, 0, &out, &greatest);
    return out;
  }

 private:
  void node(std::uint32_t page, int depth, Walked* out, std::string* greatest) {
    const std::size_t at = std::size_t{page} * 512;
    if (!out->fault.empty()) return;
    if (page == 0 || at + l_.node > file_.size() || !seen_.insert(page).second ||
        depth > 40) {
      out->fault = "bad node " + std::to_string(page);
      return;
    }
    const std::uint32_t count = u32(file_, at);
    if (l_.entries + (count + 1) * l_.group > l_.node + l_.group) {
      out->fault = "count past the node";
      return;
    }
    auto pointer = [&](std::size_t i) {
      return u32(file_, at + l_.entries + i * l_.group);
    };
    auto key = [&](std::size_t i) {
      const std::size_t k = at + l_.entries + i * l_.group + l_.key_at;
      return std::string(file_.begin() + k, file_.begin() + k + l_.length);
    };
    const bool leaf = l_.ndx ? pointer(0) == 0 : pointer(count) == 0;
    if (leaf) {
      if (leaf_depth_ < 0) leaf_depth_ = depth;
      if (leaf_depth_ != depth) out->fault = "leaves at two depths";
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t record =
            l_.ndx ? u32(file_, at + l_.entries + i * l_.group + 4)
                   : pointer(i);
        out->entries.push_back({record, key(i)});
      }
      if (count > 0) *greatest = key(count - 1);
      return;
    }
    for (std::size_t i = 0; i <= count; ++i) {
      std::string below;
      node(pointer(i), depth + 1, out, &below);
      if (i < count && below != key(i)) {
        if (out->fault.empty()) out->fault = "interior key is not the greatest";
      }
      *greatest = below;
    }
  }

  const Bytes& file_;
  PlusLayout l_;
  std::set<std::uint32_t> seen_;
  int leaf_depth_ = -1;
};

inline Walked walk_ndx(const Bytes& file) {
  const PlusLayout layout{512, 4, u16(file, 18), 8, u16(file, 12), true};
  return PlusWalk(file, layout).walk(u32(file, 0));
}

// The tag of an .mdx whose tag table entry is `tag` (from 0).
inline Walked walk_mdx(const Bytes& file, std::size_t tag) {
  const std::size_t header = std::size_t{u32(file, 544 + 32 * tag)} * 512;
  const PlusLayout layout{u16(file, 22), 8, u16(file, header + 18), 4,
                          u16(file, header + 12), false};
  return PlusWalk(file, layout).walk(u32(file, header));
}

// Clipper: 1024-byte pages of a count, the items' offsets and the items
// (child offset, record, key); interior items lie between their subtrees.
class NtxWalk {
 public:
  explicit NtxWalk(const Bytes& file) : file_(file) {}

  Walked walk() {
    Walked out;
    node(u32(file_, 4), 0, &out);
    return out;
  }

 private:
  void node(std::uint32_t at, int depth, Walked* out) {
    const std::size_t length = u16(file_, 14);
    if (!out->fault.empty()) return;
    if (at < 1024 || at % 1024 || at + 1024 > file_.size() ||
        !seen_.insert(at).second || depth > 40) {
      out->fault = "bad page " + std::to_string(at);
      return;
    }
    const std::uint32_t count = u16(file_, at);
    for (std::size_t i = 0; i <= count; ++i) {
      const std::size_t item = at + u16(file_, at + 2 + 2 * i);
      if (item + 8 + length > at + 1024) {
        out->fault = "item past the page";
        return;
      }
      const std::uint32_t child = u32(file_, item);
      if (child) {
        node(child, depth + 1, out);
      } else {
        if (leaf_depth_ < 0) leaf_depth_ = depth;
        if (leaf_depth_ != depth) out->fault = "leaves at two depths";
      }
      if (i < count)
        out->entries.push_back(
            {u32(file_, item + 4),
             std::string(file_.begin() + item + 8,
                         file_.begin() + item + 8 + length)});
    }
  }

  const Bytes& file_;
  std::set<std::uint32_t> seen_;
  int leaf_depth_ = -1;
};

inline Walked walk_ntx(const Bytes& file) { return NtxWalk(file).walk(); }

// A dBase III table's records, flag first, from its bytes.
inline std::vector<std::string> records_of(const Bytes& table) {
  const std::uint32_t count = u32(table, 4);
  const std::size_t first = u16(table, 8), size = u16(table, 10);
  std::vector<std::string> records;
  for (std::uint32_t r = 0; r < count; ++r)
    records.emplace_back(table.begin() + first + r * size,
                         table.begin() + first + (r + 1) * size);
  return records;
}

// Every record with a key has exactly its entry, pointing at it with the
// key `key_of` gives it, and the entries come in the order `before` says
// (ties by record).
template <typename KeyOf, typename Before>
void expect_matches(const Walked& walked, const std::vector<std::string>& records,
                    KeyOf key_of, Before before, const std::string& what) {
  ASSERT_EQ(walked.fault, "") << what;
  std::vector<bool> met(records.size(), false);
  std::size_t expected = 0;
  for (std::size_t r = 0; r < records.size(); ++r) {
    std::string key;
    if (key_of(records[r], &key)) ++expected;
  }
  EXPECT_EQ(walked.entries.size(), expected) << what;
  for (std::size_t i = 0; i < walked.entries.size(); ++i) {
    const Entry& e = walked.entries[i];
    ASSERT_TRUE(e.record >= 1 && e.record <= records.size()) << what;
    EXPECT_FALSE(met[e.record - 1]) << what << ": record " << e.record;
    met[e.record - 1] = true;
    std::string key;
    ASSERT_TRUE(key_of(records[e.record - 1], &key)) << what;
    EXPECT_EQ(e.key, key) << what << ": record " << e.record;
    if (i > 0) {
      EXPECT_FALSE(before(e.key, walked.entries[i - 1].key)) << what;
    }
  }
}

}  // namespace index_walk
