// The table view's rows without a window: which record each row shows, the
// text of its cells, and what a table of ten million records costs.
#include "tablerows.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "dbaselib.h"
#include "fixture.h"
#include "values.h"

namespace {

using fixture::record;

// Anonymous memory of the process, in bytes: what a copy of the records
// would take (a mapped file's pages are not counted).
long anonymous_memory() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8)) * 1024;
  return -1;
}

class TableRowsTest : public ::testing::Test {
 protected:
  void TearDown() override { closedb(0); }
  void open(const fixture::Table& table, const std::string& memo = "") {
    fixture::write_file(dir_.file("t.dbf"), fixture::bytes_of(table));
    if (!memo.empty())
      fixture::write_file(dir_.file("t.dbt"),
                          fixture::Bytes(memo.begin(), memo.end()));
    fixture::capture_stdout([&] { ASSERT_EQ(opendb(dir_.file("t.dbf").c_str(), 0), 0); });
    rows_.reload();
  }
  fixture::TempDir dir_;
  TableRows rows_{0};
};

// A dBase III memo file: block 0 the header, one block per text.
std::string memo_file(const std::vector<std::string>& texts) {
  std::string dbt(512, '\0');
  dbt[0] = static_cast<char>(1 + texts.size());
  for (const std::string& text : texts) {
    std::string block = text + "\x1A\x1A";
    block.resize((block.size() + 511) / 512 * 512, '\0');
    dbt += block;
  }
  return dbt;
}

TEST_F(TableRowsTest, CellsAreThePanelsValuesWithMemoTextOnOneLine) {
  fixture::Table t;
  t.version = 0x83;
  t.driver = 0x02;  // CP850
  t.fields = {{"NOMBRE", 'C', 8}, {"ALTA", 'D', 8}, {"NOTAS", 'M', 10}};
  const std::string long_memo(100, 'x');
  t.records = {record(t, ' ', {"Pe\xA4" "a", "20240229", "         1"}),
               record(t, '*', {"", "        ", "         2"}),
               record(t, ' ', {"", "", "          "})};
  open(t, memo_file({"una\r\ndos\tlinea", long_memo}));
  const struct {
    std::uint32_t row;
    std::vector<Glib::ustring> cells;
  } cases[] = {
      {0, {"1", "Peña    ", "29/02/2024", "una dos linea"}},
      {1, {"2 *", "        ", "", Glib::ustring(79, 'x') + "…"}},
      {2, {"3", "        ", "", ""}},
  };
  ASSERT_EQ(rows_.size(), 3u);
  ASSERT_EQ(rows_.columns(), 4);
  for (const auto& c : cases) {
    for (int column = 0; column < 4; ++column)
      EXPECT_EQ(rows_.cell(c.row, column), c.cells[column])
          << "row " << c.row << " column " << column;
    // Every field but the memo exactly as the panel shows it.
    for (int field = 0; field < 2; ++field)
      EXPECT_EQ(rows_.cell(c.row, field + 1),
                shown_text(0, static_cast<int>(c.row), field));
  }
  EXPECT_EQ(rows_.header(1), "NOMBRE");
  EXPECT_EQ(rows_.header_tooltip(1), "Tipo C, longitud 8, 0 decimales");
}

// An order holds while the table keeps its records in place; appended
// records follow it; a rewrite (here a sort) drops it, as it no longer fits.
TEST_F(TableRowsTest, AnOrderFollowsAppendsAndIsDroppedByARewrite) {
  fixture::Table t = fixture::sample_table();
  open(t);
  rows_.set_order({2, 0, 1});
  EXPECT_EQ(rows_.record_at(0), 2u);
  EXPECT_EQ(rows_.row_of(1), 2u);
  EXPECT_EQ(rows_.cell(0, 1), "MARTA     ");

  fixture::capture_stdout([] { ASSERT_EQ(appedb(0), 0); });
  rows_.reload();
  ASSERT_EQ(rows_.size(), 4u);
  EXPECT_EQ(rows_.record_at(3), 3u);
  EXPECT_EQ(rows_.row_of(3), 3u);

  fixture::capture_stdout([] { ASSERT_EQ(ordenardb(0, 0, 0), 0); });
  rows_.reload();
  EXPECT_FALSE(rows_.ordered());
  EXPECT_EQ(rows_.record_at(1), 1u);
  EXPECT_EQ(rows_.row_of(3), 3u);
  EXPECT_FALSE(rows_.row_of(4));
}

