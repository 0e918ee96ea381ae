// The day's backup of a memo table replaces an earlier backup pair (table
// and memo file) as one: killed after any of its file operations, or with
// any one of them failing, the two files are the earlier pair or the new
// one once the backup is next opened, never one of each; the result says
// which.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "../unit/fixture.h"
#include "child.h"
#include "memo_tables.h"
#include "dbaselib.h"

namespace {

using fixture::Bytes;
using namespace crash;
namespace fs = std::filesystem;

struct Pair {
  Bytes table, memo;
  bool operator==(const Pair& other) const {
    return table == other.table && memo == other.memo;
  }
};

class MemoBackup : public ::testing::Test {
 protected:
  // The table and an earlier backup pair of another content.
  std::string fresh() {
    const std::string dir = root_.file("run");
    fs::remove_all(dir);
    fs::create_directory(dir);
    const auto [table, memo] = memo_table(12, "nuevo");
    fixture::write_file(dir + "/m.dbf", table);
    fixture::write_file(dir + "/m.dbt", memo);
    const auto [old_table, old_memo] = memo_table(3, "viejo");
    fixture::write_file(dir + "/m_backup.dbf", old_table);
    fixture::write_file(dir + "/m_backup.dbt", old_memo);
    earlier_ = {old_table, old_memo};
    made_ = {table, memo};
    return dir;
  }
  // The backup pair after its next opening, which puts back what a stopped
  // backup left half-way.
  Pair after_opening(const std::string& dir) {
    fixture::capture_stdout([&] {
      if (opendb((dir + "/m_backup.dbf").c_str(), 0) == 0) closedb(0);
    });
    return {fixture::read_file(dir + "/m_backup.dbf"),
            fixture::read_file(dir + "/m_backup.dbt")};
  }
  std::map<std::string, long> counts() {
    const std::string dir = fresh();
    const Child child =
        run_command(dir, "backup-memo", {{"SHIM_COUNT", dir + "/.counts"}});
    EXPECT_EQ(child.result, 0) << child.err;
    EXPECT_EQ(Pair({fixture::read_file(dir + "/m_backup.dbf"),
                    fixture::read_file(dir + "/m_backup.dbt")}),
              made_);
    return counts_of(dir + "/.counts");
  }
  fixture::TempDir root_;
  Pair earlier_, made_;
};

TEST_F(MemoBackup, KilledAfterAnyFileOperationThePairIsEarlierOrNew) {
  const long moments = counts()["calls"];
  ASSERT_GT(moments, 6);
  int earlier = 0, made = 0;
  for (long k = 0; k <= moments; ++k) {
    SCOPED_TRACE("killed after call " + std::to_string(k));
    const std::string dir = fresh();
    const Child child = run_command(dir, "backup-memo",
                                    {{"SHIM_KILL_AFTER", std::to_string(k)}});
    ASSERT_TRUE(child.killed) << child.err;
    const Pair pair = after_opening(dir);
    EXPECT_TRUE(pair == earlier_ || pair == made_);
    earlier += pair == earlier_;
    made += pair == made_;
    EXPECT_EQ(temporaries(dir), std::vector<std::string>());
  }
  // Both outcomes are reached: the kills span the renames.
  EXPECT_GT(earlier, 0);
  EXPECT_GT(made, 0);
}

// Each file operation failing in turn: a failure leaves the earlier pair
// and says so (nothing written, or put back); only what comes after both
// renames may fail with the new pair in place.
TEST_F(MemoBackup, AnyFailingOperationLeavesAWholePairAndSaysWhich) {
  const std::map<std::string, long> calls = counts();
  int cases = 0;
  for (const char* kind :
       {"write", "sync", "dirsync", "rename", "link", "unlink", "other"}) {
    for (long n = 1; n <= calls.at(kind); ++n, ++cases) {
      const std::string what =
          std::string(kind) + ":" + std::to_string(EIO) + ":" + std::to_string(n);
      SCOPED_TRACE(what);
      const std::string dir = fresh();
      const Child child = run_command(dir, "backup-memo", {{"SHIM_FAIL", what}});
      ASSERT_EQ(child.status, 0) << child.err;
      const Pair on_disk = {fixture::read_file(dir + "/m_backup.dbf"),
                            fixture::read_file(dir + "/m_backup.dbt")};
      if (child.result == 0) {
        EXPECT_EQ(on_disk, made_);
        EXPECT_EQ(child.state, kCopiaHecha);
      } else {
        EXPECT_EQ(on_disk, earlier_);
        EXPECT_TRUE(child.state == kCopiaIntacta ||
                    child.state == kCopiaDevuelta)
            << child.state;
        EXPECT_EQ(child.failure, EIO);
      }
      // The second rename, the table's, failing: the memo had been
      // replaced and is put back.
      if (what == "rename:5:2") {
        EXPECT_EQ(child.state, kCopiaDevuelta);
      }
      EXPECT_EQ(after_opening(dir), on_disk);
      EXPECT_EQ(temporaries(dir), std::vector<std::string>());
    }
  }
  EXPECT_GT(cases, 10);
}

// The table's rename and the memo's way back both failing: the box can
// only say the pair is half made; the next opening of the backup puts the
// earlier pair back.
TEST_F(MemoBackup, AHalfMadePairIsSaidAndPutBackAtTheNextOpening) {
  const std::string dir = fresh();
  const Child child =
      run_command(dir, "backup-memo", {{"SHIM_FAIL", "rename:5:2+"}});
  ASSERT_EQ(child.status, 0) << child.err;
  EXPECT_EQ(child.result, -1);
  EXPECT_EQ(child.state, kCopiaAMedias);
  EXPECT_EQ(fixture::read_file(dir + "/m_backup.dbt"), made_.memo);
  EXPECT_EQ(fixture::read_file(dir + "/m_backup.dbf"), earlier_.table);
  EXPECT_EQ(after_opening(dir), earlier_);
  EXPECT_EQ(temporaries(dir), std::vector<std::string>());
}

}  // namespace
