#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <ctime>
#include <functional>

#include "fixture.h"

using namespace fixture;

namespace {

class RecordsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    closedb(0);
    closedb(1);
  }
  std::string open(const Table& t, int slot = 0,
                   const std::string& name = "t.dbf") {
    std::string path = dir.file(name);
    write_file(path, bytes_of(t));
    capture_stdout([&] { EXPECT_EQ(opendb(path.c_str(), slot), 0); });
    return path;
  }
  TempDir dir;
};

std::string today_line() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return "Update Año=" + std::to_string(local.tm_year & 0xFF) +
         " Mes=" + std::to_string(local.tm_mon + 1) +
         " Dia=" + std::to_string(local.tm_mday) + "\n";
}

TEST_F(RecordsTest, FlagsReadAndWrittenInPlace) {
  Table t = sample_table();
  t.records.push_back(record(t, 'x', {"OTRO"}));
  std::string path = open(t);
  EXPECT_EQ(verdeldb(0, 0), ' ');
  EXPECT_EQ(verdeldb(2, 0), '*');
  EXPECT_EQ(verdeldb(3, 0), 'x');  // not a mark
  EXPECT_EQ(verdeldb(4, 0), -1);
  EXPECT_EQ(verdeldb(-1, 0), -1);
  EXPECT_EQ(verdeldb(0, 1), -1);

  capture_stdout([] {
    deldb(0, 0);
    nodeldb(2, 0);
  });
  Bytes file = read_file(path);  // on disk without any close or flush
  EXPECT_EQ(file[primercampo[0] - 1], '*');
  EXPECT_EQ(file[primercampo[0] - 1 + 2 * tamaregs[0]], ' ');
  EXPECT_EQ(verdeldb(0, 0), '*');
}

TEST_F(RecordsTest, OutOfRangeAndClosedSlotsWriteNothing) {
  std::string path = open(sample_table());
  Bytes before = read_file(path);
  capture_stdout([] {
    deldb(3, 0);
    nodeldb(-1, 0);
    deldb(0, 1);
    EXPECT_EQ(appedb(1), -1);
    checkdb(1, 1);
  });
  Bytes after = read_file(path);
  // Only the date stamp (bytes 1 to 3) may differ.
  for (std::size_t i : {0, 4, 5, 6, 7}) EXPECT_EQ(after[i], before[i]);
  EXPECT_TRUE(std::equal(after.begin() + 4, after.end(), before.begin() + 4));
}

