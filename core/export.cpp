#include "export.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "codepage.h"
#include "dbaselib.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t kBuffer = 1 << 20;
constexpr std::size_t kFlushAt = kBuffer / 2;
// Bytes after every block of records and after a row's room, so that a
// value may be read and copied sixteen bytes at a time past its end.
constexpr std::size_t kSlack = 64;

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHigh = 0x8080808080808080u;
constexpr std::uint64_t kBlanks = kOnes * ' ';

// Word-at-a-time tests, exact for any bytes.
bool has_byte(std::uint64_t word, unsigned char c) {
  const std::uint64_t x = word ^ (kOnes * c);
  return (x - kOnes) & ~x & kHigh;
}
bool has_below_blank(std::uint64_t word) {
  return (word - kBlanks) & ~word & kHigh;
}
// Where the last byte of a word that differs from a blank is, in memory
// order; `x` is the word xor blanks, not zero.
unsigned last_not_blank(std::uint64_t x) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return 7 - __builtin_ctzll(x) / 8;
#else
  return (63 - __builtin_clzll(x)) / 8;
#endif
}

// Where the first byte of a word with a bit set is, in memory order; `x`
// is not zero.
unsigned first_set_byte(std::uint64_t x) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_clzll(x) / 8;
#else
  return __builtin_ctzll(x) / 8;
#endif
}

// Whether a word has a byte below '0' or above '9'.
bool has_non_digit(std::uint64_t word) {
  return ((word - kOnes * '0') & ~word & kHigh) ||
         (((word + kOnes * (127 - '9')) | word) & kHigh);
}

// The end of a value's text: its first NUL, less the blanks before it.
std::size_t value_end(const unsigned char* b, std::size_t n) {
  std::size_t end = n;
  std::size_t i = 0;
  std::uint64_t word;
  for (; i + 8 <= n; i += 8) {
    std::memcpy(&word, b + i, sizeof word);
    if (has_byte(word, 0)) break;
  }
  // The last bytes as one word when there are eight.
  bool nul = i < n;
  if (nul && i + 8 > n && n >= 8) {
    std::memcpy(&word, b + n - 8, sizeof word);
    nul = has_byte(word, 0);
  }
  for (; nul && i < n; ++i)
    if (b[i] == 0) {
      end = i;
      break;
    }
  for (; end >= 8; end -= 8) {
    std::memcpy(&word, b + end - 8, sizeof word);
    if (const std::uint64_t x = word ^ kBlanks)
      return end - 8 + last_not_blank(x) + 1;
  }
  while (end > 0 && b[end - 1] == ' ') --end;
  return end;
}

// Where a number's or a date's bytes start after their leading blanks.
std::size_t leading_blanks(const unsigned char* b, std::size_t n) {
  std::size_t first = 0;
  for (; first + 8 <= n; first += 8) {
    std::uint64_t word;
    std::memcpy(&word, b + first, sizeof word);
    if (const std::uint64_t x = word ^ kBlanks)
      return first + first_set_byte(x);
  }
  while (first < n && b[first] == ' ') ++first;
  return first;
}

// DD/MM/YYYY HH:MM:SS as YYYY-MM-DD HH:MM:SS; empty for a year outside
// 1 to 9999, which has no such form.
std::string iso_datetime(const std::string& shown) {
  const bool four_digit_year =
      shown.size() == 19 &&
      std::all_of(shown.begin() + 6, shown.begin() + 10,
                  [](char c) { return g_ascii_isdigit(c); }) &&
      shown.compare(6, 4, "0000") != 0;
  if (!four_digit_year) return std::string();
  if (shown[2] != '/' || shown[5] != '/') return shown;
  return shown.substr(6, 4) + "-" + shown.substr(3, 2) + "-" +
         shown.substr(0, 2) + shown.substr(10);
}

