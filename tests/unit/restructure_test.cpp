// Changing the structure of an open table: each kind of change read back
// by dbfread (and GDAL for the field definitions), what it loses counted
// before, and undo giving back every byte of the table and its memo file.
#include <gtest/gtest.h>

#include <sstream>

#include "../crash/memo_tables.h"
#include "fixture.h"

using namespace fixture;

namespace {

std::string hex(const std::string& text) {
  static const char* digits = "0123456789abcdef";
  std::string h;
  for (unsigned char c : text) {
    h += digits[c >> 4];
    h += digits[c & 15];
  }
  return h;
}

// dbfread's listing as it would print `rows` (each value shown as its
// read_values.py form) under the header count.
std::string listing(std::size_t count,
                    const std::vector<std::vector<std::string>>& rows) {
  std::string text = "count " + std::to_string(count) + "\n";
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i)
      text += (i ? "\t" : "") + hex(row[i]);
    text += "\n";
  }
  return text;
}

Table people() {
  Table t;
  t.fields = {{"NOMBRE", 'C', 8},   {"CIUDAD", 'C', 12}, {"EDAD", 'N', 3},
              {"ALTA", 'D', 8},     {"SOCIO", 'L', 1},   {"TEXTO", 'C', 10},
              {"PRECIO", 'N', 8, 3}};
  t.records = {
      record(t, ' ',
             {"Ana", "Barcelona", " 34", "20230115", "T", "05/03/2024",
              "  12.345"}),
      record(t, ' ',
             {"Luis", "Lugo", "  7", "        ", "F", "20240305", "  -0.004"}),
      record(t, ' ',
             {"Eva", "Villafranca", "   ", "19991231", " ", "abc", "   1.500"}),
  };
  return t;
}

// The fields of people() as they are, to change one at a time.
std::vector<CampoNuevo> as_they_are() {
  return {{"NOMBRE", 'C', 8, 0, 0}, {"CIUDAD", 'C', 12, 0, 1},
          {"EDAD", 'N', 3, 0, 2},   {"ALTA", 'D', 8, 0, 3},
          {"SOCIO", 'L', 1, 0, 4},  {"TEXTO", 'C', 10, 0, 5},
          {"PRECIO", 'N', 8, 3, 6}};
}

// dbfread's forms of people()'s values, a column each.
const std::vector<std::string> kNombre = {"Ana", "Luis", "Eva"};
const std::vector<std::string> kCiudad = {"Barcelona", "Lugo", "Villafranca"};
const std::vector<std::string> kEdad = {"34", "7", ""};
const std::vector<std::string> kAlta = {"15/01/2023", "", "31/12/1999"};
const std::vector<std::string> kSocio = {"T", "F", ""};
const std::vector<std::string> kTexto = {"05/03/2024", "20240305", "abc"};
const std::vector<std::string> kPrecio = {"12.345", "-0.004", "1.5"};

std::vector<std::vector<std::string>> rows_of(
    const std::vector<std::vector<std::string>>& columns) {
  std::vector<std::vector<std::string>> rows(3);
  for (const auto& column : columns)
    for (std::size_t r = 0; r < 3; ++r) rows[r].push_back(column[r]);
  return rows;
}

struct Change {
  const char* what;
  std::function<void(std::vector<CampoNuevo>&)> edit;
  std::vector<std::vector<std::string>> columns;  // as dbfread reads them
  // Losses of one field of the new structure: its index and the counts.
  int field = -1;
  PerdidaCampo loss = {};
};

PerdidaCampo cut(std::uint32_t n) {
  PerdidaCampo p;
  p.cortados = n;
  return p;
}
PerdidaCampo not_numbers(std::uint32_t n) {
  PerdidaCampo p;
  p.no_numeros = n;
  return p;
}
PerdidaCampo not_dates(std::uint32_t n) {
  PerdidaCampo p;
  p.no_fechas = n;
  return p;
}
PerdidaCampo rounded(std::uint32_t n) {
  PerdidaCampo p;
  p.redondeados = n;
  return p;
}