// A filter keeps its records in the file's order or the order given, shows
// records appended since, and is dropped by a rewrite with the order.
TEST_F(TableRowsTest, AFilterShowsItsRecordsInTheOrderGiven) {
  open(fixture::sample_table());
  const auto rows = [&] {
    std::vector<std::uint32_t> records;
    for (std::uint32_t row = 0; row < rows_.size(); ++row)
      records.push_back(rows_.record_at(row));
    return records;
  };
  rows_.set_filter(std::vector<std::uint32_t>{0, 2});
  EXPECT_EQ(rows(), (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(rows_.row_of(2), 1u);
  EXPECT_FALSE(rows_.row_of(1));
  EXPECT_EQ(rows_.cell(1, 1), "MARTA     ");

  rows_.set_order({2, 1, 0});
  EXPECT_EQ(rows(), (std::vector<std::uint32_t>{2, 0}));
  EXPECT_EQ(rows_.row_of(0), 1u);

  fixture::capture_stdout([] { ASSERT_EQ(appedb(0), 0); });
  rows_.reload();
  EXPECT_EQ(rows(), (std::vector<std::uint32_t>{2, 0, 3}));

  rows_.set_filter(std::nullopt);
  EXPECT_EQ(rows(), (std::vector<std::uint32_t>{2, 1, 0, 3}));

  rows_.set_filter(std::vector<std::uint32_t>{1});
  fixture::capture_stdout([] { ASSERT_EQ(ordenardb(0, 0, 0), 0); });
  rows_.reload();
  EXPECT_FALSE(rows_.filtered());
  EXPECT_EQ(rows_.size(), 4u);
}

// Orders, filters, appends and an undone append in turn, each step checked
// against a plain model: the rows are the order's records (or the file's)
// that the filter keeps, and a record stands where the order puts it.
TEST_F(TableRowsTest, RowsAndRecordsAgreeWithAPlainModelAtEveryStep) {
  fixture::Table t = fixture::sample_table();
  for (const char* name : {"BEA", "JUAN", "PILAR", "ROSA"})
    t.records.push_back(record(t, ' ', {name, " 40", "20200101", "T"}));
  open(t);  // 7 records
  using Records = std::vector<std::uint32_t>;
  enum Step { kOrder, kFilter, kNoFilter, kAppend, kUndoAppend };
  const struct {
    Step step;
    Records records;  // the order or the records kept
  } steps[] = {
      {kFilter, {1, 3, 4, 6}},   {kOrder, {6, 2, 4, 0, 1, 5, 3}},
      {kFilter, {0, 2, 3}},      {kAppend, {}},
      {kOrder, {}},              {kOrder, {3, 7, 1, 0, 6, 5, 4, 2}},
      {kNoFilter, {}},           {kAppend, {}},
      {kUndoAppend, {}},         {kFilter, {8}},
      {kFilter, {}},             {kOrder, {5, 4, 3, 2, 1, 0}},
      {kFilter, {0, 4, 5, 7}},   {kUndoAppend, {}},
      {kAppend, {}},             {kNoFilter, {}},
  };
  Records order;                     // empty: the file's
  std::optional<std::set<std::uint32_t>> kept;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const auto& s = steps[i];
    switch (s.step) {
      case kOrder:
        order = s.records;
        rows_.set_order(s.records);
        break;
      case kFilter:
        kept.emplace(s.records.begin(), s.records.end());
        rows_.set_filter(s.records);
        break;
      case kNoFilter:
        kept.reset();
        rows_.set_filter(std::nullopt);
        break;
      case kAppend:
        fixture::capture_stdout([] { ASSERT_EQ(appedb(0), 0); });
        if (!order.empty()) order.push_back(numreg[0] - 1);
        if (kept) kept->insert(numreg[0] - 1);
        rows_.reload();
        break;
      case kUndoAppend:
        fixture::capture_stdout([] { ASSERT_EQ(deshacerdb(0), 0); });
        order.erase(std::remove(order.begin(), order.end(), numreg[0]), order.end());
        if (kept) kept->erase(numreg[0]);
        rows_.reload();
        break;
    }
    SCOPED_TRACE("step " + std::to_string(i));
    const std::uint32_t n = numreg[0];
    Records sequence = order;
    if (sequence.empty())
      for (std::uint32_t r = 0; r < n; ++r) sequence.push_back(r);
    Records expected;
    for (std::uint32_t r : sequence)
      if (!kept || kept->count(r)) expected.push_back(r);
    Records shown;
    for (std::uint32_t row = 0; row < rows_.size(); ++row)
      shown.push_back(rows_.record_at(row));
    ASSERT_EQ(shown, expected);
    EXPECT_EQ(rows_.ordered(), !order.empty());
    EXPECT_EQ(rows_.filtered(), kept.has_value());
    const auto place = [&](std::uint32_t r) {
      const auto at = std::find(sequence.begin(), sequence.end(), r);
      return at == sequence.end() ? sequence.size() : std::size_t(at - sequence.begin());
    };
    for (std::uint32_t r = 0; r < n + 2; ++r) {
      const auto row = std::find(expected.begin(), expected.end(), r);
      const std::optional<std::uint32_t> want =
          row == expected.end() ? std::nullopt
                                : std::optional<std::uint32_t>(row - expected.begin());
      EXPECT_EQ(rows_.row_of(r), want) << "record " << r;
      const auto before = std::count_if(expected.begin(), expected.end(),
                                        [&](std::uint32_t x) { return place(x) < place(r); });
      EXPECT_EQ(rows_.rows_before(r), std::uint32_t(before)) << "record " << r;
    }
  }
}

// Ten million records of a sparse file: opened, the last row read, and the
// process's memory not grown by the records; ordered and filtered, by no
// more than eight bytes a record.
TEST_F(TableRowsTest, TenMillionRecordsCostNoMemoryByTheirRecords) {
  constexpr std::uint32_t kRecords = 10'000'000;
  fixture::Table t;
  t.fields = {{"NUM", 'N', 8}};
  t.count = kRecords;
  t.end_marker = false;
  const fixture::Bytes header = fixture::bytes_of(t);
  const std::string path = dir_.file("t.dbf");
  fixture::write_file(path, header);
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const off_t last = static_cast<off_t>(header.size()) + off_t(kRecords - 1) * 9;
  // The records between the first and the last are a hole of zeros; the
  // first is written, or its NUL flag would read as the old filler byte.
  ASSERT_EQ(ftruncate(fd, last), 0);
  const std::string first = " 00000001";
  ASSERT_EQ(pwrite(fd, first.data(), first.size(), off_t(header.size())),
            static_cast<ssize_t>(first.size()));
  const std::string tail = " 12345678\x1A";  // flag, value, end marker
  ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), last),
            static_cast<ssize_t>(tail.size()));
  ::close(fd);

  [[maybe_unused]] const long before = anonymous_memory();
  fixture::capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
  rows_.reload();
  ASSERT_EQ(rows_.size(), kRecords);
  EXPECT_EQ(rows_.cell(kRecords - 1, 0), "10000000");
  EXPECT_EQ(rows_.cell(kRecords - 1, 1), "12345678");
