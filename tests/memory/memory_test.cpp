// Every allocation of a command made to fail in turn, as SQLite's
// out-of-memory tests do: the first, the second, ... until the command
// succeeds. Each failure must refuse the command with ENOMEM and leave the
// table, the folder and the open slot as they were, and the same command
// must then work; the command that finally succeeds must leave what it
// leaves without any failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "export.h"
#include "failing_new.h"
#include "fixture.h"
#include "internal.h"

using namespace fixture;

namespace {

// Fast, as every attempt writes and syncs a table: in memory when it can.
std::string scratch_root() {
  return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
}

Table small_table() {
  Table t;
  t.fields = {{"NOMBRE", 'C', 12}, {"EDAD", 'N', 4}, {"ALTA", 'D', 8}};
  const char* names[] = {"luis", "Ana", "pedro", "marta", "Jose", "eva"};
  for (int i = 0; i < 18; ++i)
    t.records.push_back(record(t, i % 4 == 1 ? '*' : ' ',
                               {names[i % 6], std::to_string(40 - i * 7 % 23),
                                "2023011" + std::to_string(i % 10)}));
  return t;
}

// A dBase III memo table of one record and its memo file.
Table memo_table() {
  Table t;
  t.version = 0x83;
  t.fields = {{"NOMBRE", 'C', 6}, {"NOTA", 'M', 10}};
  t.records = {record(t, ' ', {"ana", "         1"})};
  return t;
}

Bytes memo_file(const std::string& text) {
  Bytes memo(512, 0);
  memo[0] = 2;
  const std::string block = text + "\x1A\x1A";
  memo.insert(memo.end(), block.begin(), block.end());
  memo.resize(1024, 0);
  return memo;
}

struct Command {
  const char* name;
  // Done first, never failing: the change an undo or a redo works on, or
  // what the command is given.
  std::function<void()> before;
  // Given the path it works on, made before any allocation may fail: the
  // copy's for the backup, the table's for the opening.
  std::function<int(const std::string& path)> run;
  bool opens = false;  // refused, it leaves the slot closed, as opendb does
  bool copies = false;
  bool memo = false;  // a memo table, backed up over an earlier pair
};

// What the editor read of a record and what the user typed over it, made
// before any allocation may fail.
std::string record_read, record_typed;

std::string record_values(int record) {
  std::string values;
  for (std::uint32_t j = 0; j < totalcampos[0]; ++j)
    values += leebytes(0, record, static_cast<int>(j));
  return values;
}

// The export written to a file of no name; fallodb says why it failed.
int export_table() {
  std::FILE* out = std::tmpfile();
  if (!out) return -1;
  const CsvResult result = write_csv(0, out, CsvOptions());
  std::fclose(out);
  if (!result.done) fallodb = result.error;
  return result.done ? 0 : -1;
}

const Command kCommands[] = {
    {"sort", {}, [](const std::string&) { return ordenardb(0, 0, 0); }},
    {"sort_numbers", {}, [](const std::string&) { return ordenardb(1, 0, 1); }},
    {"pack", {}, [](const std::string&) { return packdb(0); }},
    {"upper", {}, [](const std::string&) { return MinuMayu(0); }},
    {"backup", {},
     [](const std::string& copy) { return copiadb(0, copy.c_str()); }, false,
     true},
    {"backup_memo", {},
     [](const std::string& copy) { return copiadb(0, copy.c_str()); }, false,
     true, true},
    {"export", {},
     [](const std::string&) { return export_table(); }},
    {"search", {},
     [](const std::string&) { return SearchAll(0, 0, "eva") >= 0 ? 0 : -1; }},
    {"save",
     [] {
       record_read = record_values(2);
       record_typed = record_read;
       record_typed.replace(0, 5, "PABLO");
     },
     [](const std::string&) {
       return escribeficha(0, 2, record_typed, record_read);
     }},
    {"mark", {}, [](const std::string&) { return deldb(3, 0); }},
    {"undo_sort", [] { ordenardb(0, 0, 0); },
     [](const std::string&) { return deshacerdb(0); }},
    {"redo_pack", [] { packdb(0), deshacerdb(0); },
     [](const std::string&) { return rehacerdb(0); }},
    {"undo_save", [] { escribeficha(0, 0, std::string(24, 'x')); },
     [](const std::string&) { return deshacerdb(0); }},
    {"open", [] { closedb(0); },
     [](const std::string& table) { return opendb(table.c_str(), 0); },
     true},
};

class Memory : public ::testing::TestWithParam<Command> {
 protected:
  static void SetUpTestSuite() {
    dbase_internal::sort_threads = 1;  // allocations in one order
    // The run's date stamp goes with its first change: that one is made
    // here, so that every attempt below leaves the same bytes.
    TempDir dir;
    write_file(dir.file("s.dbf"), bytes_of(small_table()));
    capture_stdout([&] {
      opendb(dir.file("s.dbf").c_str(), 0);
      deldb(0, 0);
      closedb(0);
    });
  }

