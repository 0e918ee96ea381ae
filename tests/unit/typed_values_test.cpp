// Typed values to stored bytes for every field kind the editor writes, read
// back by the peers; Visual FoxPro's autonumbers on Nueva, its null flags
// and its varchar length bytes.
#include <gtest/gtest.h>

#include <sstream>

#include "fixture.h"

using namespace fixture;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos;
       start = tab + 1)
    parts.push_back(line.substr(start, tab - start));
  parts.push_back(line.substr(start));
  return parts;
}

std::string unhex(const std::string& h) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    bytes += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return bytes;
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

std::string peer(const std::string& script, const std::string& path) {
  return command_output("/usr/bin/python3 " PEERS_DIR "/" + script + " '" +
                        path + "' 2>&1");
}

void open_table(const std::string& path) {
  closedb(0);
  capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
}

// A record's field bytes as the file holds them.
std::string stored_values(int record) {
  std::string values;
  for (std::uint32_t f = 0; f < totalcampos[0]; ++f)
    values += leebytes(0, record, static_cast<int>(f));
  return values;
}

// dbfread looks for a memo file beside a table with a B field, which
// Visual FoxPro keeps for doubles: an empty one of 64-byte blocks.
void write_empty_fpt(const std::string& path) {
  Bytes header(512, 0);
  header[3] = 8;  // the next free block, big-endian
  header[7] = 64;  // the block size
  write_file(path, header);
}

// Visual FoxPro, one field of each binary kind and of the text kinds.
Table binary_table(int records) {
  Table t;
  t.version = 0x30;
  t.fields = {{"ENTERO", 'I', 4},   {"DOBLE", 'B', 8, 2},
              {"MONEDA", 'Y', 8, 4}, {"CUANDO", 'T', 8},
              {"FLOTA", 'F', 8, 2}, {"NUMERO", 'N', 5},
              {"FECHA", 'D', 8},    {"SI", 'L', 1},
              {"TEXTO", 'C', 6}};
  std::string blank(1, ' ');
  for (const Field& f : t.fields)
    blank += std::string(f.length, std::string("IBYT").find(f.type) !=
                                           std::string::npos
                                       ? '\0'
                                       : ' ');
  t.records.assign(records, blank);
  return t;
}

struct Typed {
  int field;
  const char* text;
  DefectoValor result;
  const char* peer;  // what dbfread reads back; "" for nothing
};

// Ordered by field; every accepted value goes into a record of its own.
const Typed kTyped[] = {
    {0, "-2147483648", kValorBien, "-2147483648"},
    {0, "2147483647", kValorBien, "2147483647"},
    {0, " +7 ", kValorBien, "7"},
    {0, "", kValorBien, "0"},
    {0, "2147483648", kValorFueraRango, nullptr},
    {0, "-99999999999999999999", kValorFueraRango, nullptr},
    {0, "1.5", kValorNoNumero, nullptr},
    {0, "12a", kValorNoNumero, nullptr},
    {0, "-", kValorNoNumero, nullptr},
    {1, "3,5", kValorBien, "3.5"},
    {1, "-0.1", kValorBien, "-0.1"},
    {1, "1.7976931348623157e308", kValorBien, "1.7976931348623157e+308"},
    {1, "0", kValorBien, "0.0"},
    {1, "1e309", kValorFueraRango, nullptr},
    {1, "inf", kValorNoNumero, nullptr},
    {1, "1,5,0", kValorNoNumero, nullptr},
    {2, "1234.5678", kValorBien, "1234.5678"},
    {2, "-0,5", kValorBien, "-0.5"},
    {2, "922337203685477.5807", kValorBien, "922337203685477.5807"},
    {2, "-922337203685477.5808", kValorBien, "-922337203685477.5808"},
    {2, "1.23450", kValorBien, "1.2345"},
    {2, "", kValorBien, "0"},
    {2, "922337203685477.5808", kValorFueraRango, nullptr},
    {2, "1.23456", kValorDecimales, nullptr},
    {2, "12 3", kValorNoNumero, nullptr},
    {3, "31/12/1999 23:59:59", kValorBien, "31/12/1999 23:59:59"},
    {3, "1/3/2000", kValorBien, "01/03/2000 00:00:00"},
    {3, "29/02/2024 12:30", kValorBien, "29/02/2024 12:30:00"},
    {3, "31/12/9999 00:00:01", kValorBien, "31/12/9999 00:00:01"},
    {3, "", kValorBien, ""},
    {3, "29/02/2023 10:00:00", kValorNoFechaHora, nullptr},
    {3, "01/01/2000 24:00:00", kValorNoFechaHora, nullptr},
    {3, "01/01/2000T10:00", kValorNoFechaHora, nullptr},
    {4, "-3.5", kValorBien, "-3.5"},
    {4, "", kValorBien, ""},
    {4, "12a", kValorNoNumero, nullptr},
    {4, "123456789", kValorLargo, nullptr},
    {5, "12", kValorBien, "12"},
    {6, "5/3/2024", kValorBien, "05/03/2024"},
    {6, "31/02/2024", kValorNoFecha, nullptr},
    {7, "y", kValorBien, "T"},
    {7, "si", kValorNoLogico, nullptr},
    {8, "A\xa5o\x01", kValorBien, "A\xa5o"},  // code page 850
    {8, "seis+1!", kValorLargo, nullptr},
};

