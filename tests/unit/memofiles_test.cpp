// A memo file is read only when it is a regular file, never waited for,
// and only after asking when it is a link out of the table's folder or a
// stranger's; leftovers of other users stay; the copies undo keeps are the
// user's alone.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "fixture.h"

using namespace fixture;

namespace {

namespace fs = std::filesystem;

// A dBase III memo table of one record whose memo is "nota de ana".
struct MemoTable {
  explicit MemoTable(const TempDir& dir) : path(dir.file("t.dbf")) {
    Table t;
    t.version = 0x83;
    t.fields = {{"NOMBRE", 'C', 6}, {"NOTA", 'M', 10}};
    t.records = {record(t, ' ', {"ana", "         1"})};
    write_file(path, bytes_of(t));
    memo = Bytes(512, 0);
    memo[0] = 2;
    const std::string text = "nota de ana\x1A\x1A";
    memo.insert(memo.end(), text.begin(), text.end());
    memo.resize(1024, 0);
  }
  std::string path;
  Bytes memo;
};

std::string memo_shown() { return leecampo(0, 0, 1); }

// Opens in a child that an alarm ends, so that a wait for a pipe fails the
// test instead of hanging it.
ChildResult open_within_seconds(const std::string& path) {
  return in_child([&] {
    alarm(5);
    if (opendb(path.c_str(), 0) != 0) _exit(3);
    std::printf("memo=%d duda=%d [%s]\n", memoencontrado[0] ? 1 : 0,
                static_cast<int>(memodudosodb[0]), memo_shown().c_str());
    closedb(0);
  });
}

TEST(MemoFiles, ANamedPipeOrADeviceIsNeverReadNorWaitedFor) {
  struct Case {
    const char* what;
    std::function<void(const std::string& memo)> make;
  };
  const Case cases[] = {
      {"a named pipe",
       [](const std::string& memo) { ASSERT_EQ(mkfifo(memo.c_str(), 0600), 0); }},
      {"a link to /dev/zero",
       [](const std::string& memo) {
         ASSERT_EQ(symlink("/dev/zero", memo.c_str()), 0);
       }},
      {"a folder",
       [](const std::string& memo) { fs::create_directory(memo); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    MemoTable table(dir);
    c.make(dir.file("t.dbt"));
    const ChildResult child = open_within_seconds(table.path);
    EXPECT_EQ(child.status, 0);
    EXPECT_NE(child.out.find("memo=0 duda=0 []"), std::string::npos)
        << child.out;
  }
}

TEST(MemoFiles, ALinkOutOfTheFolderIsReadOnlyOnceConfirmed) {
  TempDir dir;
  MemoTable table(dir);
  fs::create_directory(dir.file("otra"));
  write_file(dir.file("otra/privado"), table.memo);
  ASSERT_EQ(symlink("otra/privado", dir.file("t.dbt").c_str()), 0);
  capture_stdout([&] { ASSERT_EQ(opendb(table.path.c_str(), 0), 0); });
  EXPECT_FALSE(memoencontrado[0]);
  EXPECT_EQ(memodudosodb[0], kMemoEnlaceFuera);
  EXPECT_EQ(memodestinodb[0], fs::canonical(dir.file("otra/privado")).string());
  EXPECT_EQ(memo_shown(), "");
  // Unconfirmed, no backup: the copy would have no memo, or pair with an
  // earlier copy's.
  capture_stdout([&] { EXPECT_EQ(copiadb(0, dir.file("c.dbf").c_str()), -1); });
  EXPECT_EQ(fallodb, kMemoSinLeer);
  EXPECT_FALSE(fs::exists(dir.file("c.dbf")));
  EXPECT_EQ(abrememodb(0), 0);
  EXPECT_TRUE(memoencontrado[0]);
  EXPECT_EQ(memodudosodb[0], kMemoSinDuda);
  EXPECT_EQ(memo_shown(), "nota de ana");
  // Confirmed for this opening: undoing a rewrite reads the memo again
  // without asking.
  capture_stdout([&] {
    ASSERT_EQ(ordenardb(0, 0, 1), 0);
    ASSERT_EQ(deshacerdb(0), 0);
  });
  EXPECT_EQ(memo_shown(), "nota de ana");
  closedb(0);
  // A link that stays in the folder is no doubt.
  fs::remove(dir.file("t.dbt"));
  write_file(dir.file("memo.real"), table.memo);
  ASSERT_EQ(symlink("memo.real", dir.file("t.dbt").c_str()), 0);
  capture_stdout([&] { ASSERT_EQ(opendb(table.path.c_str(), 0), 0); });
  EXPECT_EQ(memodudosodb[0], kMemoSinDuda);
  EXPECT_EQ(memo_shown(), "nota de ana");
  closedb(0);
}

// Owners need root to set up.
TEST(MemoFiles, AStrangersMemoIsADoubtTheTableOwnersIsNot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  struct Case {
    uid_t table_owner, memo_owner;
    DudaMemo doubt;
  };
  const Case cases[] = {{0, 65534, kMemoDeOtro},
                        {1, 1, kMemoSinDuda},
                        {1, 65534, kMemoDeOtro},
                        {0, 0, kMemoSinDuda}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.table_owner) + "/" +
                 std::to_string(c.memo_owner));
    TempDir dir;
    MemoTable table(dir);
    write_file(dir.file("t.dbt"), table.memo);
    ASSERT_EQ(chown(table.path.c_str(), c.table_owner, 0), 0);
    ASSERT_EQ(chown(dir.file("t.dbt").c_str(), c.memo_owner, 0), 0);
    capture_stdout([&] { ASSERT_EQ(opendb(table.path.c_str(), 0), 0); });
    EXPECT_EQ(memodudosodb[0], c.doubt);
    EXPECT_EQ(memo_shown(), c.doubt == kMemoSinDuda ? "nota de ana" : "");
    closedb(0);
  }
}

TEST(Leftovers, AnotherUsersFileNamedAsALeftoverStays) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir dir;
  write_file(dir.file("t.dbf"), bytes_of(sample_table()));
  const std::string ours = dir.file(".t.dbf.fichavista-Nuest1");
  const std::string theirs = dir.file(".t.dbf.fichavista-Ajeno1");
  write_file(ours, {1});
  write_file(theirs, {2});
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  capture_stdout([&] { ASSERT_EQ(opendb(dir.file("t.dbf").c_str(), 0), 0); });
  closedb(0);
  EXPECT_FALSE(fs::exists(ours));
  EXPECT_EQ(read_file(theirs), Bytes({2}));
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// The replaced version of a table may hold what the table no longer shows
// (packed records): kept for undo, only its owner may read it.
TEST(UndoCopies, AreTheUsersAloneAndGiveTheTableItsModeBack) {
  TempDir dir;
  const std::string path = dir.file("t.dbf");
  write_file(path, bytes_of(sample_table()));
  ASSERT_EQ(chmod(path.c_str(), 0664), 0);
  auto kept = [&] {
    std::vector<std::string> names;
    for (const std::string& name : dir.entries())
      if (name.rfind(".t.dbf.fichavista-", 0) == 0)
        names.push_back(dir.file(name));
    return names;
  };
  capture_stdout([&] {
    ASSERT_EQ(opendb(path.c_str(), 0), 0);
    ASSERT_EQ(packdb(0), 0);
  });
  ASSERT_EQ(kept().size(), 1u);
  EXPECT_EQ(mode_of(kept()[0]), 0600u);
  EXPECT_EQ(mode_of(path), 0664u);
  for (int round = 0; round < 2; ++round) {
    capture_stdout([&] { ASSERT_EQ(deshacerdb(0), 0); });
    EXPECT_EQ(read_file(path), bytes_of(sample_table()));
    EXPECT_EQ(mode_of(path), 0664u);
    ASSERT_EQ(kept().size(), 1u);
    EXPECT_EQ(mode_of(kept()[0]), 0600u);
    capture_stdout([&] { ASSERT_EQ(rehacerdb(0), 0); });
    EXPECT_EQ(mode_of(path), 0664u);
    EXPECT_EQ(mode_of(kept()[0]), 0600u);
  }
  closedb(0);
  EXPECT_TRUE(kept().empty());
}

// On a small disk the kept copies give way, oldest first, with a note, and
// every rewrite still gets done.
TEST(UndoCopies, NeverTakeTheRoomARewriteNeeds) {
  TempDir dir;
  const std::string disk = dir.file("disco");
  fs::create_directory(disk);
  if (mount("prueba", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a small file system here";
  const std::string path = disk + "/t.dbf";
  Table t;
  t.fields = {{"CLAVE", 'C', 99}};
  for (int i = 0; i < 1000; ++i)
    t.records.push_back(record(t, ' ', {std::to_string(i * 7919 % 1000)}));
  write_file(path, bytes_of(t));  // about 100 KB
  int notes = 0;
  capture_stdout([&] {
    ASSERT_EQ(opendb(path.c_str(), 0), 0);
    for (int sort = 0; sort < 12; ++sort) {
      ASSERT_EQ(ordenardb(0, 0, sort % 2), 0) << sort << ": " << fallodb;
      if (avisodb.find("se han olvidado") != std::string::npos) ++notes;
      avisodb.clear();
    }
  });
  EXPECT_GT(notes, 0);
  // The newest rewrites can still be undone.
  EXPECT_TRUE(deshacible(0, nullptr));
  capture_stdout([&] { EXPECT_EQ(deshacerdb(0), 0); });
  closedb(0);
  umount(disk.c_str());
}

}  // namespace