// Writes every byte straight to the stream's descriptor, as the library
// writes tables, so that no byte waits in a buffer once the call returns;
// 0, or the errno that stopped it.
int write_fully(std::FILE* out, const char* data, std::size_t n) {
  const int fd = fileno(out);
  while (n > 0) {
    const ssize_t done = write(fd, data, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return done < 0 ? errno : EIO;
    data += done;
    n -= static_cast<std::size_t>(done);
  }
  return 0;
}

// Memory that grows without being cleared, which would cost more than a
// block's formatting: what is read of it has been written first, but for
// the slack past a block, read with a value's last bytes and then masked.
template <typename Byte>
class Bytes {
 public:
  explicit Bytes(std::size_t size = 0) : data_(new Byte[size]), size_(size) {}
  Byte* data() { return data_.get(); }
  const Byte* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  // At least n bytes, the first `kept` of them as they were.
  void grow(std::size_t n, std::size_t kept) {
    if (n <= size_) return;
    std::unique_ptr<Byte[]> bigger(new Byte[n]);
    std::memcpy(bigger.get(), data_.get(), kept);
    data_ = std::move(bigger);
    size_ = n;
  }

 private:
  std::unique_ptr<Byte[]> data_;
  std::size_t size_;
};

// How one column comes out.
struct Column {
  int field;
  ClaseCampo kind;
  std::uint32_t offset;  // in the record, flag included
  std::uint32_t length;
};

// Whether a column's value is made from its bytes alone, within a size
// its length bounds; the others go through the library's display form.
bool bounded(const Column& c) {
  return c.kind == kTexto || c.kind == kOpaco || c.kind == kNumero ||
         c.kind == kFecha || c.kind == kLogico;
}

// Rows into a buffer written out when half full; values decoded straight
// into it, as this runs for every value of every record.
class CsvWriter {
 public:
  CsvWriter(std::FILE* out, const CsvOptions& options, const char* codepage,
            const std::vector<Column>& columns)
      : out_(out),
        separator_(options.separator),
        include_marked_(options.include_marked),
        protect_(options.protect_formulas),
        decoder_(codepage),
        single_byte_(!is_multibyte(codepage)),
        utf8_(g_ascii_strcasecmp(codepage, "UTF-8") == 0),
        buffer_(kBuffer) {
    for (char c : {'"', '\r', '\n', separator_})
      special_[static_cast<unsigned char>(c)] = true;
    for (char c : std::string("0123456789-"))
      if (special_[static_cast<unsigned char>(c)]) date_quotes_ = true;
    for (char c : {'=', '+', '-', '@', '\t', '\r'})
      formula_start_[static_cast<unsigned char>(c)] = protect_;
    // A code page of one byte a character decodes each byte on its own, so
    // a table of what every byte becomes gives the same bytes.
    for (int b = 0; single_byte_ && b < 256; ++b) {
      const unsigned char byte = static_cast<unsigned char>(b);
      char utf8[TextDecoder::kGrowth];
      ByteOut& o = table_[b];
      o.length = static_cast<unsigned char>(decoder_.decode(&byte, 1, utf8));
      std::memcpy(o.utf8, utf8, o.length);
      for (unsigned i = 0; i < o.length; ++i)
        if (special_[static_cast<unsigned char>(utf8[i])]) o.special = true;
    }
    // The code page layer gives NUL a character of its own, but NUL ends
    // every value before it is decoded: what counts is bytes 1 to 0x7F.
    ascii_same_ = decoder_.ascii_same();
    if (single_byte_) {
      ascii_same_ = true;
      for (int b = 1; b < 0x80; ++b)
        if (table_[b].length != 1 || table_[b].utf8[0] != char(b))
          ascii_same_ = false;
    }
    // The table bytes a text may start a formula with, so that a text's
    // cell is looked at again only when its first byte is one: what such a
    // character decodes from, or every byte where that is not known.
    for (int b = 1; protect_ && b < 256; ++b) {
      if (single_byte_)
        text_formula_byte_[b] =
            table_[b].length > 0 &&
            formula_start_[static_cast<unsigned char>(table_[b].utf8[0])];
      else
        text_formula_byte_[b] = !ascii_same_ || (b < 0x80 && formula_start_[b]);
    }
    // The most a row's bounded values take, quoted and guarded, with the
    // separators, the mark and the line end.
    row_room_ = 8 + 2 + kSlack;
    for (const Column& c : columns)
      if (bounded(c)) row_room_ += 2 * TextDecoder::kGrowth * c.length + 4;
  }

  // Table bytes, decoded; quoted when they hold the separator, a quote or a
  // line break.
  void bytes(const unsigned char* b, std::size_t n) {
    char* cell = room(2 * TextDecoder::kGrowth * n + 3);
    used_ = guarded(cell, bytes(cell, b, n)) - data();
  }
  // UTF-8 as it is, quoted when it needs it.
  void value(const char* utf8, std::size_t n) {
    char* cell = room(2 * n + 3);
    used_ = guarded(cell, plain(cell, utf8, n)) - data();
  }
  void value(const std::string& utf8) { value(utf8.data(), utf8.size()); }
  void separator() { put(&separator_, 1); }
  void end_row() {
    put("\r\n", 2);
    if (out_ && used_ >= kFlushAt) flush();
  }
  void raw(const char* text) { put(text, std::strlen(text)); }

  // The rows of `count` records of the table in `slot`; how many.
  std::uint64_t rows(int slot, const std::vector<Column>& columns,
                     const unsigned char* records, std::uint32_t count) {
    const std::uint32_t length = tamaregs[slot];
    std::uint64_t rows = 0;
    for (std::uint32_t r = 0; r < count; ++r) {
      const unsigned char* record = records + std::size_t{r} * length;
      const bool marked = record[0] == '*';
      if (marked && !include_marked_) continue;
      char* to = room(row_room_);
      bool first = true;
      if (include_marked_) {
        if (marked) to = plain(to, "*", 1);
        first = false;
      }
      for (const Column& c : columns) {
        if (!first) *to++ = separator_;
        first = false;
        if (bounded(c)) {
          to = bounded_value(to, c, record + c.offset);
        } else {
          used_ = to - data();
          shown_value(slot, c, record + c.offset);
          to = room(row_room_);
        }
      }
      *to++ = '\r';
      *to++ = '\n';
      used_ = to - data();
      if (out_ && used_ >= kFlushAt) flush();
      ++rows;
    }
    return rows;
  }

  bool flush() {
    if (!error_ && used_) error_ = write_fully(out_, buffer_.data(), used_);
    used_ = 0;
    return !error_;
  }
  bool finish() {
    if (flush() && std::fflush(out_) != 0) error_ = errno ? errno : EIO;
    return !error_;
  }
  int error() const { return error_; }
  bool failed() const { return error_ != 0; }

  // What a writer without a file holds.
  char* data() { return buffer_.data(); }
  const char* data() const { return buffer_.data(); }
  std::size_t size() const { return used_; }
  void clear() { used_ = 0; }

 private:
  struct alignas(8) ByteOut {
    char utf8[TextDecoder::kGrowth] = {};
    unsigned char length = 0;
    bool special = false;  // decodes to a character that needs quotes
  };

  // Room for n more bytes at the end of the buffer; a writer without a file
  // grows it instead.
  char* room(std::size_t n) {
    if (used_ + n > buffer_.size()) {
      if (out_) flush();
      if (used_ + n > buffer_.size())
        buffer_.grow(std::max(used_ + n, 2 * buffer_.size()), used_);
    }
    return buffer_.data() + used_;
  }
  void put(const char* text, std::size_t n) {
    std::memcpy(room(n), text, n);
    used_ += n;
  }

  // The cell written from `cell` to `end`, with a ' first when a
  // spreadsheet would take it for a formula; where it ends now. A plain
  // number (-12, +3.5, -1.5E+03) is evaluated as nothing but itself.
  // One look at the first character for most cells, without a branch on
  // whether the cell is quoted (a quoted cell has two bytes at least); no
  // character is marked unless formulas are guarded. A number's cell in a
  // row, which may be read 16 bytes on, is told a plain number without a
  // branch when short, so that negative numbers cost no mispredicted jump.
  // The bounded values of a row check their own bytes first.
  char* guarded(char* cell, char* end, bool number_in_row = false) const {
    if (!protect_ || cell == end) return end;
    const std::size_t quoted = *cell == '"';
    bool suspect = formula_start_[static_cast<unsigned char>(cell[quoted])];
#if defined(__SSE2__)
    const std::size_t n = end - cell;
    if (number_in_row && n <= 16) suspect &= !short_plain_number(cell, n);
#else
    (void)number_in_row;
#endif
    if (!suspect) return end;
    return guard_cell(cell + quoted, end - quoted, end);
  }
#if defined(__SSE2__)
  // Whether the n bytes at `cell`, 1 to 16 of them and readable 16 bytes
  // on, are digits with at most one point after an optional sign (the
  // exponent forms are left to plain_number).
  static bool short_plain_number(const char* cell, std::size_t n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cell));
    const unsigned digits = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                      _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)))));
    const unsigned points = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.'))));
    const unsigned sign = (cell[0] == '-') | (cell[0] == '+');
    const unsigned rest = ((1u << n) - 1) & ~sign;
    const unsigned in_rest = points & rest;
    return (((digits | points) & rest) == rest) &
           ((in_rest & (in_rest - 1)) == 0) & ((digits & rest) != 0);
  }
