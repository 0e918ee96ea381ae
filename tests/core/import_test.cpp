// CSV in without a window: the reader on what RFC 4180 allows, the guesses
// from all the data, values as field bytes, each bad input's message with
// nothing written, CSVs as LibreOffice and Python's csv module write them,
// and a table exported and imported back.
#include "import.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "csvreader.h"
#include "dbaselib.h"
#include "export.h"
#include "fixture.h"

namespace {

std::vector<std::vector<std::string>> read_all(const std::string& bytes,
                                               char separator,
                                               CsvReader::Status* last,
                                               std::uint64_t* line = nullptr,
                                               std::size_t* column = nullptr) {
  std::FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  std::vector<std::vector<std::string>> rows;
  {
    CsvReader reader(f, separator);
    CsvRow row;
    while ((*last = reader.next(&row)) == CsvReader::kRow)
      rows.emplace_back(row.cells.begin(), row.cells.end());
    if (line) *line = reader.broken_line();
    if (column) *column = reader.broken_column();
  }
  std::fclose(f);
  return rows;
}

using Rows = std::vector<std::vector<std::string>>;

TEST(CsvReaderTest, ReadsWhatTheRfcAllows) {
  const struct {
    const char* what;
    std::string bytes;
    char separator;
    Rows rows;
  } cases[] = {
      {"LF, last line without its break", "a,b\n1,2", ',',
       {{"a", "b"}, {"1", "2"}}},
      {"CRLF", "a,b\r\n1,2\r\n", ',', {{"a", "b"}, {"1", "2"}}},
      {"quotes, doubled quotes, separator inside",
       "\"x, y\",\"he said \"\"no\"\"\"\n", ',', {{"x, y", "he said \"no\""}}},
      {"line breaks inside a quoted value", "\"one\r\ntwo\nthree\",4\n", ',',
       {{"one\r\ntwo\nthree", "4"}}},
      {"empty values and a trailing separator", ",,\n\"\",x,\n", ',',
       {{"", "", ""}, {"", "x", ""}}},
      {"byte-order mark skipped", "\xEF\xBB\xBF" "a;b\n", ';', {{"a", "b"}}},
      {"empty lines passed over", "a\n\n\r\nb\n", ',', {{"a"}, {"b"}}},
      {"a quote inside an unquoted value is a character", "5\" disk,x\n", ',',
       {{"5\" disk", "x"}}},
      {"tab", "a\tb c\n", '\t', {{"a", "b c"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CsvReader::Status last;
    EXPECT_EQ(read_all(c.bytes, c.separator, &last), c.rows);
    EXPECT_EQ(last, CsvReader::kEnd);
  }
}

TEST(CsvReaderTest, AValueLongerThanTheBlockIsReadWhole) {
  const std::string big(3 << 20, 'x');
  CsvReader::Status last;
  const Rows rows = read_all("\"" + big + "\"," + big + "\n1,2\n", ',', &last);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], big);
  EXPECT_EQ(rows[0][1], big);
  EXPECT_EQ(rows[1], (std::vector<std::string>{"1", "2"}));
}

TEST(CsvReaderTest, ABrokenQuoteIsFoundWhereItStarts) {
  const struct {
    std::string bytes;
    std::uint64_t line;
    std::size_t column;
  } cases[] = {
      {"a,b\n1,\"open\n\nnever closed\n", 2, 2},
      {"a,b\n\"x\"y,2\n", 2, 1},
      {"\"a\nb\",c\n1,\"2\" 3\n", 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    CsvReader::Status last;
    std::uint64_t line = 0;
    std::size_t column = 0;
    read_all(c.bytes, ',', &last, &line, &column);
    EXPECT_EQ(last, CsvReader::kBroken);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(column, c.column);
  }
}

TEST(CsvReaderTest, TheSeparatorIsGuessedFromTheFirstLines) {
  const struct {
    const char* start;
    char separator;
  } cases[] = {
      {"a,b,c\n1,2,3\n", ','},
      {"nombre;saldo\n\"Ruiz, hijo\";1,5\n", ';'},
      {"a\tb\n1\t2\n", '\t'},
      {"a|b|c\n1|2|3\n", '|'},
      {"solo\nuna\n", ','},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(guess_separator(c.start), c.separator);
  }
}

class ImportTest : public ::testing::Test {
 protected:
  std::string csv(const std::string& bytes, const char* name = "datos.csv") {
    const std::string path = dir_.file(name);
    fixture::write_file(path, fixture::Bytes(bytes.begin(), bytes.end()));
    return path;
  }
  ImportAnalysis analysed(const std::string& path) {
    ImportAnalysis guess = guess_import(path);
    EXPECT_TRUE(guess.done);
    return analyse_import(path, guess.settings);
  }
  static std::vector<CampoNuevo> fields_of(const ImportAnalysis& a) {
    std::vector<CampoNuevo> fields;
    for (const ImportColumn& c : a.columns) fields.push_back(c.field);
    return fields;
  }
  // The stored values of every record of the table, field by field.
  std::vector<std::vector<std::string>> stored(const std::string& table) {
    std::vector<std::vector<std::string>> rows;
    fixture::capture_stdout([&] { EXPECT_EQ(opendb(table.c_str(), 0), 0); });
    for (std::uint32_t r = 0; r < numreg[0]; ++r) {
      rows.emplace_back();
      for (std::uint32_t f = 0; f < totalcampos[0]; ++f)
        rows.back().push_back(leebytes(0, static_cast<int>(r), static_cast<int>(f)));
    }
    closedb(0);
    return rows;
  }
  fixture::TempDir dir_;
};

TEST_F(ImportTest, EachColumnsFieldComesFromAllItsValues) {
  const struct {
    const char* what;
    std::vector<std::string> values;
    char type;
    int length, decimals;
  } cases[] = {
      {"whole numbers", {"1", "-250", "42"}, 'N', 4, 0},
      {"decimals, the most of any value", {"1.5", "-12.25", "3"}, 'N', 6, 2},
      {"a number late in the file widens it", {"1", "2", "123456"}, 'N', 6, 0},
      {"decimals alone", {".5", "0.25"}, 'N', 4, 2},
      {"leading zeros are codes", {"007", "123"}, 'C', 3, 0},
      {"one text value makes text", {"1", "2", "tres"}, 'C', 4, 0},
      {"dates day first", {"01/02/2020", "1/12/1999", ""}, 'D', 8, 0},
      {"dates year first", {"2020-02-01", "1999-12-31"}, 'D', 8, 0},
      {"dates of eight digits", {"20200201", "19991231"}, 'D', 8, 0},
      {"not a real date", {"31/02/2020"}, 'C', 10, 0},
      {"logicals", {"S", "n", "T", "?", ""}, 'L', 1, 0},
      {"words of yes and no", {"sí", "no", "VERDADERO"}, 'L', 1, 0},
      {"all empty", {"", " "}, 'C', 1, 0},
      {"text in bytes of UTF-8", {"Ávila", "Muñoz"}, 'C', 6, 0},
      {"wider than a number may be", {"123456789012345678901"}, 'C', 21, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = "X,Y\n";
    for (const std::string& v : c.values) bytes += v + ",y\n";
    const ImportAnalysis a = analysed(csv(bytes));
    ASSERT_TRUE(a.done) << a.problem.text;
    ASSERT_EQ(a.columns.size(), 2u);
    EXPECT_EQ(a.columns[0].field.tipo, c.type);
    EXPECT_EQ(a.columns[0].field.longitud, c.length);
    EXPECT_EQ(a.columns[0].field.decimales, c.decimals);
    EXPECT_EQ(a.rows, c.values.size());
  }
}

TEST_F(ImportTest, ValuesBecomeTheBytesOfTheirField) {
  const CampoNuevo money{"SALDO", 'N', 8, 2};
  const CampoNuevo whole{"N", 'N', 3, 0};
  const CampoNuevo date{"ALTA", 'D', 8, 0};
  const CampoNuevo flag{"SOCIO", 'L', 1, 0};
  const CampoNuevo text{"NOMBRE", 'C', 6, 0};
  const struct {
    std::string value;
    const CampoNuevo& field;
    bool comma;
    std::optional<std::string> bytes;
  } cases[] = {
      {"12.5", money, false, "   12.50"},
      {"12,5", money, true, "   12.50"},
      {"12,5", money, false, std::nullopt},
      {"-0.004", money, false, "    0.00"},
      {"1.005", money, false, "    1.01"},
      {"99999.995", money, false, std::nullopt},
      {"-9.995", money, false, "  -10.00"},
      {"", money, false, "        "},
      {"999", whole, false, "999"},
      {"1000", whole, false, std::nullopt},
      {"1e3", whole, false, std::nullopt},
      {"29/02/2024", date, false, "20240229"},
      {"2023-02-29", date, false, std::nullopt},
      {"19991231", date, false, "19991231"},
      {"si", flag, false, "T"},
      {"FALSO", flag, false, "F"},
      {"quizá", flag, false, std::nullopt},
      {"Ana\r\nB", text, false, "Ana B "},
      {"Ana   ", text, false, "Ana   "},
      {"Bartolo", text, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value + " in " + c.field.nombre);
    Glib::ustring why;
    const auto bytes = field_bytes(c.value, c.field, c.comma, &why);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(why.empty(), c.bytes.has_value());
  }
}

TEST_F(ImportTest, FieldNamesAreMadeValidAndUnique) {
  const struct {
    const char* header;
    std::vector<std::string> taken;
    const char* name;
  } cases[] = {
      {"Población", {}, "POBLACION"},
      {"fecha de alta", {}, "FECHA_DE_A"},
      {"  Nº cliente  ", {}, "N_CLIENTE"},
      {"2024", {}, "C2024"},
      {"", {}, "CAMPO3"},
      {"¿?", {}, "CAMPO3"},
      {"nombre", {"NOMBRE"}, "NOMBRE_2"},
      {"nombre cliente", {"NOMBRE_CLI"}, "NOMBRE_C_2"},
      {"nombre cliente", {"NOMBRE_CLI", "NOMBRE_C_2"}, "NOMBRE_C_3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(field_name_for(c.header, 3, c.taken), c.name);
    EXPECT_EQ(field_name_problem(c.name, c.taken), "");
  }
}

TEST_F(ImportTest, BadInputIsNamedByLineAndColumnAndNothingIsWritten) {
  const struct {
    const char* what;
    std::string bytes;
    const char* page;  // the CSV's, or the guess
    const char* message;
  } cases[] = {
      {"broken quote", "a,b\n1,2\n3,\"cuatro\n", nullptr,
       "Línea 3, columna 2: unas comillas no se cierran bien (un valor entre "
       "comillas debe acabar en comillas seguidas de separador o de fin de "
       "línea)"},
      {"mixed column counts", "a,b\n1,2\n3,4,5\n", nullptr,
       "Línea 3, columna 3: la fila tiene 3 columnas y la primera tiene 2"},
      {"a byte that is no UTF-8", "a,b\nÁvila,2\nx,\xE9t\xE9\n", "UTF-8",
       "Línea 3, columna 2: el byte 0xE9 no es un carácter de UTF-8"},
      {"a byte CP1252 leaves undefined", "a,b\n1,\x81\n", "CP1252",
       "Línea 2, columna 2: el byte 0x81 no es un carácter de CP1252"},
      {"a value too long for any text field",
       "a\nx\n" + std::string(255, 'y') + "\n", nullptr,
       "Línea 3, columna 1: el valor ocupa más de 254 bytes, lo más que cabe "
       "en un campo de texto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = csv(c.bytes);
    ImportSettings settings = guess_import(path).settings;
    if (c.page) settings.csv_page = settings.table_page = find_codepage(c.page);
    const ImportAnalysis a = analyse_import(path, settings);
    EXPECT_FALSE(a.done);
    EXPECT_EQ(a.problem.text, c.message);
  }
}

TEST_F(ImportTest, AHeaderWithAnEmptyOrRepeatedNameIsTold) {
  const struct {
    const char* bytes;
    const char* message;
    std::vector<std::string> names;
  } cases[] = {
      {"Nombre,,Saldo\nx,y,1\n",
       "Línea 1, columna 2: la cabecera no da nombre a esta columna",
       {"NOMBRE", "CAMPO2", "SALDO"}},
      {"Código,CÓDIGO\n1,2\n",
       "Línea 1, columna 2: la cabecera repite el nombre «CÓDIGO» de la "
       "columna 1",
       {"CODIGO", "CODIGO_2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const ImportAnalysis a = analysed(csv(c.bytes));
    ASSERT_TRUE(a.done);
    ASSERT_TRUE(a.header_problem.has_value());
    EXPECT_EQ(a.header_problem->text, c.message);
    std::vector<std::string> names;
    for (const ImportColumn& col : a.columns) names.push_back(col.field.nombre);
    EXPECT_EQ(names, c.names);
  }
}

TEST_F(ImportTest, AValueThatDoesNotFitAnEditedFieldWritesNothing) {
  const std::string path = csv("nombre,saldo\nAna,1\nBartolomé,2\nEva,x\n");
  const ImportAnalysis a = analysed(path);
  ASSERT_TRUE(a.done);
  const std::string table = dir_.file("t.dbf");
  const struct {
    std::vector<CampoNuevo> fields;
    const char* message;
  } cases[] = {
      {{{"NOMBRE", 'C', 5}, {"SALDO", 'C', 1}},
       "Línea 3, columna 1: el valor ocupa 10 bytes y el campo solo tiene 5 "
       "(NOMBRE)"},
      {{{"NOMBRE", 'C', 10}, {"SALDO", 'N', 3}},
       "Línea 4, columna 2: «x» no es un número"},
  };
  for (const auto& c : cases) {
    const ImportResult r = import_csv(path, a.settings, c.fields, table);
    EXPECT_FALSE(r.done);
    EXPECT_EQ(r.problem.text, c.message);
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"datos.csv"});
  }
}

// Written as each program writes them: LibreOffice Calc's "Text CSV" with
// a semicolon, decimal commas and line feeds inside cells; Python's csv
// module with its CRLF rows and minimal quoting; Excel's UTF-8 with a BOM.
TEST_F(ImportTest, CsvsOfOtherProgramsComeInWithTheirValues) {
  const struct {
    const char* what;
    std::string bytes;
    char separator;
    std::vector<std::string> types;  // type letter and length of each
    std::vector<std::vector<std::string>> stored;
  } cases[] = {
      {"LibreOffice",
       "Nombre;Importe;Fecha;Notas\n"
       "\"Muñoz; Ana\";1234,5;15/03/2023;\"dos\nlíneas\"\n"
       "Pérez;-7;01/01/2000;\n",
       ';',
       {"C11", "N6", "D8", "C11"},
       {{"Muñoz; Ana", "1234.5", "20230315", "dos líneas"},
        {"Pérez     ", "  -7.0", "20000101", "           "}}},
      {"Python csv",
       "name,qty,note\r\n\"Smith, J\",3,\"said \"\"hi\"\"\"\r\nLee,10,\r\n",
       ',',
       {"C8", "N2", "C9"},
       {{"Smith, J", " 3", "said \"hi\""}, {"Lee     ", "10", "         "}}},
      {"UTF-8 with a BOM",
       "\xEF\xBB\xBF" "Ciudad,Alta\r\nÁvila,2020-01-31\r\n",
       ',',
       {"C6", "D8"},
       {{"Ávila", "20200131"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = csv(c.bytes);
    const ImportAnalysis a = analysed(path);
    ASSERT_TRUE(a.done) << a.problem.text;
    EXPECT_EQ(a.settings.separator, c.separator);
    EXPECT_TRUE(a.settings.header);
    EXPECT_STREQ(a.settings.csv_page->name, "UTF-8");
    std::vector<std::string> types;
    for (const ImportColumn& col : a.columns)
      types.push_back(col.field.tipo + std::to_string(col.field.longitud));
    EXPECT_EQ(types, c.types);
    const std::string table = dir_.file("t.dbf");
    std::filesystem::remove(table);
    const ImportResult r = import_csv(path, a.settings, fields_of(a), table);
    ASSERT_TRUE(r.done) << r.problem.text;
    EXPECT_EQ(stored(table), c.stored);
  }
}

TEST_F(ImportTest, ATableInCp850ExportedAndImportedBackKeepsItsValues) {
  fixture::Table t;
  t.driver = 0x02;
  t.fields = {{"NOMBRE", 'C', 20}, {"SALDO", 'N', 9, 2}, {"ALTA", 'D', 8},
              {"SOCIO", 'L', 1}, {"CODIGO", 'C', 5}};
  // Accents in code page 850: á 0xA0, ñ 0xA4, Á 0xB5.
  t.records = {
      fixture::record(t, ' ', {"Mu\xA4oz, \"Pepe\"", "  -123.50", "20230115",
                               "T", "00123"}),
      fixture::record(t, ' ', {"\xB5vila", "     0.05", "19991231", "F",
                               "A-1"}),
      fixture::record(t, ' ', {"", "", "        ", " ", ""}),
  };
  const std::string original = dir_.file("origen.dbf");
  fixture::write_file(original, fixture::bytes_of(t));
  fixture::capture_stdout([&] { ASSERT_EQ(opendb(original.c_str(), 0), 0); });
  const std::string exported = dir_.file("origen.csv");
  ASSERT_TRUE(export_csv(0, exported, CsvOptions()).done);
  closedb(0);

  ImportSettings settings = guess_import(exported).settings;
  settings.table_page = find_codepage("CP850");
  const ImportAnalysis a = analyse_import(exported, settings);
  ASSERT_TRUE(a.done) << a.problem.text;
  const std::string back = dir_.file("vuelta.dbf");
  ASSERT_TRUE(import_csv(exported, a.settings, fields_of(a), back).done);
  const auto rows = stored(back);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Mu\xA4oz, \"Pepe\"", "-123.50",
                                               "20230115", "T", "00123"}));
  // Widths in bytes of the table's page: 13 for the longest name.
  EXPECT_EQ(rows[1], (std::vector<std::string>{"\xB5vila        ", "   0.05",
                                               "19991231", "F", "A-1  "}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{std::string(13, ' '),
                                               std::string(7, ' '),
                                               std::string(8, ' '), " ",
                                               std::string(5, ' ')}));
  const fixture::Bytes table = fixture::read_file(back);
  EXPECT_EQ(table[29], 0x02);
  const fixture::Bytes cpg = fixture::read_file(dir_.file("vuelta.cpg"));
  EXPECT_EQ(std::string(cpg.begin(), cpg.end()), "850");
}

TEST_F(ImportTest, RowsAddedByNameAreCheckedAndTheBadOnesSkippedOrNothing) {
  fixture::Table t;
  t.fields = {{"NOMBRE", 'C', 6}, {"EDAD", 'N', 3}, {"ALTA", 'D', 8}};
  t.records = {fixture::record(t, ' ', {"Ana", " 30", "20200101"})};
  const std::string table = dir_.file("socios.dbf");
  fixture::write_file(table, fixture::bytes_of(t));
  const fixture::Bytes before = fixture::read_file(table);
  const std::string path =
      csv("Edad,Nombre\n41,Luis\nmucha,Pedro\n7,Eva\n1000,Rosa\n");
  fixture::capture_stdout([&] { ASSERT_EQ(opendb(table.c_str(), 0), 0); });
  const ImportSettings settings = guess_import(path).settings;

  const AppendCheck check = check_append(0, path, settings);
  ASSERT_TRUE(check.done) << check.problem.text;
  EXPECT_EQ(check.rows, 2u);
  EXPECT_EQ(check.bad_lines, (std::vector<std::uint64_t>{3, 5}));
  ASSERT_EQ(check.problems.size(), 2u);
  EXPECT_EQ(check.problems[0].text, "Línea 3, columna 1: «mucha» no es un número");
  EXPECT_EQ(fixture::read_file(table), before);

  ImportResult r;
  fixture::capture_stdout([&] { r = append_csv(0, path, settings, false); });
  EXPECT_FALSE(r.done);
  EXPECT_EQ(r.problem.text, "Línea 3, columna 1: «mucha» no es un número");
  EXPECT_EQ(fixture::read_file(table), before);

  fixture::capture_stdout([&] { r = append_csv(0, path, settings, true); });
  ASSERT_TRUE(r.done) << r.problem.text;
  EXPECT_EQ(r.rows, 2u);
  EXPECT_EQ(r.skipped, 2u);
  ASSERT_EQ(numreg[0], 3u);
  EXPECT_EQ(leebytes(0, 1, 0) + leebytes(0, 1, 1) + leebytes(0, 1, 2),
            "Luis   41        ");
  EXPECT_EQ(leebytes(0, 2, 0) + leebytes(0, 2, 1), "Eva     7");
  ASSERT_EQ(deshacerdb(0), 0);
  closedb(0);
  EXPECT_EQ(fixture::read_file(table), before);
}

TEST_F(ImportTest, AHeaderThatNamesNoFieldAddsNothing) {
  fixture::Table t;
  t.fields = {{"NOMBRE", 'C', 6}};
  t.records = {fixture::record(t, ' ', {"Ana"})};
  const std::string table = dir_.file("socios.dbf");
  fixture::write_file(table, fixture::bytes_of(t));
  fixture::capture_stdout([&] { ASSERT_EQ(opendb(table.c_str(), 0), 0); });
  const struct {
    const char* bytes;
    const char* message;
  } cases[] = {
      {"nombre,ciudad\nLuis,León\n",
       "Línea 1, columna 2: la columna «ciudad» no es un campo de la tabla"},
      {"nombre,Nombre\nLuis,Luis\n",
       "Línea 1, columna 2: la cabecera repite el nombre «Nombre» de la "
       "columna 1"},
  };
  for (const auto& c : cases) {
    const std::string path = csv(c.bytes);
    const AppendCheck check = check_append(0, path, guess_import(path).settings);
    EXPECT_FALSE(check.done);
    EXPECT_EQ(check.problem.text, c.message);
  }
  closedb(0);
}

}  // namespace