TEST(TypedValues, EachKindWrittenAsDbfreadReadsIt) {
  TempDir dir;
  const std::string path = dir.file("tipos.dbf");
  write_file(path, bytes_of(binary_table(std::size(kTyped))));
  write_empty_fpt(dir.file("tipos.fpt"));
  open_table(path);
  std::vector<std::pair<int, const Typed*>> written;
  for (const Typed& c : kTyped) {
    SCOPED_TRACE(std::string(c.text) + " in field " + std::to_string(c.field));
    const int record = static_cast<int>(written.size());
    std::string values = stored_values(record);
    const std::string before = values;
    EXPECT_EQ(ponvalordb(0, c.field, c.text, &values), c.result);
    if (c.result != kValorBien) {
      EXPECT_EQ(values, before);  // a refused value changes nothing
      continue;
    }
    ASSERT_EQ(escribeficha(0, record, values), 0);
    written.emplace_back(record, &c);
  }
  closedb(0);
  const std::vector<std::string> read = lines_of(dbfread_listing(path));
  ASSERT_EQ(read.size(), std::size(kTyped) + 1) << dbfread_listing(path);
  for (const auto& [record, c] : written) {
    SCOPED_TRACE(c->text);
    const std::vector<std::string> values = split(read[record + 1]);
    ASSERT_EQ(values.size(), 9u);
    EXPECT_EQ(unhex(values[c->field]), c->peer);
  }
}

// The editor offers each value again as ponvalordb takes it: shown, then
// typed back unchanged, it keeps its bytes.
TEST(TypedValues, ShownFormTypedBackKeepsTheBytes) {
  TempDir dir;
  const std::string path = dir.file("vuelta.dbf");
  write_file(path, bytes_of(binary_table(1)));
  open_table(path);
  const std::pair<int, const char*> values[] = {
      {0, "-5"}, {1, "0.1"}, {1, "-2.5e-300"}, {2, "-12.3400"},
      {3, "15/06/2010 08:09:10"}};
  for (const auto& [field, text] : values) {
    SCOPED_TRACE(text);
    std::string record = stored_values(0);
    ASSERT_EQ(ponvalordb(0, field, text, &record), kValorBien);
    const std::string shown = textocampo(0, field, record);
    std::string again = stored_values(0);
    ASSERT_EQ(ponvalordb(0, field, shown, &again), kValorBien) << shown;
    EXPECT_EQ(hex(again), hex(record)) << shown;
  }
  closedb(0);
}

TEST(TypedValues, FieldsNotWrittenAreRefused) {
  TempDir dir;
  const std::string path = dir.file("fijos.dbf");
  Table t;
  t.version = 0x30;
  t.fields = {{"ID", 'I', 4, 0, 0x0C, 1, 1},
              {"NOTA", 'M', 4},
              {"_NullFlags", '0', 1, 0, 0x05}};
  t.records = {std::string(10, '\0')};
  t.records[0][0] = ' ';
  write_file(path, bytes_of(t));
  open_table(path);
  std::string values = stored_values(0);
  for (int field = 0; field < 3; ++field) {
    EXPECT_FALSE(editablecampo(0, field)) << field;
    EXPECT_EQ(ponvalordb(0, field, "1", &values), kValorFijo) << field;
  }
  closedb(0);
}

// Visual FoxPro: an autonumber with next value 5 and step 3.
Table numbered_table(std::uint32_t next, unsigned char step) {
  Table t;
  t.version = 0x31;
  t.fields = {{"ID", 'I', 4, 0, 0x0C, next, step}, {"NOMBRE", 'C', 4}};
  return t;
}

std::string counters(const std::string& path) {
  return peer("read_counters.py", path);
}

