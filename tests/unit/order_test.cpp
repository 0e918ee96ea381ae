// ordendb: the order the sort would write, without writing anything.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dbaselib.h"
#include "fixture.h"

namespace {

using fixture::record;

class OrderTest : public ::testing::Test {
 protected:
  void TearDown() override { closedb(0); }
  fixture::TempDir dir_;
};

// For every field and direction, ties among them: the records ordenardb
// then writes are the records ordendb named, in its order, and ordendb
// wrote no byte.
TEST_F(OrderTest, TheOrderIsTheOneTheSortWrites) {
  fixture::Table t;
  t.fields = {{"NOMBRE", 'C', 6}, {"NUM", 'N', 5, 1}, {"ALTA", 'D', 8}};
  const char* rows[][3] = {
      {"b", "  2.5", "20240101"}, {"a", " -1.0", "19991231"},
      {"b", " 10.0", "20240101"}, {"", "  2.5", "        "},
      {"a", "  2.5", "20000229"}, {"c", "", "20240101"},
      {"b", "  9.9", "19991231"}, {"a", " -1.0", "20000229"},
  };
  for (const auto& row : rows) t.records.push_back(record(t, ' ', {row[0], row[1], row[2]}));
  const std::string path = dir_.file("t.dbf");
  for (int field = 0; field < 3; ++field) {
    for (int direction = 0; direction < 2; ++direction) {
      SCOPED_TRACE("field " + std::to_string(field) + " direction " +
                   std::to_string(direction));
      fixture::write_file(path, fixture::bytes_of(t));
      fixture::capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
      std::vector<std::uint32_t> order;
      ASSERT_EQ(ordendb(field, 0, direction, &order), 0);
      EXPECT_EQ(fixture::read_file(path), fixture::bytes_of(t));
      ASSERT_EQ(order.size(), t.records.size());
      fixture::capture_stdout([&] { ASSERT_EQ(ordenardb(field, 0, direction), 0); });
      for (std::size_t i = 0; i < order.size(); ++i) {
        std::string written;
        for (int f = 0; f < 3; ++f) written += leebytes(0, static_cast<int>(i), f);
        EXPECT_EQ(written, t.records[order[i]].substr(1)) << "position " << i;
      }
      closedb(0);
    }
  }
}

// A header that counts records the file does not hold: only those it
// holds are ordered, as only they are sorted.
TEST_F(OrderTest, OnlyTheRecordsTheFileHoldsAreOrdered) {
  fixture::Table t = fixture::sample_table();
  t.count = 2000000000;
  const std::string path = dir_.file("t.dbf");
  fixture::write_file(path, fixture::bytes_of(t));
  fixture::capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
  std::vector<std::uint32_t> order;
  ASSERT_EQ(ordendb(0, 0, 1, &order), 0);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 1, 0}));
}

TEST_F(OrderTest, RefusedForAFieldThatCannotBeSortedOrATableReplaced) {
  fixture::Table t = fixture::sample_table();
  const std::string path = dir_.file("t.dbf");
  fixture::write_file(path, fixture::bytes_of(t));
  fixture::capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
  std::vector<std::uint32_t> order;
  EXPECT_EQ(ordendb(7, 0, 0, &order), -1);
  EXPECT_EQ(ordendb(0, 0, 0, nullptr), -1);
  // Another program puts a new file in its place.
  const std::string other = dir_.file("otra.dbf");
  fixture::write_file(other, fixture::bytes_of(t));
  ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
  EXPECT_EQ(ordendb(0, 0, 0, &order), -1);
  EXPECT_EQ(fallodb, ESTALE);
}

// What a reader of the whole table asks first: the table as it opened
// passes, read-only included; one another program replaced or changed in
// count or size does not, and the view's order is refused with it.
TEST_F(OrderTest, AReaderRefusesATableAnotherProgramChanged) {
  const std::string path = dir_.file("t.dbf");
  const fixture::Bytes table = fixture::bytes_of(fixture::sample_table());
  fixture::Bytes unsafe = table;
  unsafe[10] = 99;  // a record length no field list gives: read only
  fixture::Bytes counted = table;
  counted[4] = 2;
  const struct {
    const char* what;
    const fixture::Bytes* opened;
    std::function<void()> meanwhile;
    bool passes;
  } cases[] = {
      {"as opened", &table, [] {}, true},
      {"read only", &unsafe, [] {}, true},
      {"replaced",
       &table,
       [&] {
         const std::string other = dir_.file("otra.dbf");
         fixture::write_file(other, table);
         ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
       },
       false},
      {"count changed", &table, [&] { fixture::write_file(path, counted); }, false},
      {"grown",
       &table,
       [&] {
         fixture::Bytes longer = table;
         longer.push_back(' ');
         fixture::write_file(path, longer);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixture::write_file(path, *c.opened);
    fixture::capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
    c.meanwhile();
    std::vector<std::uint32_t> order;
    EXPECT_EQ(vigentedb(0), c.passes ? 0 : -1);
    EXPECT_EQ(fallodb, c.passes ? 0 : ESTALE);
    EXPECT_EQ(ordendb(0, 0, 0, &order), c.passes ? 0 : -1);
    EXPECT_EQ(order.size(), c.passes ? 3u : 0u);
    closedb(0);
  }
  EXPECT_EQ(vigentedb(0), -1);  // nothing open
}

}  // namespace
