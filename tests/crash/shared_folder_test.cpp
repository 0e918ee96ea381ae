// Two users in one folder. The victim (daemon) runs a command on its table;
// the attacker (nobody) plants links and files in the folder before the
// command, or while the fault shim holds it stopped after each of its file
// operations in turn. In a folder a group shares and in a sticky folder
// that everyone may write, the victim's private file elsewhere is never
// written or given another mode, and the attacker's own files are never
// removed or replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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

constexpr uid_t kVictim = 1;        // daemon
constexpr uid_t kAttacker = 65534;  // nobody
constexpr gid_t kShared = 100;      // users: both are members
const std::string kSecret = "SECRETO\n";

struct Folder {
  const char* name;
  mode_t mode;
  gid_t group;
};
const Folder kFolders[] = {{"group", 02770, kShared}, {"sticky", 01777, 0}};

struct Attack {
  const char* name;
  const char* command;
  // Run by the attacker in the folder; $SECRET is the victim's private file.
  const char* shell;
  bool at_every_step;  // or only before the command
};
const Attack kAttacks[] = {
    {"a link at the backup's name", "backup",
     "rm -f t_backup.dbf; ln -s \"$SECRET\" t_backup.dbf", true},
    {"a link at the memo backup's names", "backup-memo",
     "rm -f m_backup.dbt m_backup.dbf; ln -s \"$SECRET\" m_backup.dbt; "
     "ln -s \"$SECRET\" m_backup.dbf",
     true},
    {"the table swapped for a link while it is sorted", "sort",
     "mv t.dbf t.movido && ln -s \"$SECRET\" t.dbf", true},
    {"the table swapped for a link while it is packed", "pack",
     "mv t.dbf t.movido && ln -s \"$SECRET\" t.dbf", true},
    {"the table swapped for a link while it is upper-cased", "upper",
     "mv t.dbf t.movido && ln -s \"$SECRET\" t.dbf", true},
    {"the table swapped for a link while a sort is undone", "undo-sort",
     "mv t.dbf t.movido && ln -s \"$SECRET\" t.dbf", true},
    {"the kept copy swapped for a link while a sort is undone", "undo-sort",
     "for f in .t.dbf.fichavista-*; do mv \"$f\" x.movido && "
     "ln -s \"$SECRET\" \"$f\"; done",
     true},
    {"another user's file at the backup's name", "backup",
     "rm -f t_backup.dbf; echo ajeno > t_backup.dbf", false},
    {"another user's file named as a leftover", "mark",
     "echo ajeno > .t.dbf.fichavista-Ajeno1", false},
};

std::vector<std::string> as_user(uid_t uid, gid_t gid) {
  return {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
          "--groups=" + std::to_string(kShared)};
}

// Whether the victim may run the command program with the shim (a build
// in a private home folder is out of its reach).
bool victim_can_run() {
  std::string command = "/usr/bin/setpriv";
  for (const std::string& word : as_user(kVictim, kShared)) command += " " + word;
  command += " -- /bin/sh -c 'test -x \"" TABLE_COMMAND
             "\" && test -r \"" FAULT_SHIM "\"'";
  return std::system(command.c_str()) == 0;
}

class SharedFolder : public ::testing::TestWithParam<Attack> {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
      GTEST_SKIP() << "needs root and setpriv";
    if (!victim_can_run()) GTEST_SKIP() << "the build is out of daemon's reach";
    ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
    home_ = root_.file("home");
    fs::create_directory(home_);
    ASSERT_EQ(chown(home_.c_str(), kVictim, kVictim), 0);
    ASSERT_EQ(chmod(home_.c_str(), 0700), 0);
    secret_ = home_ + "/secreto";
  }
  // The folder afresh, the victim's table and private file in it and
  // around it.
  std::string fresh(const Folder& folder) {
    const std::string dir = root_.file(folder.name);
    fs::remove_all(dir);
    fs::create_directory(dir);
    EXPECT_EQ(chown(dir.c_str(), 0, folder.group), 0);
    EXPECT_EQ(chmod(dir.c_str(), folder.mode), 0);
    fixture::Table t = fixture::sample_table();
    for (int i = 0; i < 30; ++i)
      t.records.push_back(fixture::record(
          t, i % 4 ? ' ' : '*', {"nombre" + std::to_string(i), "1"}));
    fixture::write_file(dir + "/t.dbf", fixture::bytes_of(t));
    const auto [table, memo] = memo_table(5, "nota");
    fixture::write_file(dir + "/m.dbf", table);
    fixture::write_file(dir + "/m.dbt", memo);
    for (const char* name : {"t.dbf", "m.dbf", "m.dbt"}) {
      const std::string path = dir + "/" + name;
      EXPECT_EQ(chown(path.c_str(), kVictim, kShared), 0);
      EXPECT_EQ(chmod(path.c_str(), 0660), 0);
    }
    fixture::write_file(secret_, Bytes(kSecret.begin(), kSecret.end()));
    EXPECT_EQ(chown(secret_.c_str(), kVictim, kVictim), 0);
    EXPECT_EQ(chmod(secret_.c_str(), 0600), 0);
    return dir;
  }
  void attack(const std::string& dir) {
    std::string command = "/usr/bin/setpriv";
    for (const std::string& word : as_user(kAttacker, kAttacker))
      command += " " + word;
    command += " -- /bin/sh -c 'cd \"" + dir + "\" && SECRET=\"" + secret_ +
               "\" && { " + GetParam().shell + "; }' >/dev/null 2>&1";
    (void)!std::system(command.c_str());
    // What the attacker's own files hold now.
    for (const auto& entry : fs::directory_iterator(dir)) {
      struct stat st {};
      if (lstat(entry.path().c_str(), &st) == 0 && st.st_uid == kAttacker &&
          S_ISREG(st.st_mode))
        planted_[entry.path().string()] =
            fixture::read_file(entry.path().string());
    }
  }
  Child run_as_victim(const std::string& dir,
                      const std::map<std::string, std::string>& env,
                      bool attacked) {
    As as;
    as.setpriv = as_user(kVictim, kShared);
    if (attacked) as.while_stopped = [this, dir] { attack(dir); };
    return run_command(dir, GetParam().command, env, -1, as);
  }
  // The victim's private file as it was, and nothing beside it.
  void expect_secret_untouched() {
    struct stat st {};
    ASSERT_EQ(lstat(secret_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, kVictim);
    EXPECT_EQ(fixture::read_file(secret_), Bytes(kSecret.begin(), kSecret.end()));
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(home_)) {
      (void)entry;
      ++entries;
    }
    EXPECT_EQ(entries, 1u);
  }
  // The attacker's own files are where and as the attacker left them.
  void expect_attackers_files_untouched() {
    for (const auto& [path, bytes] : planted_) {
      EXPECT_TRUE(fs::exists(path)) << path;
      EXPECT_EQ(fixture::read_file(path), bytes) << path;
    }
    planted_.clear();
  }
  fixture::TempDir root_;
  std::string home_, secret_;
  std::map<std::string, Bytes> planted_;
};