#endif
  // The value's text from `value` to `text_end`, the cell's end at `end`.
  static char* guard_cell(char* value, char* text_end, char* end) {
    if (plain_number(value, text_end)) return end;
    std::memmove(value + 1, value, end - value);
    *value = '\'';
    return end + 1;
  }
  static bool plain_number(const char* b, const char* end) {
    if (b < end && (*b == '+' || *b == '-')) ++b;
    // Digits with at most one point, looked at without a branch a byte;
    // anything else (an exponent) goes the long way.
    unsigned others = 0, points = 0;
    for (const char* p = b; p < end; ++p) {
      const unsigned char c = *p;
      points += c == '.';
      others += (static_cast<unsigned>(c - '0') > 9) & (c != '.');
    }
    if (others == 0) return points <= 1 && end - b > std::ptrdiff_t{points};
    return number_with_exponent(b, end);
  }
  static bool number_with_exponent(const char* b, const char* end) {
    const auto digits = [&] {
      const char* from = b;
      while (b < end && *b >= '0' && *b <= '9') ++b;
      return b - from;
    };
    std::ptrdiff_t n = digits();
    if (b < end && *b == '.') {
      ++b;
      n += digits();
    }
    if (n == 0 || b == end || (*b != 'e' && *b != 'E')) return false;
    ++b;
    if (b < end && (*b == '+' || *b == '-')) ++b;
    return digits() > 0 && b == end;
  }

  // The value of a column that bounded() takes, at `to`; where it ends.
  // Every value is its bytes up to their first NUL, as every display form
  // has it.
  char* bounded_value(char* to, const Column& c, const unsigned char* b) {
    const std::size_t n = c.length;
    switch (c.kind) {
      case kNumero:
        return guarded(to, number(to, b, n), true);
      case kFecha: {
        // Eight digits, alone or before a NUL.
        std::uint64_t word;
        if (n >= 8 &&
            (std::memcpy(&word, b, sizeof word), !has_non_digit(word)) &&
            (n == 8 || b[8] == 0)) {
          const char iso[10] = {char(b[0]), char(b[1]), char(b[2]), char(b[3]),
                                '-',        char(b[4]), char(b[5]), '-',
                                char(b[6]), char(b[7])};
          if (date_quotes_) return plain(to, iso, sizeof iso);
          std::memcpy(to, iso, sizeof iso);
          return to + sizeof iso;
        }
        return guarded(to, number(to, b, n), true);
      }
      case kLogico:
        switch (n ? b[0] : ' ') {
          case 'T':
          case 't':
          case 'Y':
          case 'y':
            return plain(to, "T", 1);
          case 'F':
          case 'f':
          case 'N':
          case 'n':
            return plain(to, "F", 1);
          default:
            return to;
        }
      default: {
        char* end;
#if defined(__SSE2__)
        if (n <= 64 && single_byte_ && ascii_same_)
          end = masked_text(to, b, n, false);
        else
#endif
          end = text(to, b, n);
        return n && text_formula_byte_[b[0]] ? guarded(to, end) : end;
      }
    }
  }
  // A number's or a date's text: without its leading blanks.
  char* number(char* to, const unsigned char* b, std::size_t n) {
#if defined(__SSE2__)
    if (n <= 64 && single_byte_ && ascii_same_)
      return masked_text(to, b, n, true);
#endif
    const std::size_t first = leading_blanks(b, n);
    return text(to, b + first, n - first);
  }
  // Memo text in full, dates with time, binary numbers as the browser
  // shows them.
  void shown_value(int slot, const Column& c, const unsigned char* b) {
    if (c.kind == kFechaHora)
      return value(iso_datetime(formacampo(slot, c.field, b)));
    const std::string shown = formacampo(slot, c.field, b);
    bytes(reinterpret_cast<const unsigned char*>(shown.data()), shown.size());
  }

  // A value's text at `to`, which has room for twice kGrowth bytes a byte
  // and two: its bytes up to the first NUL, without trailing blanks,
  // decoded as bytes() does.
  char* text(char* to, const unsigned char* b, std::size_t n) {
    n = value_end(b, n);
    if (single_byte_) return table_text(to, b, n);
    if (!utf8_) return converted_text(to, b, n);
    // In UTF-8 only an ASCII byte decodes to ASCII, so the table bytes tell
    // whether the value needs quotes.
    const bool quotes = special_in(b, n);
    const std::size_t m = decoder_.decode(b, n, to);
    return to + (quotes ? quote_in_place(to, m) : m);
  }
  char* bytes(char* to, const unsigned char* b, std::size_t n) {
    const std::size_t m = decoder_.decode(b, n, to);
    return to + (needs_quotes(to, m) ? quote_in_place(to, m) : m);
  }
  char* plain(char* to, const char* utf8, std::size_t n) {
    std::memcpy(to, utf8, n);
    return to + (needs_quotes(utf8, n) ? quote_in_place(to, n) : n);
  }

  bool needs_quotes(const char* text, std::size_t n) const {
    for (std::size_t i = 0; i < n; ++i)
      if (special_[static_cast<unsigned char>(text[i])]) return true;
    return false;
  }
  // Whether a word may hold a byte that needs quotes: a line break (below
  // the blank, as NUL and the tab are), a quote or the separator.
  bool may_need_quotes(std::uint64_t word) const {
    return has_below_blank(word) || has_byte(word, '"') ||
           has_byte(word, static_cast<unsigned char>(separator_));
  }
  // Whether ASCII table bytes hold one that needs quotes.
  bool special_in(const unsigned char* b, std::size_t n) const {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, b + i, sizeof word);
      if (may_need_quotes(word)) break;
    }
    return needs_quotes(reinterpret_cast<const char*>(b) + i, n - i);
  }
  // Quotes the m bytes at `text`, which has room for 2m + 2; the new size.
  static std::size_t quote_in_place(char* text, std::size_t m) {
    const std::size_t quotes = std::count(text, text + m, '"');
    char* from = text + m;
    char* to = from + quotes + 2;
    *--to = '"';
    while (from > text) {
      const char c = *--from;
      *--to = c;
      if (c == '"') *--to = '"';
    }
    *--to = '"';
    return m + quotes + 2;
  }
  // A code page the converter decodes: ASCII with nothing to quote as it
  // is, eight bytes at a look, anything else through the converter.
  char* converted_text(char* to, const unsigned char* b, std::size_t n) {
    if (!ascii_same_) return bytes(to, b, n);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, b + i, sizeof word);
      if ((word & kHigh) || has_byte(word, '"') || has_byte(word, '\r') ||
          has_byte(word, '\n') ||
          has_byte(word, static_cast<unsigned char>(separator_)))
        return bytes(to, b, n);
      std::memcpy(to + i, &word, sizeof word);
    }
    for (; i < n; ++i) {
      if (b[i] >= 0x80 || special_[b[i]]) return bytes(to, b, n);
      to[i] = static_cast<char>(b[i]);
    }
    return to + n;
  }
  // A value's bytes through the table, ASCII straight across when the code
  // page leaves ASCII as it is: up to the next byte that is not, eight
  // bytes at a time, then that byte.
  char* table_text(char* const start, const unsigned char* b, std::size_t n) {
    char* to = start;
    bool quotes = false;
    std::size_t i = 0;
    auto through_table = [&](std::size_t end) {
      for (; i < end; ++i) {
        const ByteOut& o = table_[b[i]];
        std::memcpy(to, o.utf8, sizeof o.utf8);  // room for it is there
        to += o.length;
        quotes |= o.special;
      }
    };
    if (ascii_same_) {
      while (i + 8 <= n) {
        std::uint64_t word;
        std::memcpy(&word, b + i, sizeof word);
        if (!quotes && may_need_quotes(word))
          quotes = needs_quotes(reinterpret_cast<const char*>(b) + i, 8);
        std::memcpy(to, &word, sizeof word);
        const std::uint64_t high = word & kHigh;
        if (!high) {
          to += 8;
          i += 8;
          continue;
        }
        const unsigned ascii = first_set_byte(high);
        to += ascii;
        i += ascii;
        through_table(i + 1);
      }
#if __BYTE_ORDER__ != __ORDER_BIG_ENDIAN__
      // The last few bytes as the end of the value's last word, blanks
      // after them.
      if (const std::size_t left = n - i; left > 0 && n >= 8) {
        std::uint64_t word;
        std::memcpy(&word, b + n - 8, sizeof word);
        word = word >> (8 * (8 - left)) | kBlanks << (8 * left);
        if (!(word & kHigh)) {
          if (!quotes && may_need_quotes(word))
            quotes = needs_quotes(reinterpret_cast<const char*>(b) + i, left);
          std::memcpy(to, &word, sizeof word);
          to += left;
          i = n;
        }
      }
#endif
    }
    through_table(n);
    const std::size_t m = to - start;
    return start + (quotes ? quote_in_place(start, m) : m);
  }

