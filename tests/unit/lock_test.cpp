// Two programs on one table: the lock that keeps a second writer out, and
// the check that notices a writer that takes no lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "fixture.h"
#include "peer/peer.h"

using namespace fixture;

namespace {

std::string refused() { return "-1 " + std::to_string(EWOULDBLOCK); }

int quiet_open(const std::string& path, int slot) {
  int result = -1;
  capture_stdout([&] { result = opendb(path.c_str(), slot); });
  return result;
}

// A writer that takes no lock: a record (flag, bytes) written past the last
// one and the new count, straight into the file.
void append_without_lock(const std::string& path, const std::string& rec) {
  Bytes b = read_file(path);
  const unsigned count = b[4] + 256u * b[5] + 1;
  b.pop_back();  // end marker
  b.insert(b.end(), rec.begin(), rec.end());
  b.push_back(0x1A);
  b[4] = count & 0xFF;
  b[5] = count >> 8;
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, b.data(), b.size(), 0), static_cast<ssize_t>(b.size()));
  close(fd);
}

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("t.dbf");
    write_file(path, bytes_of(sample_table()));
  }
  void TearDown() override {
    closedb(0);
    closedb(1);
  }
  TempDir dir;
  std::string path;
};

TEST_F(LockTest, SecondProgramIsRefusedUntilTheFirstCloses) {
  Peer peer;
  ASSERT_EQ(peer.ask("open " + path), "0 0");
  EXPECT_EQ(quiet_open(path, 0), -1);
  EXPECT_EQ(fallodb, EWOULDBLOCK);
  EXPECT_EQ(pfdb[0], nullptr);
  EXPECT_EQ(libredb(path.c_str(), 0), -1);
  // Every whole-table rewrite hands the lock on to the new file.
  for (const char* change : {"pack", "sort 0", "upper", "append"}) {
    SCOPED_TRACE(change);
    ASSERT_EQ(peer.ask(change), "0 0");
    EXPECT_EQ(quiet_open(path, 0), -1);
    EXPECT_EQ(fallodb, EWOULDBLOCK);
  }
  ASSERT_EQ(peer.ask("close"), "0 0");
  EXPECT_EQ(libredb(path.c_str(), 0), 0);
  EXPECT_EQ(quiet_open(path, 0), 0);
  EXPECT_EQ(peer.ask("open " + path), refused());
}

TEST_F(LockTest, OurRewritesKeepTheOtherProgramOut) {
  ASSERT_EQ(quiet_open(path, 0), 0);
  Peer peer;
  const std::vector<std::pair<const char*, std::function<int()>>> rewrites = {
      {"pack", [] { return packdb(0); }},
      {"sort", [] { return ordenardb(0, 0, 1); }},
      {"upper", [] { return MinuMayu(0); }},
      {"append", [] { return appedb(0); }}};
  for (const auto& [name, rewrite] : rewrites) {
    SCOPED_TRACE(name);
    int result = -1;
    capture_stdout([&] { result = rewrite(); });
    ASSERT_EQ(result, 0);
    EXPECT_EQ(peer.ask("open " + path), refused());
  }
  closedb(0);  // with the replaced files kept for undo
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"t.dbf"});
}

TEST_F(LockTest, TwoSlotsOfOneProgram) {
  ASSERT_EQ(quiet_open(path, 0), 0);
  EXPECT_EQ(quiet_open(path, 1), -1);
  EXPECT_EQ(fallodb, EWOULDBLOCK);
  EXPECT_EQ(libredb(path.c_str(), 1), -1);
  EXPECT_EQ(libredb(path.c_str(), 0), 0);  // the slot's own table
  capture_stdout([] { ASSERT_EQ(packdb(0), 0); });
  EXPECT_EQ(quiet_open(path, 1), -1);
  closedb(0);
  EXPECT_EQ(quiet_open(path, 1), 0);
  // Reopening a slot's own table closes it first.
  EXPECT_EQ(quiet_open(path, 1), 0);
}

