#include <gtest/gtest.h>

#include <ctime>

#include "fixture.h"

using namespace fixture;

namespace {

int stage(int position, char type, int size, int decimals, const char* name) {
  return makedb(position, type, size, decimals, name);
}

TEST(NewTable, WritesHeaderDescriptorsAndOneBlankRecord) {
  TempDir dir;
  std::string path = dir.file("n.dbf");
  std::string out = capture_stdout([&] {
    EXPECT_EQ(stage(0, 'C', 10, 0, "NOMBRE"), 0);
    EXPECT_EQ(stage(1, 'N', 10, 2, "IMPORTE"), 0);
    EXPECT_EQ(makedb(-1, ' ', 2, 0, path.c_str()), 0);
  });
  EXPECT_EQ(out, "NOMBREIMPORTE\nNumero de campos= 2 ");
  Table t;
  t.fields = {{"NOMBRE", 'C', 10}, {"IMPORTE", 'N', 10, 2}};
  t.records = {std::string(21, ' ')};
  t.count = 1;
  // Dated the day it was made, the year counted from 1900.
  Bytes made = read_file(path);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  ASSERT_GT(made.size(), 3u);
  EXPECT_EQ(made[1], local.tm_year & 0xFF);
  EXPECT_EQ(made[2], local.tm_mon + 1);
  EXPECT_EQ(made[3], local.tm_mday);
  Bytes expected = bytes_of(t);
  std::copy(made.begin() + 1, made.begin() + 4, expected.begin() + 1);
  EXPECT_EQ(made, expected);

  capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
  EXPECT_EQ(primercampo[0], 32 * 2 + 34);
  EXPECT_EQ(numreg[0], 1u);
  EXPECT_EQ(tamano[0], 32 * 2 + 21 + 34);
  capture_stdout([] { EXPECT_EQ(checkdb(0, 0), 0); });
  closedb(0);
}

TEST(NewTable, NamesAreCutToElevenAndRestagingClearsTheOldName) {
  TempDir dir;
  std::string path = dir.file("n.dbf");
  std::string out = capture_stdout([&] {
    stage(0, 'C', 5, 0, "LARGUISIMO");
    stage(0, 'C', 5, 0, "AB");
    stage(1, 'C', 5, 0, "NOMBREDEMASIADOLARGO");
    makedb(-1, 0, 2, 0, path.c_str());
  });
  EXPECT_EQ(out, "LARGUISIMOABNOMBREDEMAS\nNumero de campos= 2 ");
  Bytes b = read_file(path);
  EXPECT_EQ(Bytes(b.begin() + 32, b.begin() + 43),
            Bytes({'A', 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(std::string(b.begin() + 64, b.begin() + 75), "NOMBREDEMAS");
}

TEST(NewTable, NoFieldsGivesA35ByteFile) {
  TempDir dir;
  std::string path = dir.file("vacia.dbf");
  capture_stdout([&] { EXPECT_EQ(makedb(-1, 0, 0, 0, path.c_str()), 0); });
  Bytes b = read_file(path);
  ASSERT_EQ(b.size(), 35u);
  EXPECT_EQ(b[8], 33);
  EXPECT_EQ(b[10], 1);
  EXPECT_EQ(b[32], 0x0D);
  EXPECT_EQ(b[33], ' ');
  EXPECT_EQ(b[34], 0x1A);
  // A table of no fields, as peers read it: one record, its flag alone.
  capture_stdout([&] { EXPECT_EQ(opendb(path.c_str(), 0), 0); });
  EXPECT_EQ(totalcampos[0], 0u);
  EXPECT_EQ(numreg[0], 1u);
  closedb(0);
}

TEST(NewTable, OtherPositionsStageNothing) {
  TempDir dir;
  std::string path = dir.file("n.dbf");
  std::string out = capture_stdout([&] {
    stage(0, 'L', 1, 0, "SI");
    EXPECT_EQ(stage(20, 'C', 9, 0, "NO"), 0);
    EXPECT_EQ(stage(-2, 'C', 9, 0, "NO"), 0);
    EXPECT_EQ(makedb(-1, 0, 21, 0, path.c_str()), -1);  // too many fields
    makedb(-1, 0, 1, 0, path.c_str());
  });
  EXPECT_EQ(out, "SI\nNumero de campos= 1 ");
  EXPECT_EQ(read_file(path).size(), 32u + 32 + 2 + 2);
}

TEST(NewTable, ReplacesAnExistingFileAndFailsCleanly) {
  TempDir dir;
  std::string path = dir.file("n.dbf");
  write_file(path, Bytes(500, 'x'));
  capture_stdout([&] {
    stage(0, 'D', 8, 0, "FECHA");
    EXPECT_EQ(makedb(-1, 0, 1, 0, path.c_str()), 0);
  });
  EXPECT_EQ(read_file(path).size(), 32u + 32 + 1 + 9 + 1);
  std::string missing = dir.file("no/existe.dbf");
  std::string out = capture_stdout(
      [&] { EXPECT_EQ(makedb(-1, 0, 1, 0, missing.c_str()), -1); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"n.dbf"});
}

}  // namespace
