// Field lists other writers leave: ended by 0x0A, empty, or dBase 7's; why
// a file that is no table is refused; and the binary forms these tables
// hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "fixture.h"

using namespace fixture;

namespace {

class Layouts : public ::testing::Test {
 protected:
  void TearDown() override { closedb(0); }
  std::string open(const Bytes& bytes, const std::string& name = "t.dbf") {
    const std::string path = dir.file(name);
    write_file(path, bytes);
    capture_stdout([&] { EXPECT_EQ(opendb(path.c_str(), 0), 0); });
    return path;
  }
  TempDir dir;
};

// A common Pascal database library ends the field list with 0x0A: the
// table reads as with 0x0D, and every rewrite keeps the byte.
TEST_F(Layouts, FieldListEndedByLineFeedOpensAndKeepsIt) {
  for (bool filler : {false, true}) {
    SCOPED_TRACE(filler ? "with filler" : "without filler");
    Table t = sample_table();
    t.filler = filler;
    Bytes b = bytes_of(t);
    const std::size_t terminator = 32 + 32 * t.fields.size();
    ASSERT_EQ(b[terminator], 0x0D);
    b[terminator] = 0x0A;
    const std::string path = open(b);
    EXPECT_EQ(totalcampos[0], 4u);
    EXPECT_EQ(leecampo(0, 1, 0), "LUIS      ");
    EXPECT_EQ(leecampo(0, 0, 2), "15/01/2023");
    EXPECT_TRUE(sololecturadb[0].empty());
    capture_stdout([] {
      EXPECT_EQ(deldb(0, 0), 0);
      EXPECT_EQ(packdb(0), 0);
      EXPECT_EQ(ordenardb(0, 0, 1), 0);
      EXPECT_EQ(appedb(0), 0);
    });
    EXPECT_EQ(numreg[0], 2u);
    EXPECT_EQ(leecampo(0, 0, 0), "LUIS      ");
    closedb(0);
    EXPECT_EQ(read_file(path)[terminator], 0x0A);
  }
  // dbfread reads the untouched table the same.
  Table t = sample_table();
  Bytes b = bytes_of(t);
  b[32 + 32 * t.fields.size()] = 0x0A;
  write_file(dir.file("a.dbf"), b);
  write_file(dir.file("d.dbf"), bytes_of(t));
  EXPECT_EQ(dbfread_listing(dir.file("a.dbf")),
            dbfread_listing(dir.file("d.dbf")));
}

// A table of no fields (a point layer without attributes): its records are
// their deletion flags alone.
TEST_F(Layouts, TableOfNoFieldsOpensMarksAppendsAndPacks) {
  Table t;
  t.records = {" ", "*", " "};
  const std::string path = open(bytes_of(t));
  EXPECT_EQ(totalcampos[0], 0u);
  EXPECT_EQ(tamaregs[0], 1u);
  EXPECT_EQ(numreg[0], 3u);
  EXPECT_EQ(primercampo[0], 34);
  EXPECT_TRUE(sololecturadb[0].empty());
  EXPECT_EQ(verdeldb(1, 0), '*');
  EXPECT_EQ(leecampo(0, 0, 0), "");
  EXPECT_EQ(nombrecampo(0, 0), "");
  EXPECT_EQ(SearchAll(0, 0, ""), -1);
  EXPECT_EQ(escribeficha(0, 0, ""), 0);  // no values to write
  EXPECT_EQ(read_file(path), bytes_of(t));
  capture_stdout([] { EXPECT_EQ(checkdb(0, 0), 0); });
  capture_stdout([] {
    EXPECT_EQ(deldb(2, 0), 0);
    EXPECT_EQ(appedb(0), 0);
  });
  Bytes expected = bytes_of(t);
  expected.resize(33);
  for (unsigned char c : std::string(" ** \x1A")) expected.push_back(c);
  expected[4] = 4;
  Bytes file = read_file(path);
  ASSERT_EQ(file.size(), expected.size());
  std::copy_n(expected.begin() + 1, 3, file.begin() + 1);  // the date stamp
  EXPECT_EQ(file, expected);
  EXPECT_EQ(numreg[0], 4u);
  capture_stdout([] { EXPECT_EQ(packdb(0), 0); });
  EXPECT_EQ(numreg[0], 2u);
  EXPECT_EQ(verdeldb(1, 0), ' ');
  closedb(0);
  EXPECT_EQ(dbfread_listing(path), "count 2\n\n\n");

  // With no records, with or without the end marker.
  for (bool end_marker : {true, false}) {
    Table empty;
    empty.end_marker = end_marker;
    open(bytes_of(empty));
    EXPECT_EQ(numreg[0], 0u);
    EXPECT_EQ(totalcampos[0], 0u);
    closedb(0);
  }
}

// dBase 7: a 68-byte header, 48-byte descriptors with 32-byte names, and
// binary numbers big-endian with the sign bit flipped.
struct Dbase7Field {
  std::string name;
  char type;
  unsigned length;
  unsigned decimals = 0;
};

Bytes dbase7_bytes(unsigned char version,
                   const std::vector<Dbase7Field>& fields,
                   const std::vector<std::string>& records,
                   std::size_t properties = 0) {
  Bytes b(68, 0);
  b[0] = version;
  b[4] = static_cast<unsigned char>(records.size());
  const std::size_t header = 68 + 48 * fields.size() + 1 + properties;
  b[8] = header & 0xFF;
  b[9] = header >> 8;
  unsigned length = 1;
  for (const Dbase7Field& f : fields) length += f.length;
  b[10] = length & 0xFF;
  b[11] = length >> 8;
  b[29] = 0x57;
  std::memcpy(&b[32], "DBWINUS0", 8);
  for (const Dbase7Field& f : fields) {
    unsigned char d[48] = {};
    std::memcpy(d, f.name.data(), std::min<std::size_t>(f.name.size(), 31));
    d[32] = f.type;
    d[33] = f.length;
    d[34] = f.decimals;
    b.insert(b.end(), d, d + 48);
  }
  b.push_back(0x0D);
  b.insert(b.end(), properties, 0);  // the field properties structure
  for (const std::string& r : records) b.insert(b.end(), r.begin(), r.end());
  b.push_back(0x1A);
  return b;
}

std::string be(std::uint64_t value, int size) {
  std::string bytes;
  for (int i = size - 1; i >= 0; --i)
    bytes += static_cast<char>(value >> (8 * i) & 0xFF);
  return bytes;
}

std::string double_bits(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return be(bits >> 63 ? ~bits : bits | std::uint64_t{1} << 63, 8);
}

TEST_F(Layouts, DbaseSevenReadsEveryFieldTypeReadOnly) {
  const std::vector<Dbase7Field> fields = {
      {"NOMBRE_COMPLETO_DEL_CLIENTE", 'C', 12},
      {"IMPORTE", 'N', 6, 2},
      {"ALTA", 'D', 8},
      {"SOCIO", 'L', 1},
      {"VECES", 'I', 4},
      {"NUMERO", '+', 4},
      {"PESO", 'O', 8},
      {"CUANDO", '@', 8},
      {"NOTA", 'M', 10},
      {"FOTO", 'B', 10},
      {"RATIO", 'F', 8, 3},
  };
  const std::uint64_t day = 2460375;  // 5 March 2024
  const std::uint64_t ms = (10 * 3600 + 20 * 60 + 30) * 1000;
  auto row = [](std::vector<std::string> values) {
    std::string r = " ";
    for (const std::string& v : values) r += v;
    return r;
  };
  const std::vector<std::string> records = {
      row({"ANA         ", "  1.50", "20240305", "T", be(0x80000001, 4),
           be(0x80000001, 4), double_bits(1.5),
           be(day | 0x80000000, 4) + be(ms | 0x80000000, 4), "         1",
           "         2", "   0.125"}),
      // Negative numbers, a date-time without the flipped bits, no values.
      row({"LUIS        ", " -2.00", "        ", " ", be(0x7FFFFFFE, 4),
           be(0x80000002, 4), double_bits(-2.25), be(day, 4) + be(ms, 4),
           "          ", "          ", "        "}),
      row({"            ", "      ", "        ", " ", std::string(4, '\0'),
           be(0x80000003, 4), std::string(8, '\0'), std::string(8, '\0'),
           "          ", "          ", "        "}),
  };
  Bytes memo(512, 0);
  memo[0] = 3;
  memo[20] = 0x00;
  memo[21] = 0x02;  // blocks of 512 bytes
  const std::string text = "una nota de dBase 7";
  const std::string block = std::string("\xFF\xFF\x08\x00", 4) +
                            std::string(1, char(8 + text.size())) +
                            std::string(3, '\0') + text;
  memo.insert(memo.end(), block.begin(), block.end());

  const struct {
    unsigned char version;
    std::size_t properties;
    const char* variant;
  } cases[] = {{0x8C, 0, "dBase 7 con memo"}, {0x04, 14, "dBase 7"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    write_file(dir.file("siete.dbt"), memo);
    const Bytes bytes = dbase7_bytes(c.version, fields, records, c.properties);
    const std::string path = open(bytes, "siete.dbf");
    ASSERT_EQ(totalcampos[0], fields.size());
    EXPECT_STREQ(variantedb(0), c.variant);
    EXPECT_EQ(primercampo[0], 68 + 48 * 11 + 1 + c.properties + 1);
    EXPECT_EQ(numreg[0], 3u);
    EXPECT_EQ(nombrecampo(0, 0), "NOMBRE_COMPLETO_DEL_CLIENTE");
    EXPECT_EQ(tipocampo(0, 7), '@');
    EXPECT_EQ(decimalescampo(0, 1), 2u);
    EXPECT_TRUE(formatoinsegurodb(0));
    EXPECT_TRUE(memoencontrado[0]);
    const std::vector<std::vector<std::string>> shown = {
        {"ANA         ", "  1.50", "05/03/2024", "T", "1", "1", "1.5",
         "05/03/2024 10:20:30", text, "[objeto]", "   0.125"},
        {"LUIS        ", " -2.00", "  /  /    ", " ", "-2", "2", "-2.25",
         "05/03/2024 10:20:30", "", "", "        "},
        {"            ", "      ", "  /  /    ", " ", "", "3", "", "", "", "",
         "        "},
    };
    for (int r = 0; r < 3; ++r)
      for (int f = 0; f < static_cast<int>(fields.size()); ++f)
        EXPECT_EQ(leecampo(0, r, f), shown[r][f]) << r << " " << f;
    // Read only: nothing is written, not even the date.
    capture_stdout([] {
      EXPECT_EQ(deldb(0, 0), -1);
      EXPECT_EQ(appedb(0), -1);
      EXPECT_EQ(packdb(0), -1);
    });
    EXPECT_EQ(SearchAll(0, 0, "una nota"), 0);
    EXPECT_EQ(CAMPO, 8);
    closedb(0);
    EXPECT_EQ(read_file(path), bytes);
  }
}

// Why a file is no table, named for what it is.
TEST_F(Layouts, RefusalsSayWhatTheFileIsAndWhy) {
  const Bytes good = bytes_of(sample_table());
  Bytes too_many(32, 0);
  for (int i = 0; i < 1001; ++i) too_many.insert(too_many.end(), 32, 'C');
  too_many.push_back(0x0D);
  const Bytes seven = dbase7_bytes(0x8C, {{"A", 'C', 3}}, {" abc"});
  const struct {
    const char* what;
    Bytes bytes;
    const char* why;
  } cases[] = {
      {"empty", {}, "El fichero está vacío."},
      {"inside the header", Bytes(good.begin(), good.begin() + 20),
       "No es una tabla dBase: es demasiado corto para tener su cabecera de "
       "32 bytes (20 bytes)."},
      {"header alone", Bytes(good.begin(), good.begin() + 32),
       "No es una tabla dBase: su lista de campos no termina (con el byte "
       "0x0D o 0x0A) antes del final del fichero."},
      {"descriptor cut", Bytes(good.begin(), good.begin() + 50),
       "No es una tabla dBase: su lista de campos no termina (con el byte "
       "0x0D o 0x0A) antes del final del fichero."},
      {"over 1000 descriptors", too_many,
       "No es una tabla dBase: tiene más de 1000 campos o su lista de campos "
       "no termina."},
      {"dBase 7 inside its header", Bytes(seven.begin(), seven.begin() + 50),
       "Es una tabla dBase 7, pero el fichero es demasiado corto para tener "
       "su cabecera de 68 bytes (50 bytes)."},
      {"dBase 7 header alone", Bytes(seven.begin(), seven.begin() + 68),
       "Es una tabla dBase 7, pero su lista de campos no termina (con el byte "
       "0x0D o 0x0A) antes del final del fichero."},
      {"dBase 7 descriptor cut", Bytes(seven.begin(), seven.begin() + 100),
       "Es una tabla dBase 7, pero su lista de campos no termina (con el byte "
       "0x0D o 0x0A) antes del final del fichero."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("mala.dbf");
    write_file(path, c.bytes);
    EXPECT_EQ(pruebadb(path.c_str()), -1);
    EXPECT_EQ(defectodb, c.why);
    EXPECT_EQ(opendb(path.c_str(), 0), -1);
    EXPECT_EQ(defectodb, c.why);
    EXPECT_EQ(read_file(path), c.bytes);
  }
}

// Visual FoxPro's varbinary in hexadecimal, and date-times of any year in
// the panel's form.
TEST_F(Layouts, BinaryFormsOfVisualFoxPro) {
  Table t;
  t.version = 0x30;
  t.fields = {{"DATOS", 'Q', 4}, {"CUANDO", 'T', 8}};
  auto le = [](std::uint32_t v) {
    std::string b;
    for (int i = 0; i < 4; ++i) b += static_cast<char>(v >> (8 * i) & 0xFF);
    return b;
  };
  t.records = {
      std::string(" \x01\x02\x03\xAB", 5) + le(2460375) + le(1000),
      std::string(" \0\0\0\0", 5) + le(1) + le(0),           // 4714 BC
      std::string(" \x00\x10\x00\x00", 5) + le(5373485) + le(0),  // 10000
  };
  open(bytes_of(t));
  EXPECT_EQ(clasecampo(0, 0), kBinario);
  const std::vector<std::pair<std::string, std::string>> shown = {
      {"0x010203AB", "05/03/2024 00:00:01"},
      {"", "25/11/-4713 00:00:00"},
      {"0x00100000", "01/01/10000 00:00:00"},
  };
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(leecampo(0, r, 0), shown[r].first);
    EXPECT_EQ(leecampo(0, r, 1), shown[r].second);
  }
  EXPECT_EQ(SearchCampo(0, 0, 0, "AB"), 0);
}

}  // namespace
