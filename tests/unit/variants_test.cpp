// Tables of other dBase variants and layouts, against the peers: what the
// library shows must be what dbfread reads, and no command may change what
// the peers read beyond what it is for.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <sstream>

#include "fixture.h"
#include "internal.h"

using namespace fixture;

namespace {

const std::string kPython = "/usr/bin/python3";

std::string run(const std::string& command, int* status = nullptr) {
  int result = 0;
  std::string output = command_output(command, &result);
  if (status)
    *status = result;
  else
    EXPECT_EQ(result, 0) << command;
  return output;
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, sep);) parts.push_back(part);
  if (!text.empty() && text.back() == sep) parts.push_back("");
  return parts;
}

std::string unhex(const std::string& h) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    bytes += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return bytes;
}

// What dbfread reads: the header's count and every live record's values.
struct PeerRead {
  unsigned count = 0;
  std::vector<std::vector<std::string>> records;
};

PeerRead dbfread(const std::string& path) {
  PeerRead read;
  std::string out =
      run(kPython + " " PEERS_DIR "/read_values.py '" + path + "'");
  if (!out.empty() && out.back() == '\n') out.pop_back();
  const std::vector<std::string> lines = split(out, '\n');
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == 0) {
      read.count = std::stoul(lines[0].substr(6));
      continue;
    }
    std::vector<std::string> values;
    for (const std::string& h : split(lines[i], '\t'))
      values.push_back(unhex(h));
    if (values.empty()) values.push_back("");  // one field, empty
    read.records.push_back(values);
  }
  return read;
}

// GDAL's feature count and the date it reads as the last change.
struct GdalRead {
  int features = -1;
  std::string updated;
};

GdalRead ogrinfo(const std::string& path) {
  GdalRead read;
  int status = 0;
  const std::string out =
      run("ogrinfo -ro -al -so '" + path + "' 2>/dev/null", &status);
  if (status != 0) return read;
  for (const std::string& line : split(out, '\n')) {
    if (line.rfind("Feature Count: ", 0) == 0)
      read.features = std::stoi(line.substr(15));
    const std::string date = "DBF_DATE_LAST_UPDATE=";
    const auto at = line.find(date);
    if (at != std::string::npos) read.updated = line.substr(at + date.size());
  }
  return read;
}

bool have_gdal() {
  return std::system("ogrinfo --version >/dev/null 2>&1") == 0;
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The library's display form in the peer's terms: no padding, a blank date
// as nothing, numbers compared by value.
void expect_same_value(int field, const std::string& ours,
                       const std::string& peer) {
  const ClaseCampo kind = clasecampo(0, field);
  std::string mine = ours;
  if (kind == kFecha && mine.find_first_not_of(" /") == std::string::npos)
    mine.clear();
  mine = kind == kTexto || kind == kMemo
             ? mine.substr(0, mine.find_last_not_of(' ') + 1)
             : trim(mine);
  if ((kind == kNumero || kind == kMoneda) && !mine.empty() && !peer.empty()) {
    EXPECT_DOUBLE_EQ(std::strtod(mine.c_str(), nullptr),
                     std::strtod(peer.c_str(), nullptr))
        << nombrecampo(0, field) << ": " << mine << " / " << peer;
  } else {
    EXPECT_EQ(mine, peer) << nombrecampo(0, field);
  }
}

void expect_shown_as_peers_read(const std::string& path) {
  SCOPED_TRACE(path);
  const PeerRead peer = dbfread(path);
  capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
  EXPECT_EQ(numreg[0], peer.count);
  std::size_t live = 0;  // dbfread reads the unmarked records only
  for (int r = 0; r < static_cast<int>(numreg[0]); ++r) {
    if (verdeldb(r, 0) == '*') continue;
    ASSERT_LT(live, peer.records.size());
    ASSERT_EQ(peer.records[live].size(), totalcampos[0]);
    for (int f = 0; f < static_cast<int>(totalcampos[0]); ++f)
      expect_same_value(f, leecampo(0, r, f), peer.records[live][f]);
    ++live;
  }
  EXPECT_EQ(live, peer.records.size());
  closedb(0);
}

class Variants : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string listing =
        run(kPython + " " PEERS_DIR "/write_variants.py " + dir.path());
    for (const std::string& name : split(listing, '\n'))
      if (!name.empty()) tables.push_back(dir.file(name));
  }
  void TearDown() override { closedb(0); }
  TempDir dir;
  std::vector<std::string> tables;
};

