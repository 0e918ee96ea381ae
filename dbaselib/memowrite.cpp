// Memo text written: new blocks at the end of the memo file, the header's
// next-free pointer moved past them, both synced, and only then the record's
// references to them. A stop anywhere leaves the record on its old text;
// the old blocks are never overwritten, so undo only has to put the record
// back and the memo file's end and pointer as they were.
#include <sys/stat.h>

#include <cerrno>

#include "internal.h"

using namespace dbase_internal;

namespace {

constexpr std::int64_t kMemoHeader = 512;

std::string little_bytes(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<char>(value >> (8 * i) & 0xFF);
  return bytes;
}

std::string big_bytes(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i)
    bytes[3 - i] = static_cast<char>(value >> (8 * i) & 0xFF);
  return bytes;
}

// The text with what its layout puts around it, in whole blocks.
std::string memo_blocks(MemoLayout layout, std::uint32_t block,
                        const std::string& text) {
  std::string out;
  switch (layout) {
    case MemoLayout::kDbase3:
      out = text + "\x1A\x1A";
      break;
    case MemoLayout::kDbase4:
      // The length counts the eight bytes before the text; the end marks
      // after it stop readers that take the length as the text's own.
      out = std::string("\xFF\xFF\x08\x00", 4) +
            little_bytes(static_cast<std::uint32_t>(text.size() + 8)) + text +
            "\x1F\x1F";
      break;
    case MemoLayout::kFoxPro:
      out = big_bytes(1) + big_bytes(static_cast<std::uint32_t>(text.size())) +
            text;
      break;
  }
  out.resize((out.size() + block - 1) / block * block, '\0');
  return out;
}

// A field's reference to block `number`: four bytes low first (Visual
// FoxPro), else the number right-aligned in blanks; 0 is no text.
std::string memo_reference(std::uint32_t length, std::uint64_t number) {
  if (length == 4) return little_bytes(static_cast<std::uint32_t>(number));
  if (number == 0) return std::string(length, ' ');
  std::string digits = std::to_string(number);
  return std::string(length - digits.size(), ' ') + digits;
}

// Bytes that end a text in the layout, which the text itself cannot hold.
const char* memo_ends(MemoLayout layout) {
  switch (layout) {
    case MemoLayout::kDbase3:
      return "\x1A";
    case MemoLayout::kDbase4:
      return "\x1A\x1F";
    case MemoLayout::kFoxPro:
      break;
  }
  return "";
}

std::string number_text(std::uint64_t n) { return std::to_string(n); }

// Whether the memo file's name still leads to the file the slot holds.
bool memo_still_named(int slot, int fd) {
  struct stat named, held;
  if (stat(memodestinodb[slot].c_str(), &named) != 0 ||
      fstat(fd, &held) != 0 || !same_inode(named, held)) {
    note_failure(ESTALE);
    return false;
  }
  return true;
}

bool has_text_memo(int slot) {
  for (const Layout::Field& f : layouts[slot].fields)
    if (f.kind == kMemo) return true;
  return false;
}

// The table's bytes of record `record` after its values are `values` and
// each memo field in `memos` refers to its text's new blocks, which go into
// `blob` to be written at end.append_at. False (fallodb) when a text cannot
// be stored.
bool place_texts(int slot, const std::vector<TextoMemo>& memos,
                 const MemoFile& file, const MemoEnd& end, std::string* values,
                 std::string* blob) {
  for (const TextoMemo& memo : memos) {
    const std::uint32_t length = field_length(slot, memo.campo);
    std::uint64_t number = 0;
    if (!memo.texto.empty()) {
      if (memo.texto.size() > kLongestMemo) {
        note_failure(EFBIG);
        return false;
      }
      if (memo.texto.find_first_of(memo_ends(file.layout)) !=
          std::string::npos) {
        note_failure(EINVAL);
        return false;
      }
      number = (end.append_at + blob->size()) / end.block;
      if (number > UINT32_MAX) {
        note_failure(EFBIG);
        return false;
      }
      *blob += memo_blocks(file.layout, end.block, memo.texto);
    }
    values->replace(field_offset(slot, memo.campo), length,
                    memo_reference(length, number));
  }
  return true;
}