#if defined(__SSE2__)
  // text() for a value of at most 64 bytes in a code page of one byte a
  // character that leaves ASCII as it is, from bit masks of its bytes:
  // the ASCII runs copied sixteen bytes at a time, each other byte through
  // the table. `b` may be read 64 bytes on, `to` written 16 bytes past the
  // value.
  char* masked_text(char* const start, const unsigned char* b, std::size_t n,
                    bool skip_leading) {
    std::uint64_t nul = 0, blank = 0, high = 0, special = 0;
    for (std::size_t k = 0; k < n; k += 16) {
      const __m128i v =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
      auto bits = [&](__m128i is) {
        return std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(is))}
               << k;
      };
      nul |= bits(_mm_cmpeq_epi8(v, _mm_setzero_si128()));
      blank |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
      high |= bits(v);
      special |= bits(_mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                       _mm_cmpeq_epi8(v, _mm_set1_epi8(separator_))),
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                       _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')))));
    }
    const std::uint64_t bytes =
        n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    std::uint64_t before_nul = bytes;
    if (const std::uint64_t at = nul & bytes) before_nul = (at & -at) - 1;
    const std::uint64_t shown = ~blank & before_nul;
    if (!shown) return start;
    const std::size_t end = 64 - __builtin_clzll(shown);
    std::size_t at =
        skip_leading ? __builtin_ctzll(~blank & bytes) : std::size_t{0};
    const std::uint64_t value =
        (end == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << end) - 1) &
        ~((std::uint64_t{1} << at) - 1);
    bool quotes = special & value;
    char* to = start;
    auto copy = [&](std::size_t until) {
      for (std::size_t k = at; k < until; k += 16)
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(to + (k - at)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k)));
      to += until - at;
    };
    for (std::uint64_t rest = high & value; rest; rest &= rest - 1) {
      const std::size_t h = __builtin_ctzll(rest);
      copy(h);
      const ByteOut& o = table_[b[h]];
      std::memcpy(to, o.utf8, sizeof o.utf8);
      to += o.length;
      quotes |= o.special;
      at = h + 1;
    }
    copy(end);
    const std::size_t m = to - start;
    return start + (quotes ? quote_in_place(start, m) : m);
  }
