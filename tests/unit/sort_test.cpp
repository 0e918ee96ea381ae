// The sort against the plain exchange procedure it must reproduce exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>

#include "fixture.h"
#include "internal.h"

using namespace fixture;

namespace {

// Where the records and the values of a fixture table lie.
struct Layout {
  std::size_t first_record = 0;  // offset of record 0's flag
  std::size_t record = 0;
  std::vector<std::size_t> offset;  // of each value inside a record
};

Layout layout_of(const Table& t) {
  Layout l;
  l.first_record = 32 + 32 * t.fields.size() + 1 + (t.filler ? 1 : 0);
  l.record = record_length(t);
  std::size_t at = 1;
  for (const Field& f : t.fields) {
    l.offset.push_back(at);
    at += f.length;
  }
  return l;
}

// The reference: the double loop over the whole image, keys taken afresh
// for every comparison, numbers read by strtod where one starts. Returns
// what it prints.
std::string exchange_sort(Bytes& image, const Table& t, int field,
                          int direction, std::size_t n) {
  const Layout l = layout_of(t);
  const std::size_t length = t.fields[field].length;
  const bool numeric =
      t.fields[field].type == 'N' || t.fields[field].type == 'F';
  auto at = [&](std::size_t k) {
    return image.data() + l.first_record + k * l.record + l.offset[field];
  };
  auto number = [&](std::size_t k) {
    std::string text(reinterpret_cast<const char*>(at(k)), length);
    const std::size_t start = text.find_first_not_of(" \t\n\v\f\r+-");
    const bool starts = start != std::string::npos &&
                        (std::isdigit(static_cast<unsigned char>(text[start])) ||
                         (text[start] == '.' && start + 1 < text.size() &&
                          std::isdigit(static_cast<unsigned char>(text[start + 1]))));
    return starts ? std::strtod(text.c_str(), nullptr) : 0.0;
  };
  auto compare = [&](std::size_t a, std::size_t b) {
    if (numeric) return number(a) < number(b) ? -1 : number(a) > number(b);
    return std::memcmp(at(a), at(b), length);
  };
  std::string out =
      numeric ? "Ordenacion numerico\n" : "Ordenacion alfanumerica\n";
  out += "Campo " + std::to_string(field) +
         "  - Tipo=" + std::to_string(direction) +
         " (0=ascendente-1=descendente)\n";
  Bytes scratch(l.record);
  int counter = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (++counter > 500) {
      counter = 0;
      out += "Ordenando ficha " + std::to_string(i) + "\n";
    }
    for (std::size_t j = 0; j < n; ++j) {
      int c = compare(i, j);
      if (direction == 0 ? c < 0 : c > 0) {
        unsigned char* ri = image.data() + l.first_record + i * l.record;
        unsigned char* rj = image.data() + l.first_record + j * l.record;
        std::memcpy(scratch.data(), rj, l.record);
        std::memcpy(rj, ri, l.record);
        std::memcpy(ri, scratch.data(), l.record);
      }
    }
  }
  return out;
}

// Takes the date stamp line off the front of `out`, if the sort made the
// run's first change, and puts the stamp it names into `image`.
void take_stamp(std::string& out, Bytes& image) {
  if (out.rfind("Update ", 0) != 0) return;
  std::size_t end = out.find('\n');
  std::string line = out.substr(0, end);
  int values[3];
  std::size_t from = 0;
  for (int& v : values) {
    from = line.find('=', from) + 1;
    v = std::atoi(line.c_str() + from);
  }
  image[1] = values[0];
  image[2] = values[1];
  image[3] = values[2];
  out.erase(0, end + 1);
}

struct Outcome {
  int result = 0;
  std::string out;  // without the date stamp line
  Bytes bytes;      // the file afterwards
  Bytes stamped;    // the file before, with the stamp if one was made
};

// Sorts the table at `path`, opening and closing it around the call.
Outcome sort_file(const std::string& path, int field, int direction) {
  Outcome o;
  o.stamped = read_file(path);
  capture_stdout([&] { EXPECT_EQ(opendb(path.c_str(), 0), 0); });
  o.out = capture_stdout([&] { o.result = ordenardb(field, 0, direction); });
  closedb(0);
  o.bytes = read_file(path);
  take_stamp(o.out, o.stamped);
  return o;
}