#ifndef __SANITIZE_ADDRESS__  // its allocator holds freed blocks back
  const long grown = anonymous_memory() - before;
  EXPECT_LT(grown, 8L * 1024 * 1024) << grown << " bytes";
#endif

  // An order and a filter of every other record: eight bytes a record.
  std::vector<std::uint32_t> order(kRecords), kept;
  for (std::uint32_t r = 0; r < kRecords; ++r) order[r] = kRecords - 1 - r;
  for (std::uint32_t r = 0; r < kRecords; r += 2) kept.push_back(r);
  rows_.set_order(std::move(order));
  rows_.set_filter(std::move(kept));
  ASSERT_EQ(rows_.size(), kRecords / 2);
  EXPECT_EQ(rows_.record_at(0), kRecords - 2);
  EXPECT_EQ(rows_.row_of(4), kRecords / 2 - 3);
  EXPECT_FALSE(rows_.row_of(5));
  EXPECT_EQ(rows_.rows_before(5), kRecords / 2 - 3);
#ifndef __SANITIZE_ADDRESS__  // its allocator holds freed blocks back
  const long ordered = anonymous_memory() - before;
  EXPECT_LT(ordered, 8L * kRecords + 8L * 1024 * 1024) << ordered << " bytes";
#endif
}

}  // namespace