TEST_F(LockTest, HeldTargetsAreNotReplaced) {
  const std::string target = dir.file("copia.dbf");
  Table other;
  other.fields = {{"X", 'C', 2}};
  other.records = {record(other, ' ', {"ab"})};
  write_file(target, bytes_of(other));
  ASSERT_EQ(quiet_open(path, 0), 0);
  Peer peer;
  ASSERT_EQ(peer.ask("open " + target), "0 0");

  EXPECT_EQ(copiadb(0, target.c_str()), -1);
  EXPECT_EQ(fallodb, EWOULDBLOCK);
  capture_stdout([&] {
    makedb(0, 'C', 5, 0, "NOMBRE");
    EXPECT_EQ(makedb(-1, 0, 1, 0, target.c_str()), -1);
  });
  EXPECT_EQ(fallodb, EWOULDBLOCK);
  EXPECT_EQ(read_file(target), bytes_of(other));
  // Nor our own table, which another slot of ours holds.
  EXPECT_EQ(peer.ask("make " + path), refused());
  EXPECT_EQ(peer.ask("backup " + path), refused());
  EXPECT_EQ(copiadb(0, path.c_str()), -1);
  EXPECT_EQ(read_file(path), bytes_of(sample_table()));
  EXPECT_EQ(dir.entries().size(), 2u);  // no temporary file left

  ASSERT_EQ(peer.ask("close"), "0 0");
  EXPECT_EQ(copiadb(0, target.c_str()), 0);
  EXPECT_EQ(read_file(target), read_file(path));
  capture_stdout([&] { EXPECT_EQ(makedb(-1, 0, 1, 0, target.c_str()), 0); });
}

// Each write of a slot whose table another writer changed writes nothing,
// not even the date stamp of the run's first change (a fresh child each).
struct StaleCase {
  const char* name;
  std::function<int()> write;
};

std::vector<StaleCase> stale_writes(const std::string& copy) {
  return {
      {"append", [] { return appedb(0); }},
      {"mark", [] { return deldb(0, 0); }},
      {"unmark", [] { return nodeldb(2, 0); }},
      {"field", [] { return escribecampo(0, 1, 0, "NUEVO"); }},
      {"record",
       [] { return escribeficha(0, 1, std::string(tamaregs[0] - 1, 'x')); }},
      {"pack", [] { return packdb(0); }},
      {"sort", [] { return ordenardb(0, 0, 0); }},
      {"upper", [] { return MinuMayu(0); }},
      {"version", [] { return fijaversiondb(0); }},
      {"backup", [copy] { return copiadb(0, copy.c_str()); }}};
}

// Runs `write` in a child on the slot opened before `change`; true when it
// answered -1 with ESTALE.
bool refused_as_stale(const std::string& path,
                      const std::function<void()>& change,
                      const std::function<int()>& write) {
  ChildResult child = in_child([&] {
    if (opendb(path.c_str(), 0) != 0) _exit(3);
    change();
    const int result = write();
    _exit(result == -1 && fallodb == ESTALE ? 0 : 1);
  });
  return child.status == 0;
}

TEST_F(LockTest, WriterWithoutLockIsNoticedAndKept) {
  const Table t = sample_table();
  const std::string theirs = record(t, ' ', {"OTRO", " 44", "20240101", "T"});
  Table expected = t;
  expected.records.push_back(theirs);
  for (const StaleCase& c : stale_writes(dir.file("copia.dbf"))) {
    SCOPED_TRACE(c.name);
    write_file(path, bytes_of(t));
    EXPECT_TRUE(refused_as_stale(
        path, [&] { append_without_lock(path, theirs); }, c.write));
    EXPECT_EQ(read_file(path), bytes_of(expected));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"t.dbf"});
  }
}

