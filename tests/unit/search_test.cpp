#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "fixture.h"
#include "progress.h"

using namespace fixture;

namespace {

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table.fields = {{"NOMBRE", 'C', 10},
                    {"CIUDAD", 'C', 8},
                    {"ALTA", 'D', 8},
                    {"NOTA", 'C', 6}};
    for (int r = 0; r < 10; ++r) {
      table.records.push_back(record(
          table, ' ', {"R" + std::to_string(r), "LEON", "20230115", ""}));
    }
    table.records[3] = record(table, ' ', {"ANA", "SORIA", "19990101", ""});
    table.records[7] = record(table, ' ', {"PEPE", "LEON", "20000101", "gato"});
    table.records[8] =
        record(table, ' ', {std::string("AB\0gato", 7), "", "", ""});
    path = dir.file("s.dbf");
    write_file(path, bytes_of(table));
    capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
  }
  void TearDown() override { closedb(0); }
  TempDir dir;
  Table table;
  std::string path;
};

TEST_F(SearchTest, AllFieldsFindsTheFirstRecordAndField) {
  CAMPO = 0;
  EXPECT_EQ(SearchAll(0, 0, "gato"), 7);
  EXPECT_EQ(CAMPO, 3);
  EXPECT_STREQ(buffer, "gato  ");
  EXPECT_EQ(SearchAll(0, 8, "gato"), -1);  // hidden behind a NUL in record 8
  EXPECT_EQ(CAMPO, 3);                     // a miss keeps it
  EXPECT_EQ(SearchAll(0, 0, "SORIA"), 3);
  EXPECT_EQ(CAMPO, 1);
}

TEST_F(SearchTest, MatchingRules) {
  struct Case {
    const char* text;
    int field;  // -1: all fields
    std::uint32_t start;
    int found;
  };
  const std::vector<Case> cases = {
      {"", -1, 4, 4},  // the empty text is everywhere
      {"", 2, 9, 9},
      {"", -1, 10, -1},           // start at the count
      {"", -1, 0xFFFFFFFFu, -1},  // negative start, taken unsigned
      {"ANA ", 0, 0, 3},          // fill spaces are part of the value
      {"ana", -1, 0, -1},         // case-sensitive
      {"/", 2, 0, 0},             // dates are searched in display form
      {"01/01/1999", 2, 0, 3},
      {"15/01", 2, 0, 0},
      {"19990101", 2, 0, -1},
      {"LEON", 1, 3, 4},
      {"LEON", 1, 8, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.field));
    int found = c.field < 0 ? SearchAll(0, c.start, c.text)
                            : SearchCampo(0, c.start, c.field, c.text);
    EXPECT_EQ(found, c.found);
    if (c.found >= 0 && c.field >= 0) {
      EXPECT_EQ(compara(0, c.found, c.field, c.text), 1);
    }
  }
}

TEST_F(SearchTest, ComparaOnOneField) {
  EXPECT_EQ(compara(0, 7, 3, "gat"), 1);
  EXPECT_EQ(compara(0, 7, 0, "gat"), 0);
  EXPECT_EQ(compara(0, 10, 0, ""), 0);
  EXPECT_EQ(compara(0, -1, 0, ""), 0);
  EXPECT_EQ(compara(0, 0, 4, ""), 0);  // no such field
  EXPECT_EQ(compara(0, 3, 2, "1999"), 1);
  EXPECT_STREQ(buffer, "01/01/1999");
}

TEST_F(SearchTest, SeesWritesMadeSinceTheLastCall) {
  EXPECT_EQ(SearchAll(0, 0, "NUEVO"), -1);
  capture_stdout([] { ASSERT_EQ(appedb(0), 0); });
  std::FILE* f = pfdb[0];
  fseeko(f, primercampo[0] + 10 * tamaregs[0], SEEK_SET);
  std::fputs("NUEVO", f);
  std::fflush(f);
  EXPECT_EQ(SearchAll(0, 0, "NUEVO"), 10);
  EXPECT_EQ(SearchCampo(0, 5, 0, "NUEVO"), 10);
}