#endif

  std::FILE* out_;
  const char separator_;
  const bool include_marked_;
  const bool protect_;
  bool formula_start_[256] = {};
  bool text_formula_byte_[256] = {};
  TextDecoder decoder_;
  const bool single_byte_;
  const bool utf8_;
  bool ascii_same_;  // bytes 1 to 0x7F are that ASCII character
  bool special_[256] = {};
  bool date_quotes_ = false;  // a date has a character that needs quotes
  ByteOut table_[256];
  std::size_t row_room_;
  Bytes<char> buffer_;
  std::size_t used_ = 0;
  int error_ = 0;
};

// Whether a column's values come from its bytes alone, so that several
// threads may format records at once; memo text is read from the memo file.
bool pure(const Column& c) { return c.kind != kMemo && c.kind != kObjeto; }

// Blocks of records formatted in memory of their own, by the threads that
// read them or by the caller as it reads them, and written in their order by
// one more thread, so that writing goes on while the next blocks are
// formatted. Memory stays a block or two a formatting thread.
class Pipeline {
 public:
  Pipeline(int slot, const std::vector<Column>& columns,
           const CsvOptions& options, const char* codepage, unsigned formatters,
           std::FILE* out)
      : slot_(slot), columns_(columns), out_(out), jobs_(formatters + 2) {
    for (Job& job : jobs_)
      job.csv =
          std::make_unique<CsvWriter>(nullptr, options, codepage, columns);
    writer_ = std::thread([this] { write_jobs(); });
  }
  ~Pipeline() { finish(); }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Memory for the next block, which visit() formats; blocks are placed one
  // at a time and in order. Null once a write has failed.
  unsigned char* place(std::uint32_t count) {
    Job* job = free_job();
    if (!job) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    job->input.grow(std::size_t{count} * tamaregs[slot_] + kSlack, 0);
    ++placed_;
    return job->input.data();
  }
  // Formats a block read into place()'s memory, on any thread; false once a
  // write has failed.
  bool visit(const unsigned char* records, std::uint32_t count) {
    Job* job = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (Job& j : jobs_)
        if (j.input.data() == records) job = &j;
      if (error_) return false;
    }
    format(*job, records, count);
    std::lock_guard<std::mutex> lock(mutex_);
    job->formatted = true;
    changed_.notify_all();
    return true;
  }
  // Formats the next block from the caller's memory, for blocks that only
  // the caller's thread may format; false once a write has failed.
  bool add(const unsigned char* records, std::uint32_t count) {
    Job* job = free_job();
    if (!job) return false;
    format(*job, records, count);
    std::lock_guard<std::mutex> lock(mutex_);
    job->formatted = true;
    ++placed_;
    changed_.notify_all();
    return true;
  }

  // Once every block is placed and visited, waits until those formatted
  // are written, up to the first that is not; the first write error, or 0.
  int finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    if (writer_.joinable()) writer_.join();
    return error_;
  }

  std::uint64_t rows = 0;

 private:
  struct Job {
    Bytes<unsigned char> input;
    std::unique_ptr<CsvWriter> csv;
    std::uint64_t rows = 0;
    bool formatted = false;
  };

  // The job of the next block once it is free; null once a write has
  // failed. One thread at a time hands blocks in.
  Job* free_job() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock,
                  [&] { return placed_ - written_ < jobs_.size() || error_; });
    return error_ ? nullptr : &jobs_[placed_ % jobs_.size()];
  }

  void format(Job& job, const unsigned char* records, std::uint32_t count) {
    job.csv->clear();
    job.rows = job.csv->rows(slot_, columns_, records, count);
  }

  void write_jobs() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return next_formatted() || closing_; });
      if (!next_formatted()) return;
      Job& job = jobs_[written_ % jobs_.size()];
      const bool wanted = !error_;
      lock.unlock();
      int failed = 0;
      const CsvWriter& csv = *job.csv;
      if (wanted) failed = write_fully(out_, csv.data(), csv.size());
      lock.lock();
      if (failed) error_ = failed;
      rows += job.rows;
      job.formatted = false;
      ++written_;
      changed_.notify_all();
    }
  }
  bool next_formatted() const {
    return written_ < placed_ && jobs_[written_ % jobs_.size()].formatted;
  }

  const int slot_;
  const std::vector<Column>& columns_;
  std::FILE* const out_;
  std::vector<Job> jobs_;  // block k in jobs_[k % size]
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t placed_ = 0, written_ = 0;  // blocks
  bool closing_ = false;
  int error_ = 0;
};