TEST_F(LockTest, TableReplacedUnderItsNameIsNoticed) {
  const Table t = sample_table();
  Table replacement = t;
  // Of the same size and count: only the file's identity tells.
  replacement.records.back() = record(t, '*', {"NUEVA", "  1"});
  const std::string old = dir.file("t.old");
  for (const StaleCase& c : stale_writes(dir.file("copia.dbf"))) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(old);
    write_file(path, bytes_of(t));
    EXPECT_TRUE(refused_as_stale(
        path,
        [&] {
          std::filesystem::rename(path, old);
          write_file(path, bytes_of(replacement));
        },
        c.write));
    EXPECT_EQ(read_file(path), bytes_of(replacement));
    EXPECT_EQ(read_file(old), bytes_of(t));
  }
  // Renamed away with nothing in its place.
  std::filesystem::remove(path);
  write_file(old, bytes_of(t));
  write_file(path, bytes_of(t));
  EXPECT_TRUE(refused_as_stale(
      path, [&] { std::filesystem::rename(path, dir.file("fuera.dbf")); },
      [] { return appedb(0); }));
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A value changed in place by a program that takes no lock (python-dbf):
// same size, same count, only the bytes tell. A save over what the editor
// read, and an undo or redo over what the change wrote, are refused and
// the other program's value stays.
void peer_writes_name(const std::string& path, int record,
                      const std::string& name) {
  const std::string command = "/usr/bin/python3 " PEERS_DIR
                              "/change_record.py '" + path + "' " +
                              std::to_string(record) + " nombre " + name;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string values_of(int record) {
  std::string values;
  for (std::uint32_t j = 0; j < totalcampos[0]; ++j)
    values += leebytes(0, record, static_cast<int>(j));
  return values;
}

struct PeerCase {
  const char* name;
  std::function<void()> ours;  // what Fichavista did before the peer wrote
  int record;                  // the one the peer changes
  std::function<int()> write;
};

std::string editor_read;  // what the editor was filled from

const PeerCase kPeerCases[] = {
    {"save", [] { editor_read = values_of(1); }, 1,
     [] {
       std::string typed = editor_read;
       typed.replace(0, 5, "TECLA");
       return escribeficha(0, 1, typed, editor_read);
     }},
    {"undo_save",
     [] { escribeficha(0, 1, std::string(tamaregs[0] - 1, 'x')); }, 1,
     [] { return deshacerdb(0); }},
    {"redo_save",
     [] {
       escribeficha(0, 1, std::string(tamaregs[0] - 1, 'x'));
       deshacerdb(0);
     },
     1, [] { return rehacerdb(0); }},
    {"undo_field", [] { escribecampo(0, 0, 0, "CAMPO"); }, 0,
     [] { return deshacerdb(0); }},
    {"undo_nueva", [] { appedb(0); }, 3, [] { return deshacerdb(0); }},
};

TEST_F(LockTest, ValueChangedInPlaceByAPeerIsNotOverwritten) {
  for (const PeerCase& c : kPeerCases) {
    SCOPED_TRACE(c.name);
    write_file(path, bytes_of(sample_table()));
    ASSERT_EQ(quiet_open(path, 0), 0);
    capture_stdout(c.ours);
    peer_writes_name(path, c.record, "PEER");
    const Bytes theirs = read_file(path);
    capture_stdout([&] { EXPECT_EQ(c.write(), -1); });
    EXPECT_EQ(fallodb, ESTALE);
    EXPECT_EQ(read_file(path), theirs);
    EXPECT_EQ(leebytes(0, c.record, 0), "PEER      ");
    closedb(0);
    // Without the peer the same write is made.
    write_file(path, bytes_of(sample_table()));
    ASSERT_EQ(quiet_open(path, 0), 0);
    capture_stdout([&] {
      c.ours();
      EXPECT_EQ(c.write(), 0);
    });
    closedb(0);
  }
}

TEST_F(LockTest, OurOwnChangesAreNotTakenForAnotherWriters) {
  Table t = sample_table();
  t.count = 5;  // two records beyond the file: writes there grow it
  write_file(path, bytes_of(t));
  ASSERT_EQ(quiet_open(path, 0), 0);
  capture_stdout([] {
    EXPECT_EQ(escribecampo(0, 4, 0, "LEJOS"), 0);
    EXPECT_EQ(deldb(1, 0), 0);
    // The whole of record 4, so that the append follows it with no gap.
    EXPECT_EQ(escribeficha(0, 4, std::string(tamaregs[0] - 1, 'x')), 0);
    EXPECT_EQ(appedb(0), 0);
    EXPECT_EQ(escribeficha(0, 5, std::string(tamaregs[0] - 1, 'y')), 0);
    EXPECT_EQ(packdb(0), 0);
    EXPECT_EQ(appedb(0), 0);
    EXPECT_EQ(ordenardb(0, 0, 0), 0);
    EXPECT_EQ(MinuMayu(0), 0);
    EXPECT_EQ(nodeldb(0, 0), 0);
    EXPECT_EQ(checkdb(0, 1), 0);
    EXPECT_EQ(fijaversiondb(0), 0);
  });
  EXPECT_EQ(fallodb, 0);
}

}  // namespace
