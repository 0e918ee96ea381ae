// The B-trees of rebuilt indexes. dBase's (.ndx, .mdx) hold every key in
// their leaves, each interior key the greatest of the subtree on its left,
// the node's last pointer without a key; Clipper's (.ntx) hold each key once,
// interior keys between the subtrees around them. Nodes are written as they
// are made, leaves first and the root last, so that only one key per node
// is held for the level above.
#include "index_write.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal.h"

namespace dbase_internal {

namespace {

constexpr std::int64_t kPage = 512;

void put16(unsigned char* b, unsigned v) {
  b[0] = v & 0xFF;
  b[1] = (v >> 8) & 0xFF;
}
void put32(unsigned char* b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = (v >> (8 * i)) & 0xFF;
}

// How many of n entries the i-th of `parts` groups takes: as even as can be.
std::size_t share(std::size_t n, std::size_t parts, std::size_t i) {
  return n / parts + (i < n % parts ? 1 : 0);
}

// A dBase node's shape: where its entries start, each entry's size, where
// in an entry the key lies, and whether an entry carries the record after
// the child pointer (.ndx) or one pointer for both (.mdx).
struct PlusShape {
  std::size_t node = 0;        // bytes
  std::size_t entries = 0;     // offset of the first entry
  std::size_t group = 0;       // bytes per entry
  std::size_t key_at = 0;      // inside an entry
  std::size_t leaf_most = 0;   // keys in a leaf
  std::size_t inner_most = 0;  // keys in an interior node
  bool record_apart = false;
  std::uint32_t pages_per_node = 1;
  std::uint32_t first_page = 1;  // where the nodes start, in pages
};

struct NodeMade {
  std::uint32_t page;
  std::vector<unsigned char> last_key;
};

class PlusWriter {
 public:
  PlusWriter(const PlusShape& shape, std::uint32_t key_length, std::FILE* out)
      : shape_(shape),
        length_(key_length),
        out_(out),
        next_page_(shape.first_page) {}

  // Writes the tree; its root's page in *root and the first page after it
  // in *end.
  bool write(const SortedKeys& keys, std::uint32_t* root,
             std::uint32_t* end) {
    std::vector<NodeMade> level;
    const std::size_t n = keys.size();
    const std::size_t leaves =
        n == 0 ? 1 : (n + shape_.leaf_most - 1) / shape_.leaf_most;
    std::size_t at = 0;
    for (std::size_t i = 0; i < leaves; ++i) {
      const std::size_t count = share(n, leaves, i);
      if (!leaf(keys, at, count, &level)) return false;
      at += count;
    }
    const std::size_t fan = shape_.inner_most + 1;
    while (level.size() > 1) {
      const std::size_t parents = (level.size() + fan - 1) / fan;
      std::vector<NodeMade> above;
      std::size_t first = 0;
      for (std::size_t i = 0; i < parents; ++i) {
        const std::size_t count = share(level.size(), parents, i);
        if (!interior(level, first, count, &above)) return false;
        first += count;
      }
      level.swap(above);
    }
    *root = level[0].page;
    *end = next_page_;
    return true;
  }

 private:
  unsigned char* entry(std::vector<unsigned char>& node, std::size_t i) {
    return node.data() + shape_.entries + i * shape_.group;
  }

  bool emit(const std::vector<unsigned char>& node,
            std::vector<unsigned char> last, std::vector<NodeMade>* level) {
    const std::uint32_t page = next_page_;
    next_page_ += shape_.pages_per_node;
    level->push_back({page, std::move(last)});
    return write_at(out_, std::int64_t{page} * kPage, node.data(),
                    node.size());
  }

  bool leaf(const SortedKeys& keys, std::size_t first, std::size_t count,
            std::vector<NodeMade>* level) {
    std::vector<unsigned char> node(shape_.node, 0);
    put32(node.data(), static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
      unsigned char* e = entry(node, i);
      put32(e + (shape_.record_apart ? 4 : 0), keys.records[first + i]);
      std::memcpy(e + shape_.key_at, keys.key(first + i), length_);
    }
    std::vector<unsigned char> last(length_, 0);
    if (count > 0)
      std::memcpy(last.data(), keys.key(first + count - 1), length_);
    return emit(node, std::move(last), level);
  }

  bool interior(const std::vector<NodeMade>& children, std::size_t first,
                std::size_t count, std::vector<NodeMade>* level) {
    std::vector<unsigned char> node(shape_.node, 0);
    put32(node.data(), static_cast<std::uint32_t>(count - 1));
    for (std::size_t i = 0; i < count; ++i) {
      unsigned char* e = entry(node, i);
      put32(e, children[first + i].page);
      if (i + 1 < count)
        std::memcpy(e + shape_.key_at, children[first + i].last_key.data(),
                    length_);
    }
    return emit(node, children[first + count - 1].last_key, level);
  }

