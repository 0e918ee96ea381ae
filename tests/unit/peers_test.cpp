// The library against real peers: tables written by python3-dbf are read
// exactly, and tables the library made and changed are read back by
// python3-dbfread.
#include <gtest/gtest.h>

#include <sstream>

#include "fixture.h"

using namespace fixture;

namespace {

const std::string kPython = "/usr/bin/python3";

std::string run(const std::string& command) {
  int result = 0;
  std::string output = command_output(command, &result);
  EXPECT_EQ(result, 0) << command;
  return output;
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

std::string unhex(const std::string& h) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(line);
  for (std::string part; std::getline(in, part, sep);) parts.push_back(part);
  return parts;
}

TEST(Peers, ReadsTablesWrittenByPythonDbf) {
  TempDir dir;
  std::string listing =
      run(kPython + " " PEERS_DIR "/write_tables.py " + dir.path());
  ASSERT_FALSE(listing.empty());
  std::string opened;
  int checked = 0;
  for (const std::string& line : split(listing, '\n')) {
    std::vector<std::string> part = split(line, '\t');
    ASSERT_EQ(part.size(), 5u) << line;
    if (part[0] != opened) {
      closedb(0);
      capture_stdout([&] { ASSERT_EQ(opendb(part[0].c_str(), 0), 0); });
      capture_stdout([] { EXPECT_EQ(checkdb(0, 0), 0); });
      EXPECT_EQ(cabememo[0][29], 0x02);  // code page 850
      EXPECT_EQ(nombrecampo(0, 2), "ALTA");
      opened = part[0];
    }
    int record = std::stoi(part[1]), field = std::stoi(part[2]);
    SCOPED_TRACE(line);
    EXPECT_EQ(hex(leecampo(0, record, field)), part[4]);
    EXPECT_EQ(verdeldb(record, 0) == '*', part[3] == "*");
    EXPECT_EQ(SearchCampo(0, record, field, unhex(part[4]).c_str()), record);
    ++checked;
  }
  EXPECT_EQ(checked, 16);
  closedb(0);
}

struct PeerView {
  int count = -1;
  std::vector<std::vector<std::string>> live, deleted;
};

PeerView read_with_dbfread(const std::string& path) {
  PeerView view;
  for (const std::string& line :
       split(run(kPython + " " PEERS_DIR "/read_table.py " + path), '\n')) {
    if (line.rfind("count ", 0) == 0) {
      view.count = std::stoi(line.substr(6));
      continue;
    }
    std::vector<std::string> part = split(line, '\t');
    std::vector<std::string> values;
    for (std::size_t i = 1; i < part.size(); ++i)
      values.push_back(unhex(part[i]));
    (part[0] == "live" ? view.live : view.deleted).push_back(values);
  }
  return view;
}

// Writes a record's values straight into the file, as the editor will.
void put_values(const std::string& path, int record,
                const std::vector<std::string>& values) {
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  fseeko(f, primercampo[0] + std::int64_t{record} * tamaregs[0], SEEK_SET);
  for (const std::string& v : values) std::fwrite(v.data(), 1, v.size(), f);
  std::fclose(f);
}

TEST(Peers, DbfreadReadsWhatTheLibraryWrote) {
  TempDir dir;
  std::string path = dir.file("lib.dbf");
  capture_stdout([&] {
    makedb(0, 'C', 6, 0, "NOMBRE");
    makedb(1, 'N', 4, 1, "PESO");
    makedb(2, 'D', 8, 0, "ALTA");
    makedb(3, 'L', 1, 0, "OK");
    ASSERT_EQ(makedb(-1, 0, 4, 0, path.c_str()), 0);
  });
  PeerView made = read_with_dbfread(path);
  EXPECT_EQ(made.count, 1);
  ASSERT_EQ(made.live.size(), 1u);
  EXPECT_EQ(made.live[0],
            (std::vector<std::string>{"      ", "    ", "        ", " "}));

  capture_stdout([&] {
    ASSERT_EQ(opendb(path.c_str(), 0), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(appedb(0), 0);
  });
  const std::vector<std::vector<std::string>> rows = {
      {"Pe\xA4"
       "a  ",
       "12.5", "20230115", "T"},
      {"ana   ", " 3.0", "19991231", "F"},
      {"Zoe   ", "-1.0", "20000229", "?"},
      {"bruno ", " 7.2", "20240305", "T"}};
  for (int r = 0; r < 4; ++r) put_values(path, r, rows[r]);
  capture_stdout([] { deldb(1, 0); });
  PeerView marked = read_with_dbfread(path);
  EXPECT_EQ(marked.count, 4);
  EXPECT_EQ(marked.live,
            (std::vector<std::vector<std::string>>{rows[0], rows[2], rows[3]}));
  EXPECT_EQ(marked.deleted, (std::vector<std::vector<std::string>>{rows[1]}));

  capture_stdout([] { packdb(0); });
  PeerView packed = read_with_dbfread(path);
  EXPECT_EQ(packed.count, 3);
  EXPECT_TRUE(packed.deleted.empty());
  EXPECT_EQ(packed.live,
            (std::vector<std::vector<std::string>>{rows[0], rows[2], rows[3]}));

  capture_stdout([] { ASSERT_EQ(ordenardb(1, 0, 1), 0); });  // PESO, descending
  PeerView sorted = read_with_dbfread(path);
  EXPECT_EQ(sorted.count, 3);
  EXPECT_EQ(sorted.live,
            (std::vector<std::vector<std::string>>{rows[0], rows[3], rows[2]}));
  closedb(0);
}

}  // namespace
