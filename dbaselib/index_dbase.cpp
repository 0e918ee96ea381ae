// dBase's index files: the .ndx of dBase III (one key) and the multiple
// .mdx of dBase IV and 7 (a tag table in its header, a header page per
// tag). Pages are 512 bytes and counted from the start of the file.
#include <array>
#include <functional>

#include "index.h"

namespace dbase_internal {

namespace {

constexpr std::int64_t kPage = 512;

// .ndx header.
constexpr std::size_t kNdxKeyLength = 12;
constexpr std::size_t kNdxUnique = 23;
constexpr std::size_t kNdxKey = 24;
constexpr std::size_t kNdxKeySize = 488;
// A node holds its count and at least one entry: two pointers and the key.
constexpr unsigned kNdxLongestKey = kPage - 4 - 8;

// .mdx file header: four pages, the tag table from byte 544.
constexpr std::int64_t kMdxHeader = 4 * kPage;
constexpr std::size_t kMdxBlockPages = 20;
constexpr std::size_t kMdxBlockBytes = 22;
constexpr std::size_t kMdxTableEntries = 25;
constexpr std::size_t kMdxEntrySize = 26;
constexpr std::size_t kMdxTagsUsed = 28;
constexpr std::size_t kMdxTable = 544;
// A tag's header: two pages.
constexpr std::size_t kTagHeader = 1024;
constexpr std::size_t kTagFormat = 8;
constexpr std::size_t kTagKeyLength = 12;
constexpr std::size_t kTagUnique = 23;
constexpr std::size_t kTagKey = 24;
constexpr std::size_t kTagKeySize = 220;
constexpr std::size_t kTagHasFilter = 245;
constexpr std::size_t kTagFilter = 762;
constexpr std::size_t kTagFilterSize = 220;
constexpr unsigned char kFormatDescending = 0x08;
constexpr unsigned char kFormatUnique = 0x40;

// A tag table entry as dBase IV (version 2) or 7 (version 3) writes it:
// where its name is and how long, where its tree threads are.
struct EntryShape {
  std::size_t name_size;
  std::size_t threads;  // left, right and parent entry, from 1; 0 for none
};
constexpr EntryShape kDbase4Entry{11, 16};
constexpr EntryShape kDbase7Entry{33, 38};

// Whether the entries' left and right threads, followed from any entry,
// come back to one already on the way.
bool threads_loop(const std::vector<std::array<unsigned, 2>>& children) {
  std::vector<int> state(children.size(), 0);  // 0 new, 1 on the way, 2 done
  std::function<bool(std::size_t)> loops = [&](std::size_t i) {
    state[i] = 1;
    for (unsigned child : children[i]) {
      if (child == 0 || child > children.size()) continue;
      const std::size_t next = child - 1;
      if (state[next] == 1 || (state[next] == 0 && loops(next))) return true;
    }
    state[i] = 2;
    return false;
  };
  for (std::size_t i = 0; i < children.size(); ++i)
    if (state[i] == 0 && loops(i)) return true;
  return false;
}

// One tag from its header, at page `page`.
bool read_mdx_tag(const IndexBytes& in, std::uint32_t page,
                  std::uint32_t block, EtiquetaIndice* tag, TagPlace* place,
                  IndexRead* read) {
  const std::int64_t at = page * kPage;
  if (page < 4) return index_defect(read, kDamagedHeader);
  if (!in.holds(at, kTagHeader)) return index_defect(read, past_end(at));
  unsigned char h[kTagHeader];
  if (!in.read(at, sizeof h, h)) return index_defect(read, kUnreadable);
  const std::uint32_t root = le32(h);
  tag->longitud = le16(h + kTagKeyLength);
  // A block holds its count and link, one entry and the last pointer.
  if (tag->longitud == 0 || tag->longitud + 16 > block)
    return index_defect(read, key_too_long(tag->longitud));
  const std::int64_t root_at = std::int64_t{root} * kPage;
  if (root < 4 || !in.holds(root_at, block))
    return index_defect(read, past_end(root_at));
  tag->clave = stored_text(h + kTagKey, kTagKeySize);
  if (tag->clave.empty()) return index_defect(read, kDamagedHeader);
  if (h[kTagHasFilter])
    tag->filtro = stored_text(h + kTagFilter, kTagFilterSize);
  tag->unica = (h[kTagFormat] & kFormatUnique) || h[kTagUnique];
  tag->descendente = h[kTagFormat] & kFormatDescending;
  place->header = at;
  place->root = root_at;
  return true;
}

}  // namespace

bool read_ndx(const IndexBytes& in, IndexRead* read) {
  if (in.size() < kPage) return index_defect(read, too_short(in.size()));
  unsigned char h[kPage];
  if (!in.read(0, sizeof h, h)) return index_defect(read, kUnreadable);
  EtiquetaIndice tag;
  tag.longitud = le16(h + kNdxKeyLength);
  if (tag.longitud == 0 || tag.longitud > kNdxLongestKey)
    return index_defect(read, key_too_long(tag.longitud));
  tag.clave = stored_text(h + kNdxKey, kNdxKeySize);
  if (tag.clave.empty()) return index_defect(read, kDamagedHeader);
  tag.unica = h[kNdxUnique] != 0;
  const std::uint32_t root = le32(h);
  const std::int64_t root_at = std::int64_t{root} * kPage;
  if (root == 0 || !in.holds(root_at, kPage))
    return index_defect(read, past_end(root_at));
  read->node_size = kPage;
  read->file->etiquetas = {tag};
  read->places = {TagPlace{0, root_at}};
  return true;
}

bool read_mdx(const IndexBytes& in, IndexRead* read) {
  if (in.size() < kMdxHeader) return index_defect(read, too_short(in.size()));
  unsigned char h[kMdxHeader];
  if (!in.read(0, sizeof h, h)) return index_defect(read, kUnreadable);
  if (h[0] != 2 && h[0] != 3) return index_defect(read, kDamagedHeader);
  const EntryShape& shape = h[0] == 3 ? kDbase7Entry : kDbase4Entry;
  const std::uint32_t pages = le16(h + kMdxBlockPages);
  const std::uint32_t block = le16(h + kMdxBlockBytes);
  // The smallest block dBase writes holds a tag's two header pages.
  if (pages < 2 || block != pages * kPage)
    return index_defect(read, kDamagedHeader);
  const std::size_t entry_size = h[kMdxEntrySize];
  const std::size_t used = le16(h + kMdxTagsUsed);
  if (entry_size < shape.threads + 3) return index_defect(read, kDamagedHeader);
  // Entries longer than dBase IV's start as much later.
  const std::size_t table = kMdxTable + entry_size - 32;
  if (used > h[kMdxTableEntries] || table + used * entry_size > kMdxHeader)
    return index_defect(read, kTagTableDoesNotFit);
  std::vector<std::array<unsigned, 2>> children(used);
  for (std::size_t i = 0; i < used; ++i) {
    const unsigned char* e = h + table + i * entry_size;
    children[i] = {e[shape.threads], e[shape.threads + 1]};
  }
  if (threads_loop(children)) return index_defect(read, kTagTableLoops);
  read->node_size = block;
  for (std::size_t i = 0; i < used; ++i) {
    const unsigned char* e = h + table + i * entry_size;
    EtiquetaIndice tag;
    TagPlace place;
    if (!read_mdx_tag(in, le32(e), block, &tag, &place, read)) return false;
    tag.nombre = stored_text(e + 4, shape.name_size);
    read->file->etiquetas.push_back(tag);
    read->places.push_back(place);
  }
  return true;
}

}  // namespace dbase_internal
