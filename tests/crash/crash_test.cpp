// Every command that changes a table, run by a second program
// (table_command) that the fault shim stops with SIGKILL at random moments
// or makes a write, sync or rename fail:
// - killed, the table reads in dbfread (and in a reader that goes by the
//   header's count) as it was or as the command leaves it, and the next
//   opening leaves no temporary file;
// - failing, the table keeps every byte, no temporary is left and the
//   reason is the injected error;
// - a table that another user (or root) packs keeps its owner, group, mode
//   and extended attributes as far as that user may set them.
// CRASH_KILLS sets the kills per command (30), CRASH_SEED the seed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../unit/fixture.h"
#include "child.h"
#include "dbaselib.h"

namespace {

using fixture::Bytes;
using namespace crash;
namespace fs = std::filesystem;

// A table of 120 records in small letters, a third of them marked, and
// the files the backup and the new table replace.
void write_fixture(const std::string& dir) {
  fixture::Table t;
  t.fields = {{"NOMBRE", 'C', 10},
              {"IMPORTE", 'N', 8, 2},
              {"ALTA", 'D', 8},
              {"SOCIO", 'L', 1}};
  std::mt19937 random(7);
  for (int i = 0; i < 120; ++i) {
    std::string name;
    for (int c = 0; c < 6; ++c) name += static_cast<char>('a' + random() % 26);
    t.records.push_back(fixture::record(
        t, i % 3 == 1 ? '*' : ' ',
        {name, std::to_string(random() % 9000), "20240115", "T"}));
  }
  fixture::write_file(dir + "/t.dbf", fixture::bytes_of(t));
  fixture::Table old = t;
  old.records.resize(3);
  fixture::write_file(dir + "/t_backup.dbf", fixture::bytes_of(old));
  fixture::write_file(dir + "/n.dbf", fixture::bytes_of(old));
}

// Opens the table as the interface does, repairing a short count; what
// checkdb finds then (2: bytes past the records that no opening repairs).
int open_as_the_interface(const std::string& path) {
  int check = -1;
  fixture::capture_stdout([&] {
    if (opendb(path.c_str(), 0) != 0) return;
    if (checkdb(0, 0) == 1) checkdb(0, 1);
    check = checkdb(0, 0);
    closedb(0);
  });
  return check;
}

// What dbfread reads of each file, and what a reader that goes by the
// header's count reads, by file.
std::map<std::string, std::string> dbfread_digests(
    const std::vector<std::string>& files) {
  std::string command = "/usr/bin/python3 " PEERS_DIR "/read_tables.py";
  for (const std::string& f : files) command += " '" + f + "'";
  std::map<std::string, std::string> digests;
  std::FILE* out = popen(command.c_str(), "r");
  if (!out) return digests;
  char line[4096];
  while (std::fgets(line, sizeof line, out)) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const auto tab = text.find('\t');
    if (tab != std::string::npos)
      digests[text.substr(0, tab)] = text.substr(tab + 1);
  }
  pclose(out);
  return digests;
}

struct CommandCase {
  const char* name;
  const char* target;  // the file the command changes
};

const CommandCase kCommands[] = {
    {"save", "t.dbf"},          {"nueva", "t.dbf"},     {"mark", "t.dbf"},
    {"pack", "t.dbf"},          {"sort", "t.dbf"},      {"upper", "t.dbf"},
    {"backup", "t_backup.dbf"}, {"newtable", "n.dbf"},  {"undo-sort", "t.dbf"},
    {"undo-nueva", "t.dbf"},    {"redo-pack", "t.dbf"},
    {"structure", "t.dbf"},     {"undo-structure", "t.dbf"},
    {"mark-many", "t.dbf"},     {"field-many", "t.dbf"},
    {"undo-field-many", "t.dbf"},
};

class CommandTest : public ::testing::TestWithParam<CommandCase> {
 protected:
  // A fresh copy of the fixture in a directory of its own.
  std::string fresh(const std::string& name) {
    const std::string dir = root_.file(name);
    fs::remove_all(dir);
    fs::create_directory(dir);
    write_fixture(dir);
    return dir;
  }
  std::string target(const std::string& dir) const {
    return dir + "/" + GetParam().target;
  }
  // The command run to its end: the target as it leaves it, the calls and
  // how long it took.
  Bytes run_whole(std::map<std::string, long>* counts) {
    const std::string dir = fresh("whole");
    const Child child =
        run_command(dir, GetParam().name, {{"SHIM_COUNT", dir + "/.counts"}});
    EXPECT_EQ(child.status, 0) << child.err;
    EXPECT_EQ(child.result, 0) << child.err;
    *counts = counts_of(dir + "/.counts");
    (*counts)["usec"] = child.usec;
    return fixture::read_file(target(dir));
  }
  // The target as the command finds it (after its set-up).
  Bytes before_command() {
    const std::string dir = fresh("before");
    const Child child =
        run_command(dir, GetParam().name, {{"SHIM_KILL_AFTER", "0"}});
    EXPECT_TRUE(child.killed) << child.err;
    return fixture::read_file(target(dir));
  }
  fixture::TempDir root_;
};

