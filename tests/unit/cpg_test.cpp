// The .cpg beside a table: what may be read unasked, bounded and without
// waiting, and its durable replacement.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "fixture.h"

using namespace fixture;

namespace {

std::string text_of(const std::string& path) {
  const Bytes b = read_file(path);
  return std::string(b.begin(), b.end());
}

void write_text(const std::string& path, const std::string& text) {
  write_file(path, Bytes(text.begin(), text.end()));
}

class Cpg : public ::testing::Test {
 public:
  void SetUp() override {
    table = dir.file("t.dbf");
    cpg = dir.file("t.cpg");
    write_file(table, bytes_of(sample_table()));
  }
  TempDir dir, other;  // `other`: a folder that is not the table's
  std::string table, cpg;
};

// Each kind of file a .cpg name may stand for, read unasked and trusted: a
// FIFO and a device are refused at once, never waited on nor read past
// 64 bytes.
TEST_F(Cpg, OnlyARegularFileOfTheTablesFolderIsReadUnasked) {
  const struct Case {
    const char* what;
    std::function<void(const Cpg&)> make;
    EstadoCpg unasked, trusted;
    std::string text;
  } cases[] = {
      {"file", [](const Cpg& t) { write_text(t.cpg, " UTF-8\n"); }, kCpgLeido,
       kCpgLeido, " UTF-8\n"},
      {"empty", [](const Cpg& t) { write_text(t.cpg, ""); }, kCpgVacio,
       kCpgVacio, ""},
      {"long", [](const Cpg& t) { write_text(t.cpg, std::string(100, '1')); },
       kCpgLeido, kCpgLeido, std::string(64, '1')},
      {"fifo", [](const Cpg& t) { ASSERT_EQ(mkfifo(t.cpg.c_str(), 0600), 0); },
       kCpgNoNormal, kCpgNoNormal, ""},
      {"folder", [](const Cpg& t) { ASSERT_EQ(mkdir(t.cpg.c_str(), 0700), 0); },
       kCpgNoNormal, kCpgNoNormal, ""},
      {"link to /dev/zero",
       [](const Cpg& t) { ASSERT_EQ(symlink("/dev/zero", t.cpg.c_str()), 0); },
       kCpgFuera, kCpgNoNormal, ""},
      {"link inside",
       [](const Cpg& t) {
         write_text(t.dir.file("real.cpg"), "1252");
         ASSERT_EQ(symlink("real.cpg", t.cpg.c_str()), 0);
       },
       kCpgLeido, kCpgLeido, "1252"},
      {"link outside",
       [](const Cpg& t) {
         write_text(t.other.file("x.cpg"), "866");
         ASSERT_EQ(symlink(t.other.file("x.cpg").c_str(), t.cpg.c_str()), 0);
       },
       kCpgFuera, kCpgLeido, "866"},
      {"dangling link",
       [](const Cpg& t) { ASSERT_EQ(symlink("nada.cpg", t.cpg.c_str()), 0); },
       kCpgIlegible, kCpgIlegible, ""},
      {"none", [](const Cpg&) {}, kCpgIlegible, kCpgIlegible, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(cpg);
    c.make(*this);
    const LecturaCpg unasked = leecpgdb(cpg, table, false);
    EXPECT_EQ(unasked.estado, c.unasked);
    const LecturaCpg trusted = leecpgdb(cpg, table, true);
    EXPECT_EQ(trusted.estado, c.trusted);
    EXPECT_EQ(trusted.texto, c.text);
    EXPECT_EQ(trusted.error, c.trusted == kCpgIlegible ? ENOENT : 0);
  }
}

// A file of another user is read only when trusted; root makes one.
TEST_F(Cpg, AnotherUsersFileIsReadOnlyWhenTrusted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  write_text(cpg, "UTF-8");
  ASSERT_EQ(chown(cpg.c_str(), 65534, 65534), 0);
  const LecturaCpg unasked = leecpgdb(cpg, table, false);
  EXPECT_EQ(unasked.estado, kCpgAjeno);
  EXPECT_EQ(unasked.dueno, 65534u);
  EXPECT_EQ(unasked.texto, "");
  EXPECT_EQ(leecpgdb(cpg, table, true).texto, "UTF-8");
  // Nor is it replaced.
  EXPECT_EQ(escribecpgdb(cpg, table, "1252\n"), -1);
  EXPECT_EQ(fallodb, kDeOtroUsuario);
  EXPECT_EQ(text_of(cpg), "UTF-8");
}

TEST_F(Cpg, SavingReplacesItDurablyKeepingItsModeAndLeavesNothingBehind) {
  write_text(cpg, "850");
  ASSERT_EQ(chmod(cpg.c_str(), 0640), 0);
  EXPECT_EQ(escribecpgdb(cpg, table, "1252\n"), 0);
  EXPECT_EQ(text_of(cpg), "1252\n");
  struct stat st;
  ASSERT_EQ(stat(cpg.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  auto names = dir.entries();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"t.cpg", "t.dbf"}));

  // Through a link inside the folder to its file, the link kept.
  write_text(dir.file("real.cpg"), "850");
  std::filesystem::remove(cpg);
  ASSERT_EQ(symlink("real.cpg", cpg.c_str()), 0);
  EXPECT_EQ(escribecpgdb(cpg, table, "866\n"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(cpg));
  EXPECT_EQ(text_of(dir.file("real.cpg")), "866\n");

  // Never through a link out of the folder, nor into what is no file.
  write_text(other.file("x.cpg"), "private");
  std::filesystem::remove(cpg);
  ASSERT_EQ(symlink(other.file("x.cpg").c_str(), cpg.c_str()), 0);
  EXPECT_EQ(escribecpgdb(cpg, table, "866\n"), -1);
  EXPECT_EQ(fallodb, kEsEnlace);
  EXPECT_EQ(text_of(other.file("x.cpg")), "private");
  std::filesystem::remove(cpg);
  ASSERT_EQ(mkfifo(cpg.c_str(), 0600), 0);
  EXPECT_EQ(escribecpgdb(cpg, table, "866\n"), -1);
  EXPECT_EQ(fallodb, EINVAL);
}

// What a save stopped before its rename leaves is this user's, hidden and
// unlocked: the next reading removes it, and nothing else.
TEST_F(Cpg, ReadingRemovesWhatAStoppedSaveLeft) {
  write_text(cpg, "UTF-8");
  write_text(dir.file(".t.cpg.fichavista-Abc123"), "12");
  write_text(dir.file(".t.cpg.fichavista-toolong7"), "12");
  write_text(dir.file(".u.cpg.fichavista-Abc123"), "12");
  std::string out;
  out = capture_stdout(
      [&] { EXPECT_EQ(leecpgdb(cpg, table, false).texto, "UTF-8"); });
  EXPECT_NE(out.find(".t.cpg.fichavista-Abc123"), std::string::npos);
  auto names = dir.entries();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".t.cpg.fichavista-toolong7",
                                             ".u.cpg.fichavista-Abc123",
                                             "t.cpg", "t.dbf"}));
}

}  // namespace
