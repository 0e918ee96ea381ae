#include "csvreader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t kBlock = 1 << 20;

}  // namespace

CsvReader::CsvReader(std::FILE* file, char separator, bool quoting)
    : file_(file), separator_(separator), quoting_(quoting), block_(kBlock) {}

bool CsvReader::fill() {
  if (eof_) return false;
  consumed_ += end_;
  pos_ = end_ = 0;
  const std::size_t n = std::fread(block_.data(), 1, block_.size(), file_);
  if (n == 0) {
    eof_ = true;
    if (std::ferror(file_)) error_ = errno ? errno : EIO;
    return false;
  }
  end_ = n;
  return true;
}

// The first separator, CR or LF at or after `from`, or end_.
std::size_t CsvReader::find_special(std::size_t from) const {
  const char* b = block_.data();
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i sep = _mm_set1_epi8(separator_);
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  for (; i + 16 <= end_; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const int hits = _mm_movemask_epi8(_mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, sep), _mm_cmpeq_epi8(v, lf)),
        _mm_cmpeq_epi8(v, cr)));
    if (hits) return i + static_cast<std::size_t>(__builtin_ctz(hits));
  }
#endif
  for (; i < end_; ++i)
    if (b[i] == separator_ || b[i] == '\n' || b[i] == '\r') return i;
  return end_;
}

CsvReader::Status CsvReader::next(CsvRow* row) {
  if (error_) return kFailed;
  const auto more = [this] { return pos_ < end_ || fill(); };
  if (!started_) {
    started_ = true;
    if (fill() && end_ >= 3 && std::memcmp(block_.data(), "\xEF\xBB\xBF", 3) == 0) {
      bom_ = true;
      pos_ = 3;
    }
  }
  // A line break already seen as a CR: its LF, if one follows.
  const auto end_of_line = [&] {
    if (block_[pos_++] == '\r' && more() && block_[pos_] == '\n') ++pos_;
    ++line_;
  };
  for (;;) {
    if (!more()) return error_ ? kFailed : kEnd;
    const char c = block_[pos_];
    if (c != '\n' && c != '\r') break;
    end_of_line();
  }
  cooked_.clear();
  bounds_.clear();
  row->line = line_;
  for (bool row_ended = false; !row_ended;) {
    const std::size_t start = cooked_.size();
    const std::size_t column = bounds_.size() / 2 + 1;
    bool at_end = !more();
    if (error_) return kFailed;
    if (!at_end && quoting_ && block_[pos_] == '"') {
      const std::uint64_t opened = line_;
      ++pos_;
      for (;;) {
        if (!more()) {
          if (error_) return kFailed;
          broken_line_ = opened;
          broken_column_ = column;
          return kBroken;
        }
        const char* from = block_.data() + pos_;
        const void* quote = std::memchr(from, '"', end_ - pos_);
        const std::size_t stop =
            quote ? static_cast<std::size_t>(static_cast<const char*>(quote) -
                                             block_.data())
                  : end_;
        line_ += static_cast<std::uint64_t>(
            std::count(from, static_cast<const char*>(block_.data() + stop), '\n'));
        cooked_.append(from, stop - pos_);
        pos_ = stop;
        if (!quote) continue;
        ++pos_;
        if (more() && block_[pos_] == '"') {
          cooked_ += '"';
          ++pos_;
          continue;
        }
        if (error_) return kFailed;
        break;
      }
      bounds_.push_back(start);
      bounds_.push_back(cooked_.size());
      if (!more()) {
        if (error_) return kFailed;
        break;
      }
      const char c = block_[pos_];
      if (c == separator_) {
        ++pos_;
      } else if (c == '\n' || c == '\r') {
        end_of_line();
        row_ended = true;
      } else {
        broken_line_ = line_;
        broken_column_ = column;
        return kBroken;
      }
      continue;
    }
    while (!at_end) {
      const std::size_t stop = find_special(pos_);
      cooked_.append(block_.data() + pos_, stop - pos_);
      pos_ = stop;
      if (stop < end_) break;
      at_end = !more();
      if (error_) return kFailed;
    }
    bounds_.push_back(start);
    bounds_.push_back(cooked_.size());
    if (at_end) break;
    if (block_[pos_] == separator_) {
      ++pos_;
    } else {
      end_of_line();
      row_ended = true;
    }
  }
  row->cells.clear();
  for (std::size_t i = 0; i < bounds_.size(); i += 2)
    row->cells.emplace_back(cooked_.data() + bounds_[i],
                            bounds_[i + 1] - bounds_[i]);
  return kRow;
}

namespace {

// How many values each complete line of `text` holds with `separator`.
std::vector<std::size_t> values_per_line(const std::string& text,
                                         char separator) {
  std::vector<std::size_t> counts;
  std::size_t values = 1;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == separator) {
      ++values;
    } else if (!quoted && c == '\n') {
      counts.push_back(values);
      values = 1;
      if (counts.size() == 50) break;
    }
  }
  // A file of one line without its break counts that line.
  if (counts.empty() && !text.empty() && !quoted) counts.push_back(values);
  return counts;
}

}  // namespace

char guess_separator(const std::string& start) {
  // On a tie the semicolon goes first: a CSV written with it often has
  // decimal commas.
  static const char candidates[] = {'\t', ';', ',', '|'};
  char best = ',';
  std::size_t best_values = 1;
  bool best_even = false;
  for (char separator : candidates) {
    const std::vector<std::size_t> counts = values_per_line(start, separator);
    if (counts.empty()) continue;
    const bool even = std::all_of(counts.begin(), counts.end(),
                                  [&](std::size_t n) { return n == counts[0]; });
    const std::size_t values = counts[0];
    if (values < 2) continue;
    if ((even && !best_even) || (even == best_even && values > best_values)) {
      best = separator;
      best_values = values;
      best_even = even;
    }
  }
  return best;
}
