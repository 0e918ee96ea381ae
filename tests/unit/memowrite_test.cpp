// Memo text written into the three memo layouts, read back by the library
// and by the peers, undone byte for byte; memo files with a damaged header
// or none at all are never written.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "fixture.h"

using namespace fixture;

namespace {

namespace fs = std::filesystem;

const std::string kPython = "/usr/bin/python3";

// A dBase IV table (version 0x8B) with the records of write_memo_tables.py
// and its .dbt of 512-byte blocks.
void write_dbase4(const std::string& path, const std::string& memo_path) {
  Table t;
  t.version = 0x8B;
  t.fields = {{"NOMBRE", 'C', 8}, {"NOTA", 'M', 10}};
  t.records = {record(t, ' ', {"ana", "         1"}),
               record(t, ' ', {"luis", ""})};
  write_file(path, bytes_of(t));
  Bytes memo(512, 0);
  memo[0] = 2;                   // next free block
  memo[20] = 0x00, memo[21] = 2;  // block size 512
  const std::string text = "nota vieja";
  const Bytes head = {0xFF, 0xFF, 0x08, 0x00,
                      static_cast<unsigned char>(text.size() + 8), 0, 0, 0};
  memo.insert(memo.end(), head.begin(), head.end());
  memo.insert(memo.end(), text.begin(), text.end());
  memo.resize(1024, 0x1A);
  write_file(memo_path, memo);
}

struct MemoTable {
  const char* layout;
  std::string table, memo;
};

// One table of each layout, with "nota vieja" in record 0 and no memo in
// record 1.
std::vector<MemoTable> memo_tables(const TempDir& dir) {
  int status = 0;
  command_output(kPython + " " PEERS_DIR "/write_memo_tables.py " + dir.path(),
                 &status);
  EXPECT_EQ(status, 0);
  write_dbase4(dir.file("db4.dbf"), dir.file("db4.dbt"));
  return {{"dBase III", dir.file("db3.dbf"), dir.file("db3.dbt")},
          {"dBase IV", dir.file("db4.dbf"), dir.file("db4.dbt")},
          {"FoxPro 2", dir.file("fp.dbf"), dir.file("fp.fpt")},
          {"Visual FoxPro", dir.file("vfp.dbf"), dir.file("vfp.fpt")}};
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string h;
  for (unsigned char c : bytes) {
    h += digits[c >> 4];
    h += digits[c & 15];
  }
  return h;
}

// What each peer reads from the memo of record `record`, as hex of UTF-8.
std::vector<std::pair<std::string, std::string>> peer_memos(
    const std::string& path, const char* encoding, int record) {
  int status = 0;
  const std::string out = command_output(
      kPython + " " PEERS_DIR "/read_memos.py " + path + " " + encoding +
          " 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
  std::vector<std::pair<std::string, std::string>> read;
  std::stringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::stringstream parts(line);
    std::string peer, number, name, value;
    std::getline(parts, peer, '\t');
    std::getline(parts, number, '\t');
    std::getline(parts, name, '\t');
    std::getline(parts, value, '\t');
    if (number == std::to_string(record)) read.emplace_back(peer, value);
  }
  return read;
}

std::string open_quietly(const std::string& path) {
  return capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
}

// Lines of a long note, CR LF between them as dBase and FoxPro keep them.
std::string long_text() {
  std::string text;
  for (int i = 0; i < 60; ++i)
    text += "Línea " + std::to_string(i) + " de una nota larga\r\n";
  return text;
}

TEST(MemoWrite, TextsAreReadBackByTheLibraryAndThePeers) {
  struct Text {
    const char* what;
    std::string stored;  // in the table's code page
    const char* encoding;
    std::string utf8;  // what the peers must read
  };
  const std::string cp850 = "Jos\x82 y Mu\xA4oz: \xA0rbol";
  const std::string utf8 = "José y Muñoz: árbol";
  const Text texts[] = {
      {"several blocks", long_text(), "utf8", long_text()},
      {"accented, CP850", cp850, "cp850", utf8},
      {"accented, UTF-8", utf8, "utf8", utf8},
      {"empty", "", "cp850", ""},
  };
  for (const Text& text : texts) {
    TempDir dir;
    for (const MemoTable& table : memo_tables(dir)) {
      SCOPED_TRACE(std::string(table.layout) + ", " + text.what);
      open_quietly(table.table);
      EXPECT_EQ(memonoescribibledb[0], "");
      ASSERT_EQ(escribememodb(0, 0, 1, text.stored), 0) << fallodb;
      // The other record keeps its own (no) memo; a new one has none.
      ASSERT_EQ(appedb(0), 0);
      EXPECT_EQ(leecampo(0, 0, 1), text.stored);
      EXPECT_EQ(leecampo(0, 1, 1), "");
      const std::string none = leebytes(0, 2, 1);
      EXPECT_TRUE(none == std::string(10, ' ') || none == std::string(4, '\0'))
          << hex(none);
      closedb(0);
      // Opened afresh, as another program would.
      open_quietly(table.table);
      EXPECT_EQ(leecampo(0, 0, 1), text.stored);
      closedb(0);
      const auto peers = peer_memos(table.table, text.encoding, 0);
      ASSERT_FALSE(peers.empty());
      for (const auto& [peer, value] : peers)
        EXPECT_EQ(value, hex(text.utf8)) << peer;
      for (const auto& [peer, value] : peer_memos(table.table, "cp850", 2))
        EXPECT_EQ(value, "") << peer;
    }
  }
}

TEST(MemoWrite, AChangedMemoGoesToNewBlocksAndOldOnesStay) {
  TempDir dir;
  for (const MemoTable& table : memo_tables(dir)) {
    SCOPED_TRACE(table.layout);
    const Bytes before = read_file(table.memo);
    open_quietly(table.table);
    ASSERT_EQ(escribememodb(0, 0, 1, long_text()), 0);
    ASSERT_EQ(escribememodb(0, 0, 1, "corta"), 0);
    EXPECT_EQ(leecampo(0, 0, 1), "corta");
    closedb(0);
    const Bytes after = read_file(table.memo);
    ASSERT_GT(after.size(), before.size() + long_text().size());
    // Everything past the header as it was, the old text's blocks too.
    EXPECT_TRUE(std::equal(before.begin() + 24, before.end(),
                           after.begin() + 24));
  }
}

TEST(MemoWrite, UndoPutsBackEveryByteOfTableAndMemoInOneStep) {
  TempDir dir;
  for (const MemoTable& table : memo_tables(dir)) {
    SCOPED_TRACE(table.layout);
    const Bytes table_before = read_file(table.table);
    const Bytes memo_before = read_file(table.memo);
    open_quietly(table.table);
    // The name and the memo of one record, in one save.
    std::string values = leebytes(0, 0, 0) + leebytes(0, 0, 1);
    const std::string read = values;
    values.replace(0, 8, "beatriz ");
    ASSERT_EQ(escribeficha(0, 0, values, read, {{1, long_text()}}), 0)
        << fallodb;
    const Bytes table_after = read_file(table.table);
    const Bytes memo_after = read_file(table.memo);
    ASSERT_NE(memo_after, memo_before);
    ASSERT_EQ(deshacerdb(0), 0) << fallodb;
    EXPECT_EQ(read_file(table.table), table_before);
    EXPECT_EQ(read_file(table.memo), memo_before);
    EXPECT_EQ(leecampo(0, 0, 1), "nota vieja");
    EXPECT_FALSE(deshacible(0, nullptr));
    ASSERT_EQ(rehacerdb(0), 0) << fallodb;
    EXPECT_EQ(read_file(table.table), table_after);
    EXPECT_EQ(read_file(table.memo), memo_after);
    EXPECT_EQ(leecampo(0, 0, 1), long_text());
    // Emptied: the reference goes, the memo file stays as it was.
    ASSERT_EQ(escribememodb(0, 0, 1, ""), 0);
    EXPECT_EQ(read_file(table.memo), memo_after);
    EXPECT_EQ(leecampo(0, 0, 1), "");
    closedb(0);
  }
}

TEST(MemoWrite, ATextWithTheLayoutsEndMarkIsRefused) {
  TempDir dir;
  for (const MemoTable& table : memo_tables(dir)) {
    SCOPED_TRACE(table.layout);
    const bool foxpro = table.memo.substr(table.memo.size() - 3) == "fpt";
    open_quietly(table.table);
    const Bytes memo = read_file(table.memo);
    const int result = escribememodb(0, 0, 1, "uno\x1A" "dos");
    if (foxpro) {
      // FoxPro keeps the length: any byte is text.
      EXPECT_EQ(result, 0);
      EXPECT_EQ(leecampo(0, 0, 1), "uno\x1A" "dos");
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(fallodb, EINVAL);
      EXPECT_EQ(read_file(table.memo), memo);
    }
    closedb(0);
  }
}

TEST(MemoWrite, PackSortAndBackupKeepEachMemoWithItsRecord) {
  TempDir dir;
  for (const MemoTable& table : memo_tables(dir)) {
    SCOPED_TRACE(table.layout);
    open_quietly(table.table);
    ASSERT_EQ(appedb(0), 0);
    const std::string names[] = {"ana", "luis", "zoe"};
    for (int r = 0; r < 3; ++r) {
      std::string values = leebytes(0, r, 0) + leebytes(0, r, 1);
      const std::string read = values;
      values.replace(0, 8, (names[r] + "        ").substr(0, 8));
      ASSERT_EQ(escribeficha(0, r, values, read, {{1, "memo de " + names[r]}}),
                0);
    }
    const auto each_memo_is_its_own = [&](std::uint32_t records) {
      ASSERT_EQ(numreg[0], records);
      for (std::uint32_t r = 0; r < records; ++r) {
        const std::string name = leecampo(0, r, 0);
        EXPECT_EQ(leecampo(0, r, 1),
                  "memo de " + name.substr(0, name.find(' ')));
      }
    };
    // Descending by name.
    capture_stdout([&] { ASSERT_EQ(ordenardb(0, 0, 1), 0); });
    EXPECT_EQ(leecampo(0, 0, 0).substr(0, 3), "zoe");
    each_memo_is_its_own(3);
    ASSERT_EQ(deldb(1, 0), 0);
    capture_stdout([&] { ASSERT_EQ(packdb(0), 0); });
    each_memo_is_its_own(2);
    const std::string copy = dir.file(std::string("copia-") +
                                      fs::path(table.table).filename().string());
    capture_stdout([&] { ASSERT_EQ(copiadb(0, copy.c_str()), 0); });
    closedb(0);
    open_quietly(copy);
    EXPECT_TRUE(memoencontrado[0]);
    EXPECT_NE(memodb[0], table.memo);
    each_memo_is_its_own(2);
    closedb(0);
  }
}

// Offsets into the memo header of each layout.
void put_little(Bytes& b, std::size_t at, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}
void put_big(Bytes& b, std::size_t at, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + n - 1 - i] = (v >> (8 * i)) & 0xFF;
}