TEST_P(CommandTest, KilledAtAnyMomentTheTableIsOldOrNew) {
  const char* kills_env = std::getenv("CRASH_KILLS");
  const int kills = kills_env ? std::atoi(kills_env) : 30;
  const char* seed_env = std::getenv("CRASH_SEED");
  const unsigned seed =
      seed_env ? std::strtoul(seed_env, nullptr, 10) : std::random_device{}();
  SCOPED_TRACE("CRASH_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  std::map<std::string, long> counts;
  const Bytes after = run_whole(&counts);
  const long moments = counts["calls"];
  ASSERT_GT(moments, 0);
  const std::string states = root_.file("states");
  fs::create_directory(states);
  fixture::write_file(states + "/old.dbf", before_command());
  fixture::write_file(states + "/new.dbf", after);
  std::vector<std::string> files = {states + "/old.dbf", states + "/new.dbf"};
  std::map<std::string, long> moment_of;
  int left_behind = 0;
  // Half the kills right after a file operation, each state the command
  // can leave; half at a random time while it runs, mid-operation too, as
  // long as it takes in the middle one of three runs.
  std::vector<long> took = {counts["usec"]};
  for (int run = 0; run < 2; ++run) {
    std::map<std::string, long> again;
    run_whole(&again);
    took.push_back(again["usec"]);
  }
  std::sort(took.begin(), took.end());
  const long lasting = std::max<long>(took[1], 1);
  int timed = 0;
  for (int i = 0; i < kills; ++i) {
    const bool at_a_call = i % 2 == 0;
    const long k = at_a_call
                       ? std::uniform_int_distribution<long>(0, moments)(random)
                       : -1 - std::uniform_int_distribution<long>(
                                  0, lasting)(random);  // -1 - microseconds
    const std::string dir = fresh("kill");
    const Child child =
        at_a_call ? run_command(dir, GetParam().name,
                                {{"SHIM_KILL_AFTER", std::to_string(k)}})
                  : run_command(dir, GetParam().name, {}, -1 - k);
    if (at_a_call)
      ASSERT_TRUE(child.killed) << "after call " << k << ": " << child.err;
    else
      timed += child.killed;
    const std::string state = states + "/" + std::to_string(i) + ".dbf";
    fixture::write_file(state, fixture::read_file(target(dir)));
    files.push_back(state);
    moment_of[state] = k;
    // The next opening of each file the command writes takes what it left.
    EXPECT_NE(open_as_the_interface(dir + "/t.dbf"), 2) << "kill " << k;
    open_as_the_interface(target(dir));
    const std::vector<std::string> left = temporaries(dir);
    left_behind += static_cast<int>(left.size());
    EXPECT_EQ(left, std::vector<std::string>()) << "kill " << k;
    fs::remove_all(dir);
  }
  const auto digests = dbfread_digests(files);
  const std::string old_digest = digests.at(states + "/old.dbf");
  const std::string new_digest = digests.at(states + "/new.dbf");
  ASSERT_EQ(old_digest.find("unreadable"), std::string::npos);
  ASSERT_EQ(new_digest.find("unreadable"), std::string::npos);
  // Each reader on its own sees the table as it was or as it became.
  auto part = [](const std::string& digests, int which) {
    std::istringstream in(digests);
    std::string one;
    for (int i = 0; i <= which; ++i) std::getline(in, one, '\t');
    return one;
  };
  int old_seen[2] = {0, 0}, new_seen[2] = {0, 0};
  for (const auto& [state, k] : moment_of) {
    const std::string digest = digests.count(state) ? digests.at(state) : "";
    for (int reader : {0, 1}) {
      const std::string seen = part(digest, reader);
      old_seen[reader] += seen == part(old_digest, reader);
      new_seen[reader] += seen == part(new_digest, reader);
      EXPECT_TRUE(seen == part(old_digest, reader) ||
                  seen == part(new_digest, reader))
          << (k >= 0 ? "killed after call " + std::to_string(k)
                     : "killed " + std::to_string(-1 - k) + " us in")
          << " of " << moments
          << (reader == 0 ? ", dbfread reads: " : ", by the count: ") << digest;
    }
  }
  // The figures of the run, for the soak script.
  std::printf(
      "crash %s: %d runs; %d killed at one of the %ld states its "
      "%ld file operations leave, %d of %d killed at a random time in "
      "its %ld us; dbfread reads %d old, %d new; by the count %d "
      "old, %d new; temporaries left %d\n",
      GetParam().name, kills, (kills + 1) / 2, moments + 1, moments, timed,
      kills / 2, lasting, old_seen[0], new_seen[0], old_seen[1], new_seen[1],
      left_behind);
}

// Each write, sync, folder sync and rename the command makes, failing in
// turn with a full disk and with an I/O error.
TEST_P(CommandTest, AFailingWriteSyncOrRenameChangesNoByteAndSaysWhy) {
  std::map<std::string, long> counts;
  const Bytes after = run_whole(&counts);
  const Bytes before = before_command();
  int cases = 0;
  for (const char* kind : {"write", "sync", "dirsync", "rename"}) {
    for (const int error : {ENOSPC, EIO}) {
      for (long n = 1; n <= counts[kind]; ++n, ++cases) {
        const std::string what = std::string(kind) + ":" +
                                 std::to_string(error) + ":" +
                                 std::to_string(n);
        SCOPED_TRACE(what);
        const std::string dir = fresh("fault");
        const Child child =
            run_command(dir, GetParam().name, {{"SHIM_FAIL", what}});
        ASSERT_EQ(child.status, 0) << child.err;
        if (std::string(kind) == "dirsync") {
          // The new file is in place; that it may not be on the disk is
          // said instead of an error.
          EXPECT_EQ(child.result, 0);
          EXPECT_EQ(child.failure, kNoSincronizado);
          EXPECT_EQ(fixture::read_file(target(dir)), after);
        } else {
          EXPECT_EQ(child.result, -1);
          EXPECT_EQ(child.failure, error);
          EXPECT_EQ(fixture::read_file(target(dir)), before);
        }
        EXPECT_EQ(temporaries(dir), std::vector<std::string>());
        fs::remove_all(dir);
      }
    }
  }
  EXPECT_GT(cases, 0);
}

// The .cpg save killed after each of its file operations leaves the old
// text or the new, and what it left is gone once the .cpg is read again (as
// the next opening does); each write, sync and rename failing leaves the
// old text, no temporary, and the reason.
TEST(CpgSave, KilledOrFailingItLeavesTheOldTextOrTheNewAndNoTemporary) {
  fixture::TempDir root;
  auto fresh = [&root] {
    const std::string dir = root.file("cpg");
    fs::remove_all(dir);
    fs::create_directory(dir);
    write_fixture(dir);
    fixture::write_file(dir + "/t.cpg", Bytes{'8', '5', '0', '\n'});
    return dir;
  };
  auto text = [](const std::string& dir) {
    const Bytes b = fixture::read_file(dir + "/t.cpg");
    return std::string(b.begin(), b.end());
  };
  std::string dir = fresh();
  const Child whole = run_command(dir, "cpg", {{"SHIM_COUNT", dir + "/.counts"}});
  ASSERT_EQ(whole.result, 0) << whole.err;
  ASSERT_EQ(text(dir), "1252\n");
  const auto counts = counts_of(dir + "/.counts");
  const long calls = counts.count("calls") ? counts.at("calls") : 0;
  ASSERT_GT(calls, 0);
  for (long k = 0; k <= calls; ++k) {
    SCOPED_TRACE("killed after call " + std::to_string(k));
    dir = fresh();
    const Child child =
        run_command(dir, "cpg", {{"SHIM_KILL_AFTER", std::to_string(k)}});
    EXPECT_TRUE(child.killed) << child.err;
    const std::string left = text(dir);
    EXPECT_TRUE(left == "850\n" || left == "1252\n") << left;
    fixture::capture_stdout([&] {
      leecpgdb(dir + "/t.cpg", dir + "/t.dbf", false);
    });
    EXPECT_EQ(temporaries(dir), std::vector<std::string>());
  }
  for (const char* kind : {"write", "sync", "rename"}) {
    const long n_calls = counts.count(kind) ? counts.at(kind) : 0;
    for (const int error : {ENOSPC, EIO}) {
      for (long n = 1; n <= n_calls; ++n) {
        const std::string what = std::string(kind) + ":" +
                                 std::to_string(error) + ":" +
                                 std::to_string(n);
        SCOPED_TRACE(what);
        dir = fresh();
        const Child child = run_command(dir, "cpg", {{"SHIM_FAIL", what}});
        EXPECT_EQ(child.result, -1) << child.err;
        EXPECT_EQ(child.failure, error);
        EXPECT_EQ(text(dir), "850\n");
        EXPECT_EQ(temporaries(dir), std::vector<std::string>());
      }
    }
  }
}

// Each link, truncation, unlink and change of owner, mode or attributes the
// command makes, failing in turn: the command is done, or refused with the
// error and the file as it was; either way nothing is left behind, and a
// done command that lost its undo history says so.
TEST_P(CommandTest, AFailingLinkTruncationOrAttributeIsDoneOrRefusedWhole) {
  std::map<std::string, long> counts;
  const Bytes after = run_whole(&counts);
  const Bytes before = before_command();
  for (const char* kind : {"link", "truncate", "unlink", "other"}) {
    for (long n = 1; n <= counts[kind]; ++n) {
      const std::string what =
          std::string(kind) + ":" + std::to_string(EIO) + ":" + std::to_string(n);
      SCOPED_TRACE(what);
      const std::string dir = fresh("fault");
      const Child child =
          run_command(dir, GetParam().name, {{"SHIM_FAIL", what}});
      ASSERT_EQ(child.status, 0) << child.err;
      if (child.result == 0) {
        EXPECT_EQ(fixture::read_file(target(dir)), after);
        if (std::string(kind) == "link") {
          EXPECT_FALSE(child.note.empty());
        }
      } else {
        EXPECT_EQ(child.failure, EIO);
        EXPECT_EQ(fixture::read_file(target(dir)), before);
      }
      EXPECT_NE(open_as_the_interface(dir + "/t.dbf"), 2);
      open_as_the_interface(target(dir));
      EXPECT_EQ(temporaries(dir), std::vector<std::string>());
      fs::remove_all(dir);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandTest, ::testing::ValuesIn(kCommands),
                         [](const ::testing::TestParamInfo<CommandCase>& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// A rewrite whose replaced table cannot get a second name still gets done;
// that the changes before it can no longer be undone is said.
TEST(History, AFailedLinkIsSaidNotSilentlyDropped) {
  fixture::TempDir root;
  const std::string dir = root.file("link");
  fs::create_directory(dir);
  write_fixture(dir);
  const Bytes before = fixture::read_file(dir + "/t.dbf");
  const Child child =
      run_command(dir, "sort", {{"SHIM_FAIL", "link:" + std::to_string(EMLINK) + ":1"}});
  ASSERT_EQ(child.status, 0) << child.err;
  EXPECT_EQ(child.result, 0);
  EXPECT_NE(fixture::read_file(dir + "/t.dbf"), before);
  EXPECT_NE(child.note.find("ya no se puede deshacer"), std::string::npos)
      << child.err;
  EXPECT_EQ(temporaries(dir), std::vector<std::string>());
}

// Root packs a table of another user; a member of its group packs it.
TEST(Identity, APackKeepsOwnerGroupModeAndAttributesAsFarAsAllowed) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv";
  constexpr uid_t kOwner = 1;       // daemon
  constexpr gid_t kGroup = 1;       // daemon
  constexpr uid_t kMember = 65534;  // nobody, given the group
  struct Case {
    const char* who;
    std::vector<std::string> as;  // prefix of the command line
    uid_t owner;                  // what the new file can get
  };
  const std::string member = std::to_string(kMember);
  const Case cases[] = {
      {"root", {}, kOwner},
      {"a member of the group",
       {"/usr/bin/setpriv", "--reuid=" + member, "--regid=" + member,
        "--groups=" + std::to_string(kGroup), "--"},
       kMember},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    fixture::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    write_fixture(dir.path());
    const std::string table = dir.file("t.dbf");
    ASSERT_EQ(chown(table.c_str(), kOwner, kGroup), 0);
    ASSERT_EQ(chmod(table.c_str(), 0664), 0);
    if (setxattr(table.c_str(), "user.fichavista", "prueba", 6, 0) != 0)
      GTEST_SKIP() << "no user attributes here";
    std::string command;
    for (const std::string& word : c.as) command += word + " ";
    command += std::string(TABLE_COMMAND) + " " + dir.path() + " pack";
    ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
    struct stat st {};
    ASSERT_EQ(stat(table.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_gid, kGroup);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    char value[16] = {};
    EXPECT_EQ(getxattr(table.c_str(), "user.fichavista", value, sizeof value),
              6);
    EXPECT_STREQ(value, "prueba");
    // Packed: 40 of the 120 records were marked.
    EXPECT_EQ(fixture::read_file(table)[4], 80);
  }
}

}  // namespace
