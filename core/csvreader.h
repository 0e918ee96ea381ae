// CSV read a row at a time (RFC 4180): values in double quotes may hold the
// separator, line breaks and doubled quotes; rows end in LF or CRLF; a UTF-8
// byte-order mark at the start is skipped. Memory stays the same whatever
// the file's size: one block of it and the row being read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

struct CsvRow {
  std::vector<std::string_view> cells;  // valid until the next row is read
  std::uint64_t line = 0;               // where the row starts, from 1
};

class CsvReader {
 public:
  enum Status { kRow, kEnd, kBroken, kFailed };

  // Reads `file` (not closed here) with `separator`; without `quoting`
  // the quote is a character like any other.
  CsvReader(std::FILE* file, char separator, bool quoting = true);
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // The next row; wholly empty lines are passed over. kBroken: a quoted
  // value never closed, or closed and followed by something other than a
  // separator or the end of the row (broken_line/broken_column say
  // where). kFailed: a read failed (error()).
  Status next(CsvRow* row);

  bool had_bom() const { return bom_; }
  std::uint64_t bytes_read() const { return consumed_ + pos_; }
  std::uint64_t broken_line() const { return broken_line_; }
  std::size_t broken_column() const { return broken_column_; }
  int error() const { return error_; }

 private:
  bool fill();  // more bytes after what is kept; false at the end
  std::size_t find_special(std::size_t from) const;

  std::FILE* file_;
  char separator_;
  bool quoting_;
  std::vector<char> block_;
  std::size_t pos_ = 0, end_ = 0;
  std::uint64_t consumed_ = 0;  // bytes of the file before block_
  bool eof_ = false;
  bool started_ = false;
  bool bom_ = false;
  std::uint64_t line_ = 1;
  std::string cooked_;                 // values with quotes, undoubled
  std::vector<std::size_t> bounds_;    // pairs of offsets into cooked_
  std::uint64_t broken_line_ = 0;
  std::size_t broken_column_ = 0;
  int error_ = 0;
};

// The separator a CSV most likely uses, from its first bytes: the one of
// , ; tab | that splits the first lines into the same number of values,
// more than one, most often; the comma when none does.
char guess_separator(const std::string& start);