const std::vector<Change>& changes() {
  using F = std::vector<CampoNuevo>;
  static const std::vector<Change> list = {
      {"add a field at the end",
       [](F& f) {
         f.push_back({"NOTA", 'C', 5, 0, -1});
       },
       {kNombre, kCiudad, kEdad, kAlta, kSocio, kTexto, kPrecio, {"", "", ""}}},
      {"add a field first",
       [](F& f) {
         f.insert(f.begin(), {"NUM", 'N', 4, 0, -1});
       },
       {{"", "", ""}, kNombre, kCiudad, kEdad, kAlta, kSocio, kTexto, kPrecio}},
      {"remove a field",
       [](F& f) { f.erase(f.begin() + 1); },
       {kNombre, kEdad, kAlta, kSocio, kTexto, kPrecio}},
      {"rename a field",
       [](F& f) { f[2].nombre = "ANOS"; },
       {kNombre, kCiudad, kEdad, kAlta, kSocio, kTexto, kPrecio}},
      {"reorder fields",
       [](F& f) { std::swap(f[0], f[4]); },
       {kSocio, kCiudad, kEdad, kAlta, kNombre, kTexto, kPrecio}},
      {"widen a text field",
       [](F& f) { f[1].longitud = 30; },
       {kNombre, kCiudad, kEdad, kAlta, kSocio, kTexto, kPrecio}},
      {"narrow a text field, cutting two values",
       [](F& f) { f[1].longitud = 5; },
       {kNombre,
        {"Barce", "Lugo", "Villa"},
        kEdad,
        kAlta,
        kSocio,
        kTexto,
        kPrecio},
       1,
       cut(2)},
      {"text to number: non-numbers left empty",
       [](F& f) {
         f[5] = {"TEXTO", 'N', 10, 0, 5};
       },
       {kNombre, kCiudad, kEdad, kAlta, kSocio, {"", "20240305", ""}, kPrecio},
       5,
       not_numbers(2)},
      {"number to text",
       [](F& f) {
         f[2] = {"EDAD", 'C', 3, 0, 2};
       },
       {kNombre, kCiudad, {"34", "7", ""}, kAlta, kSocio, kTexto, kPrecio}},
      {"text to date, DD/MM/AAAA and AAAAMMDD",
       [](F& f) {
         f[5] = {"TEXTO", 'D', 8, 0, 5};
       },
       {kNombre,
        kCiudad,
        kEdad,
        kAlta,
        kSocio,
        {"05/03/2024", "05/03/2024", ""},
        kPrecio},
       5,
       not_dates(1)},
      {"date to text",
       [](F& f) {
         f[3] = {"ALTA", 'C', 10, 0, 3};
       },
       {kNombre, kCiudad, kEdad, kAlta, kSocio, kTexto, kPrecio}},
      {"fewer decimals, rounded half away from zero",
       [](F& f) {
         f[6] = {"PRECIO", 'N', 6, 2, 6};
       },
       {kNombre,
        kCiudad,
        kEdad,
        kAlta,
        kSocio,
        kTexto,
        {"12.35", "0.0", "1.5"}},
       6,
       rounded(2)},
      {"a narrower number: what does not fit is left empty",
       [](F& f) {
         f[6] = {"PRECIO", 'N', 4, 1, 6};
       },
       {kNombre, kCiudad, kEdad, kAlta, kSocio, kTexto, {"12.3", "0.0", "1.5"}},
       6,
       [] {
         PerdidaCampo p;
         p.redondeados = 2;
         return p;
       }()},
      {"logical to text and back",
       [](F& f) {
         f[4] = {"SOCIO", 'C', 1, 0, 4};
         f[0] = {"NOMBRE", 'L', 1, 0, 0};
       },
       {{"", "", ""}, kCiudad, kEdad, kAlta, {"T", "F", ""}, kTexto, kPrecio},
       0,
       [] {
         PerdidaCampo p;
         p.no_logicos = 3;
         return p;
       }()},
  };
  return list;
}

class RestructureTest : public ::testing::Test {
 protected:
  void TearDown() override { closedb(0); }
  void open(const Table& t) {
    write_file(path, bytes_of(t));
    capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
  }
  int quietly(const std::function<int()>& f) {
    int result = 0;
    capture_stdout([&] { result = f(); });
    return result;
  }
  TempDir dir;
  std::string path = dir.file("t.dbf");
};

