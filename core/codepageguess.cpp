// The code page of a table that names none, guessed from its text: UTF-8 is
// told by its form; among the one-byte pages of the tables such files come
// from (CP850 and CP437 from DOS, CP1252 from Windows), the one whose
// letters make words: a letter among letters, small and capital as words
// have them, not a box-drawing piece or a sign in the middle of a word.
#include <glib.h>

#include <algorithm>
#include <array>

#include "codepage.h"
#include "dbaselib.h"

namespace {

// Tens of thousands of values, read and weighed in a few milliseconds
// whatever the table's size.
constexpr std::size_t kSampleBytes = 1u << 20;

// UTF-8 with at most one broken sequence for every 50 well-formed ones is
// still UTF-8: a value or two spoiled by another program does not make the
// table one of another page.
constexpr std::size_t kUtf8PerBroken = 50;

constexpr const char* kSingleByte[] = {"CP850", "CP437", "CP1252"};

using Characters = std::array<gunichar, 256>;

const Characters& characters_of(int page) {
  static const std::array<Characters, 3> tables = [] {
    std::array<Characters, 3> t{};
    for (int p = 0; p < 3; ++p)
      for (int b = 0; b < 256; ++b) {
        const Glib::ustring c =
            decode_text(std::string(1, static_cast<char>(b)), kSingleByte[p]);
        t[p][b] = c.empty() ? 0 : c[0];
      }
    return t;
  }();
  return tables[page];
}

bool is_letter(gunichar c) { return g_unichar_isalpha(c); }

bool is_latin_letter(gunichar c) {
  return c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7;
}

bool is_box_piece(gunichar c) { return c >= 0x2500 && c <= 0x259F; }

// Signs that stand inside words: apostrophes, the Catalan middle dot.
bool joins_words(gunichar c) {
  return c == 0x2019 || c == 0x2018 || c == 0xB4 || c == 0xB7;
}

bool is_undefined(gunichar c) {
  return g_unichar_iscntrl(c) || (c >= 0xF700 && c <= 0xF7FF);
}

// How well the character of a byte above 0x7F fits where it stands: `prev`
// and `next` are its neighbours (a blank at the value's ends), `word` the
// letters around it, with `ascii` telling whether any of them is A-Z.
int fitness(gunichar c, gunichar prev, gunichar next, std::size_t word,
            bool ascii) {
  if (is_undefined(c)) return -4;
  const bool before = is_letter(prev), after = is_letter(next);
  if (is_letter(c)) {
    if (!before && !after) return 0;  // a letter alone says little
    // No word of these languages is made of accented letters alone; one of
    // another script read in a Latin page is.
    if (word >= 3 && !ascii) return -1;
    if (g_unichar_isupper(c) && g_unichar_islower(prev)) return -3;
    if (g_unichar_isupper(c) && before && g_unichar_islower(next)) return -3;
    if (g_unichar_islower(c) && g_unichar_isupper(prev) &&
        g_unichar_isupper(next))
      return -3;
    return is_latin_letter(c) ? 2 : 0;
  }
  if (is_box_piece(c)) return is_box_piece(prev) || is_box_piece(next) ? 1 : -1;
  if (before && after && !joins_words(c)) return -3;
  return 0;
}

long score_value(const unsigned char* v, std::size_t n, const Characters& ch) {
  long score = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (v[i] < 0x80) continue;
    std::size_t first = i, last = i;
    if (is_letter(ch[v[i]])) {
      while (first > 0 && is_letter(ch[v[first - 1]])) --first;
      while (last + 1 < n && is_letter(ch[v[last + 1]])) ++last;
    }
    const bool ascii = std::any_of(
        v + first, v + last + 1,
        [](unsigned char b) { return b < 0x80 && g_ascii_isalpha(b); });
    score += fitness(ch[v[i]], i ? ch[v[i - 1]] : ' ',
                     i + 1 < n ? ch[v[i + 1]] : ' ', last - first + 1, ascii);
  }
  return score;
}

// The start of a UTF-8 character that the value's end cut off, as writers
// that cut values at their field's length leave.
bool is_cut_character(const unsigned char* p, std::size_t left) {
  std::size_t n = 0;
  if (p[0] >= 0xC2 && p[0] <= 0xDF)
    n = 2;
  else if (p[0] >= 0xE0 && p[0] <= 0xEF)
    n = 3;
  else if (p[0] >= 0xF0 && p[0] <= 0xF4)
    n = 4;
  if (n == 0 || left >= n) return false;
  return std::all_of(p + 1, p + left,
                     [](unsigned char b) { return (b & 0xC0) == 0x80; });
}

}  // namespace

void CodePageGuess::add(const unsigned char* value, std::size_t length) {
  std::size_t n = length;
  while (n > 0 && (value[n - 1] == ' ' || value[n - 1] == 0)) --n;
  if (std::all_of(value, value + n, [](unsigned char b) { return b < 0x80; }))
    return;
  for (std::size_t i = 0; i < n;) {
    if (value[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t k = utf8_char_length(value + i, n - i);
    if (k > 1) {
      ++utf8_sequences_;
      i += k;
      continue;
    }
    if (!is_cut_character(value + i, n - i)) ++utf8_broken_;
    break;  // the rest of a broken value says nothing more
  }
  for (int p = 0; p < 3; ++p)
    scores_[p] += score_value(value, n, characters_of(p));
}

const CodePage* CodePageGuess::page() const {
  if (utf8_sequences_ > 0 && utf8_broken_ * kUtf8PerBroken <= utf8_sequences_)
    return find_codepage("UTF-8");
  // Ties go to the first: CP850 is what Spanish DOS tables mostly are.
  const int best =
      static_cast<int>(std::max_element(scores_, scores_ + 3) - scores_);
  return scores_[best] > 0 ? find_codepage(kSingleByte[best]) : nullptr;
}

const CodePage* guess_codepage(int slot) {
  CodePageGuess guess;
  if (muestradb(slot, kSampleBytes,
                [&](int, const unsigned char* value, std::size_t length) {
                  guess.add(value, length);
                }) != 0)
    return nullptr;
  return guess.page();
}
