// The progress hook: every long command reports how far it has come, from
// 0 to 1 and never backwards, and a quick one says nothing.
#include "progress.h"

#include <gtest/gtest.h>

#include <functional>

#include "fixture.h"

using namespace fixture;

namespace {

std::vector<double> reports;
void remember(double fraction) { reports.push_back(fraction); }

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Table t;
    t.fields = {{"K", 'C', 8}};
    for (long long i = 0; i < 300000; ++i)
      t.records.push_back(
          record(t, i % 3 ? ' ' : '*', {std::to_string((i * 7919) % 300000)}));
    path = dir.file("t.dbf");
    write_file(path, bytes_of(t));
    capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
  }
  void TearDown() override {
    progresodb = nullptr;
    dbase_internal::Progress::interval = dbase_internal::Progress::kInterval;
    closedb(0);
  }
  TempDir dir;
  std::string path;
};

TEST_F(ProgressTest, LongCommandsReportTheirWayFromZeroToOne) {
  dbase_internal::Progress::interval = std::chrono::milliseconds(0);
  progresodb = remember;
  const std::string copy = dir.file("copia.dbf");
  const std::vector<std::pair<const char*, std::function<int()>>> commands = {
      {"search", [] { return SearchAll(0, 0, "no está") == -1 ? 0 : -1; }},
      {"search one field",
       [] { return SearchCampo(0, 0, 0, "no está") == -1 ? 0 : -1; }},
      {"sort", [] { return ordenardb(0, 0, 1); }},
      {"upper-casing", [] { return MinuMayu(0); }},
      {"backup", [&] { return copiadb(0, copy.c_str()); }},
      {"pack", [] { return packdb(0); }},
  };
  for (const auto& [what, command] : commands) {
    SCOPED_TRACE(what);
    reports.clear();
    int result = -1;
    capture_stdout([&] { result = command(); });
    EXPECT_EQ(result, 0);
    ASSERT_FALSE(reports.empty());
    for (std::size_t i = 0; i < reports.size(); ++i) {
      EXPECT_GE(reports[i], 0.0);
      EXPECT_LE(reports[i], 1.0);
      if (i > 0) {
        EXPECT_GE(reports[i], reports[i - 1]);
      }
    }
  }
}

TEST_F(ProgressTest, AQuickCommandSaysNothing) {
  progresodb = remember;
  reports.clear();
  capture_stdout([] { EXPECT_EQ(deldb(0, 0), 0); });
  EXPECT_EQ(SearchAll(0, 0, "0"), 0);
  EXPECT_TRUE(reports.empty());
}

}  // namespace
