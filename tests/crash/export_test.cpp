// The CSV export, killed after each of its file operations and at random
// moments, and with each of them failing (writes, syncs, the rename, and the
// fchown and fchmod that keep the replaced file's group and mode): the CSV
// is the old file or the new one, and what a kill left goes at the next
// opening of the table or the next export to that name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../unit/fixture.h"
#include "child.h"
#include "dbaselib.h"

namespace {

using fixture::Bytes;
using namespace crash;
namespace fs = std::filesystem;

class CsvExport : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::Table t;
    t.fields = {{"NOMBRE", 'C', 10}, {"IMPORTE", 'N', 8, 2}};
    for (int i = 0; i < 120; ++i)
      t.records.push_back(fixture::record(
          t, ' ', {"nombre" + std::to_string(i), std::to_string(i * 7)}));
    table_ = fixture::bytes_of(t);
  }
  // A fresh folder with the table and the CSV of an earlier export, of
  // another group where we may give it one (so that the export's fchown
  // has work to do).
  void fresh() {
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    fixture::write_file(dir_ + "/t.dbf", table_);
    fixture::write_file(csv_, old_);
    if (geteuid() == 0) {
      EXPECT_EQ(chown(csv_.c_str(), -1, 1), 0);
    }
  }
  Child run(const std::map<std::string, std::string>& env,
            long kill_after_us = -1) {
    return run_command(dir_, "csv", env, kill_after_us, As(), EXPORT_COMMAND);
  }
  void open_table() {
    fixture::capture_stdout([&] {
      if (opendb((dir_ + "/t.dbf").c_str(), 0) == 0) closedb(0);
    });
  }

  fixture::TempDir root_;
  const std::string dir_ = root_.file("export");
  const std::string csv_ = dir_ + "/t.csv";
  const Bytes old_ = {'v', 'i', 'e', 'j', 'o', '\r', '\n'};
  Bytes table_;
};

TEST_F(CsvExport, KilledTheFileIsOldOrNewAndItsTemporaryGoesNextTime) {
  fresh();
  const Child whole = run({{"SHIM_COUNT", dir_ + "/.counts"}});
  ASSERT_EQ(whole.result, 0) << whole.err;
  const long moments = counts_of(dir_ + "/.counts")["calls"];
  const Bytes after = fixture::read_file(csv_);
  ASSERT_NE(after, old_);
  std::mt19937 random(11);
  // After each file operation, then at random moments while it runs.
  for (long k = 0; k <= moments + 10; ++k) {
    const bool at_a_call = k <= moments;
    SCOPED_TRACE(at_a_call ? "killed after call " + std::to_string(k)
                           : "killed at a random moment");
    fresh();
    const Child killed =
        at_a_call ? run({{"SHIM_KILL_AFTER", std::to_string(k)}})
                  : run({}, std::uniform_int_distribution<long>(
                                0, std::max(whole.usec, 1LL))(random));
    if (at_a_call) {
      ASSERT_TRUE(killed.killed) << killed.err;
    }
    const Bytes left = fixture::read_file(csv_);
    EXPECT_TRUE(left == old_ || left == after);
    if (k % 2) {
      open_table();
    } else {
      EXPECT_EQ(run({}).result, 0);
      EXPECT_EQ(fixture::read_file(csv_), after);
    }
    EXPECT_EQ(temporaries(dir_), std::vector<std::string>());
  }
}

TEST_F(CsvExport, AFailingWriteSyncRenameOrOwnerKeepsTheOldFileAndSaysWhy) {
  fresh();
  const Child whole = run({{"SHIM_COUNT", dir_ + "/.counts"}});
  ASSERT_EQ(whole.result, 0) << whole.err;
  std::map<std::string, long> counts = counts_of(dir_ + "/.counts");
  const Bytes after = fixture::read_file(csv_);
  ASSERT_GT(counts["write"], 0);
  ASSERT_GT(counts["other"], 0);
  for (const std::string kind :
       {"write", "sync", "dirsync", "rename", "other"}) {
    for (const int error : {kind == "other" ? EPERM : ENOSPC, EIO}) {
      for (long n = 1; n <= counts[kind]; ++n) {
        const std::string what =
            kind + ":" + std::to_string(error) + ":" + std::to_string(n);
        SCOPED_TRACE(what);
        fresh();
        const Child failed = run({{"SHIM_FAIL", what}});
        ASSERT_EQ(failed.status, 0) << failed.err;
        // Only the folder's sync failing leaves the new file in place.
        const bool placed = kind == "dirsync";
        // The first other call, as root, is the fchown that keeps the group.
        const bool owner = kind == "other" && n == 1 && geteuid() == 0;
        EXPECT_EQ(failed.result, placed ? 0 : -1);
        EXPECT_EQ(failed.failure, placed  ? kNoSincronizado
                                  : owner ? kDuenoAjeno
                                          : error);
        EXPECT_EQ(fixture::read_file(csv_), placed ? after : old_);
        EXPECT_EQ(temporaries(dir_), std::vector<std::string>());
      }
    }
  }
}

}  // namespace
