// FoxPro's index files: the single .idx (the old layout, or the compact
// one of FoxPro 2) and the compound .cdx, whose header is a compact index
// of its tag names, each key pointing at that tag's own header. Offsets are
// in bytes, nodes 512 bytes long.
#include <cstring>
#include <set>

#include "index.h"

namespace dbase_internal {

namespace {

constexpr std::int64_t kNode = 512;
constexpr std::int64_t kCompactHeader = 1024;
constexpr std::size_t kKeyLength = 12;
constexpr std::size_t kOptions = 14;
constexpr unsigned char kUnique = 0x01;
constexpr unsigned char kHasFilter = 0x08;
constexpr unsigned char kCompact = 0x20;
constexpr unsigned char kCompound = 0x40;
// Visual FoxPro's longest key; an interior node holds some of them.
constexpr unsigned kLongestKey = 240;
// More than any program gives a table; each costs a read of its header.
constexpr unsigned kMostTags = 1024;
constexpr int kDeepest = 32;

// The old .idx header.
constexpr std::size_t kOldKey = 16;
constexpr std::size_t kOldFilter = 236;
constexpr std::size_t kOldExpressionSize = 220;

// A compact header's end: the order and where the expressions lie in the
// pool that follows.
constexpr std::size_t kDescending = 502;
constexpr std::size_t kFilterAt = 504;
constexpr std::size_t kFilterLength = 506;
constexpr std::size_t kKeyAt = 508;
constexpr std::size_t kKeyLengthInPool = 510;
constexpr std::size_t kPool = 512;
constexpr std::size_t kPoolSize = 512;

// Node layout.
constexpr std::size_t kAttributes = 0;
constexpr std::size_t kKeyCount = 2;
constexpr unsigned kLeafNode = 2;
constexpr std::size_t kInteriorEntries = 12;
constexpr std::size_t kLeafRecordMask = 14;
constexpr std::size_t kLeafRecordBits = 20;
constexpr std::size_t kLeafDuplicateBits = 21;
constexpr std::size_t kLeafTrailBits = 22;
constexpr std::size_t kLeafEntryBytes = 23;
constexpr std::size_t kLeafEntries = 24;

bool key_fits(unsigned length) { return length > 0 && length <= kLongestKey; }

// Where the key and FOR texts lie in the pool; older writers leave some of
// the numbers zero, the key first and the condition after it.
struct PoolPlaces {
  unsigned key_at, filter_at;
  bool has_filter;
};

bool pool_places(const unsigned char* h, PoolPlaces* places) {
  unsigned key_at = le16(h + kKeyAt), key_length = le16(h + kKeyLengthInPool);
  unsigned filter_at = le16(h + kFilterAt);
  const unsigned filter_length = le16(h + kFilterLength);
  if (key_at == 0 && key_length != 0 && filter_at == 0 && filter_length != 0)
    filter_at = key_length;
  if (key_at >= kPoolSize || filter_at >= kPoolSize) return false;
  places->key_at = key_at;
  places->filter_at = filter_at;
  places->has_filter = ((h[kOptions] & kHasFilter) || filter_length > 1) &&
                       filter_at != key_at;
  return true;
}

// A compact header: a compact .idx's, or a .cdx tag's or its tag list's.
bool read_compact_header(const IndexBytes& in, const unsigned char* h,
                         EtiquetaIndice* tag, TagPlace* place,
                         IndexRead* read) {
  if (!(h[kOptions] & kCompact)) return index_defect(read, kDamagedHeader);
  tag->longitud = le16(h + kKeyLength);
  if (!key_fits(tag->longitud))
    return index_defect(read, key_too_long(tag->longitud));
  const std::int64_t root = le32(h);
  if (root < kCompactHeader || !in.holds(root, kNode))
    return index_defect(read, past_end(root));
  PoolPlaces places;
  if (!pool_places(h, &places)) return index_defect(read, kDamagedHeader);
  const unsigned char* pool = h + kPool;
  tag->clave = stored_text(pool + places.key_at, kPoolSize - places.key_at);
  if (places.has_filter)
    tag->filtro =
        stored_text(pool + places.filter_at, kPoolSize - places.filter_at);
  tag->unica = h[kOptions] & kUnique;
  tag->descendente = h[kDescending] != 0 || h[kDescending + 1] != 0;
  place->root = root;
  return true;
}

// A key and what it points to, from a node of the tag list.
struct NodeKey {
  std::string key;
  std::uint32_t pointer;  // the tag's header
};

// The keys of a compact leaf: entry bits give each key's record number,
// the bytes it shares with the key before and the blanks cut from its end;
// the rest of each key is stored from the node's end backwards.
bool leaf_keys(const unsigned char* node, unsigned key_length,
               std::vector<NodeKey>* keys) {
  const unsigned count = le16(node + kKeyCount);
  const unsigned entry = node[kLeafEntryBytes];
  const unsigned record_bits = node[kLeafRecordBits];
  const unsigned duplicate_bits = node[kLeafDuplicateBits];
  const unsigned trail_bits = node[kLeafTrailBits];
  if (entry == 0 || entry > 8 || record_bits > 32 ||
      record_bits + duplicate_bits + trail_bits > entry * 8 ||
      duplicate_bits > 16 || trail_bits > 16 ||
      kLeafEntries + std::size_t{count} * entry > kNode)
    return false;
  const std::uint64_t duplicate_mask = (1u << duplicate_bits) - 1;
  const std::uint64_t trail_mask = (1u << trail_bits) - 1;
  const std::uint64_t record_mask = le32(node + kLeafRecordMask);
  std::size_t data = kNode;
  const std::size_t entries_end = kLeafEntries + std::size_t{count} * entry;
  std::string previous;
  for (unsigned i = 0; i < count; ++i) {
    std::uint64_t bits = 0;
    for (unsigned b = entry; b-- > 0;)
      bits = bits << 8 | node[kLeafEntries + i * entry + b];
    const unsigned duplicate = (bits >> record_bits) & duplicate_mask;
    const unsigned trail =
        (bits >> (record_bits + duplicate_bits)) & trail_mask;
    if (duplicate > previous.size() || duplicate + trail > key_length)
      return false;
    const std::size_t stored = key_length - duplicate - trail;
    if (stored > data - entries_end) return false;
    data -= stored;
    std::string key = previous.substr(0, duplicate);
    key.append(reinterpret_cast<const char*>(node + data), stored);
    key.append(trail, ' ');
    keys->push_back({key, static_cast<std::uint32_t>(bits & record_mask)});
    previous = key;
  }
  return true;
}

// Interior entries: the key, a record number and the child, both high byte
// first.
bool interior_children(const unsigned char* node, unsigned key_length,
                       std::vector<std::int64_t>* children) {
  const unsigned count = le16(node + kKeyCount);
  const std::size_t size = key_length + 8;
  if (count == 0 || kInteriorEntries + count * size > kNode) return false;
  for (unsigned i = 0; i < count; ++i)
    children->push_back(
        be32(node + kInteriorEntries + i * size + key_length + 4));
  return true;
}

// The tag list's keys in tree order, each node read once: a node met a
// second time means the list loops.
class TagListWalk {
 public:
  TagListWalk(const IndexBytes& in, unsigned key_length, IndexRead* read)
      : in_(in), key_length_(key_length), read_(read) {}