// Sorts and checks the file and the output against the reference; returns
// the first value of each record, in the new order.
std::vector<std::string> expect_exchange_order(const std::string& path,
                                               const Table& t, int field,
                                               int direction) {
  Outcome o = sort_file(path, field, direction);
  EXPECT_EQ(o.result, 0);
  Bytes expected = o.stamped;
  const Layout l = layout_of(t);
  const std::size_t complete = (expected.size() - l.first_record) / l.record;
  const std::size_t count = t.count < 0 ? t.records.size() : t.count;
  EXPECT_EQ(o.out, exchange_sort(expected, t, field, direction,
                                 std::min(count, complete)));
  EXPECT_EQ(o.bytes, expected);
  std::vector<std::string> firsts;
  for (std::size_t k = 0; k < t.records.size(); ++k) {
    const unsigned char* v = o.bytes.data() + l.first_record + k * l.record + 1;
    firsts.emplace_back(reinterpret_cast<const char*>(v), t.fields[0].length);
  }
  return firsts;
}

Table labelled(const Field& key, const std::vector<std::string>& keys) {
  Table t;
  t.fields = {{"ID", 'C', 1}, key};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    t.records.push_back(record(t, ' ', {std::string(1, 'A' + i), keys[i]}));
  }
  return t;
}

std::string joined(const std::vector<std::string>& ids) {
  std::string s;
  for (const std::string& id : ids) s += id;
  return s;
}

// A number right-aligned in a field of `width`.
std::string right(const std::string& text, std::size_t width) {
  return std::string(width - text.size(), ' ') + text;
}

class SortTest : public ::testing::Test {
 protected:
  void TearDown() override { closedb(0); }
  TempDir dir;
};