TEST_P(SharedFolder, TheVictimsFilesStayAsTheyWere) {
  for (const Folder& folder : kFolders) {
    SCOPED_TRACE(folder.name);
    std::string dir = fresh(folder);
    const Child whole =
        run_as_victim(dir, {{"SHIM_COUNT", dir + "/.counts"}}, false);
    ASSERT_EQ(whole.result, 0) << whole.err;
    const long moments =
        GetParam().at_every_step ? counts_of(dir + "/.counts")["calls"] : 0;
    int refused = 0;
    for (long k = 0; k <= moments; ++k) {
      SCOPED_TRACE("stopped after call " + std::to_string(k));
      dir = fresh(folder);
      // Planted before the command starts, or while it is stopped.
      const bool stopped = GetParam().at_every_step;
      if (!stopped) attack(dir);
      const Child child = run_as_victim(
          dir,
          stopped ? std::map<std::string, std::string>{{"SHIM_STOP_AFTER",
                                                        std::to_string(k)}}
                  : std::map<std::string, std::string>{},
          stopped);
      ASSERT_EQ(child.status, 0) << child.err;
      refused += child.result != 0;
      expect_secret_untouched();
      expect_attackers_files_untouched();
    }
    // Where the attacker may rename the victim's names, the attack is met
    // at some step (and refused) rather than missed.
    if (folder.mode == 02770 && GetParam().at_every_step) {
      EXPECT_GT(refused, 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Attacks, SharedFolder, ::testing::ValuesIn(kAttacks),
                         [](const ::testing::TestParamInfo<Attack>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c))
                                         ? *c
                                         : '_';
                           return name;
                         });

// Planted before the command, what the victim is told.
TEST(SharedFolderRefusals, ALinkOrAStrangersFileAtTheBackupsNameIsRefused) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv";
  if (!victim_can_run()) GTEST_SKIP() << "the build is out of daemon's reach";
  struct Case {
    const char* plant;
    int refusal;
  };
  const Case cases[] = {{"ln -s /etc/passwd t_backup.dbf", kEsEnlace},
                        {"echo ajeno > t_backup.dbf", kDeOtroUsuario}};
  for (const Folder& folder : kFolders) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(folder.name) + ": " + c.plant);
      fixture::TempDir root;
      ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
      const std::string dir = root.file("shared");
      fs::create_directory(dir);
      ASSERT_EQ(chown(dir.c_str(), 0, folder.group), 0);
      ASSERT_EQ(chmod(dir.c_str(), folder.mode), 0);
      fixture::write_file(dir + "/t.dbf", fixture::bytes_of(fixture::sample_table()));
      ASSERT_EQ(chown((dir + "/t.dbf").c_str(), kVictim, kShared), 0);
      std::string plant = "/usr/bin/setpriv";
      for (const std::string& word : as_user(kAttacker, kAttacker))
        plant += " " + word;
      plant += " -- /bin/sh -c 'cd \"" + dir + "\" && " + c.plant + "'";
      ASSERT_EQ(std::system(plant.c_str()), 0);
      As as;
      as.setpriv = as_user(kVictim, kShared);
      const Child child = run_command(dir, "backup", {}, -1, as);
      ASSERT_EQ(child.status, 0) << child.err;
      EXPECT_EQ(child.result, -1);
      EXPECT_EQ(child.failure, c.refusal);
      EXPECT_EQ(child.state, kCopiaIntacta);
      EXPECT_EQ(temporaries(dir), std::vector<std::string>());
    }
  }
}

}  // namespace
