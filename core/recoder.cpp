#include "recoder.h"

#include <cstring>

namespace {

bool is_utf8(const CodePage* page) {
  return !page || std::strcmp(page->name, "UTF-8") == 0;
}

// What each byte of a page of one byte a character stands for; undefined
// bytes (0x81 in CP1252) as `undefined`.
std::array<gunichar, 256> characters_of(const char* page, gunichar undefined,
                                        bool* usable) {
  std::array<gunichar, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    gsize written = 0;
    gchar* utf8 =
        g_convert(&byte, 1, "UTF-8", page, nullptr, &written, nullptr);
    table[b] = utf8 && written > 0 ? g_utf8_get_char(utf8) : undefined;
    if (!utf8 && b == 'A') *usable = false;
    g_free(utf8);
  }
  return table;
}

void append_utf8(gunichar c, std::string* out) {
  char bytes[6];
  out->append(bytes, static_cast<std::size_t>(g_unichar_to_utf8(c, bytes)));
}

}  // namespace

bool all_ascii(std::string_view text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  std::uint64_t any = 0;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    any |= word;
  }
  for (; n > 0; ++p, --n) any |= *p;
  return (any & 0x8080808080808080u) == 0;
}

Recoder::Recoder(const CodePage* from, const CodePage* to) {
  from_utf8_ = is_utf8(from);
  to_utf8_ = is_utf8(to);
  same_ = from_utf8_ ? to_utf8_ : (to && !to_utf8_ && std::strcmp(from->name, to->name) == 0);
  if ((!from_utf8_ && is_multibyte(from->name)) ||
      (!to_utf8_ && is_multibyte(to->name))) {
    usable_ = false;
    return;
  }
  if (!from_utf8_) from_ = characters_of(from->name, kUndefined, &usable_);
  if (!to_utf8_) {
    const auto table = characters_of(to->name, kUndefined, &usable_);
    for (unsigned b = 256; b-- > 0;)
      if (table[b] != kUndefined) to_[table[b]] = static_cast<unsigned char>(b);
    for (unsigned b = 0; b < 128; ++b) ascii_both_ &= table[b] == b;
  }
  if (!from_utf8_)
    for (unsigned b = 0; b < 128; ++b) ascii_both_ &= from_[b] == b;
}

Recoder::Result Recoder::convert(std::string_view in, std::string* out,
                                 std::size_t* at, gunichar* character) const {
  if ((same_ || ascii_both_) && all_ascii(in)) {
    out->append(in.data(), in.size());
    return kOk;
  }
  const unsigned char* bytes =
      reinterpret_cast<const unsigned char*>(in.data());
  if (same_ && !from_utf8_) {
    for (std::size_t i = 0; i < in.size(); ++i)
      if (from_[bytes[i]] == kUndefined) {
        *at = i;
        return kNotInSource;
      }
    out->append(in.data(), in.size());
    return kOk;
  }
  for (std::size_t i = 0; i < in.size();) {
    gunichar c;
    std::size_t length = 1;
    if (from_utf8_) {
      length = utf8_char_length(bytes + i, in.size() - i);
      if (length == 0) {
        *at = i;
        return kNotInSource;
      }
      c = g_utf8_get_char(in.data() + i);
    } else {
      c = from_[bytes[i]];
      if (c == kUndefined) {
        *at = i;
        return kNotInSource;
      }
    }
    if (to_utf8_) {
      if (same_)
        out->append(in.data() + i, length);
      else
        append_utf8(c, out);
    } else {
      const auto found = to_.find(c);
      if (found == to_.end()) {
        *at = i;
        if (character) *character = c;
        return kNotInTarget;
      }
      *out += static_cast<char>(found->second);
    }
    i += length;
  }
  return kOk;
}