TEST(SearchClosed, EveryTestFails) {
  closedb(0);
  EXPECT_EQ(compara(0, 0, 0, ""), 0);
  EXPECT_EQ(SearchAll(0, 0, ""), -1);
  EXPECT_EQ(SearchCampo(0, 0, 0, ""), -1);
}

// Many records cross the block boundaries of the scan.
TEST(SearchLarge, FindsRecordsInEveryBlock) {
  TempDir dir;
  Table t;
  t.fields = {{"A", 'C', 200}, {"B", 'C', 250}};
  for (int r = 0; r < 6000; ++r)
    t.records.push_back(record(t, ' ', {"x", "y"}));
  t.records[2330] = record(t, ' ', {"x", "aguja"});
  t.records[5999] = record(t, ' ', {"aguja", "y"});
  std::string path = dir.file("l.dbf");
  write_file(path, bytes_of(t));
  capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
  EXPECT_EQ(SearchAll(0, 0, "aguja"), 2330);
  EXPECT_EQ(CAMPO, 1);
  EXPECT_EQ(SearchAll(0, 2331, "aguja"), 5999);
  EXPECT_EQ(CAMPO, 0);
  EXPECT_EQ(SearchCampo(0, 0, 0, "aguja"), 5999);
  closedb(0);
}

// Another program cutting the file short while a search reads it: the
// search ends with ESTALE instead of the program with SIGBUS, and the next
// one reads what is left.
std::string g_cut_path;
void cut_table(double) {
  if (g_cut_path.empty()) return;
  EXPECT_EQ(truncate(g_cut_path.c_str(), 4096), 0);
  g_cut_path.clear();
}

TEST(SearchLarge, FileCutShortMeanwhileEndsTheSearch) {
  TempDir dir;
  Table t;
  t.fields = {{"A", 'C', 250}};
  for (int r = 0; r < 12000; ++r) t.records.push_back(record(t, ' ', {"x"}));
  const std::string path = dir.file("c.dbf");
  write_file(path, bytes_of(t));
  capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
  dbase_internal::Progress::interval = std::chrono::milliseconds(0);
  g_cut_path = path;
  progresodb = &cut_table;
  EXPECT_EQ(SearchAll(0, 0, "aguja"), -1);
  EXPECT_EQ(fallodb, ESTALE);
  progresodb = nullptr;
  dbase_internal::Progress::interval = dbase_internal::Progress::kInterval;
  EXPECT_EQ(SearchCampo(0, 0, 0, "aguja"), -1);
  closedb(0);
}

}  // namespace

namespace {
// Bytes that only meet across a field or a record boundary are no match,
// and the true match after them is still found.
TEST(SearchBoundaries, MatchesStayInsideOneField) {
  TempDir dir;
  Table t;
  t.fields = {{"A", 'C', 2}, {"B", 'C', 2}, {"F", 'D', 8}};
  t.records = {record(t, ' ', {"AB", "CD", "20240305"}),
               record(t, ' ', {"XY", "BC", "        "}),
               record(t, ' ', {"ZZ", "ZZ", "2024031"})};
  std::string path = dir.file("b.dbf");
  write_file(path, bytes_of(t));
  capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
  EXPECT_EQ(SearchAll(0, 0, "BC"), 1);  // "AB|CD" in record 0 is not
  EXPECT_EQ(CAMPO, 1);
  EXPECT_EQ(SearchAll(0, 0, "5 X"), -1);   // end of record 0, start of 1
  EXPECT_EQ(SearchAll(0, 0, "0305"), -1);  // shown as 05/03/2024
  EXPECT_EQ(SearchAll(0, 0, "2024"), 0);
  EXPECT_EQ(SearchCampo(0, 0, 2, "03/2024"), 0);
  EXPECT_EQ(SearchCampo(0, 1, 2, "1"), 2);  // seven digits show the last
  EXPECT_EQ(SearchCampo(0, 0, 1, "ZZ"), 2);
  closedb(0);
}
}  // namespace