TEST_F(Variants, ValuesShownAsPeersReadThem) {
  ASSERT_EQ(tables.size(), 4u);
  for (const std::string& path : tables) expect_shown_as_peers_read(path);

  // The Visual FoxPro table: its backlink lies between descriptors and
  // records, and its binary fields are decoded.
  capture_stdout([&] { ASSERT_EQ(opendb(tables[0].c_str(), 0), 0); });
  EXPECT_EQ(primercampo[0], 32 + 32 * 7 + 1 + 263 + 1);
  EXPECT_STREQ(variantedb(0), "Visual FoxPro");
  EXPECT_TRUE(sololecturadb[0].empty());
  EXPECT_EQ(leecampo(0, 0, 1), "una nota larga");
  EXPECT_EQ(leecampo(0, 0, 5), "05/03/2024 10:20:30");
  EXPECT_EQ(leecampo(0, 0, 4), "12.3400");
  const std::size_t time_at =
      primercampo[0] + dbase_internal::field_offset(0, 5);
  closedb(0);
  // A date-time left as blanks, as some writers leave an empty one.
  Bytes blanked = read_file(tables[0]);
  std::fill_n(blanked.begin() + time_at, 8, ' ');
  const std::string copy = dir.file("blank_time.dbf");
  write_file(copy, blanked);
  write_file(dir.file("blank_time.fpt"), read_file(dir.file("vfp.fpt")));
  expect_shown_as_peers_read(copy);
  capture_stdout([&] { ASSERT_EQ(opendb(copy.c_str(), 0), 0); });
  EXPECT_EQ(leecampo(0, 0, 5), "");
  closedb(0);
  // Clipper's long text field: its length's high byte in the decimals.
  capture_stdout([&] { ASSERT_EQ(opendb(tables[3].c_str(), 0), 0); });
  EXPECT_EQ(tamareg[0], 300);
  EXPECT_EQ(leecampo(0, 0, 1), "ok");
}