TEST(Autonumber, NuevaTakesTheNextValueAndAdvancesTheCounter) {
  TempDir dir;
  const std::string path = dir.file("numerada.dbf");
  write_file(path, bytes_of(numbered_table(5, 3)));
  open_table(path);
  const Bytes empty = read_file(path);
  capture_stdout([] {
    ASSERT_EQ(appedb(0), 0);
    ASSERT_EQ(appedb(0), 0);
  });
  // The number is the table's: the editor leaves it alone.
  EXPECT_FALSE(editablecampo(0, 0));
  std::string values = stored_values(1);
  ASSERT_EQ(ponvalordb(0, 1, "Eva", &values), kValorBien);
  ASSERT_EQ(escribeficha(0, 1, values), 0);
  EXPECT_EQ(leecampo(0, 1, 0), "8");
  EXPECT_EQ(counters(path), "ID\t11\t3\nNOMBRE\t0\t0\n");
  EXPECT_EQ(dbfread_listing(path),
            "count 2\n" + hex("5") + "\t\n" + hex("8") + "\t" + hex("Eva") +
                "\n");

  // Undone, each Nueva takes its counter back with its record.
  ASSERT_EQ(deshacerdb(0), 0);  // the value
  ASSERT_EQ(deshacerdb(0), 0);  // the second Nueva
  EXPECT_EQ(counters(path), "ID\t8\t3\nNOMBRE\t0\t0\n");
  ASSERT_EQ(deshacerdb(0), 0);
  closedb(0);
  Bytes now = read_file(path);
  ASSERT_EQ(now.size(), empty.size());
  // Every byte as it was but the date of last change.
  for (std::size_t i = 4; i < now.size(); ++i) EXPECT_EQ(now[i], empty[i]) << i;

  // Made again, the same number comes back.
  open_table(path);
  capture_stdout([] { ASSERT_EQ(appedb(0), 0); });
  EXPECT_EQ(leecampo(0, 0, 0), "5");
  closedb(0);
}

TEST(Autonumber, ACounterAtTheLargestIntegerRefusesNueva) {
  TempDir dir;
  const std::string path = dir.file("llena.dbf");
  const struct {
    std::uint32_t next;
    unsigned char step;
    bool appended;
  } cases[] = {{2147483646, 1, true},
               {2147483647, 1, false},
               {2147483640, 10, false},
               {7, 0, true}};  // no step: one
  for (const auto& c : cases) {
    SCOPED_TRACE(c.next);
    write_file(path, bytes_of(numbered_table(c.next, c.step)));
    open_table(path);
    const Bytes before = read_file(path);
    int result = 0;
    capture_stdout([&] { result = appedb(0); });
    if (c.appended) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(leecampo(0, 0, 0), std::to_string(c.next));
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(fallodb, kContadorAgotado);
      EXPECT_EQ(read_file(path), before);
    }
    closedb(0);
  }
}

// Every field nullable, so that python-dbf's numbering of the bits (one
// per field) and Visual FoxPro's (one per nullable field) agree.
Table nullable_table() {
  Table t;
  t.version = 0x30;
  t.fields = {{"NOMBRE", 'C', 5, 0, 0x02},
              {"EDAD", 'N', 3, 0, 0x02},
              {"PUNTOS", 'I', 4, 0, 0x02},
              {"ALTA", 'T', 8, 0, 0x02},
              {"_NullFlags", '0', 1, 0, 0x05}};
  std::string r = " Ana    7";
  r += std::string("\x09\0\0\0", 4);
  r += std::string(8, '\0');
  r += std::string(1, '\0');
  t.records = {r, r};
  return t;
}

