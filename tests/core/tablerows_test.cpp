// The table view's rows without a window: which record each row shows, the
// text of its cells, and what a table of ten million records costs.
#include "tablerows.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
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

// Ten million records of a sparse file: opened, the last row read, and the
// process's memory not grown by the records.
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

  const long before = anonymous_memory();
  fixture::capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
  rows_.reload();
  ASSERT_EQ(rows_.size(), kRecords);
  EXPECT_EQ(rows_.cell(kRecords - 1, 0), "10000000");
  EXPECT_EQ(rows_.cell(kRecords - 1, 1), "12345678");
  const long grown = anonymous_memory() - before;
  EXPECT_LT(grown, 8L * 1024 * 1024) << grown << " bytes";
}

}  // namespace