// Padded headers, declared lengths that do or do not agree, and the old
// filler byte: records start where the peers start them.
TEST(DeclaredLayout, RecordsStartWhereTheHeaderSays) {
  TempDir dir;
  struct Case {
    const char* what;
    int padding;        // bytes between the terminator and record 0
    int header_length;  // bytes 8-9; -1: the true one
    int record_length;  // bytes 10-11; -1: the true one
    bool filler;
    bool read_only;
  };
  const std::vector<Case> cases = {
      {"padded header", 40, -1, -1, false, false},
      {"filler byte with a short declared length", 0, 32 + 4 * 32 + 1, -1, true,
       false},
      {"header length zero: the descriptors decide", 0, 0, 0, false, false},
      {"header length past the file", 0, 0xFFFF, -1, false, false},
      {"record length that fits no field list", 0, -1, 99, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Table t = sample_table();
    t.filler = c.filler;
    Bytes b = bytes_of(t);
    const std::size_t after_terminator = 32 + 4 * 32 + 1;
    b.insert(b.begin() + after_terminator, c.padding, '\0');
    const int header =
        c.header_length >= 0
            ? c.header_length
            : int(after_terminator) + c.padding + (c.filler ? 1 : 0);
    b[8] = header & 0xFF;
    b[9] = header >> 8;
    const int length = c.record_length >= 0 ? c.record_length : 23;
    b[10] = length & 0xFF;
    b[11] = length >> 8;
    const std::string path = dir.file("t.dbf");
    write_file(path, b);
    capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
    EXPECT_EQ(sololecturadb[0].empty(), !c.read_only) << sololecturadb[0];
    EXPECT_EQ(leecampo(0, 0, 0), "ANA       ");
    EXPECT_EQ(leecampo(0, 2, 3), "T");
    EXPECT_EQ(verdeldb(2, 0), '*');
    capture_stdout([] { EXPECT_EQ(checkdb(0, 0), 0); });
    closedb(0);
    if (c.header_length < 0 && !c.read_only) {
      const PeerRead peer = dbfread(path);
      ASSERT_EQ(peer.records.size(), 2u);  // the marked one is not read
      EXPECT_EQ(peer.records[1][0], "LUIS");
    }
  }
}

// Marking, packing, sorting, appending and upper-casing a table of another
// variant: its version byte stays, each record keeps its memo, binary
// values keep their bytes, and the peers read it all.
TEST_F(Variants, CommandsKeepTheVariantAndEveryMemoLink) {
  for (const std::string& path : tables) {
    SCOPED_TRACE(path);
    const unsigned char version = read_file(path)[0];
    const PeerRead before = dbfread(path);
    capture_stdout([&] {
      ASSERT_EQ(opendb(path.c_str(), 0), 0);
      EXPECT_EQ(deldb(0, 0), 0);
      EXPECT_EQ(packdb(0), 0);
      EXPECT_EQ(ordenardb(0, 0, 1), 0);  // by the first field, descending
      EXPECT_EQ(MinuMayu(0), 0);
      EXPECT_EQ(appedb(0), 0);
      closedb(0);
    });
    EXPECT_EQ(read_file(path)[0], version);
    const PeerRead after = dbfread(path);
    ASSERT_EQ(after.records.size(), before.records.size());
    // Record 0 went; the rest in descending order of the first field, in
    // capitals, each with its own other values; then the blank one.
    std::vector<std::vector<std::string>> expected(before.records.begin() + 1,
                                                   before.records.end());
    std::sort(expected.begin(), expected.end(),
              [](const auto& a, const auto& b) { return a[0] > b[0]; });
    for (auto& values : expected) {
      for (char& c : values[0]) c = std::toupper(static_cast<unsigned char>(c));
    }
    for (std::size_t r = 0; r < expected.size(); ++r) {
      for (std::size_t f = 0; f < expected[r].size(); ++f) {
        if (f == 0 || after.records[r][f] == expected[r][f]) continue;
        // Other text fields were upper-cased too; memo text never is.
        std::string upper = expected[r][f];
        for (char& c : upper) c = std::toupper(static_cast<unsigned char>(c));
        EXPECT_EQ(after.records[r][f], upper)
            << "record " << r << " field " << f;
      }
      EXPECT_EQ(after.records[r][0], expected[r][0]);
    }
    for (const std::string& value : after.records.back())
      EXPECT_TRUE(value.empty() || value == "0" || value == "0.0") << value;
  }
}

// The memo text itself is never touched by upper-casing.
TEST_F(Variants, UpperCasingLeavesMemoAndBinaryBytes) {
  const std::string path = tables[0];
  const Bytes before = read_file(path);
  const std::string memo = path.substr(0, path.size() - 4) + ".fpt";
  const Bytes memo_before = read_file(memo);
  capture_stdout([&] {
    ASSERT_EQ(opendb(path.c_str(), 0), 0);
    EXPECT_EQ(MinuMayu(0), 0);
  });
  const Bytes after = read_file(path);
  // Only the name field (the first 10 bytes of each record's values) may
  // differ.
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    const std::int64_t into = static_cast<std::int64_t>(i) - primercampo[0];
    const bool name_byte =
        into >= 0 && into % tamaregs[0] < 10 &&
        static_cast<std::uint32_t>(into / tamaregs[0]) < numreg[0];
    if (!name_byte) {
      EXPECT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
  EXPECT_EQ(read_file(memo), memo_before);
}

TEST(VariantBytes, EveryVariantIsNamedAndKept) {
  TempDir dir;
  for (unsigned char version : {0x02, 0x04, 0x05, 0x30, 0x31, 0x32, 0x43, 0x63,
                                0x83, 0x8B, 0x8E, 0xCB, 0xE5, 0xF5, 0xFB}) {
    SCOPED_TRACE(int{version});
    Table t = sample_table();
    t.version = version;
    const std::string path = dir.file("v.dbf");
    write_file(path, bytes_of(t));
    capture_stdout([&] {
      ASSERT_EQ(opendb(path.c_str(), 0), 0);
      EXPECT_NE(variantedb(0), nullptr);
      EXPECT_EQ(fijaversiondb(0), -1);
      deldb(1, 0);
      closedb(0);
    });
    EXPECT_EQ(read_file(path)[0], version);
  }
  for (unsigned char version : {0x03, 0x00, 0xFF}) {
    EXPECT_FALSE(es_variante(version));
  }
}

// A table the system will not let us write opens for reading, and no
// command writes a byte of it, not even the date stamp.
void expect_nothing_written(const std::string& path) {
  const Bytes before = read_file(path);
  capture_stdout([&] {
    ASSERT_EQ(opendb(path.c_str(), 0), 0);
    EXPECT_FALSE(sololecturadb[0].empty());
    EXPECT_EQ(leecampo(0, 1, 0), "LUIS      ");
    EXPECT_EQ(SearchAll(0, 0, "MARTA"), 2);
    const std::string values(tamaregs[0] - 1, 'x');
    const std::vector<std::pair<const char*, std::function<int()>>> writers = {
        {"deldb", [] { return deldb(0, 0); }},
        {"nodeldb", [] { return nodeldb(2, 0); }},
        {"appedb", [] { return appedb(0); }},
        {"packdb", [] { return packdb(0); }},
        {"ordenardb", [] { return ordenardb(0, 0, 0); }},
        {"MinuMayu", [] { return MinuMayu(0); }},
        {"escribeficha", [&] { return escribeficha(0, 0, values); }},
        {"escribecampo", [] { return escribecampo(0, 0, 0, "x"); }},
        {"fijaversiondb", [] { return fijaversiondb(0); }},
    };
    for (const auto& [what, write] : writers) {
      SCOPED_TRACE(what);
      EXPECT_EQ(write(), -1);
      EXPECT_EQ(fallodb, kSoloLectura);
    }
    // The backup is no change to the table.
    TempDir elsewhere;
    const std::string copy = elsewhere.file("copia.dbf");
    EXPECT_EQ(copiadb(0, copy.c_str()), 0);
    EXPECT_EQ(read_file(copy), before);
    closedb(0);
  });
  EXPECT_EQ(read_file(path), before);
}

TEST(ReadOnly, ATableWithoutWritePermissionIsOnlyRead) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  TempDir dir;
  const std::string path = dir.file("t.dbf");
  write_file(path, bytes_of(sample_table()));
  chmod(path.c_str(), 0444);
  expect_nothing_written(path);
}

TEST(ReadOnly, ATableOnAReadOnlyMountIsOnlyRead) {
  TempDir dir;
  const std::string mount_point = dir.file("ro");
  mkdir(mount_point.c_str(), 0755);
  if (mount("fichavista-test", mount_point.c_str(), "tmpfs", 0, nullptr) != 0)
    GTEST_SKIP() << "no permission to mount a file system here";
  const std::string path = mount_point + "/t.dbf";
  write_file(path, bytes_of(sample_table()));
  const bool remounted = mount(nullptr, mount_point.c_str(), nullptr,
                               MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  if (remounted) expect_nothing_written(path);
  umount(mount_point.c_str());
  if (!remounted) GTEST_SKIP() << "could not make the mount read-only";
}

// A table beside a .shp or .shx is a map layer's attributes: its records
// keep their number and order, so GDAL still pairs each with its shape.
TEST(MapLayer, CommandsThatMoveRecordsAreRefused) {
  TempDir dir;
  for (const char* sibling : {"t.shp", "T.SHX"}) {
    SCOPED_TRACE(sibling);
    const std::string path = dir.file("t.dbf");
    write_file(path, bytes_of(sample_table()));
    write_file(dir.file(sibling), Bytes(100, 0));
    const Bytes before = read_file(path);
    capture_stdout([&] {
      ASSERT_EQ(opendb(path.c_str(), 0), 0);
      EXPECT_TRUE(capadb[0]);
      for (auto refused :
           {+[] { return packdb(0); }, +[] { return ordenardb(0, 0, 0); },
            +[] { return appedb(0); }}) {
        EXPECT_EQ(refused(), -1);
        EXPECT_EQ(fallodb, kCapaMapa);
      }
      EXPECT_EQ(numreg[0], 3u);
      closedb(0);
    });
    EXPECT_EQ(read_file(path), before);
    capture_stdout([&] {
      ASSERT_EQ(opendb(path.c_str(), 0), 0);
      EXPECT_EQ(deldb(0, 0), 0);  // values and marks may change
      EXPECT_EQ(MinuMayu(0), 0);
      closedb(0);
    });
    std::remove(dir.file(sibling).c_str());
  }
}

TEST(MapLayer, AShapefileFromGdalStaysInStep) {
  if (!have_gdal()) GTEST_SKIP() << "GDAL is not installed";
  TempDir dir;
  const std::string csv = dir.file("p.csv");
  const std::string text =
      "id,nombre,WKT\n1,uno,\"POINT (1 2)\"\n2,dos,\"POINT (3 4)\"\n"
      "3,tres,\"POINT (5 6)\"\n";
  write_file(csv, Bytes(text.begin(), text.end()));
  run("ogr2ogr -f 'ESRI Shapefile' '" + dir.file("capa.shp") + "' '" + csv +
      "' -oo GEOM_POSSIBLE_NAMES=WKT 2>/dev/null");
  const std::string path = dir.file("capa.dbf");
  capture_stdout([&] {
    ASSERT_EQ(opendb(path.c_str(), 0), 0);
    EXPECT_EQ(deldb(0, 0), 0);
    EXPECT_EQ(packdb(0), -1);
    EXPECT_EQ(ordenardb(1, 0, 1), -1);
    EXPECT_EQ(appedb(0), -1);
    closedb(0);
  });
  const std::string features =
      run("ogrinfo -ro -al -q '" + dir.file("capa.shp") + "'");
  EXPECT_NE(
      features.find(
          "nombre (String) = dos\n  WKT (String) = POINT (3 4)\n  POINT (3 4)"),
      std::string::npos)
      << features;
  EXPECT_EQ(ogrinfo(dir.file("capa.shp")).features, 3);
}

// Past 65535 records: open, append, pack and sort, and the peers count the
// records as we do.
TEST(LargeCounts, PastSixteenBitsForThePeersToo) {
  TempDir dir;
  Table t;
  t.fields = {{"K", 'N', 6}};
  for (int i = 0; i < 70000; ++i) {
    const int value = (i * 7919) % 70000;  // every key once, shuffled
    const std::string key = std::to_string(value);
    t.records.push_back(record(t, value % 1000 == 0 ? '*' : ' ',
                               {std::string(6 - key.size(), ' ') + key}));
  }
  const std::string path = dir.file("grande.dbf");
  write_file(path, bytes_of(t));
  const ChildResult child = in_child([&] {
    const bool done = opendb(path.c_str(), 0) == 0 && numreg[0] == 70000u &&
                      appedb(0) == 0 && packdb(0) == 0 &&
                      numreg[0] == 70001u - 70u && ordenardb(0, 0, 0) == 0 &&
                      leecampo(0, 0, 0) == "      " &&  // the blank one, as 0
                      leecampo(0, 1, 0) == "     1";
    closedb(0);
    _exit(done ? 0 : 1);
  });
  ASSERT_EQ(child.status, 0) << child.out;
  const PeerRead peer = dbfread(path);
  EXPECT_EQ(peer.count, 69931u);
  EXPECT_EQ(peer.records.size(), 69931u);
  if (have_gdal()) {
    EXPECT_EQ(ogrinfo(path).features, 69931);
  }
}

// The header's date is the year since 1900, as GDAL reads it.
TEST(HeaderDate, ANewTableIsDatedTodayForThePeers) {
  if (!have_gdal()) GTEST_SKIP() << "GDAL is not installed";
  TempDir dir;
  const std::string path = dir.file("nueva.dbf");
  capture_stdout([&] {
    makedb(0, 'C', 5, 0, "NOMBRE");
    ASSERT_EQ(makedb(-1, 0, 1, 0, path.c_str()), 0);
  });
  {
    const GdalRead gdal = ogrinfo(path);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char today[16];
    std::strftime(today, sizeof today, "%Y-%m-%d", &local);
    EXPECT_EQ(gdal.updated, today);
  }
}

}  // namespace

namespace {

// A dBase IV memo file: a header with the block size, then blocks that
// start FF FF 08 00 and the length with those eight bytes.
Bytes dbase4_memo(const std::vector<std::string>& texts) {
  Bytes memo(512, 0);
  memo[0] = static_cast<unsigned char>(texts.size() + 1);  // next free block
  memo[20] = 0x00;
  memo[21] = 0x02;  // 512-byte blocks
  for (const std::string& text : texts) {
    Bytes block(512, 0x1F);
    const std::uint32_t length = 8 + text.size();
    block[0] = block[1] = 0xFF;
    block[2] = 0x08;
    block[3] = 0x00;
    for (int i = 0; i < 4; ++i) block[4 + i] = (length >> (8 * i)) & 0xFF;
    std::copy(text.begin(), text.end(), block.begin() + 8);
    memo.insert(memo.end(), block.begin(), block.end());
  }
  return memo;
}

TEST(Memo, DbaseFourMemosStayWithTheirRecords) {
  TempDir dir;
  Table t;
  t.version = 0x8B;
  t.fields = {{"NOMBRE", 'C', 6}, {"NOTA", 'M', 10}};
  t.records = {
      record(t, ' ', {"b", "         1"}), record(t, ' ', {"a", "         2"}),
      record(t, '*', {"c", "          "}), record(t, ' ', {"d", "         3"})};
  const std::string path = dir.file("cuatro.dbf");
  write_file(path, bytes_of(t));
  write_file(dir.file("CUATRO.DBT"),
             dbase4_memo({"nota de b", "nota de a\r\nsegunda línea", "la d"}));
  expect_shown_as_peers_read(path);
  capture_stdout([&] {
    ASSERT_EQ(opendb(path.c_str(), 0), 0);
    EXPECT_TRUE(memoencontrado[0]);
    EXPECT_EQ(packdb(0), 0);
    EXPECT_EQ(ordenardb(0, 0, 0), 0);
    EXPECT_EQ(leecampo(0, 0, 1), "nota de a\r\nsegunda línea");
    closedb(0);
  });
  EXPECT_EQ(read_file(path)[0], 0x8B);
  const PeerRead peer = dbfread(path);
  ASSERT_EQ(peer.records.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a", "nota de a\r\nsegunda línea"}, {"b", "nota de b"}, {"d", "la d"}};
  for (std::size_t r = 0; r < expected.size(); ++r) {
    EXPECT_EQ(peer.records[r][0], expected[r].first);
    EXPECT_EQ(peer.records[r][1], expected[r].second);
  }
}

TEST(Memo, AMissingMemoFileShowsEmptyMemos) {
  TempDir dir;
  Table t;
  t.version = 0x83;
  t.fields = {{"NOMBRE", 'C', 6}, {"NOTA", 'M', 10}};
  t.records = {record(t, ' ', {"b", "         1"})};
  const std::string path = dir.file("sola.dbf");
  write_file(path, bytes_of(t));
  capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
  EXPECT_FALSE(memoencontrado[0]);
  EXPECT_EQ(memodb[0], dir.file("sola.dbt"));
  EXPECT_EQ(leecampo(0, 0, 1), "");
  EXPECT_EQ(leecampo(0, 0, 0), "b     ");
  closedb(0);
}

}  // namespace

namespace {

// The day's backup of a memo table takes its memo file along, so the copy
// reads with its memos.
TEST_F(Variants, BackupCopiesTheMemoFileToo) {
  const std::string path = tables[1];  // dBase III with memo
  const std::string copy = dir.file("db3memo_5_3_2024.dbf");
  capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
  EXPECT_EQ(copia_memo(0, copy.c_str()), dir.file("db3memo_5_3_2024.dbt"));
  EXPECT_EQ(copiadb(0, copy.c_str()), 0);
  closedb(0);
  EXPECT_EQ(read_file(dir.file("db3memo_5_3_2024.dbt")),
            read_file(dir.file("db3memo.dbt")));
  EXPECT_EQ(dbfread(copy).records, dbfread(path).records);
}

}  // namespace