int write_with_memos(int slot, int record, const std::string& values,
                     const std::string* read,
                     const std::vector<TextoMemo>& memos) {
  fallodb = 0;
  if (!in_range(record, slot) || values.size() != tamaregs[slot] - 1 ||
      (read && read->size() != values.size()))
    return -1;
  bool any_text = false;
  for (const TextoMemo& memo : memos) {
    if (!valid_field(slot, memo.campo) ||
        clasecampo(slot, memo.campo) != kMemo) {
      note_failure(EINVAL);
      return -1;
    }
    any_text = any_text || !memo.texto.empty();
  }
  if (!still_ours(slot)) return -1;
  MemoFile file;
  MemoEnd end;
  // Memo fields of a memo file that cannot be written stay as they are,
  // references included.
  if (!memos.empty()) {
    // As the memo file stands now, not as it stood at opening.
    judge_memo(slot);
    if (!memonoescribibledb[slot].empty() || !memo_file(slot, &file)) {
      note_failure(kMemoNoEscribible);
      return -1;
    }
    if (any_text && !memo_still_named(slot, file.fd)) return -1;
    if (!memo_end(file.fd, file.layout, &end).empty()) {
      note_failure(kMemoNoEscribible);
      return -1;
    }
  }
  std::string kept = values;
  keep_unwritable(slot, record, &kept);
  std::string blob;
  if (!place_texts(slot, memos, file, end, &kept, &blob)) return -1;
  std::vector<Phase> phases;
  if (!blob.empty()) {
    const std::uint32_t next =
        static_cast<std::uint32_t>((end.append_at + blob.size()) / end.block);
    // From the file's end: what fills up to the block boundary is part of
    // the change, so that undo cuts the file back to its old length.
    Patch blocks{end.size,
                 std::string(),
                 std::string(end.append_at - end.size, '\0') + blob};
    Patch pointer{0, std::string(),
                  file.layout == MemoLayout::kFoxPro ? big_bytes(next)
                                                     : little_bytes(next)};
    blocks.memo = pointer.memo = true;
    // Each synced before the next, and undone the other way round: the
    // pointer never leads past the file's end.
    phases.push_back({std::move(blocks)});
    phases.push_back({std::move(pointer)});
  }
  if (kept.empty()) return 0;
  Patch piece{record_offset(slot, record) + 1, std::string(), std::move(kept)};
  if (read) {
    piece.before = *read;
    piece.expected = true;
  }
  phases.push_back({std::move(piece)});
  const Cambio what{kCambioFicha, record};
  return change_in_place(slot, std::move(phases), &what) ? 0 : -1;
}

int write_memo(int slot, int record, int field, const std::string& text) {
  fallodb = 0;
  if (!in_range(record, slot)) return -1;
  std::string values(tamaregs[slot] - 1, '\0');
  if (!values.empty() &&
      !read_at(pfdb[slot], record_offset(slot, record) + 1, values.data(),
               values.size()))
    return -1;
  return write_with_memos(slot, record, values, &values, {{field, text}});
}

}  // namespace

namespace dbase_internal {

std::string memo_end(int fd, MemoLayout layout, MemoEnd* end) {
  struct stat st;
  if (fstat(fd, &st) != 0) return "no se ha podido leer su cabecera";
  unsigned char head[24];
  int error = 0;
  const std::size_t got = read_up_to(fd, head, sizeof head, 0, &error);
  if (error) return "no se ha podido leer su cabecera";
  if (got < sizeof head || st.st_size < kMemoHeader)
    return "es más corto que su cabecera";
  std::uint32_t block = 512;
  std::uint64_t next = little32(head);
  if (layout == MemoLayout::kDbase4) block = head[20] | head[21] << 8;
  if (layout == MemoLayout::kFoxPro) {
    block = head[6] << 8 | head[7];
    next = big32(head);
  }
  if (block == 0) return "su tamaño de bloque es 0";
  const std::int64_t pointer = static_cast<std::int64_t>(next * block);
  const std::int64_t rounded = (st.st_size + block - 1) / block * block;
  if (pointer < kMemoHeader)
    return "su puntero al primer bloque libre (" + number_text(next) +
           ") cae dentro de la cabecera";
  if (pointer > rounded)
    return "su puntero al primer bloque libre (" + number_text(next) +
           ") está más allá del final del fichero";
  end->block = block;
  end->next = next;
  end->size = st.st_size;
  end->append_at = rounded;
  return std::string();
}

void judge_memo(int slot) {
  std::string& reason = memonoescribibledb[slot];
  reason.clear();
  if (!is_open(slot) || !has_text_memo(slot)) return;
  MemoFile file;
  if (!memoencontrado[slot] || !memo_file(slot, &file)) {
    reason = memodudosodb[slot] != kMemoSinDuda
                 ? "su fichero de memo no se ha abierto"
                 : "falta su fichero de memo";
    return;
  }
  if (file.write_error) {
    reason = file.write_error == EROFS
                 ? "su fichero de memo está en un disco de solo lectura"
                 : "no tiene permiso para escribir en su fichero de memo";
    return;
  }
  MemoEnd end;
  const std::string damage = memo_end(file.fd, file.layout, &end);
  if (!damage.empty()) reason = "su fichero de memo está dañado: " + damage;
}

}  // namespace dbase_internal

int escribeficha(int slot, int record, const std::string& values,
                 const std::string& read,
                 const std::vector<TextoMemo>& memos) {
  return refused_without_memory(
      [&] { return write_with_memos(slot, record, values, &read, memos); });
}

int escribememodb(int slot, int record, int field, const std::string& text) {
  return refused_without_memory(
      [&] { return write_memo(slot, record, field, text); });
}