CsvResult write_rows(int slot, std::FILE* out, const CsvOptions& options) {
  CsvResult result;
  if (!pfdb[slot]) {
    result.error = EBADF;
    return result;
  }
  const char* codepage =
      options.codepage ? options.codepage : table_codepage(slot);
  std::vector<Column> columns;
  std::uint32_t offset = 1;
  for (std::uint32_t j = 0; j < totalcampos[slot]; ++j) {
    const int f = static_cast<int>(j);
    const std::uint32_t length = tamareg[j * 2 + slot];
    // The null flags are the table's bookkeeping, not data.
    if (clasecampo(slot, f) != kNulos)
      columns.push_back({f, clasecampo(slot, f), offset, length});
    offset += length;
  }
  // What the caller wrote before goes first.
  if (std::fflush(out) != 0) {
    result.error = errno;
    return result;
  }
  CsvWriter csv(out, options, codepage, columns);

  if (options.bom) csv.raw("\xEF\xBB\xBF");
  bool first = true;
  if (options.include_marked) {
    csv.value("MARCADA");
    first = false;
  }
  for (const Column& c : columns) {
    if (!first) csv.separator();
    first = false;
    const std::string name = nombrecampo(slot, c.field);
    csv.bytes(reinterpret_cast<const unsigned char*>(name.data()), name.size());
  }
  csv.end_row();

  // A big table is formatted while it is written, by several threads where
  // every value needs only its bytes and the code page converts without a
  // state of its own.
  const bool big = !options.records &&
                   std::uint64_t{numreg[slot]} * tamaregs[slot] > 2 * kBuffer;
  const unsigned threads = std::min(8u, std::thread::hardware_concurrency());
  const bool parallel = threads > 1 && TextDecoder(codepage).thread_safe() &&
                        std::all_of(columns.begin(), columns.end(), pure);
  // Every block with room to read past its last value.
  std::vector<unsigned char> block;
  const auto own_block = [&](std::uint32_t count) {
    block.resize(std::size_t{count} * tamaregs[slot] + kSlack);
    return block.data();
  };
  int read;
  int write_error = 0;
  if (big) {
    if (!csv.flush()) {
      result.error = csv.error();
      return result;
    }
    Pipeline rows(slot, columns, options, codepage, parallel ? threads : 0,
                  out);
    // Threads that format read their own blocks.
    if (parallel)
      read = recorredb(
          slot, threads, [&](std::uint32_t count) { return rows.place(count); },
          [&](std::uint32_t, const unsigned char* records,
              std::uint32_t count) { return rows.visit(records, count); });
    else
      read = recorredb(
          slot, own_block,
          [&](std::uint32_t, const unsigned char* records,
              std::uint32_t count) { return rows.add(records, count); });
    write_error = rows.finish();
    result.rows = rows.rows;
  } else {
    const VisitaFichas add = [&](std::uint32_t, const unsigned char* records,
                                 std::uint32_t count) {
      result.rows += csv.rows(slot, columns, records, count);
      return !csv.failed();
    };
    // A list's blocks are the library's own memory: copied where there is
    // room to read past the last value.
    const VisitaFichas add_copied = [&](std::uint32_t first,
                                        const unsigned char* records,
                                        std::uint32_t count) {
      const std::size_t size = std::size_t{count} * tamaregs[slot];
      std::memcpy(own_block(count), records, size);
      return add(first, block.data(), count);
    };
    read = options.records ? recorrefichasdb(slot, *options.records, add_copied)
                           : recorredb(slot, own_block, add);
    write_error = csv.error();
  }
  if (write_error) {
    result.error = write_error;
    return result;
  }
  if (read != 0) {
    result.error = fallodb > 0 ? fallodb : EIO;
    return result;
  }
  if (!csv.finish()) {
    result.error = csv.error();
    return result;
  }
  result.done = true;
  return result;
}

}  // namespace

// Short of memory the export stops, and says so, whatever it had written.
CsvResult write_csv(int slot, std::FILE* out, const CsvOptions& options) {
  try {
    return write_rows(slot, out, options);
  } catch (const std::bad_alloc&) {
    CsvResult result;
    result.error = ENOMEM;
    return result;
  } catch (const std::system_error&) {
    // The writing thread could not start: no memory for its stack.
    CsvResult result;
    result.error = ENOMEM;
    return result;
  }
}

CsvResult export_csv(int slot, const std::string& path,
                     const CsvOptions& options) {
  CsvResult result;
  const int written = escribeficherodb(path.c_str(), [&](std::FILE* out) {
    result = write_csv(slot, out, options);
    return result.done;
  });
  if (written != 0) {
    result.done = false;
    if (!result.error) result.error = fallodb;
  }
  result.unsynced = written == 0 && fallodb == kNoSincronizado;
  return result;
}

std::string csv_name_for(const std::string& table) {
  gchar* base = g_path_get_basename(table.c_str());
  std::string name = base;
  g_free(base);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name + ".csv";
}
