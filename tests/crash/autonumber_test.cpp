// Nueva on a Visual FoxPro table that numbers its records, killed after
// each of its file operations: the next opening keeps a table that dbfread
// reads, and no number is ever given twice.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "../unit/fixture.h"
#include "child.h"
#include "dbaselib.h"

namespace {

using namespace crash;
namespace fs = std::filesystem;

std::string le32(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// Records numbered 7, 8 and 9; the counter at 10.
void write_numbered(const std::string& dir) {
  fixture::Table t;
  t.version = 0x31;
  t.fields = {{"ID", 'I', 4, 0, 0x0C, 10, 1}, {"NOMBRE", 'C', 6}};
  for (std::uint32_t id = 7; id <= 9; ++id)
    t.records.push_back(" " + le32(id) + "Ana   ");
  fixture::write_file(dir + "/a.dbf", fixture::bytes_of(t));
}

// Opened as the interface opens it (a short count repaired), given one more
// Nueva: every number the table holds.
std::multiset<std::string> numbers_after_one_more(const std::string& path) {
  std::multiset<std::string> numbers;
  fixture::capture_stdout([&] {
    if (opendb(path.c_str(), 0) != 0) return;
    if (checkdb(0, 0) == 1) checkdb(0, 1);
    if (appedb(0) == 0)
      for (std::uint32_t r = 0; r < numreg[0]; ++r)
        numbers.insert(leecampo(0, static_cast<int>(r), 0));
    closedb(0);
  });
  return numbers;
}

TEST(AutonumberKilled, NoNumberIsGivenTwice) {
  fixture::TempDir root;
  const std::string whole = root.file("whole");
  fs::create_directory(whole);
  write_numbered(whole);
  const Child done = run_command(whole, "nueva-numerada",
                                 {{"SHIM_COUNT", whole + "/.counts"}});
  ASSERT_EQ(done.result, 0) << done.err;
  const long moments = counts_of(whole + "/.counts")["calls"];
  ASSERT_GT(moments, 0);
  for (long k = 0; k <= moments; ++k) {
    SCOPED_TRACE("killed after call " + std::to_string(k));
    const std::string dir = root.file("kill" + std::to_string(k));
    fs::create_directory(dir);
    write_numbered(dir);
    const Child child = run_command(dir, "nueva-numerada",
                                    {{"SHIM_KILL_AFTER", std::to_string(k)}});
    ASSERT_TRUE(child.killed) << child.err;
    int status = 0;
    fixture::command_output(
        "/usr/bin/python3 " PEERS_DIR "/read_values.py '" + dir +
            "/a.dbf' >/dev/null 2>&1",
        &status);
    EXPECT_EQ(status, 0);
    const std::multiset<std::string> numbers =
        numbers_after_one_more(dir + "/a.dbf");
    ASSERT_GE(numbers.size(), 4u);
    for (const std::string& n : numbers) EXPECT_EQ(numbers.count(n), 1u) << n;
    EXPECT_TRUE(temporaries(dir).empty());
  }
}

}  // namespace
