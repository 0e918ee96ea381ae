// Names and values made safe to print: a table's name, a field's or a file's
// may hold any byte, and a terminal takes some of them as commands.
#include <cstdio>
#include <cstring>

#include "dbaselib.h"

namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at text[i], 0 when there is
// none (a stray byte, an overlong form, a surrogate, past U+10FFFF).
std::size_t sequence_length(const std::string& text, std::size_t i) {
  const unsigned char lead = text[i];
  std::size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  const unsigned char second = text[i + 1];
  if (second < low || second > high) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (!continuation(static_cast<unsigned char>(text[i + k]))) return 0;
  return n;
}

void put_octal(std::string& out, unsigned char c) {
  char escaped[5];
  std::snprintf(escaped, sizeof escaped, "\\%03o", c);
  out += escaped;
}

void put_control(std::string& out, unsigned char c) {
  static const char kLetters[] = "abtnvfr";  // 7 to 13
  if (c >= 7 && c <= 13) {
    out += '\\';
    out += kLetters[c - 7];
  } else {
    put_octal(out, c);
  }
}

}  // namespace

std::string terminal_text(const std::string& text, bool keep_lines) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = text[i];
    if (keep_lines &&
        (c == '\t' || c == '\n' ||
         (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))) {
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      put_control(out, c);
      ++i;
    } else if (c == '\\') {
      out += "\\\\";
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (const std::size_t n = sequence_length(text, i)) {
      // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
      if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
        put_octal(out, c);
        put_octal(out, static_cast<unsigned char>(text[i + 1]));
      } else {
        out.append(text, i, n);
      }
      i += n;
    } else {
      // A stray byte of 0x80 to 0x9F is a C1 control to a terminal that
      // reads eight-bit controls.
      if (c < 0xA0)
        put_octal(out, c);
      else
        out += static_cast<char>(c);
      ++i;
    }
  }
  return out;
}