  bool walk(std::int64_t node, int depth, std::vector<NodeKey>* keys) {
    if (depth > kDeepest) return index_defect(read_, kTagTableLoops);
    if (node < kCompactHeader || !in_.holds(node, kNode))
      return index_defect(read_, past_end(node));
    if (!seen_.insert(node).second)
      return index_defect(read_, kTagTableLoops);
    unsigned char bytes[kNode];
    if (!in_.read(node, sizeof bytes, bytes))
      return index_defect(read_, kUnreadable);
    if (le16(bytes + kAttributes) & kLeafNode) {
      if (!leaf_keys(bytes, key_length_, keys))
        return index_defect(read_, kDamagedNode);
      if (keys->size() > kMostTags)
        return index_defect(read_, too_many_tags(kMostTags));
      return true;
    }
    std::vector<std::int64_t> children;
    if (!interior_children(bytes, key_length_, &children))
      return index_defect(read_, kDamagedNode);
    for (std::int64_t child : children)
      if (!walk(child, depth + 1, keys)) return false;
    return true;
  }

 private:
  const IndexBytes& in_;
  unsigned key_length_;
  IndexRead* read_;
  std::set<std::int64_t> seen_;
};

bool read_old_idx(const IndexBytes& in, const unsigned char* h,
                  IndexRead* read) {
  EtiquetaIndice tag;
  tag.longitud = le16(h + kKeyLength);
  // An entry holds the key and a pointer.
  if (tag.longitud == 0 || kInteriorEntries + tag.longitud + 4 > kNode)
    return index_defect(read, key_too_long(tag.longitud));
  const std::int64_t root = le32(h);
  if (root < kNode || !in.holds(root, kNode))
    return index_defect(read, past_end(root));
  tag.clave = stored_text(h + kOldKey, kOldExpressionSize);
  if (h[kOptions] & kHasFilter)
    tag.filtro = stored_text(h + kOldFilter, kOldExpressionSize);
  tag.unica = h[kOptions] & kUnique;
  read->file->etiquetas = {tag};
  read->places = {TagPlace{0, root}};
  return true;
}

}  // namespace

bool read_idx(const IndexBytes& in, IndexRead* read) {
  if (in.size() < kNode) return index_defect(read, too_short(in.size()));
  unsigned char h[kCompactHeader] = {};
  if (!in.read(0, kNode, h)) return index_defect(read, kUnreadable);
  read->node_size = kNode;
  if (h[kOptions] & kCompound) return index_defect(read, kDamagedHeader);
  if (!(h[kOptions] & kCompact)) {
    if (!read_old_idx(in, h, read)) return false;
  } else {
    if (in.size() < kCompactHeader)
      return index_defect(read, too_short(in.size()));
    if (!in.read(0, kCompactHeader, h)) return index_defect(read, kUnreadable);
    EtiquetaIndice tag;
    TagPlace place;
    if (!read_compact_header(in, h, &tag, &place, read)) return false;
    read->file->etiquetas = {tag};
    read->places = {place};
  }
  if (read->file->etiquetas[0].clave.empty())
    return index_defect(read, kDamagedHeader);
  return true;
}

bool read_cdx(const IndexBytes& in, IndexRead* read) {
  if (in.size() < kCompactHeader)
    return index_defect(read, too_short(in.size()));
  unsigned char h[kCompactHeader];
  if (!in.read(0, sizeof h, h)) return index_defect(read, kUnreadable);
  if ((h[kOptions] & (kCompact | kCompound)) != (kCompact | kCompound))
    return index_defect(read, kDamagedHeader);
  const unsigned name_length = le16(h + kKeyLength);
  if (!key_fits(name_length)) return index_defect(read, key_too_long(name_length));
  const std::int64_t root = le32(h);
  std::vector<NodeKey> names;
  TagListWalk walk(in, name_length, read);
  if (!walk.walk(root, 0, &names)) return false;
  read->node_size = kNode;
  for (const NodeKey& name : names) {
    const std::int64_t at = name.pointer;
    if (at < kCompactHeader || !in.holds(at, kCompactHeader))
      return index_defect(read, past_end(at));
    unsigned char tag_header[kCompactHeader];
    if (!in.read(at, sizeof tag_header, tag_header))
      return index_defect(read, kUnreadable);
    EtiquetaIndice tag;
    TagPlace place;
    if (!read_compact_header(in, tag_header, &tag, &place, read)) return false;
    if (tag.clave.empty()) return index_defect(read, kDamagedHeader);
    tag.nombre = stored_text(
        reinterpret_cast<const unsigned char*>(name.key.data()),
        name.key.size());
    place.header = at;
    read->file->etiquetas.push_back(tag);
    read->places.push_back(place);
  }
  return true;
}

}  // namespace dbase_internal