  const PlusShape& shape_;
  std::uint32_t length_;
  std::FILE* out_;
  std::uint32_t next_page_;
};

// .ndx header.
constexpr std::size_t kNdxKeyLength = 12;
constexpr std::size_t kNdxMostKeys = 14;
constexpr std::size_t kNdxGroup = 18;

// .mdx.
constexpr std::size_t kMdxBlockPages = 20;
constexpr std::size_t kMdxBlockBytes = 22;
constexpr std::size_t kMdxPages = 32;
constexpr std::size_t kMdxFreeList = 36;
constexpr std::size_t kMdxFreeBlocks = 40;
constexpr std::size_t kMdxEntrySize = 26;
constexpr std::size_t kMdxTable = 544;
constexpr std::size_t kMdxHeader = 2048;
constexpr std::size_t kTagHeader = 1024;
constexpr std::uint32_t kTagPages = 4;
constexpr std::size_t kTagKeyLength = 12;
constexpr std::size_t kTagMostKeys = 14;
constexpr std::size_t kTagGroup = 18;

// .ntx.
constexpr std::int64_t kNtxPage = 1024;
constexpr std::size_t kNtxRoot = 4;
constexpr std::size_t kNtxFree = 8;
constexpr std::size_t kNtxItemSize = 12;
constexpr std::size_t kNtxKeySize = 14;
constexpr std::size_t kNtxMostItems = 18;
constexpr std::uint32_t kRootInPages = 0x0200;

std::size_t ntx_page_bytes(std::size_t most, std::size_t item) {
  return 2 + 2 * (most + 1) + (most + 1) * item;
}

// Clipper's tree, built from the top: a node over n entries takes as few
// children as hold them, with one entry between each two.
class NtxWriter {
 public:
  NtxWriter(std::size_t most, std::uint32_t length, std::FILE* out)
      : most_(most), length_(length), out_(out) {}

  bool write(const SortedKeys& keys, std::int64_t* root) {
    keys_ = &keys;
    // Entries a tree of each height holds.
    std::vector<std::size_t> holds = {most_};
    while (holds.back() < keys.size())
      holds.push_back((most_ + 1) * holds.back() + most_);
    return node(0, keys.size(), holds.size() - 1, holds, root);
  }

 private:
  bool node(std::size_t first, std::size_t n, std::size_t height,
            const std::vector<std::size_t>& holds, std::int64_t* at) {
    std::vector<std::int64_t> children;
    std::vector<std::size_t> items;  // entries this node holds itself
    if (height == 0 || n <= most_) {
      for (std::size_t i = 0; i < n; ++i) items.push_back(first + i);
      if (height > 0) {
        // Fewer than a level's worth: leaves below keep the depth even.
        for (std::size_t i = 0; i <= n; ++i) {
          std::int64_t child;
          if (!node(first, 0, height - 1, holds, &child)) return false;
          children.push_back(child);
        }
      }
    } else {
      const std::size_t below = holds[height - 1];
      const std::size_t parts = (n + 1 + below) / (below + 1);
      const std::size_t spread = n - (parts - 1);
      std::size_t next = first;
      for (std::size_t i = 0; i < parts; ++i) {
        const std::size_t count = share(spread, parts, i);
        std::int64_t child;
        if (!node(next, count, height - 1, holds, &child)) return false;
        children.push_back(child);
        next += count;
        if (i + 1 < parts) items.push_back(next++);
      }
    }
    const std::size_t item = length_ + 8;
    std::vector<unsigned char> page(kNtxPage, 0);
    put16(page.data(), static_cast<unsigned>(items.size()));
    const std::size_t base = 2 + 2 * (most_ + 1);
    for (std::size_t i = 0; i <= most_; ++i)
      put16(page.data() + 2 + 2 * i, static_cast<unsigned>(base + i * item));
    for (std::size_t i = 0; i <= items.size(); ++i) {
      unsigned char* e = page.data() + base + i * item;
      if (!children.empty()) put32(e, static_cast<std::uint32_t>(children[i]));
      if (i < items.size()) {
        put32(e + 4, keys_->records[items[i]]);
        std::memcpy(e + 8, keys_->key(items[i]), length_);
      }
    }
    *at = next_;
    next_ += kNtxPage;
    return write_at(out_, *at, page.data(), page.size());
  }