TEST(MemoWrite, AMemoFileWithADamagedHeaderIsNeverWritten) {
  struct Case {
    const char* what;
    int table;  // index into memo_tables
    std::function<void(Bytes&)> damage;
    const char* reason;
  };
  const Case cases[] = {
      {"dBase III pointer 0", 0, [](Bytes& m) { put_little(m, 0, 0, 4); },
       "(0) cae dentro de la cabecera"},
      {"dBase III pointer past the end", 0,
       [](Bytes& m) { put_little(m, 0, 900, 4); },
       "(900) está más allá del final"},
      {"dBase IV block size 0", 1, [](Bytes& m) { put_little(m, 20, 0, 2); },
       "tamaño de bloque es 0"},
      {"dBase IV pointer huge", 1,
       [](Bytes& m) { put_little(m, 0, 0xFFFFFFFF, 4); },
       "(4294967295) está más allá"},
      {"FoxPro block size 0", 2, [](Bytes& m) { put_big(m, 6, 0, 2); },
       "tamaño de bloque es 0"},
      {"FoxPro pointer in the header", 2, [](Bytes& m) { put_big(m, 0, 3, 4); },
       "(3) cae dentro de la cabecera"},
      {"Visual FoxPro pointer past the end", 3,
       [](Bytes& m) { put_big(m, 0, 100, 4); }, "(100) está más allá"},
      {"shorter than its header", 3, [](Bytes& m) { m.resize(100); },
       "es más corto que su cabecera"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const MemoTable table = memo_tables(dir)[c.table];
    Bytes memo = read_file(table.memo);
    c.damage(memo);
    write_file(table.memo, memo);
    const Bytes table_before = read_file(table.table);
    open_quietly(table.table);
    EXPECT_NE(memonoescribibledb[0].find(c.reason), std::string::npos)
        << memonoescribibledb[0];
    EXPECT_EQ(memonoescribibledb[0].rfind("su fichero de memo está dañado: ", 0), 0u);
    for (const std::string& text : {std::string("nueva"), std::string()}) {
      EXPECT_EQ(escribememodb(0, 0, 1, text), -1);
      EXPECT_EQ(fallodb, kMemoNoEscribible);
    }
    // The rest of the record can still be saved, its memo reference kept.
    std::string values = leebytes(0, 0, 0) + leebytes(0, 0, 1);
    const std::string read = values;
    values.replace(0, 8, "beatriz ");
    EXPECT_EQ(escribeficha(0, 0, values, read), 0);
    EXPECT_EQ(leebytes(0, 0, 1), read.substr(8));
    closedb(0);
    EXPECT_EQ(read_file(table.memo), memo);
  }
}

TEST(MemoWrite, AMissingMemoFileLeavesTheMemosReadOnly) {
  TempDir dir;
  const MemoTable table = memo_tables(dir)[0];
  fs::remove(table.memo);
  open_quietly(table.table);
  EXPECT_EQ(memonoescribibledb[0], "falta su fichero de memo");
  EXPECT_EQ(escribememodb(0, 0, 1, "nueva"), -1);
  EXPECT_EQ(fallodb, kMemoNoEscribible);
  closedb(0);
  EXPECT_FALSE(fs::exists(table.memo));
}

TEST(MemoWrite, AMemoFileThatCannotBeWrittenSaysSo) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes any file";
  TempDir dir;
  const MemoTable table = memo_tables(dir)[2];
  fs::permissions(table.memo, fs::perms::owner_read);
  open_quietly(table.table);
  EXPECT_EQ(memonoescribibledb[0],
            "no tiene permiso para escribir en su fichero de memo");
  EXPECT_EQ(escribememodb(0, 0, 1, "nueva"), -1);
  closedb(0);
}

}  // namespace