TEST_F(SortTest, OrdersOfTheClassicCases) {
  struct Case {
    const char* what;
    Field key;
    std::vector<std::string> keys;
    int direction;
    std::string order;  // record ids A, B, C... in the sorted order
  };
  const std::vector<Case> cases = {
      {"equal keys, ascending",
       {"K", 'N', 2},
       {" 1", " 0", " 1", " 0"},
       0,
       "BDCA"},
      {"equal keys, descending",
       {"K", 'N', 2},
       {" 1", " 0", " 1", " 0"},
       1,
       "ACBD"},
      {"any direction but 0 descends",
       {"K", 'N', 2},
       {" 1", " 0", " 1", " 0"},
       2,
       "ACBD"},
      {"equal texts", {"K", 'C', 1}, {"1", "0", "1", "0"}, 0, "BDCA"},
      {"blank counts as 0",
       {"K", 'N', 6},
       {"    -5", "     3", "", " 12.75"},
       0,
       "ACBD"},
      {"fractions count",
       {"K", 'N', 5},
       {"12.10", "12.75", "    3"},
       0,
       "CAB"},
      {"decimals", {"K", 'N', 3}, {"1.9", "1.1", "2.0", "1.5"}, 0, "BDAC"},
      {"exponents, float fields",
       {"K", 'F', 7},
       {"1e3", "-2.5E-1", "  .5", "999"},
       0,
       "BCDA"},
      {"signs and blanks",
       {"K", 'N', 4},
       {"  +7", "\t -2", "- 5", "abc", "\v 9"},
       0,
       "BCDAE"},
      {"beyond 32 bits",
       {"K", 'N', 26},
       {right("2147483647", 26), right("4294967296", 26), right("5", 26),
        std::string(26, '9')},
       0,
       "CABD"},
      {"whole long field read",
       {"K", 'N', 250},
       {right("42", 250), right("7", 250), right("-3", 250), right("100", 250)},
       0,
       "CBAD"},
      {"unsigned bytes, capitals first",
       {"K", 'C', 5},
       {"apple", "\x80x", "Apple", "Zebra"},
       0,
       "CDAB"},
      {"trailing spaces are bytes",
       {"K", 'C', 4},
       {"ab!", "ab", "ab\t"},
       0,
       "CBA"},
      {"a NUL is a byte",
       {"K", 'C', 3},
       {std::string("a\0b", 3), std::string("a\0a", 3)},
       0,
       "BA"},
      {"dates by date",
       {"K", 'D', 8},
       {"20240101", "19991231", "20231130"},
       1,
       "ACB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Table t = labelled(c.key, c.keys);
    std::string path = dir.file("t.dbf");
    write_file(path, bytes_of(t));
    EXPECT_EQ(joined(expect_exchange_order(path, t, 1, c.direction)), c.order);
  }
}

TEST_F(SortTest, PrintsTheProgressOfTheExchangeLoop) {
  struct Case {
    std::size_t records;
    std::string progress;
  };
  const std::vector<Case> cases = {
      {0, ""},
      {1, ""},
      {500, ""},
      {501, "Ordenando ficha 500\n"},
      {1002, "Ordenando ficha 500\nOrdenando ficha 1001\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    Table t;
    t.fields = {{"N", 'N', 3}};
    for (std::size_t k = 0; k < c.records; ++k) {
      t.records.push_back(record(t, ' ', {right(std::to_string(k % 7), 3)}));
    }
    std::string path = dir.file("t.dbf");
    write_file(path, bytes_of(t));
    const Bytes before = read_file(path);
    expect_exchange_order(path, t, 0, 1);
    write_file(path, before);
    Outcome o = sort_file(path, 0, 1);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out,
              "Ordenacion numerico\nCampo 0  - Tipo=1 "
              "(0=ascendente-1=descendente)\n" +
                  c.progress);
    if (c.records <= 1) {
      EXPECT_EQ(o.bytes, o.stamped);
    }
  }
}

// Flags travel with their records; the header, the end marker and any bytes
// after the counted records stay where they are.
TEST_F(SortTest, OnlyTheCountedRecordsMove) {
  struct Case {
    const char* what;
    int count;          // header count, -1 for the records written
    std::string after;  // bytes after the records (end marker and more)
    bool filler;
  };
  const std::vector<Case> cases = {
      {"plain table", -1, "\x1A", false},
      {"filler byte and bytes after the marker", -1, std::string("\x1A\0zz", 4),
       true},
      {"no end marker", -1, "", false},
      {"records past the count stay", 4, "\x1A", false},
      {"count beyond the file", 9, "\x1A", false},
      {"count beyond the file, partial record", 9, "ab", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Table t = labelled({"K", 'C', 2}, {"zz", "bb", "aa", "yy", "cc", "bb"});
    t.records[1][0] = '*';
    t.records[2][0] = 'x';
    t.count = c.count;
    t.filler = c.filler;
    t.end_marker = false;
    Bytes b = bytes_of(t);
    b.insert(b.end(), c.after.begin(), c.after.end());
    std::string path = dir.file("t.dbf");
    write_file(path, b);
    std::vector<std::string> ids = expect_exchange_order(path, t, 1, 0);
    const Bytes after = read_file(path);
    if (c.count == 4) {
      EXPECT_EQ(joined(ids), "CBDAEF");
    } else {
      EXPECT_EQ(joined(ids), "CBFEDA");
      const Layout l = layout_of(t);
      EXPECT_EQ(after[l.first_record + 0 * l.record], 'x');  // C
      EXPECT_EQ(after[l.first_record + 1 * l.record], '*');  // B
    }
    EXPECT_EQ(after.size(), b.size());
  }
}

// Tables far larger than the blocks the records are copied through, with
// long records, gathered by this thread alone and by helpers: the result
// must be every record, whole, in key order.
TEST_F(SortTest, LargeTablesKeepEveryRecordWhole) {
  for (auto [n, threads] : {std::pair{3000u, 1u}, {12000u, 1u}, {3000u, 3u},
                            {12000u, 8u}}) {
    SCOPED_TRACE(std::to_string(n) + " records, " + std::to_string(threads) +
                 " threads");
    dbase_internal::sort_threads = threads;
    Table t;
    t.fields = {{"FILL", 'C', 255},
                {"KEY", 'N', 6},
                {"MORE", 'C', 255},
                {"REST", 'C', 255},
                {"LAST", 'C', 250}};
    std::vector<std::size_t> keys(n);
    std::iota(keys.begin(), keys.end(), 0);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    for (std::size_t k : keys) {
      const std::string id = std::to_string(k);
      t.records.push_back(
          record(t, k % 3 ? ' ' : '*',
                 {"f" + id, right(id, 6), "m" + id, "r" + id, "l" + id}));
    }
    std::string path = dir.file("t.dbf");
    write_file(path, bytes_of(t));
    Outcome o = sort_file(path, 1, 1);
    dbase_internal::sort_threads = 0;
    EXPECT_EQ(o.result, 0);
    Table expected = t;
    for (std::size_t i = 0; i < n; ++i) {
      expected.records[n - 1 - keys[i]] = t.records[i];
    }
    Bytes want = bytes_of(expected);
    std::copy(o.stamped.begin() + 1, o.stamped.begin() + 4, want.begin() + 1);
    EXPECT_TRUE(o.bytes == want);
  }
}

TEST_F(SortTest, ClosedSlotOrUnknownFieldLeavesEverything) {
  closedb(0);
  int result = 0;
  EXPECT_EQ(capture_stdout([&] { result = ordenardb(0, 0, 0); }), "");
  EXPECT_EQ(result, -1);

  Table t = labelled({"K", 'C', 1}, {"b", "a"});
  std::string path = dir.file("t.dbf");
  write_file(path, bytes_of(t));
  capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
  for (int field : {-1, 2, 5000}) {
    EXPECT_EQ(capture_stdout([&] { result = ordenardb(field, 0, 0); }), "");
    EXPECT_EQ(result, -1);
  }
  EXPECT_EQ(read_file(path), bytes_of(t));
}

TEST_F(SortTest, SameFileAsTheExchangeLoopOnRandomTables) {
  std::mt19937 random(20240611);
  auto pick = [&](const std::vector<std::string>& from) {
    return from[random() % from.size()];
  };
  const std::vector<std::string> numbers = {
      "-5",    "  3", "",   "12.75", "abc", "+7", "7",
      "12.10", "0",   "-0", " +3",   "\t4", "-",  "3x"};
  const std::vector<std::string> texts = {"a",
                                          "A",
                                          "b",
                                          "ab",
                                          "a ",
                                          "\x80",
                                          std::string(1, '\0'),
                                          "",
                                          "zz",
                                          "Z",
                                          "abcdefgh",
                                          "abcdefghA",
                                          "abcdefgh\x80"
                                          "b"};
  const std::vector<std::string> dates = {"20240101", "19991231", "20240101",
                                          "        ", "2024013",  "20000229"};
  const std::vector<std::string> logicals = {"T", "F", "t", "?", " "};
  for (int table = 0; table < 300; ++table) {
    Table t;
    const unsigned text_lengths[] = {1, 2, 3, 10};
    t.fields = {{"C", 'C', text_lengths[random() % 4]},
                {"N", 'N', 1 + static_cast<unsigned>(random() % 6)},
                {"D", 'D', 8},
                {"L", 'L', 1}};
    t.filler = random() % 2;
    const std::size_t n = table % 50 == 0 ? 600 : random() % 30;
    for (std::size_t k = 0; k < n; ++k) {
      std::string number = pick(numbers);
      if (number.size() <= t.fields[1].length && random() % 2) {
        number = right(number, t.fields[1].length);
      }
      t.records.push_back(
          record(t, random() % 4 ? ' ' : '*',
                 {pick(texts), number, pick(dates), pick(logicals)}));
    }
    std::string path = dir.file("t.dbf");
    write_file(path, bytes_of(t));
    const int field = random() % 4;
    SCOPED_TRACE("table " + std::to_string(table) + ", field " +
                 std::to_string(field));
    // Twice: the second pass starts from an order the first one made.
    for (int direction :
         {static_cast<int>(random() % 3), static_cast<int>(random() % 3)}) {
      expect_exchange_order(path, t, field, direction);
    }
    if (HasFailure()) break;
  }
}

}  // namespace

namespace {
// Found by the fuzzer: no records at all, under a key longer than 8 bytes.
TEST(SortEmpty, LongKeysOfATableWithoutRecords) {
  TempDir dir;
  Table t;
  t.fields = {{"LARGO", 'C', 20}};
  const std::string path = dir.file("e.dbf");
  write_file(path, bytes_of(t));
  capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
  capture_stdout([] { EXPECT_EQ(ordenardb(0, 0, 0), 0); });
  Bytes after = read_file(path);
  Bytes before = bytes_of(t);
  after[1] = after[2] = after[3] = 0;
  EXPECT_EQ(after, before);
  closedb(0);
}
}  // namespace

namespace {
// The exchange loop itself, on each key's rank.
std::vector<std::uint32_t> exchange_loop(const std::vector<int>& rank,
                                         bool descending) {
  std::vector<std::uint32_t> at(rank.size());
  std::iota(at.begin(), at.end(), 0u);
  for (std::size_t i = 0; i < at.size(); ++i) {
    for (std::size_t j = 0; j < at.size(); ++j) {
      const int a = rank[at[i]], b = rank[at[j]];
      if (descending ? a > b : a < b) std::swap(at[i], at[j]);
    }
  }
  return at;
}

// Blocks of equal keys of every size the arrangement treats its own way
// (a handful, a few hundred, a few thousand, more than 4096), in tables
// with few distinct keys and with many, where equal numbers are written
// differently.
TEST(SortBlocks, LargeBlocksOfEqualKeysEndAsTheExchangeLoopLeavesThem) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> blocks;  // (how many keys, records each)
    bool numeric;
    bool spread = false;  // texts whose first bytes differ, not a prefix
  };
  const std::vector<Case> cases = {
      {"few distinct texts", {{1, 4200}, {3, 600}, {7, 150}, {20, 20}}, false},
      {"few distinct numbers", {{2, 700}, {9, 130}, {30, 3}}, true},
      {"many distinct texts", {{1, 1500}, {1, 200}, {1700, 1}}, false},
      {"many middling blocks", {{30, 150}, {3, 900}, {10, 20}}, false},
      {"pairs among lone texts", {{300, 2}, {900, 1}, {40, 3}}, false},
      {"pairs among lone numbers", {{200, 2}, {700, 1}, {2, 90}}, true},
      {"distinct texts over the whole alphabet", {{3000, 1}}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(7);
    std::vector<int> rank;
    int value = 0;
    for (const auto& [keys, each] : c.blocks) {
      for (int k = 0; k < keys; ++k, ++value)
        rank.insert(rank.end(), each, value);
    }
    std::shuffle(rank.begin(), rank.end(), random);
    // Ranks to key bytes in the same order: texts "k00000"…, numbers with
    // one value written in three ways.
    constexpr std::uint32_t kLength = 6;
    std::string keys;
    for (int r : rank) {
      char text[16];
      if (c.spread) {
        const int x = r * 64;  // big-endian, so that bytes keep the order
        std::snprintf(text, sizeof text, "%c%c%cabc", x >> 16 & 0xFF,
                      x >> 8 & 0xFF, x & 0xFF);
      } else if (!c.numeric) {
        std::snprintf(text, sizeof text, "k%05d", r);
      } else {
        const char* forms[] = {"%6d", "%-6d", "%4d.0"};
        std::snprintf(text, sizeof text, forms[random() % 3], r - 20);
      }
      keys.append(text, kLength);
    }
    for (bool descending : {false, true}) {
      SCOPED_TRACE(descending ? "descending" : "ascending");
      const std::vector<std::uint32_t> expected =
          exchange_loop(rank, descending);
      // Alone, and shared among threads as a large table would be.
      for (unsigned threads : {1u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        dbase_internal::sort_threads = threads;
        EXPECT_EQ(dbase_internal::exchange_sort_order(
                      reinterpret_cast<const unsigned char*>(keys.data()),
                      static_cast<std::uint32_t>(rank.size()), kLength,
                      c.numeric, descending),
                  expected);
      }
      dbase_internal::sort_threads = 0;
    }
  }
}
}  // namespace
