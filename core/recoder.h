// Text from one code page to another, checked both ways: bytes that are
// no character of the page they come in, and characters the other page
// cannot hold, are told apart. UTF-8 and the pages of one byte a character.
#pragma once

#include <glib.h>

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>

#include "codepage.h"

class Recoder {
 public:
  enum Result { kOk, kNotInSource, kNotInTarget };
  Recoder(const CodePage* from, const CodePage* to);
  // Appends `in` in the target page to `out`; on failure `at` is where in
  // `in` the wrong byte or character starts, and `character` the one the
  // target lacks.
  Result convert(std::string_view in, std::string* out, std::size_t* at,
                 gunichar* character = nullptr) const;
  // Whether both pages are ones this can convert.
  bool usable() const { return usable_; }

 private:
  static constexpr gunichar kUndefined = 0xFFFFFFFF;
  bool usable_ = true;
  bool same_ = false;
  bool from_utf8_ = false, to_utf8_ = false;
  bool ascii_both_ = true;  // ASCII is itself in both pages
  std::array<gunichar, 256> from_{};
  std::unordered_map<gunichar, unsigned char> to_;
};

// Whether `text` is all ASCII bytes.
bool all_ascii(std::string_view text);
