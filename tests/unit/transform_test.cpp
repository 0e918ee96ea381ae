#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixture.h"

using namespace fixture;

namespace {

class TransformTest : public ::testing::Test {
 protected:
  void TearDown() override { closedb(0); }
  void open(const Table& t) {
    path = dir.file("t.dbf");
    write_file(path, bytes_of(t));
    capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
  }
  TempDir dir;
  std::string path;
};

TEST_F(TransformTest, UpperCasingMapsCodePage850Letters) {
  Table t;
  t.fields = {{"nombre", 'C', 12}, {"n", 'N', 4}};
  t.records = {
      record(t, ' ',
             {"jos\x82 pe\xA4"
              "a",
              "12.5"}),
      record(t, '*', {"\xA0\xB5\xA1\xD6\xA2\xE0\xA3\xE9\x90\xA5", "-1"}),
      record(t, ' ', {"a1,.;\xFF\x81\x87\x84\x98{", ""})};
  open(t);
  std::string out = capture_stdout([] { EXPECT_EQ(MinuMayu(0), 0); });
  EXPECT_EQ(out, "Cambiando Minusculas a Mayusculas\n");
  Table expected = t;
  expected.records = {record(t, ' ',
                             {"JOSE PE\xA5"
                              "A",
                              "12.5"}),
                      record(t, '*', {"AAIIOOUUE\xA5", "-1"}),
                      // ü ç ä to their capitals; ÿ has none in the page
                      record(t, ' ', {"A1,.;\xFF\x9A\x80\x8E\x98{", ""})};
  EXPECT_EQ(read_file(path), bytes_of(expected));  // header and names untouched
  EXPECT_EQ(leecampo(0, 0, 0),
            "JOSE PE\xA5"
            "A   ");
}

TEST_F(TransformTest, UpperCasingCapitalsChangesNothing) {
  Table t = sample_table();
  open(t);
  struct stat before;
  stat(path.c_str(), &before);
  capture_stdout([] { MinuMayu(0); });
  EXPECT_EQ(read_file(path), bytes_of(t));
  capture_stdout([] { nodeldb(2, 0); });  // the slot writes to the new file
  EXPECT_EQ(read_file(path)[primercampo[0] - 1 + 2 * tamaregs[0]], ' ');
  closedb(0);  // with the replaced file kept for undo
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"t.dbf"});
}

TEST_F(TransformTest, UpperCasingLeavesFlagsAlone) {
  Table t = sample_table();
  t.records[0][0] = 'a';  // stray flags are not data
  t.records[1][0] = 'b';
  open(t);
  capture_stdout([] { MinuMayu(0); });
  Bytes b = read_file(path);
  EXPECT_EQ(b[primercampo[0] - 1], 'a');
  EXPECT_EQ(b[primercampo[0] - 1 + tamaregs[0]], 'b');
}

TEST_F(TransformTest, BackupIsAByteCopy) {
  Table t = sample_table();
  open(t);
  chmod(path.c_str(), 0640);
  std::string copy = dir.file("t_5_3_2024.dbf");
  EXPECT_EQ(copiadb(0, copy.c_str()), 0);
  EXPECT_EQ(read_file(copy), bytes_of(t));
  EXPECT_EQ(read_file(path), bytes_of(t));
  struct stat st;
  stat(copy.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  capture_stdout([] { appedb(0); });
  EXPECT_EQ(copiadb(0, copy.c_str()), 0);  // the second one replaces the first
  EXPECT_EQ(read_file(copy), read_file(path));
  EXPECT_EQ(dir.entries().size(), 2u);
}

TEST_F(TransformTest, BackupThatCannotBeWrittenReportsIt) {
  open(sample_table());
  std::string copy = dir.file("no/existe.dbf");
  EXPECT_EQ(copiadb(0, copy.c_str()), -1);
  EXPECT_NE(fallodb, 0);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"t.dbf"});
  EXPECT_NE(pfdb[0], nullptr);
}

TEST_F(TransformTest, GivenMapAppliesToTheDataOnly) {
  Table t = sample_table();
  open(t);
  unsigned char map[256];
  for (int b = 0; b < 256; ++b) map[b] = static_cast<unsigned char>(b);
  map[static_cast<unsigned char>('A')] = 'z';
  const std::uint64_t before = versiondb[0];
  capture_stdout([&] { EXPECT_EQ(mapeadb(0, map), 0); });
  Bytes b = read_file(path);
  Bytes original = bytes_of(t);
  for (std::size_t i = 0; i < b.size(); ++i) {
    const bool data = static_cast<std::int64_t>(i) >= primercampo[0];
    EXPECT_EQ(b[i], data && original[i] == 'A' ? 'z' : original[i]) << i;
  }
  EXPECT_NE(versiondb[0], before);
}

TEST(TransformClosed, NothingHappensWithoutATable) {
  closedb(0);
  TempDir dir;
  std::string out = capture_stdout([&] {
    EXPECT_EQ(MinuMayu(0), -1);
    EXPECT_EQ(copiadb(0, dir.file("x.dbf").c_str()), -1);
    EXPECT_EQ(ordenardb(0, 0, 0), -1);
  });
  EXPECT_EQ(out, "");
  EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