TEST_F(RestructureTest, EachKindOfChangeIsReadBackAndUndoneByteForByte) {
  for (const Change& change : changes()) {
    SCOPED_TRACE(change.what);
    open(people());
    const Bytes before = read_file(path);
    std::vector<CampoNuevo> fields = as_they_are();
    change.edit(fields);
    ASSERT_EQ(estructuravalidadb(0, fields), kEstructuraValida);

    PerdidasEstructura losses;
    ASSERT_EQ(perdidasdb(0, fields, &losses), 0);
    ASSERT_EQ(losses.campos.size(), fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const PerdidaCampo want =
          static_cast<int>(i) == change.field ? change.loss : PerdidaCampo();
      const PerdidaCampo& got = losses.campos[i];
      EXPECT_EQ(got.cortados, want.cortados) << i;
      EXPECT_EQ(got.no_numeros, want.no_numeros) << i;
      EXPECT_EQ(got.no_fechas, want.no_fechas) << i;
      EXPECT_EQ(got.no_logicos, want.no_logicos) << i;
      EXPECT_EQ(got.no_caben, want.no_caben) << i;
      EXPECT_EQ(got.redondeados, want.redondeados) << i;
    }
    EXPECT_EQ(read_file(path), before) << "counting writes nothing";

    ASSERT_EQ(quietly([&] { return estructuradb(0, fields); }), 0);
    EXPECT_EQ(totalcampos[0], fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i)
      EXPECT_EQ(nombrecampo(0, static_cast<int>(i)), fields[i].nombre);
    EXPECT_EQ(quietly([] { return checkdb(0, 0); }), 0);
    EXPECT_EQ(dbfread_listing(path), listing(3, rows_of(change.columns)));

    Cambio undo;
    ASSERT_TRUE(deshacible(0, &undo));
    EXPECT_EQ(undo.tipo, kCambioEstructura);
    ASSERT_EQ(quietly([] { return deshacerdb(0); }), 0);
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(totalcampos[0], 7u);
    EXPECT_EQ(nombrecampo(0, 1), "CIUDAD");
    ASSERT_EQ(quietly([] { return rehacerdb(0); }), 0);
    EXPECT_EQ(totalcampos[0], fields.size());
    closedb(0);
  }
}

TEST_F(RestructureTest, KeepsMarksCountVersionDriverAndTheBytesAfterRecords) {
  Table t = people();
  t.version = 0x03;
  t.driver = 0x57;
  t.filler = true;
  t.records[1][0] = '*';
  Bytes bytes = bytes_of(t);
  bytes.push_back('X');  // a byte past the end marker stays too
  write_file(path, bytes);
  capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
  std::vector<CampoNuevo> fields = as_they_are();
  fields.erase(fields.begin() + 5);
  fields[0].longitud = 20;
  ASSERT_EQ(quietly([&] { return estructuradb(0, fields); }), 0);
  const Bytes after = read_file(path);
  const unsigned header = 32 + 32 * 6 + 2;  // the filler byte kept
  ASSERT_EQ(after[8] | after[9] << 8, header);
  EXPECT_EQ(after[0], 0x03);
  EXPECT_EQ(after[29], 0x57);
  EXPECT_EQ(after[header - 2], 0x0D);
  EXPECT_EQ(after[header - 1], 0x00);
  EXPECT_EQ(numreg[0], 3u);
  EXPECT_EQ(verdeldb(0, 0), ' ');
  EXPECT_EQ(verdeldb(1, 0), '*');
  EXPECT_EQ(verdeldb(2, 0), ' ');
  EXPECT_EQ(after[after.size() - 2], 0x1A);
  EXPECT_EQ(after.back(), 'X');
  EXPECT_EQ(leecampo(0, 2, 0), "Eva                 ");
}

TEST_F(RestructureTest, CountsTheValuesOfRemovedFields) {
  open(people());
  std::vector<CampoNuevo> fields = as_they_are();
  fields.erase(fields.begin() + 2);  // EDAD: two of three hold a number
  fields.erase(fields.begin());      // NOMBRE: all three
  PerdidasEstructura losses;
  ASSERT_EQ(perdidasdb(0, fields, &losses), 0);
  EXPECT_EQ(losses.quitados, (std::vector<std::uint32_t>{3, 0, 2, 0, 0, 0, 0}));
}

