#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>

#include "fixture.h"

using namespace fixture;

namespace {

// Everything but the date stamp (header bytes 1 to 3).
Bytes unstamped(Bytes b) {
  if (b.size() > 3) b[1] = b[2] = b[3] = 0;
  return b;
}

// Limits file writes of this process to `size` bytes, so that writing a new
// copy of a table fails part way.
void limit_file_size(std::size_t size) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{static_cast<rlim_t>(size), static_cast<rlim_t>(size)};
  setrlimit(RLIMIT_FSIZE, &limit);
}

class PackTest : public ::testing::Test {
 protected:
  void TearDown() override { closedb(0); }
  Table letters(const std::string& flags) {
    Table t;
    t.fields = {{"L", 'C', 3}, {"N", 'N', 2}};
    for (std::size_t i = 0; i < flags.size(); ++i) {
      t.records.push_back(record(t, flags[i], {std::string(1, 'A' + i), "1"}));
    }
    return t;
  }
  std::string open(const Table& t) {
    path = dir.file("p.dbf");
    write_file(path, bytes_of(t));
    capture_stdout([&] { EXPECT_EQ(opendb(path.c_str(), 0), 0); });
    return path;
  }
  std::string pack() {
    return capture_stdout([] { packdb(0); });
  }
  TempDir dir;
  std::string path;
};

TEST_F(PackTest, RemovesMarkedRecordsKeepingTheOrder) {
  const std::string flags = "**  * ** x\x1A\x01*";
  Table t = letters(flags);
  Table expected = t;
  expected.records.clear();
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (flags[i] != '*') expected.records.push_back(t.records[i]);
  }
  open(t);
  std::string out = pack();
  EXPECT_EQ(unstamped(read_file(path)), unstamped(bytes_of(expected)));
  EXPECT_EQ(numreg[0], expected.records.size());
  EXPECT_EQ(tamano[0], static_cast<std::int64_t>(bytes_of(expected).size()));
  // The date stamp line comes first only in the run's first change.
  out = out.substr(out.find("Borrando"));
  EXPECT_EQ(out, "Borrando fichas marcadas\nborradas 6 fichas \n" +
                     path.substr(0, 40) +
                     "\nNume. campos=2  dir.1.campo=98 \n" +
                     "Tamaño base=140 fichas=7 TamaFichas=6\n");
}

TEST_F(PackTest, NothingMarkedRewritesTheSameTable) {
  Table t = sample_table();
  t.records[2][0] = ' ';
  t.filler = true;
  open(t);
  std::string out = pack();
  EXPECT_EQ(unstamped(read_file(path)), unstamped(bytes_of(t)));
  EXPECT_NE(out.find("borradas 0 fichas \n"), std::string::npos);
  EXPECT_NE(out.find("Nume. campos=4"), std::string::npos);  // reopened
  EXPECT_EQ(leecampo(0, 1, 0), "LUIS      ");
}

// GDAL's feature count of a table (-1 when it refuses the table).
int gdal_features(const std::string& path) {
  const std::string out =
      command_output("ogrinfo -ro -al -so '" + path + "' 2>/dev/null");
  const auto at = out.find("Feature Count: ");
  return at == std::string::npos ? -1 : std::stoi(out.substr(at + 15));
}

// Every record gone, or none there: the header and the end marker alone,
// which the peers read as a table of no records.
TEST_F(PackTest, NoRecordLeftLeavesAnEmptyTable) {
  const bool gdal = std::system("ogrinfo --version >/dev/null 2>&1") == 0;
  struct Case {
    const char* flags;
    const char* after;  // bytes after the records, end marker included
    const char* log;
  } cases[] = {
      {"***", "\x1A", "borradas 3 fichas \n"},
      {"*", "", "borradas 1 fichas \n"},  // no end marker: one is written
      {"**", "\x1Az", "borradas 2 fichas \n"},
      {"", "\x1A", "borradas 0 fichas \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    Table t = letters(c.flags);
    t.end_marker = false;
    Bytes b = bytes_of(t);
    b.insert(b.end(), c.after, c.after + std::strlen(c.after));
    path = dir.file("p.dbf");
    write_file(path, b);
    capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
    const std::string out = pack();
    Table expected = t;
    expected.records.clear();
    expected.end_marker = true;
    Bytes want = bytes_of(expected);
    if (std::strlen(c.after) > 1) want.push_back(c.after[1]);
    EXPECT_EQ(unstamped(read_file(path)), unstamped(want));
    EXPECT_EQ(numreg[0], 0u);
    int check = -1;
    capture_stdout([&] { check = checkdb(0, 0); });
    EXPECT_EQ(check, std::strlen(c.after) > 1 ? 2 : 0);  // 'z' is no record
    EXPECT_NE(out.find(c.log), std::string::npos) << out;
    closedb(0);
    EXPECT_EQ(dbfread_listing(path), "count 0\n");
    if (gdal) {
      EXPECT_EQ(gdal_features(path), 0);
    }
  }
}

TEST_F(PackTest, BytesAfterTheEndMarkerFollowTheRecords) {
  Table t = letters(" * ");
  Bytes b = bytes_of(t);
  b.push_back('z');
  path = dir.file("p.dbf");
  write_file(path, b);
  capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
  pack();
  Table expected = letters("  ");
  expected.records[1] = t.records[2];
  Bytes want = bytes_of(expected);
  want.push_back('z');
  EXPECT_EQ(unstamped(read_file(path)), unstamped(want));
}

TEST_F(PackTest, KeepsPermissionsAndLeavesNoTemporaryFile) {
  open(letters(" *"));
  chmod(path.c_str(), 0640);
  pack();
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  capture_stdout([] { deldb(0, 0); });  // the slot works on the new file
  EXPECT_EQ(read_file(path)[primercampo[0] - 1], '*');
  closedb(0);  // with the replaced file kept for undo
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.dbf"});
}

TEST_F(PackTest, ClosedSlotDoesNothing) {
  closedb(0);
  EXPECT_EQ(pack(), "");
}

TEST_F(PackTest, FailedRewriteReportsItWithTheTableUnchanged) {
  Table t = letters(" * *   ");
  open(t);
  Bytes before = read_file(path);
  EXPECT_EXIT(
      {
        limit_file_size(before.size() / 2);
        int packed = 0;
        capture_stdout([&] { packed = packdb(0); });
        std::exit(packed == -1 && fallodb != 0 && pfdb[0] ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(unstamped(read_file(path)), unstamped(before));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.dbf"});
}

// Upper-casing and sorting report a failed rewrite and keep the table.
TEST_F(PackTest, FailedTransformsLeaveTheTable) {
  Table t = letters(" * *   ");
  t.records[0] = record(t, ' ', {"abc", "9"});
  open(t);
  Bytes before = read_file(path);
  EXPECT_EXIT(
      {
        limit_file_size(before.size() / 2);
        int upper = MinuMayu(0);
        int sorted = ordenardb(0, 0, 0);
        std::exit(upper == -1 && sorted == -1 && fallodb != 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(unstamped(read_file(path)), unstamped(before));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.dbf"});
}

}  // namespace
