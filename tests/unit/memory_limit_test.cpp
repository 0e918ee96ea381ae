// Short of address space, as under `ulimit -v`: a second program (the lock
// peer) runs each whole-table command with only a little more room than it
// has; the command is refused with ENOMEM, the table and its folder stay as
// they were, and once the limit is lifted the same program does it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "fixture.h"
#include "peer/peer.h"

using namespace fixture;

namespace {

// The sanitizers reserve terabytes of address space at start: under a
// limit they cannot run at all.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPlainAllocator = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPlainAllocator = false;
#else
constexpr bool kPlainAllocator = true;
#endif
#else
constexpr bool kPlainAllocator = true;
#endif

// 8 MB of records: every command needs far more than the 256 KB it is
// given (its blocks are 1 MiB, the sort's arrays 16 bytes a record).
Table large_table() {
  Table t;
  t.fields = {{"NOMBRE", 'C', 70}, {"CODIGO", 'N', 9}};
  for (int i = 0; i < 100000; ++i)
    t.records.push_back(record(t, i % 7 == 0 ? '*' : ' ',
                               {"nombre " + std::to_string(i * 7919 % 100000),
                                std::to_string(i % 1000)}));
  return t;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Each command in a program of its own that has not yet needed the memory
// (a program that has keeps it for the next command, which then fits).
TEST(MemoryLimit, EachWholeTableCommandIsRefusedAndWorksOnceThereIsRoom) {
  if (!kPlainAllocator) GTEST_SKIP() << "no address-space limit under ASan";
  TempDir dir;
  const std::string path = dir.file("t.dbf");
  write_file(path, bytes_of(large_table()));
  const std::string no_memory = "-1 " + std::to_string(ENOMEM);
  const std::string commands[] = {"sort 0",      "sort 1",
                                  "pack",        "upper",
                                  "search zzzz", "walk",
                                  "backup " + dir.file("copia.dbf")};
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const Bytes before = read_file(path);
    const auto listed = sorted(dir.entries());
    Peer peer;
    ASSERT_EQ(peer.ask("open " + path), "0 0");
    ASSERT_EQ(peer.ask("limit 256"), "0 0");
    EXPECT_EQ(peer.ask(command), no_memory);
    ASSERT_EQ(peer.ask("unlimit"), "0 0");
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(sorted(dir.entries()), listed);  // no temporary, no copy
    // The same program goes on, and with room does what it was refused.
    const std::string done = peer.ask(command);
    if (command.rfind("search", 0) == 0)
      EXPECT_EQ(done, "-1 0");  // nothing found, and no failure
    else
      EXPECT_EQ(done, "0 0");
  }
}

}  // namespace
