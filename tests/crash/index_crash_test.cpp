// Commands that rebuild a table's indexes, killed after each of their file
// operations: the table and each index agree (old with old, new with new)
// whenever no stopped rebuild is left beside them, and once the table is
// opened again in any case, with no temporary left.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../unit/fixture.h"
#include "../unit/index_files.h"
#include "../unit/index_walk.h"
#include "child.h"
#include "dbaselib.h"

namespace {

using namespace crash;
namespace fs = std::filesystem;

void write_indexed(const std::string& dir) {
  fixture::Table t;
  t.fields = {{"NOMBRE", 'C', 10}, {"IMPORTE", 'N', 8, 2}};
  for (int i = 0; i < 90; ++i) {
    const std::string name = std::string(1, 'a' + (i * 7) % 26) +
                             std::to_string((i * 37) % 100);
    t.records.push_back(fixture::record(t, i % 4 ? ' ' : '*', {name, "1.00"}));
  }
  fixture::write_file(dir + "/t.dbf", fixture::bytes_of(t));
  fixture::write_file(dir + "/t.ndx", index_files::ndx({"", "NOMBRE", "", 10}));
  fixture::write_file(dir + "/t.ntx",
                      index_files::ntx({"", "UPPER(NOMBRE)", "", 10}));
  // A first save fills both trees: the old index to come back to.
  fixture::capture_stdout([&] {
    if (opendb((dir + "/t.dbf").c_str(), 0) != 0) return;
    escribecampo(0, 0, 0, leebytes(0, 0, 0));
    closedb(0);
  });
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

bool before(const std::string& a, const std::string& b) { return a < b; }

// Both indexes against the table as it stands.
void expect_agree(const std::string& dir, const std::string& what) {
  const std::vector<std::string> records =
      index_walk::records_of(fixture::read_file(dir + "/t.dbf"));
  index_walk::expect_matches(
      index_walk::walk_ndx(fixture::read_file(dir + "/t.ndx")), records,
      [](const std::string& r, std::string* key) {
        *key = r.substr(1, 10);
        return true;
      },
      before, what + " t.ndx");
  index_walk::expect_matches(
      index_walk::walk_ntx(fixture::read_file(dir + "/t.ntx")), records,
      [](const std::string& r, std::string* key) {
        *key = upper(r.substr(1, 10));
        return true;
      },
      before, what + " t.ntx");
}

bool stopped_rebuild_left(const std::string& dir) {
  for (const std::string& name : temporaries(dir))
    if (name.find(".ndx.") != std::string::npos ||
        name.find(".ntx.") != std::string::npos)
      return true;
  return false;
}

TEST(IndexesKilled, TableAndIndexesAgree) {
  for (const char* command : {"save", "nueva", "sort", "pack", "undo-sort"}) {
    fixture::TempDir root;
    const std::string whole = root.file("whole");
    fs::create_directory(whole);
    write_indexed(whole);
    const Child done =
        run_command(whole, command, {{"SHIM_COUNT", whole + "/.counts"}});
    ASSERT_EQ(done.result, 0) << command << done.err;
    expect_agree(whole, command);
    const long moments = counts_of(whole + "/.counts")["calls"];
    ASSERT_GT(moments, 0);
    for (long k = 0; k <= moments; ++k) {
      const std::string what =
          std::string(command) + " killed after call " + std::to_string(k);
      const std::string dir = root.file("kill" + std::to_string(k));
      fs::create_directory(dir);
      write_indexed(dir);
      const Child child =
          run_command(dir, command, {{"SHIM_KILL_AFTER", std::to_string(k)}});
      ASSERT_TRUE(child.killed) << what << child.err;
      if (!stopped_rebuild_left(dir)) expect_agree(dir, what);
      fixture::capture_stdout([&] {
        ASSERT_EQ(opendb((dir + "/t.dbf").c_str(), 0), 0) << what;
        EXPECT_FALSE(indicesdb(0)[0].desfasado) << what;
        closedb(0);
      });
      expect_agree(dir, what + ", opened again");
      EXPECT_TRUE(temporaries(dir).empty()) << what;
    }
  }
}

}  // namespace