TEST_F(RestructureTest, RefusesStructuresThatCannotBeWritten) {
  struct Case {
    const char* what;
    std::function<void(std::vector<CampoNuevo>&)> edit;
    FalloEstructura fault;
    int field;
  };
  using F = std::vector<CampoNuevo>;
  const std::vector<Case> cases = {
      {"no field", [](F& f) { f.clear(); }, kEstructuraVacia, -1},
      {"no name", [](F& f) { f[1].nombre = ""; }, kEstructuraSinNombre, 1},
      {"a name too long", [](F& f) { f[1].nombre = "CIUDADNATAL1"; },
       kEstructuraNombreLargo, 1},
      {"a name twice, letter case aside", [](F& f) { f[3].nombre = "edad"; },
       kEstructuraRepetida, 3},
      {"an old field taken twice", [](F& f) { f[3].origen = 2; },
       kEstructuraOrigen, 3},
      {"an old field the table lacks", [](F& f) { f[3].origen = 7; },
       kEstructuraOrigen, 3},
      {"a memo type made",
       [](F& f) {
         f.push_back({"NOTA", 'M', 10, 0, -1});
       },
       kEstructuraTipo, 7},
      {"text of 255", [](F& f) { f[1].longitud = 255; }, kEstructuraTamano, 1},
      {"a number of 21", [](F& f) { f[2].longitud = 21; }, kEstructuraTamano,
       2},
      {"a date of 10", [](F& f) { f[3].longitud = 10; }, kEstructuraTamano, 3},
      {"decimals with no room for the point",
       [](F& f) {
         f[6] = {"PRECIO", 'N', 4, 3, 6};
       },
       kEstructuraDecimales, 6},
  };
  open(people());
  const Bytes before = read_file(path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<CampoNuevo> fields = as_they_are();
    c.edit(fields);
    int field = -2;
    EXPECT_EQ(estructuravalidadb(0, fields, &field), c.fault);
    EXPECT_EQ(field, c.field);
    EXPECT_EQ(quietly([&] { return estructuradb(0, fields); }), -1);
    EXPECT_EQ(fallodb, EINVAL);
  }
  EXPECT_EQ(read_file(path), before);
}

TEST_F(RestructureTest, AMemoTableKeepsEachRecordsTextAndItsMemoFile) {
  auto [table, memo] = crash::memo_table(3, "m");
  write_file(path, table);
  write_file(dir.file("t.dbt"), memo);
  capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
  // The memo renamed and moved first, the name widened, a field added.
  const std::vector<CampoNuevo> fields = {{"NOTAS", 'M', 10, 0, 1},
                                          {"NOMBRE", 'C', 12, 0, 0},
                                          {"EDAD", 'N', 3, 0, -1}};
  ASSERT_EQ(quietly([&] { return estructuradb(0, fields); }), 0);
  EXPECT_EQ(read_file(dir.file("t.dbt")), memo);
  EXPECT_EQ(read_file(path)[0], 0x83);
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 3; ++i) {
    rows.push_back({"m nota " + std::to_string(i) + std::string(i * 40, 'x'),
                    "m" + std::to_string(i), ""});
    EXPECT_EQ(leecampo(0, i, 0), rows.back()[0]);
  }
  EXPECT_EQ(dbfread_listing(path), listing(3, rows));
  ASSERT_EQ(quietly([] { return deshacerdb(0); }), 0);
  EXPECT_EQ(read_file(path), table);
  EXPECT_EQ(read_file(dir.file("t.dbt")), memo);

  // Removed, the memo field leaves the memo file as it was.
  ASSERT_EQ(quietly([] {
              return estructuradb(0, {{"NOMBRE", 'C', 8, 0, 0}});
            }),
            0);
  EXPECT_EQ(read_file(dir.file("t.dbt")), memo);
  ASSERT_EQ(quietly([] { return deshacerdb(0); }), 0);
  EXPECT_EQ(read_file(path), table);
  EXPECT_EQ(leecampo(0, 1, 1), "m nota 1" + std::string(40, 'x'));
}