  std::size_t most_;
  std::uint32_t length_;
  std::FILE* out_;
  const SortedKeys* keys_ = nullptr;
  std::int64_t next_ = kNtxPage;
};

}  // namespace

bool ndx_header_usable(const unsigned char* h) {
  const unsigned length = le16(h + kNdxKeyLength);
  const unsigned group = le16(h + kNdxGroup);
  const unsigned most = le16(h + kNdxMostKeys);
  return length > 0 && group >= length + 8 && most >= 2 &&
         4 + most * group <= kPage && (kPage - 12) / group >= 2;
}

bool write_ndx(const unsigned char* header, const SortedKeys& keys,
               std::FILE* out) {
  PlusShape shape;
  shape.node = kPage;
  shape.entries = 4;
  shape.group = le16(header + kNdxGroup);
  shape.key_at = 8;
  shape.leaf_most = le16(header + kNdxMostKeys);
  // The last pointer of an interior node needs room of its own.
  shape.inner_most =
      std::min<std::size_t>(shape.leaf_most, (kPage - 12) / shape.group);
  shape.record_apart = true;
  PlusWriter writer(shape, keys.length, out);
  std::uint32_t root = 0, end = 0;
  if (!writer.write(keys, &root, &end)) return false;
  unsigned char h[kPage];
  std::memcpy(h, header, kPage);
  put32(h, root);
  put32(h + 4, end);
  return write_at(out, 0, h, kPage);
}

bool ntx_header_usable(const unsigned char* h) {
  const unsigned length = le16(h + kNtxKeySize);
  const unsigned item = le16(h + kNtxItemSize);
  const unsigned most = le16(h + kNtxMostItems);
  return length > 0 && item == length + 8 && most >= 2 &&
         ntx_page_bytes(most, item) <= kNtxPage;
}

bool write_ntx(const unsigned char* header, const SortedKeys& keys,
               std::FILE* out) {
  NtxWriter writer(le16(header + kNtxMostItems), keys.length, out);
  std::int64_t root = 0;
  if (!writer.write(keys, &root)) return false;
  unsigned char h[kNtxPage];
  std::memcpy(h, header, kNtxPage);
  const bool in_pages = le16(h) & kRootInPages;
  put32(h + kNtxRoot,
        static_cast<std::uint32_t>(in_pages ? root / kNtxPage : root));
  put32(h + kNtxFree, 0);  // no page left unused
  return write_at(out, 0, h, kNtxPage);
}

bool mdx_tag_usable(const unsigned char* t, std::uint32_t block) {
  const unsigned length = le16(t + kTagKeyLength);
  const unsigned group = le16(t + kTagGroup);
  const unsigned most = le16(t + kTagMostKeys);
  return length > 0 && group >= length + 4 && most >= 2 &&
         8 + most * group + 4 <= block;
}

bool write_mdx(const IndexBytes& old, const IndexRead& read,
               const std::vector<SortedKeys>& tags, std::FILE* out) {
  unsigned char h[kMdxHeader];
  if (!old.read(0, sizeof h, h)) return false;
  const std::uint32_t block_pages = le16(h + kMdxBlockPages);
  const std::uint32_t block = le16(h + kMdxBlockBytes);
  const std::size_t entry_size = h[kMdxEntrySize];
  const std::size_t table = kMdxTable + entry_size - 32;
  // Pointers of the old table, so that each entry is moved once.
  std::vector<std::uint32_t> old_pages(tags.size());
  for (std::size_t e = 0; e < tags.size(); ++e)
    old_pages[e] = le32(h + table + e * entry_size);
  std::uint32_t page = kTagPages;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    std::vector<unsigned char> t(std::max<std::size_t>(block, kTagHeader), 0);
    if (!old.read(read.places[i].header, kTagHeader, t.data())) return false;
    const std::uint32_t header_page = page;
    PlusShape shape;
    shape.node = block;
    shape.entries = 8;
    shape.group = le16(t.data() + kTagGroup);
    shape.key_at = 4;
    shape.leaf_most = shape.inner_most = le16(t.data() + kTagMostKeys);
    shape.pages_per_node = block_pages;
    shape.first_page = header_page + block_pages;
    PlusWriter writer(shape, tags[i].length, out);
    std::uint32_t root = 0, end = 0;
    if (!writer.write(tags[i], &root, &end)) return false;
    put32(t.data(), root);
    put32(t.data() + 4, end - header_page);
    if (!write_at(out, std::int64_t{header_page} * kPage, t.data(), t.size()))
      return false;
    for (std::size_t e = 0; e < tags.size(); ++e)
      if (std::int64_t{old_pages[e]} * kPage == read.places[i].header)
        put32(h + table + e * entry_size, header_page);
    page = end;
  }
  put32(h + kMdxPages, page);
  put32(h + kMdxFreeList, 0);
  put32(h + kMdxFreeBlocks, 0);
  return write_at(out, 0, h, sizeof h);
}

void little_double(double value, unsigned char out[8]) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) out[i] = (bits >> (8 * i)) & 0xFF;
}

// A byte of 0x34 plus the digits before the point, a byte of the sign and
// the count of significant digits (rounded up to whole bytes), then the
// digits two to a byte.
void mdx_number(double value, unsigned char out[12]) {
  std::memset(out, 0, 12);
  out[0] = 0x34;
  out[1] = 0x01;
  if (value == 0 || !std::isfinite(value)) return;
  char text[40];
  std::snprintf(text, sizeof text, "%.14e", std::fabs(value));
  std::string digits(1, text[0]);
  const char* e = std::strchr(text, 'e');
  digits.append(text + 2, static_cast<std::size_t>(e - (text + 2)));
  const int exponent = std::atoi(e + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const unsigned significant = (digits.size() + 1) / 2 * 2;
  out[0] = static_cast<unsigned char>(0x34 + exponent + 1);
  out[1] = static_cast<unsigned char>((significant << 2) | 1 |
                                      (value < 0 ? 0x80 : 0));
  for (std::size_t i = 0; i < digits.size(); ++i)
    out[2 + i / 2] |=
        static_cast<unsigned char>((digits[i] - '0') << (i % 2 ? 0 : 4));
}

}  // namespace dbase_internal
