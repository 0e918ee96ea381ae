// Upper-casing a table's data in its code page, character by character:
// a-z, the five vowels with an acute accent (to plain capitals) and ñ as the
// upper-casing command always had them, and every other small letter that
// has a capital in the same page. No value is written that is not text of
// that page.
#include <glib.h>

#include <algorithm>
#include <cstring>

#include "codepage.h"
#include "dbaselib.h"

namespace {

// What the upper-casing makes of one character; 0 for one it leaves alone.
gunichar capital_of(gunichar c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  switch (c) {
    case U'á':
    case U'Á':
      return 'A';
    case U'é':
    case U'É':
      return 'E';
    case U'í':
    case U'Í':
      return 'I';
    case U'ó':
    case U'Ó':
      return 'O';
    case U'ú':
    case U'Ú':
      return 'U';
    case U'ñ':
      return U'Ñ';
    default:
      break;
  }
  if (!g_unichar_islower(c)) return 0;
  const gunichar capital = g_unichar_toupper(c);
  return capital != c ? capital : 0;
}

// Bytes that are no character of a one-byte code page (CP1252's 0x81...).
std::array<bool, 256> undefined_bytes(const char* codepage) {
  std::array<bool, 256> undefined{};
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    gchar* text =
        g_convert(&byte, 1, "UTF-8", codepage, nullptr, nullptr, nullptr);
    undefined[b] = text == nullptr;
    g_free(text);
  }
  return undefined;
}

bool is_utf8(const unsigned char* value, std::size_t length) {
  for (std::size_t i = 0; i < length;) {
    const std::size_t n = utf8_char_length(value + i, length - i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace

bool is_text_of(const unsigned char* value, std::size_t length,
                const char* codepage) {
  if (g_ascii_strcasecmp(codepage, "UTF-8") == 0) return is_utf8(value, length);
  if (std::all_of(value, value + length,
                  [](unsigned char b) { return b < 0x80; }))
    return true;
  gchar* text = g_convert(reinterpret_cast<const gchar*>(value), length,
                          "UTF-8", codepage, nullptr, nullptr, nullptr);
  g_free(text);
  return text != nullptr;
}

std::array<unsigned char, 256> capitals_map(const char* codepage) {
  std::array<unsigned char, 256> map{};
  for (int b = 0; b < 256; ++b) {
    map[b] = static_cast<unsigned char>(b);
    const Glib::ustring letter =
        decode_text(std::string(1, static_cast<char>(b)), codepage);
    if (letter.size() != 1) continue;
    const gunichar capital = capital_of(letter[0]);
    if (!capital) continue;
    const auto byte = encode_text(Glib::ustring(1, capital), codepage);
    if (byte && byte->size() == 1)
      map[b] = static_cast<unsigned char>((*byte)[0]);
  }
  return map;
}

bool capitals_in_place(unsigned char* value, std::size_t length,
                       const char* codepage) {
  // Without a byte from 0x80 up a value of these code pages is ASCII.
  if (std::all_of(value, value + length,
                  [](unsigned char b) { return b < 0x80; })) {
    for (std::size_t i = 0; i < length; ++i)
      if (value[i] >= 'a' && value[i] <= 'z') value[i] -= 0x20;
    return true;
  }
  const Glib::ustring text = decode_text(
      std::string(reinterpret_cast<const char*>(value), length), codepage);
  // Capitals the page lacks, or that would not fit, stay small.
  auto capitals = [&](bool growing) {
    Glib::ustring result;
    for (gunichar c : text) {
      gunichar capital = capital_of(c);
      if (capital && !growing &&
          encoded_size(Glib::ustring(1, capital), codepage) >
              encoded_size(Glib::ustring(1, c), codepage))
        capital = 0;
      const bool held =
          capital && encode_text(Glib::ustring(1, capital), codepage);
      result.push_back(held ? capital : c);
    }
    auto bytes = encode_text(result, codepage);
    // The value's filling blanks are put back as far as there is room.
    if (bytes) bytes->erase(bytes->find_last_not_of(' ') + 1);
    return bytes;
  };
  auto bytes = capitals(true);
  if (bytes && bytes->size() > length) bytes = capitals(false);
  if (!bytes || bytes->size() > length) return true;  // stays as it was
  std::string changed = *bytes;
  changed.resize(length, ' ');
  if (std::memcmp(changed.data(), value, length) == 0) return true;
  const auto* out = reinterpret_cast<const unsigned char*>(changed.data());
  if (!is_text_of(out, length, codepage)) return false;
  std::memcpy(value, out, length);
  return true;
}

UpperCasing upper_case_table(int slot) {
  UpperCasing done;
  const char* codepage = table_codepage(slot);
  auto refuse = [&done](std::uint32_t record, int field) {
    done.refused = true;
    done.record = record;
    done.field = field;
    return false;
  };
  if (is_multibyte(codepage)) {
    done.result =
        mapeacamposdb(slot, [&](std::uint32_t record, int field,
                                unsigned char* value, std::size_t length) {
          return capitals_in_place(value, length, codepage) ||
                 refuse(record, field);
        });
    return done;
  }
  const auto map = capitals_map(codepage);
  const auto undefined = undefined_bytes(codepage);
  if (std::none_of(undefined.begin(), undefined.end(),
                   [](bool u) { return u; })) {
    done.result = mapeadb(slot, map.data());
    return done;
  }
  // A value that holds a byte which is no character of the page is left
  // alone only while upper-casing would not rewrite it.
  done.result =
      mapeacamposdb(slot, [&](std::uint32_t record, int field,
                              unsigned char* value, std::size_t length) {
        bool changes = false, broken = false;
        for (std::size_t i = 0; i < length; ++i) {
          changes = changes || map[value[i]] != value[i];
          broken = broken || undefined[value[i]];
        }
        if (changes && broken) return refuse(record, field);
        for (std::size_t i = 0; i < length; ++i) value[i] = map[value[i]];
        return true;
      });
  return done;
}