TEST_F(RestructureTest, GdalReadsTheNewFieldDefinitions) {
  if (std::system("ogrinfo --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no ogrinfo";
  open(people());
  std::vector<CampoNuevo> fields = as_they_are();
  fields[1].longitud = 5;
  fields[5] = {"TEXTO", 'D', 8, 0, 5};
  fields[6] = {"PRECIO", 'N', 6, 2, 6};
  fields.push_back({"NUEVO", 'C', 7, 0, -1});
  ASSERT_EQ(quietly([&] { return estructuradb(0, fields); }), 0);
  const std::string info =
      command_output("ogrinfo -ro -al -so '" + path + "' 2>/dev/null");
  for (const char* line :
       {"Feature Count: 3", "CIUDAD: String (5.0)", "TEXTO: Date (10.0)",
        "PRECIO: Real (6.2)", "NUEVO: String (7.0)", "EDAD: Integer (3.0)"})
    EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;
  const std::string values =
      command_output("ogrinfo -ro -al -q '" + path + "' 2>/dev/null");
  EXPECT_NE(values.find("CIUDAD (String) = Villa"), std::string::npos)
      << values;
  EXPECT_NE(values.find("TEXTO (Date) = 2024/03/05"), std::string::npos)
      << values;
  EXPECT_NE(values.find("PRECIO (Real) = 12.35"), std::string::npos) << values;
}

TEST_F(RestructureTest, AMapLayerIsChangedWithItsRecordsInOrder) {
  open(people());
  closedb(0);
  write_file(dir.file("t.shp"), Bytes(100, 0));
  capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
  ASSERT_TRUE(capadb[0]);
  std::vector<CampoNuevo> fields = as_they_are();
  fields.erase(fields.begin() + 3);
  fields[0].nombre = "NOMBRES";
  fields[1].longitud = 20;
  ASSERT_EQ(quietly([&] { return estructuradb(0, fields); }), 0);
  for (int r = 0; r < 3; ++r)
    EXPECT_EQ(leecampo(0, r, 0),
              kNombre[r] + std::string(8 - kNombre[r].size(), ' '));
}

TEST_F(RestructureTest, AnotherProgramsChangeIsRefused) {
  open(people());
  Table more = people();
  more.records.push_back(more.records[0]);
  const Bytes changed = bytes_of(more);
  write_file(path, changed);
  EXPECT_EQ(quietly([] { return estructuradb(0, as_they_are()); }), -1);
  EXPECT_EQ(fallodb, ESTALE);
  EXPECT_EQ(read_file(path), changed);
}

TEST(RestructureNumbers, TextIsReadAsNumbersInTheUsualForms) {
  // Through a one-field table: C 12 to N 12.2.
  struct Case {
    const char* text;
    const char* stored;  // right-aligned in 12; "" for blank
    bool number;
  };
  const Case cases[] = {
      {"12", "12.00", true},
      {"-3,5", "-3.50", true},
      {"+7.125", "7.13", true},
      {"1.5E+03", "1500.00", true},
      {"25e-1", "2.50", true},
      {"-0.001", "0.00", true},
      {"9999999999.999", "", true},  // rounds past 12 characters
      {"1.2.3", "", false},
      {"12 kg", "", false},
      {"-", "", false},
      {"", "", true},
  };
  TempDir dir;
  const std::string path = dir.file("n.dbf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Table t;
    t.fields = {{"V", 'C', 14}};
    t.records = {record(t, ' ', {c.text})};
    write_file(path, bytes_of(t));
    capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
    const std::vector<CampoNuevo> fields = {{"V", 'N', 12, 2, 0}};
    PerdidasEstructura losses;
    ASSERT_EQ(perdidasdb(0, fields, &losses), 0);
    EXPECT_EQ(losses.campos[0].no_numeros, c.number ? 0u : 1u);
    capture_stdout([&] { ASSERT_EQ(estructuradb(0, fields), 0); });
    std::string want = c.stored;
    want.insert(0, 12 - want.size(), ' ');
    EXPECT_EQ(leebytes(0, 0, 0), want);
    closedb(0);
  }
}

}  // namespace