// The stamp is once per process: the death-test child is a fresh process
// (re-executed), whatever earlier tests changed.
TEST_F(RecordsTest, FirstChangeOfTheRunIsStampedOnce) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The re-executed child makes a directory of its own: share the parent's.
  setenv("STAMP_TEST_DIR", dir.path().c_str(), 0);
  const std::string shared = std::getenv("STAMP_TEST_DIR");
  Table t = sample_table();
  std::string a = shared + "/a.dbf", b = shared + "/b.dbf",
              log = shared + "/log";
  write_file(a, bytes_of(t));
  write_file(b, bytes_of(t));
  EXPECT_EXIT(
      {
        std::string out = capture_stdout([&] {
          opendb(a.c_str(), 0);
          deldb(3, 0);  // out of range: no flag, but the stamp happens
          nodeldb(0, 0);
          closedb(0);
          opendb(b.c_str(), 0);
          deldb(0, 0);
          closedb(0);
        });
        write_file(log, Bytes(out.begin(), out.end()));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  unsetenv("STAMP_TEST_DIR");
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  Bytes stamped = read_file(a);
  EXPECT_EQ(stamped[1], local.tm_year & 0xFF);
  EXPECT_EQ(stamped[2], local.tm_mon + 1);
  EXPECT_EQ(stamped[3], local.tm_mday);
  Bytes untouched = read_file(b);
  EXPECT_EQ(untouched[1], 0);
  EXPECT_EQ(untouched[32 + 4 * 32 + 1], '*');  // record 0 marked, unstamped
  Bytes printed = read_file(log);
  std::string out(printed.begin(), printed.end());
  const std::size_t first = out.find("Update");
  EXPECT_EQ(out.find(today_line()), first);
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(out.find("Update", first + 1), std::string::npos);
}

TEST_F(RecordsTest, AppendGrowsByOneRecordAndKeepsTheEndMarker) {
  std::string path = open(sample_table());
  const std::int64_t size = tamano[0];
  capture_stdout([] {
    ASSERT_EQ(appedb(0), 0);
    ASSERT_EQ(appedb(0), 0);
  });
  Bytes file = read_file(path);
  EXPECT_EQ(static_cast<std::int64_t>(file.size()), size + 2 * tamaregs[0]);
  EXPECT_EQ(tamano[0], size + 2 * tamaregs[0]);
  EXPECT_EQ(numreg[0], 5u);
  EXPECT_EQ(file[4], 5);
  EXPECT_EQ(cabememo[0][4], 5);
  EXPECT_EQ(file.back(), 0x1A);
  EXPECT_EQ(std::count(file.begin() + primercampo[0], file.end(), 0x1A), 1);
  const std::int64_t fresh = primercampo[0] - 1 + 4 * tamaregs[0];
  // A blank record, as a new table has one: spaces that peers read.
  EXPECT_TRUE(std::all_of(file.begin() + fresh,
                          file.begin() + fresh + tamaregs[0],
                          [](unsigned char c) { return c == ' '; }));
  std::string out = capture_stdout([] { EXPECT_EQ(checkdb(0, 0), 0); });
  EXPECT_EQ(out, "Chequeo 0 error si es diferente de 0");
}

TEST_F(RecordsTest, AppendToAnEmptyTableWritesAfterTheTerminator) {
  Table t = sample_table();
  t.records.clear();
  std::string path = open(t);
  const std::int64_t first = primercampo[0];
  capture_stdout([] { ASSERT_EQ(appedb(0), 0); });
  closedb(0);
  Bytes file = read_file(path);
  EXPECT_EQ(file[first - 2], 0x0D);
  EXPECT_EQ(file[first - 1], ' ');
  capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
  EXPECT_EQ(primercampo[0], first);
  EXPECT_EQ(numreg[0], 1u);
}

// The count has 32 bits: appending goes on past 65535, and every writer
// of the count writes all four bytes.
TEST_F(RecordsTest, AppendGoesPastSixteenBits) {
  Table t;
  t.fields = {{"A", 'C', 1}};
  t.records.assign(65535, record(t, ' ', {"a"}));
  std::string path = open(t);
  capture_stdout([] { EXPECT_EQ(appedb(0), 0); });
  EXPECT_EQ(numreg[0], 65536u);
  Bytes file = read_file(path);
  EXPECT_EQ(Bytes(file.begin() + 4, file.begin() + 8), (Bytes{0, 0, 1, 0}));
  EXPECT_TRUE(std::equal(cabememo[0] + 4, cabememo[0] + 8, file.begin() + 4));
  closedb(0);
  capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
  EXPECT_EQ(numreg[0], 65536u);
  capture_stdout([] { EXPECT_EQ(checkdb(0, 0), 0); });
}

TEST_F(RecordsTest, FailedAppendKeepsTheCount) {
  std::string path = open(sample_table());
  Bytes before = read_file(path);
  ChildResult child = in_child([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{static_cast<rlim_t>(before.size()),
                 static_cast<rlim_t>(before.size())};
    setrlimit(RLIMIT_FSIZE, &limit);
    int result = appedb(0);
    _exit(result == -1 && numreg[0] == 3 && fallodb != 0 ? 0 : 1);
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(read_file(path)[4], 3);
}

TEST_F(RecordsTest, SizeCheckPrintsTheDifference) {
  struct Case {
    const char* what;
    int count;       // header count; -1: the records there are
    int cut;         // bytes taken off the end
    std::string tail;  // bytes then added
    int difference;  // printed
    int result;
  };
  const std::string marker(1, 0x1A);
  const std::vector<Case> cases = {
      {"consistent", -1, 0, "", 0, 0},
      {"end marker missing alone", -1, 1, "", -1, 0},
      {"last record cut", -1, 2, marker, -1, 1},
      {"count beyond the file", 4, 0, "", -23, 1},
      {"a record past the count", 2, 0, "", 23, 1},
      {"a byte past the marker", -1, 0, "x", 1, 2},
      {"a record's worth after the marker", 2, 24, marker + std::string(23, 'x'), 23, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Table t = sample_table();
    t.count = c.count;
    Bytes b = bytes_of(t);
    b.resize(b.size() - c.cut);
    b.insert(b.end(), c.tail.begin(), c.tail.end());
    std::string path = dir.file("c.dbf");
    write_file(path, b);
    capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
    int result = 9;
    std::string out = capture_stdout([&] { result = checkdb(0, 0); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(out, "Chequeo " + std::to_string(c.difference) +
                       " error si es diferente de 0");
    closedb(0);
  }
}

// A count short of the records the file holds is raised to them, so that
// no append lands on a record.
TEST_F(RecordsTest, RepairCountsRecordsPastTheCount) {
  Table t = sample_table();
  t.count = 1;
  std::string path = open(t);
  EXPECT_EQ(checkdb(0, 1), 0);
  EXPECT_EQ(numreg[0], 3u);
  EXPECT_EQ(read_file(path)[4], 3);
  capture_stdout([] { ASSERT_EQ(appedb(0), 0); });
  EXPECT_EQ(leecampo(0, 2, 0), "MARTA     ");
  EXPECT_EQ(numreg[0], 4u);
}

// Appending under a count the file does not hold would leave a hole of
// missing records before the new one, and a flag of a record the file does
// not hold would grow the file: both wait for the repair. Records the file
// holds are marked as usual.
TEST_F(RecordsTest, ChangesWaitForACountBeyondTheFileToBeRepaired) {
  Table t = sample_table();
  t.count = 1000;
  std::string path = open(t);
  const Bytes before = read_file(path);
  const std::function<int()> refused[] = {
      [] { return appedb(0); },
      [] { return deldb(3, 0); },    // just past the file
      [] { return nodeldb(999, 0); },  // the last one counted
  };
  for (const auto& change : refused) {
    fallodb = 0;
    capture_stdout([&] { EXPECT_EQ(change(), -1); });
    EXPECT_EQ(fallodb, kCuentaExcesiva);
    EXPECT_EQ(read_file(path), before);
  }
  // A record cut short by the end of the file is not held either.
  Bytes cut = before;
  cut.resize(cut.size() - 1 - tamaregs[0] / 2);
  write_file(dir.file("cut.dbf"), cut);
  closedb(0);
  capture_stdout([&] { ASSERT_EQ(opendb(dir.file("cut.dbf").c_str(), 0), 0); });
  capture_stdout([] { EXPECT_EQ(deldb(2, 0), -1); });
  EXPECT_EQ(fallodb, kCuentaExcesiva);
  capture_stdout([] { EXPECT_EQ(deldb(1, 0), 0); });
  EXPECT_EQ(read_file(dir.file("cut.dbf")).size(), cut.size());
  closedb(0);

  path = open(t);
  capture_stdout([] { EXPECT_EQ(deldb(0, 0), 0); });
  EXPECT_EQ(checkdb(0, 1), 0);
  capture_stdout([] { EXPECT_EQ(appedb(0), 0); });
  EXPECT_EQ(numreg[0], 4u);
  EXPECT_EQ(read_file(path).size(), before.size() + tamaregs[0]);
}

TEST_F(RecordsTest, RepairCountsTheCompleteRecords) {
  Table t = sample_table();
  t.records.assign(10, record(t, ' ', {"X"}));
  t.count = 12;
  std::string path = open(t);
  capture_stdout([] { EXPECT_EQ(checkdb(0, 0), 1); });
  checkdb(0, 1);
  EXPECT_EQ(numreg[0], 10u);
  EXPECT_EQ(read_file(path)[4], 10);
  EXPECT_EQ(cabememo[0][4], 10);
}

TEST_F(RecordsTest, MissingEndMarkerCostsNoRecord) {
  Table t = sample_table();
  t.end_marker = false;
  std::string path = open(t);
  capture_stdout([] { EXPECT_EQ(checkdb(0, 0), 0); });
  const Bytes before = read_file(path);
  checkdb(0, 1);
  EXPECT_EQ(read_file(path), before);  // nothing to repair
  EXPECT_EQ(numreg[0], 3u);
  capture_stdout([] { ASSERT_EQ(appedb(0), 0); });
  Bytes file = read_file(path);
  EXPECT_EQ(file.back(), 0x1A);
  EXPECT_EQ(leecampo(0, 2, 0), "MARTA     ");
  EXPECT_EQ(verdeldb(2, 0), '*');
  EXPECT_EQ(numreg[0], 4u);
  capture_stdout([] { EXPECT_EQ(checkdb(0, 0), 0); });
}

TEST_F(RecordsTest, RepairOfAHeaderOnlyFileGivesNoRecords) {
  Table t = sample_table();
  t.records.clear();
  t.end_marker = false;
  t.count = 4;
  std::string path = open(t);
  checkdb(0, 1);
  EXPECT_EQ(numreg[0], 0u);
  EXPECT_EQ(read_file(path)[4], 0);
}

// A damaged version byte becomes 3; one that names another variant stays.
TEST_F(RecordsTest, VersionFixWritesThreeOverDamagedBytesOnly) {
  for (unsigned char version : {0x00, 0xFF, 0x07}) {
    Table t = sample_table();
    t.version = version;
    std::string path = open(t);
    EXPECT_EQ(fijaversiondb(0), 0);
    EXPECT_EQ(cabememo[0][0], 3);
    EXPECT_EQ(read_file(path)[0], 3);
    closedb(0);
  }
  for (unsigned char version : {0x02, 0x30, 0x83, 0x8B, 0xF5, 0xFB}) {
    Table t = sample_table();
    t.version = version;
    std::string path = open(t);
    EXPECT_EQ(fijaversiondb(0), -1);
    EXPECT_EQ(read_file(path)[0], version);
    closedb(0);
  }
}

}  // namespace

namespace {
TEST_F(RecordsTest, FieldWriterCutsAndFillsToTheFieldLength) {
  std::string path = open(sample_table());
  Bytes before = read_file(path);
  EXPECT_EQ(escribecampo(0, 1, 0, "MARIA JOSEFINA"), 0);
  EXPECT_EQ(escribecampo(0, 1, 1, "5"), 0);
  EXPECT_EQ(escribecampo(0, 3, 0, "X"), -1);
  EXPECT_EQ(escribecampo(0, 0, 4, "X"), -1);
  EXPECT_EQ(escribecampo(1, 0, 0, "X"), -1);
  Bytes after = read_file(path);  // on disk at once
  const std::size_t value = primercampo[0] + tamaregs[0];
  EXPECT_EQ(std::string(after.begin() + value, after.begin() + value + 13),
            "MARIA JOSE5  ");
  EXPECT_EQ(after[1], before[1]);  // not stamped
  after.erase(after.begin() + value, after.begin() + value + 13);
  before.erase(before.begin() + value, before.begin() + value + 13);
  EXPECT_EQ(after, before);
}

TEST_F(RecordsTest, RecordWriterWritesEveryFieldOrNothing) {
  std::string path = open(sample_table());
  Bytes before = read_file(path);
  const std::string values(tamaregs[0] - 1, 'x');
  EXPECT_EQ(escribeficha(0, 3, values), -1);  // past the last record
  EXPECT_EQ(escribeficha(0, 1, values.substr(1)), -1);
  EXPECT_EQ(escribeficha(0, 1, values + "x"), -1);
  EXPECT_EQ(escribeficha(1, 0, values), -1);
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(escribeficha(0, 1, values), 0);
  Bytes after = read_file(path);
  const std::size_t at = primercampo[0] + tamaregs[0];
  std::copy(values.begin(), values.end(), before.begin() + at);
  EXPECT_EQ(after, before);  // flag, date and other records untouched
}

TEST_F(RecordsTest, TableIdentityFollowsOpeningsAndRewrites) {
  std::string path = open(sample_table());
  const std::uint64_t table = tabladb[0], version = versiondb[0];
  EXPECT_NE(table, 0u);
  capture_stdout([] {
    appedb(0);
    deldb(0, 0);
    escribecampo(0, 0, 0, "X");
  });
  EXPECT_EQ(tabladb[0], table);
  EXPECT_EQ(versiondb[0], version);
  capture_stdout([] { EXPECT_EQ(ordenardb(0, 0, 0), 0); });
  EXPECT_EQ(tabladb[0], table);
  const std::uint64_t sorted = versiondb[0];
  EXPECT_NE(sorted, version);
  capture_stdout([] { EXPECT_EQ(packdb(0), 0); });
  EXPECT_EQ(tabladb[0], table);  // packing keeps the table the user opened
  EXPECT_NE(versiondb[0], sorted);
  capture_stdout([&] { opendb(path.c_str(), 0); });
  EXPECT_NE(tabladb[0], table);  // opened again: another table as far as
                                 // windows filled from the old one know
  closedb(0);
  EXPECT_EQ(tabladb[0], 0u);
  EXPECT_EQ(versiondb[0], 0u);
}
}  // namespace