  // A fresh table, open, with the command's earlier change made; a memo
  // table comes with an earlier backup pair to be replaced.
  void prepare(const Command& command) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    if (command.memo) {
      write_file(path_, bytes_of(memo_table()));
      write_file(dir_ + "/t.dbt", memo_file("nota de ana"));
      write_file(copy_, bytes_of(small_table()));
      write_file(dir_ + "/c.dbt", memo_file("nota de antes"));
    } else {
      write_file(path_, bytes_of(small_table()));
    }
    ASSERT_EQ(opendb(path_.c_str(), 0), 0);
    if (command.before) command.before();
  }

  // Every file of the folder with its bytes, kept files without the
  // random part of their names.
  std::vector<std::pair<std::string, Bytes>> entries() const {
    std::vector<std::pair<std::string, Bytes>> files;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      std::string name = e.path().filename().string();
      const auto tag = name.find(".fichavista-");
      if (tag != std::string::npos) name.resize(tag + 12);
      files.emplace_back(name, read_file(e.path().string()));
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // The table and the folder as the command leaves them without failures.
  void reference(const Command& command) {
    capture_stdout([&] {
      prepare(command);
      ASSERT_EQ(command.run(target(command)), 0);
      done_ = read_file(path_);
      done_entries_ = entries();
      closedb(0);
    });
  }

  std::string dir_ = [] {
    std::string pattern = scratch_root() + "/memory-XXXXXX";
    return std::string(mkdtemp(pattern.data()));
  }();
  std::string path_ = dir_ + "/t.dbf";
  std::string copy_ = dir_ + "/c.dbf";
  const std::string& target(const Command& command) const {
    return command.copies ? copy_ : path_;
  }
  Bytes done_;
  std::vector<std::pair<std::string, Bytes>> done_entries_;

  void TearDown() override { std::filesystem::remove_all(dir_); }
};

TEST_P(Memory, EachAllocationFailingRefusesTheCommandAndLeavesEverything) {
  const Command& command = GetParam();
  reference(command);
  for (const bool persistent : {true, false}) {
    SCOPED_TRACE(persistent ? "every allocation from the Nth" : "the Nth");
    long refusals = 0;
    for (long n = 1;; ++n) {
      ASSERT_LT(n, 100000) << "the command never succeeded";
      SCOPED_TRACE("allocation " + std::to_string(n));
      int result = -1;
      bool failed = false;
      Bytes before;
      std::vector<std::pair<std::string, Bytes>> listed;
      bool open_before = false;
      std::uint32_t count_before = 0;
      capture_stdout([&] {
        prepare(command);
        before = read_file(path_);
        listed = entries();
        open_before = pfdb[0] != nullptr;
        count_before = numreg[0];
        fallodb = 0;
        failing_new::arm(n, persistent);
        result = command.run(target(command));
        failed = failing_new::disarm();
      });
      if (result == 0) {
        // Done although an allocation failed (a thread not started, say),
        // or done with none failing: either way, done whole.
        EXPECT_EQ(read_file(path_), done_);
        EXPECT_EQ(entries(), done_entries_);
        closedb(0);
        if (!failed) break;
        continue;
      }
      ++refusals;
      EXPECT_TRUE(failed);
      EXPECT_EQ(fallodb, ENOMEM);
      EXPECT_EQ(read_file(path_), before);
      EXPECT_EQ(entries(), listed);  // no temporary, no half a copy
      if (!command.opens) {
        EXPECT_EQ(pfdb[0] != nullptr, open_before);
        EXPECT_EQ(numreg[0], count_before);
      }
      // The program goes on: the same command, with memory, works.
      capture_stdout([&] {
        if (command.opens) closedb(0);
        EXPECT_EQ(command.run(target(command)), 0);
      });
      EXPECT_EQ(read_file(path_), done_);
      EXPECT_EQ(entries(), done_entries_);
      closedb(0);
      if (HasFailure()) return;
    }
    // An undo that allocates nothing is never refused: nothing to check.
    RecordProperty(persistent ? "refusals_persistent" : "refusals_once",
                   static_cast<int>(refusals));
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, Memory, ::testing::ValuesIn(kCommands),
                         [](const auto& info) { return info.param.name; });

}  // namespace
