// A memo saved or undone while killed after any file operation, or with any
// one of them failing: the record refers to its old text or its new one,
// every other memo stays readable, and the memo file stays one the library
// writes again.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "../unit/fixture.h"
#include "child.h"
#include "dbaselib.h"
#include "memo_tables.h"

namespace {

using fixture::Bytes;
using namespace crash;
namespace fs = std::filesystem;

struct Files {
  Bytes table, memo;
  bool operator==(const Files& other) const {
    return table == other.table && memo == other.memo;
  }
};

class MemoSave : public ::testing::Test {
 protected:
  std::string fresh() {
    const std::string dir = root_.file("run");
    fs::remove_all(dir);
    fs::create_directory(dir);
    const auto [table, memo] = memo_table(4, "viejo");
    fixture::write_file(dir + "/m.dbf", table);
    fixture::write_file(dir + "/m.dbt", memo);
    original_ = {table, memo};
    return dir;
  }
  Files on_disk(const std::string& dir) {
    return {fixture::read_file(dir + "/m.dbf"),
            fixture::read_file(dir + "/m.dbt")};
  }
  // Every record's memo text as the next opening reads it, and whether the
  // memo file may still be written.
  std::vector<std::string> texts(const std::string& dir, bool* writable) {
    std::vector<std::string> shown;
    fixture::capture_stdout([&] {
      ASSERT_EQ(opendb((dir + "/m.dbf").c_str(), 0), 0);
      for (std::uint32_t r = 0; r < numreg[0]; ++r)
        shown.push_back(leecampo(0, static_cast<int>(r), 1));
      *writable = memonoescribibledb[0].empty();
      closedb(0);
    });
    return shown;
  }
  std::vector<std::string> old_texts() {
    std::vector<std::string> t;
    for (int i = 0; i < 4; ++i)
      t.push_back("viejo nota " + std::to_string(i) + std::string(i * 40, 'x'));
    return t;
  }
  std::vector<std::string> new_texts() {
    std::vector<std::string> t = old_texts();
    t[1].clear();
    for (int i = 0; i < 40; ++i)
      t[1] += "nota nueva " + std::to_string(i) + "\r\n";
    return t;
  }
  std::map<std::string, long> counts(const char* command) {
    const std::string dir = fresh();
    const Child child =
        run_command(dir, command, {{"SHIM_COUNT", dir + "/.counts"}});
    EXPECT_EQ(child.result, 0) << child.err;
    return counts_of(dir + "/.counts");
  }
  fixture::TempDir root_;
  Files original_;
};

TEST_F(MemoSave, KilledAfterAnyFileOperationTheOldTextOrTheNewIsThere) {
  struct Case {
    const char* command;
  };
  for (const Case c : {Case{"memo-save"}, Case{"undo-memo"}}) {
    SCOPED_TRACE(c.command);
    const long moments = counts(c.command)["calls"];
    ASSERT_GT(moments, 3);
    int old_seen = 0, new_seen = 0;
    for (long k = 0; k <= moments; ++k) {
      SCOPED_TRACE("killed after call " + std::to_string(k));
      const std::string dir = fresh();
      const Child child = run_command(dir, c.command,
                                      {{"SHIM_KILL_AFTER", std::to_string(k)}});
      ASSERT_TRUE(child.killed) << child.err;
      bool writable = false;
      const std::vector<std::string> shown = texts(dir, &writable);
      EXPECT_TRUE(shown == old_texts() || shown == new_texts());
      old_seen += shown == old_texts();
      new_seen += shown == new_texts();
      EXPECT_TRUE(writable);
    }
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(new_seen, 0);
  }
}

TEST_F(MemoSave, AFailingFileOperationPutsBothFilesBack) {
  const std::map<std::string, long> calls = counts("memo-save");
  int failed = 0;
  for (const char* kind : {"write", "sync", "other"}) {
    for (long n = 1; n <= calls.at(kind); ++n) {
      const std::string what =
          std::string(kind) + ":" + std::to_string(EIO) + ":" + std::to_string(n);
      SCOPED_TRACE(what);
      const std::string dir = fresh();
      const Child child = run_command(dir, "memo-save", {{"SHIM_FAIL", what}});
      ASSERT_EQ(child.status, 0) << child.err;
      bool writable = false;
      if (child.result == 0) {
        EXPECT_EQ(texts(dir, &writable), new_texts());
        continue;
      }
      ++failed;
      EXPECT_EQ(child.failure, EIO);
      EXPECT_EQ(on_disk(dir), original_);
    }
  }
  EXPECT_GT(failed, 2);
}

}  // namespace
