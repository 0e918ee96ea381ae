// Clipper's .ntx: one key, a header page of 1024 bytes; Clipper 5.3 and
// later writers add a FOR condition, a descending flag and a tag name.
#include "index.h"

namespace dbase_internal {

namespace {

constexpr std::int64_t kNtxPage = 1024;
constexpr std::size_t kSignature = 0;
constexpr std::size_t kRoot = 4;
constexpr std::size_t kItemSize = 12;
constexpr std::size_t kKeySize = 14;
constexpr std::size_t kKey = 22;
constexpr std::size_t kExpressionSize = 256;
constexpr std::size_t kUnique = 278;
constexpr std::size_t kDescending = 280;
constexpr std::size_t kFilter = 282;
constexpr std::size_t kTagName = 538;
constexpr std::size_t kTagNameSize = 12;
constexpr unsigned kLongestKey = 256;
// A signature bit of later writers: the root counted in pages.
constexpr std::uint32_t kRootInPages = 0x0200;

// Clipper 5 writes 6, Summer '87 3; later writers add flags in other bits.
bool known_signature(std::uint32_t signature) {
  return (signature & 0x0006) == 0x0006 || (signature & 0x0007) == 0x0003;
}

}  // namespace

bool read_ntx(const IndexBytes& in, IndexRead* read) {
  if (in.size() < kNtxPage) return index_defect(read, too_short(in.size()));
  unsigned char h[kNtxPage];
  if (!in.read(0, sizeof h, h)) return index_defect(read, kUnreadable);
  const std::uint32_t signature = le16(h + kSignature);
  if (!known_signature(signature)) return index_defect(read, kDamagedHeader);
  EtiquetaIndice tag;
  tag.longitud = le16(h + kKeySize);
  if (tag.longitud == 0 || tag.longitud > kLongestKey)
    return index_defect(read, key_too_long(tag.longitud));
  // Each item is the key after a page offset and a record number.
  if (le16(h + kItemSize) != tag.longitud + 8)
    return index_defect(read, kDamagedHeader);
  tag.clave = stored_text(h + kKey, kExpressionSize);
  if (tag.clave.empty()) return index_defect(read, kDamagedHeader);
  tag.unica = h[kUnique] != 0;
  tag.descendente = h[kDescending] != 0;
  // Older files leave these bytes zero.
  tag.filtro = printable_text(h + kFilter, kExpressionSize);
  tag.nombre = printable_text(h + kTagName, kTagNameSize);
  const std::int64_t root = signature & kRootInPages
                                ? std::int64_t{le32(h + kRoot)} * kNtxPage
                                : std::int64_t{le32(h + kRoot)};
  if (root < kNtxPage || !in.holds(root, kNtxPage))
    return index_defect(read, past_end(root));
  read->node_size = kNtxPage;
  read->file->etiquetas = {tag};
  read->places = {TagPlace{0, root}};
  return true;
}

}  // namespace dbase_internal