TEST(NullFlags, SetAndClearedAsPeersReadThem) {
  TempDir dir;
  const std::string path = dir.file("nulos.dbf");
  Table t = nullable_table();
  t.records[1].back() = 0x0F;  // record 2: all null
  write_file(path, bytes_of(t));
  open_table(path);
  for (int field = 0; field < 4; ++field) EXPECT_TRUE(anulablecampo(0, field));
  EXPECT_FALSE(anulablecampo(0, 4));

  // Record 1: NOMBRE and PUNTOS null. Record 2: all cleared, EDAD typed.
  std::string first = stored_values(0);
  ponnulodb(0, 0, true, &first);
  ponnulodb(0, 2, true, &first);
  EXPECT_TRUE(esnulodb(0, 0, first));
  EXPECT_FALSE(esnulodb(0, 1, first));
  ASSERT_EQ(escribeficha(0, 0, first), 0);
  std::string second = stored_values(1);
  EXPECT_TRUE(esnulodb(0, 3, second));
  for (int field = 0; field < 4; ++field) ponnulodb(0, field, false, &second);
  ASSERT_EQ(ponvalordb(0, 1, "42", &second), kValorBien);
  ASSERT_EQ(escribeficha(0, 1, second), 0);
  closedb(0);

  open_table(path);
  EXPECT_EQ(leecampo(0, 0, 2), "");  // null: nothing, not its stored 0
  EXPECT_EQ(leecampo(0, 1, 2), "9");
  closedb(0);
  EXPECT_EQ(peer("read_nulls.py", path),
            "Null\t7\tNull\tNone\n"  // ALTA empty, but not null
            "Ana\t42\t9\tNone\n");
  // dbfread knows no null flags: it reads the stored empty values and the
  // bits.
  const std::vector<std::string> read = lines_of(dbfread_listing(path));
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[1], "\t" + hex("7") + "\t" + hex("0") + "\t\t" + hex("\x05"));
  EXPECT_EQ(read[2], hex("Ana") + "\t" + hex("42") + "\t" + hex("9") +
                         "\t\t" + hex(std::string(1, '\0')));
}

// Visual FoxPro varchar: shorter values keep their length in the last
// byte and set the field's first bit; a nullable one has its null bit next.
TEST(Varchar, LengthByteAndBitAsVisualFoxProWritesThem) {
  TempDir dir;
  const std::string path = dir.file("variable.dbf");
  Table t;
  t.version = 0x32;
  t.fields = {{"CORREO", 'V', 6, 0, 0x02},
              {"BYTES", 'Q', 4},
              {"_NullFlags", '0', 1, 0, 0x05}};
  t.records = {std::string(12, '\0')};
  t.records[0][0] = ' ';
  write_file(path, bytes_of(t));
  open_table(path);
  const struct {
    int field;
    const char* text;
    DefectoValor result;
    std::string bytes;  // of the field, then of _NullFlags
    const char* shown;
  } cases[] = {
      {0, "abc", kValorBien, std::string("abc\0\0\x03", 6) + "\x01", "abc"},
      {0, "abcdef", kValorBien, "abcdef" + std::string(1, '\0'), "abcdef"},
      {0, "", kValorBien, std::string(6, '\0') + "\x01", ""},
      {0, "abcdefg", kValorLargo, "", nullptr},
      {1, "0xA0b1", kValorBien, std::string("\xA0\xB1\0\x02", 4) + "\x04",
       "0xA0B1"},
      {1, "01020304", kValorBien, std::string("\x01\x02\x03\x04\0", 5),
       "0x01020304"},
      {1, "ABC", kValorNoHex, "", nullptr},
      {1, "0102030405", kValorLargo, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string values = stored_values(0);
    ASSERT_EQ(ponvalordb(0, c.field, c.text, &values), c.result);
    if (c.result != kValorBien) continue;
    const std::size_t at = c.field == 0 ? 0 : 6;
    const std::size_t length = c.field == 0 ? 6 : 4;
    EXPECT_EQ(hex(values.substr(at, length) + values.substr(10)),
              hex(c.bytes));
    EXPECT_EQ(textocampo(0, c.field, values), c.shown);
  }
  // Null: its bit after the length bit, the value empty.
  std::string values = stored_values(0);
  ASSERT_EQ(ponvalordb(0, 0, "abc", &values), kValorBien);
  ponnulodb(0, 0, true, &values);
  EXPECT_EQ(hex(values.substr(0, 6) + values.substr(10)),
            hex(std::string(6, '\0') + "\x03"));
  ASSERT_EQ(escribeficha(0, 0, values), 0);
  closedb(0);
  open_table(path);
  EXPECT_TRUE(esnulodb(0, 0, stored_values(0)));
  EXPECT_EQ(textocampo(0, 0, stored_values(0)), "");
  // Shown: null as nothing, varbinary cut at its length.
  std::string short_bytes = stored_values(0);
  ASSERT_EQ(ponvalordb(0, 1, "0xA0", &short_bytes), kValorBien);
  ASSERT_EQ(escribeficha(0, 0, short_bytes), 0);
  EXPECT_EQ(leecampo(0, 0, 0), "");
  EXPECT_EQ(leecampo(0, 0, 1), "0xA0");
  // Nueva: both empty, their length bits set, not null.
  capture_stdout([] { ASSERT_EQ(appedb(0), 0); });
  EXPECT_EQ(hex(stored_values(1)), hex(std::string(10, '\0') + "\x05"));
  closedb(0);
}

}  // namespace
