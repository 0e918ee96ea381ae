#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <set>

#include "dbaselib.h"
#include "fichavista.h"
#include "harness.h"

namespace {

class TableCommands : public UiTest {
 protected:
  // The information's line for a table that names no code page.
  static constexpr char kDefaultCodePage[] =
      "CODIGO DE PAGINA CP850 (por omisión: la tabla no nombra ninguno)\n";

  // Every byte value once, in order, split over two fields.
  static TableLayout byte_sweep(unsigned char driver) {
    TableLayout layout{{{"nombre", 'C', 128}, {"Resto", 'C', 128}}};
    layout.driver = driver;
    return layout;
  }

  static std::string all_bytes() {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    return bytes;
  }

  static std::string header_length_of(const std::string& table) {
    const unsigned length = static_cast<unsigned char>(table[8]) |
                            static_cast<unsigned char>(table[9]) << 8;
    return table.substr(0, length);
  }

  // The file a table's bytes would have after mapping its data.
  static std::string mapped(const std::string& table,
                            const std::array<unsigned char, 256>& map) {
    const std::string header = header_length_of(table);
    std::string data = table.substr(header.size());
    for (char& c : data)
      c = static_cast<char>(map[static_cast<unsigned char>(c)]);
    return header + data;
  }

  struct Capital {
    unsigned char byte;
    unsigned char becomes;
  };

  // Upper-cases the open table through the menu and checks that every byte
  // of the data went through `map` (the last record holds all 256 bytes).
  // Returns the file's new bytes.
  std::string upper_case_and_expect(const std::string& table,
                                    const std::string& before,
                                    const std::array<unsigned char, 256>& map) {
    activate_menu("/Editar/Minusculas->Mayuscula");
    EXPECT_TRUE(open_boxes().empty());
    const std::string after = read_file(table);
    for (int b = 0; b < 256; ++b)
      EXPECT_EQ(static_cast<unsigned char>(after[after.size() - 1 - 256 + b]),
                map[b])
          << "byte 0x" << std::hex << b;
    EXPECT_EQ(after, mapped(before, map));
    return after;
  }

  // a-z to A-Z, the given letters as given, every other byte unchanged.
  static std::array<unsigned char, 256> capitals(
      std::initializer_list<Capital> letters) {
    std::array<unsigned char, 256> map{};
    for (int b = 0; b < 256; ++b) map[b] = static_cast<unsigned char>(b);
    for (int b = 'a'; b <= 'z'; ++b)
      map[b] = static_cast<unsigned char>(b - 0x20);
    for (const Capital& l : letters) map[l.byte] = l.becomes;
    return map;
  }

  std::set<std::string> files_in(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.insert(name);
      }
      closedir(d);
    }
    return names;
  }

  // The first field of the record shown, without its filling blanks.
  static std::string first_value() {
    std::string value = browser_rows().at(0).second;
    value.erase(value.find_last_not_of(' ') + 1);
    return value;
  }

  Gtk::Dialog* only_box() {
    pump();
    const auto boxes = open_boxes();
    return boxes.size() == 1 ? boxes.front() : nullptr;
  }
};

// ---- Informacion ----

TEST_F(TableCommands, InformationSummarisesTheLayout) {
  TableLayout layout{{{"NOMBRE", 'C', 30},
                      {"SALDO", 'N', 10},
                      {"A\xA5O", 'N', 4},  // the code page 850 capital N tilde
                      {"NOTAS", 'C', 200},
                      {"ALTA", 'D', 8}}};
  for (int i = 0; i < 3; ++i) layout.records.push_back(record(layout, {}));
  std::string bytes = table_bytes(layout);
  bytes[32 + 32 * 1 + 17] = 2;  // SALDO has two decimals
  write_file(path("clientes.dbf"), bytes);
  load(path("clientes.dbf"));
  close_all_boxes();

  activate_menu("/Informacion/Informacion");
  Gtk::Dialog* box = only_box();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->get_title(), "INFORMACION");
  EXPECT_EQ(box_icon_name(box), kIconInformation);
  EXPECT_EQ(box_text(box),
            "INFORMACION DE LA BASE DE DATOS\n"
            "NOMBRE " +
                path("clientes.dbf") +
                "\n"
                "REGISTROS 3\n"
                "TAMANO DE CADA REGISTROS 253\n"
                "NOMBRE  Tamano=30 Decimales=0  Tipo=C\n"
                "SALDO  Tamano=10 Decimales=2  Tipo=N\n"
                "AÑO  Tamano=4 Decimales=0  Tipo=N\n"
                "NOTAS  Tamano=200 Decimales=0  Tipo=C\n"
                "ALTA  Tamano=8 Decimales=0  Tipo=D\n" +
                kDefaultCodePage);

  // Every line in sight: the box is as tall as its text, nothing scrolls.
  ASSERT_TRUE(wait_until([&] { return box->get_mapped(); }));
  auto* scroller = find<Gtk::ScrolledWindow>(box, "scroll_cuadro");
  ASSERT_NE(scroller, nullptr);
  ASSERT_TRUE(wait_until([&] { return scroller->get_allocated_height() > 1; }));
  const auto vertical = scroller->get_vadjustment();
  EXPECT_LE(vertical->get_upper(), vertical->get_page_size());
}

TEST_F(TableCommands, InformationOnAWideTableListsEveryFieldAndScrolls) {
  std::vector<FieldSpec> fields;
  std::string expected_fields;
  for (int i = 1; i <= 40; ++i) {
    const std::string name = "CAMPO_" + std::to_string(i);
    fields.push_back({name, 'C', i});
    expected_fields +=
        name + "  Tamano=" + std::to_string(i) + " Decimales=0  Tipo=C\n";
  }
  TableLayout layout{fields};
  // A long name, kept whole.
  const std::string file = path(std::string(90, 'n') + ".dbf");
  write_file(file, table_bytes(layout));
  load(file);
  close_all_boxes();

  activate_menu("/Informacion/Informacion");
  Gtk::Dialog* box = only_box();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box_text(box), "INFORMACION DE LA BASE DE DATOS\nNOMBRE " + file +
                               "\nREGISTROS 0\nTAMANO DE CADA REGISTROS 821\n" +
                               expected_fields + kDefaultCodePage);

  // The box grows to the screen and keeps its OK button; the rest of the
  // text scrolls inside it.
  ASSERT_TRUE(wait_until([&] { return box->get_mapped(); }));
  auto* ok = find<Gtk::Button>(box, "button_ok");
  auto* scroller = find<Gtk::ScrolledWindow>(box, "scroll_cuadro");
  ASSERT_NE(scroller, nullptr);
  ASSERT_TRUE(wait_until([&] {
    return ok->get_mapped() && ok->get_allocated_height() > 1 &&
           scroller->get_allocated_height() > 1;
  }));
  EXPECT_GT(box->get_allocated_height(), 300);
  EXPECT_LE(box->get_allocated_height(), 768);
  EXPECT_LE(box->get_allocated_width(), 1024);
  const auto vertical = scroller->get_vadjustment();
  EXPECT_GT(vertical->get_upper(), vertical->get_page_size() + 100);
  vertical->set_value(vertical->get_upper() - vertical->get_page_size());
  pump();
  click_ok(box);
  EXPECT_TRUE(open_boxes().empty());
}

TEST_F(TableCommands, InformationWithoutATableIsTheEmptySummary) {
  const std::string empty =
      "INFORMACION DE LA BASE DE DATOS\nNOMBRE \nREGISTROS 0\n"
      "TAMANO DE CADA REGISTROS 0\n";
  activate_menu("/Informacion/Informacion");
  ASSERT_NE(only_box(), nullptr);
  EXPECT_EQ(box_text(only_box()), empty);
}

// ---- Minusculas->Mayuscula ----

TEST_F(TableCommands, UpperCasingCodePage850) {
  TableLayout layout = byte_sweep(0x02);
  // jos\x82 \xA4and\xA3: josé ñandú in code page 850.
  layout.records.push_back(record(layout, {"jos\x82 \xA4"
                                           "and\xA3 1-2",
                                           ""}));
  layout.records.push_back(record(
      layout, {all_bytes().substr(0, 128), all_bytes().substr(128)}, '*'));
  const std::string table = write_table("t.dbf", layout);
  const std::string before = read_file(table);
  load(table);
  close_all_boxes();
  ASSERT_EQ(first_value(), "josé ñandú 1-2");

  const auto map = capitals({
      {0x82, 'E'},
      {0x90, 'E'},
      {0xA0, 'A'},
      {0xB5, 'A'},
      {0xA1, 'I'},
      {0xD6, 'I'},
      {0xA2, 'O'},
      {0xE0, 'O'},
      {0xA3, 'U'},
      {0xE9, 'U'},
      {0xA4, 0xA5},
      {0xA5, 0xA5},
      {0xD5, 'I'},
      // Every other small letter with a capital in the page.
      {0x81, 0x9A}, {0x83, 0xB6}, {0x84, 0x8E}, {0x85, 0xB7}, {0x86, 0x8F},
      {0x87, 0x80}, {0x88, 0xD2}, {0x89, 0xD3}, {0x8A, 0xD4}, {0x8B, 0xD8},
      {0x8C, 0xD7}, {0x8D, 0xDE}, {0x91, 0x92}, {0x93, 0xE2}, {0x94, 0x99},
      {0x95, 0xE3}, {0x96, 0xEA}, {0x97, 0xEB}, {0x9B, 0x9D}, {0xC6, 0xC7},
      {0xD0, 0xD1}, {0xE4, 0xE5}, {0xE7, 0xE8}, {0xEC, 0xED},
  });

  StdoutCapture out;
  const std::string after = upper_case_and_expect(table, before, map);
  EXPECT_EQ(header_length_of(after), header_length_of(before));
  EXPECT_EQ(browser_rows().at(0).first, "nombre");
  EXPECT_EQ(first_value(), "JOSE ÑANDU 1-2");

  // Already in capitals: written back as it was.
  activate_menu("/Editar/Minusculas->Mayuscula");
  EXPECT_EQ(read_file(table), after);
}

// The five bytes CP1252 leaves undefined stand as blanks in the sweep: a
// value holding one is refused (below).
TEST_F(TableCommands, UpperCasingFollowsAWindowsTableByCharacter) {
  for (unsigned char driver : {0x03, 0x57}) {
    SCOPED_TRACE(static_cast<int>(driver));
    TableLayout layout = byte_sweep(driver);
    layout.records.push_back(record(layout, {"jos\xE9 \xF1"
                                             "and\xFA",
                                             ""}));
    std::string sweep = all_bytes();
    for (unsigned char undefined : {0x81, 0x8D, 0x8F, 0x90, 0x9D})
      sweep[undefined] = ' ';
    layout.records.push_back(
        record(layout, {sweep.substr(0, 128), sweep.substr(128)}));
    const std::string table = write_table("w.dbf", layout);
    const std::string before = read_file(table);
    load(table);
    close_all_boxes();
    ASSERT_EQ(first_value(), "josé ñandú");

    auto map = capitals({
        {0xE1, 'A'}, {0xC1, 'A'}, {0xE9, 'E'}, {0xC9, 'E'},
        {0xED, 'I'}, {0xCD, 'I'}, {0xF3, 'O'}, {0xD3, 'O'},
        {0xFA, 'U'}, {0xDA, 'U'}, {0xF1, 0xD1}, {0xD1, 0xD1},
        // š œ ž ÿ, and every other small letter from 0xE0 on.
        {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9E, 0x8E}, {0xFF, 0x9F},
    });
    for (int b = 0xE0; b <= 0xFE; ++b)
      if (map[b] == b && b != 0xF7) map[b] = static_cast<unsigned char>(b - 0x20);
    for (unsigned char undefined : {0x81, 0x8D, 0x8F, 0x90, 0x9D})
      map[undefined] = ' ';

    upper_case_and_expect(table, before, map);
    EXPECT_EQ(first_value(), "JOSE ÑANDU");
  }
}

// One value that would not be text of the table's page once upper-cased
// (a byte that is no character there) stops the whole command: nothing is
// written, and the box names the value.
TEST_F(TableCommands, UpperCasingThatWouldSpoilAValueWritesNothing) {
  const struct {
    const char* cpg;  // nullptr: none
    unsigned char driver;
    std::string bad;
    const char* names;
  } cases[] = {
      {nullptr, 0x03, "caf\x81", "ficha 2, campo NOMBRE, no es texto de CP1252"},
      {"UTF-8", 0, "Tarapac\xC3", "ficha 2, campo NOMBRE, no es texto de UTF-8"},
      {"UTF-8", 0, "a\xFF" "b", "ficha 2, campo NOMBRE, no es texto de UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bad);
    TableLayout layout{{{"NOMBRE", 'C', 12}}};
    layout.driver = c.driver;
    layout.records = {record(layout, {"sin acento"}), record(layout, {c.bad}),
                      record(layout, {"otra"})};
    const std::string table = write_table("r.dbf", layout);
    std::remove(path("r.cpg").c_str());
    if (c.cpg) write_file(path("r.cpg"), c.cpg);
    const std::string before = read_file(table);
    load(table);
    close_all_boxes();
    activate_menu("/Editar/Minusculas->Mayuscula");
    Gtk::Dialog* box = only_box();
    ASSERT_NE(box, nullptr);
    EXPECT_NE(box_text(box).find("No se ha cambiado nada: la " +
                                 std::string(c.names)),
              std::string::npos)
        << box_text(box);
    close_all_boxes();
    EXPECT_EQ(read_file(table), before);
    EXPECT_EQ(files_in(dir_).count("r.dbf"), 1u);
    closedb(0);
  }
  EXPECT_EQ(files_in(dir_), (std::set<std::string>{"r.cpg", "r.dbf"}));
}

// A table of no fields: nothing to upper-case, and the box says why.
TEST_F(TableCommands, UpperCasingATableWithoutFieldsSaysSo) {
  TableLayout layout{{}};
  layout.records = {" ", "*"};
  load(write_table("t.dbf", layout));
  ASSERT_TRUE(open_boxes().empty());
  activate_menu("/Editar/Minusculas->Mayuscula");
  Gtk::Dialog* box = only_box();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box_text(box), "La tabla no tiene campos.");
  EXPECT_EQ(read_file(path("t.dbf")), table_bytes(layout));
}

// ---- Copia Seguridad Dia ----

TEST_F(TableCommands, BackupNameKeepsTheTableDirectoryAndBaseName) {
  const struct {
    const char* table;
    int day, month, year;
    const char* backup;
  } cases[] = {
      {"/datos/clientes.dbf", 5, 3, 2024, "/datos/clientes_5_3_2024.dbf"},
      {"/datos/tabladbf", 31, 12, 1999, "/datos/tabla_31_12_1999.dbf"},
      {"/datos/v.1/sub/t.dbf", 1, 10, 2030, "/datos/v.1/sub/t_1_10_2030.dbf"},
      {"/datos/dbf", 9, 9, 2009, "/datos/_9_9_2009.dbf"},
      {"/datos/.dbf", 9, 9, 2009, "/datos/_9_9_2009.dbf"},
      {"clientes.dbf", 5, 3, 2024, "clientes_5_3_2024.dbf"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(backup_name(c.table, c.day, c.month, c.year), c.backup)
        << c.table;
}

TEST_F(TableCommands, BackupCopiesTheTableNextToIt) {
  ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
  for (const std::string name : {"sub/clientes.dbf", "sub/tabladbf"}) {
    SCOPED_TRACE(name);
    TableLayout layout{{{"NOMBRE", 'C', 10}}};
    layout.records.push_back(record(layout, {"uno"}));
    layout.records.push_back(record(layout, {"dos"}, '*'));
    const std::string table = write_table(name, layout);
    const std::string before = read_file(table);
    load(table);
    close_all_boxes();
    const std::string base = name == "sub/clientes.dbf" ? "clientes" : "tabla";
    const std::string backup = path("sub/" + base + today_suffix());

    activate_menu("/Archivo/Copia Seguridad Dia");
    Gtk::Dialog* box = only_box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->get_title(), "HECHA COPIA DE SEGURIDAD DEL DIA ");
    EXPECT_EQ(box_text(box), backup);
    EXPECT_EQ(box_icon_name(box), kIconInformation);
    close_all_boxes();
    EXPECT_EQ(read_file(backup), before);
    EXPECT_EQ(read_file(table), before);  // date of last change too
    EXPECT_EQ(files_in(dir_), std::set<std::string>{"sub"});
    closedb(0);
    ASSERT_EQ(unlink(backup.c_str()), 0);
  }
  EXPECT_EQ(files_in(path("sub")),
            (std::set<std::string>{"clientes.dbf", "tabladbf"}));
}

TEST_F(TableCommands, SecondBackupOfTheDayReplacesTheFirst) {
  TableLayout layout{{{"NOMBRE", 'C', 10}}};
  layout.records.push_back(record(layout, {"uno"}));
  const std::string table = write_table("t.dbf", layout);
  load(table);
  close_all_boxes();
  const std::string backup = path("t" + today_suffix());

  activate_menu("/Archivo/Copia Seguridad Dia");
  close_all_boxes();
  const std::string first = read_file(backup);
  activate_menu("/Editar/Minusculas->Mayuscula");
  ASSERT_NE(read_file(table), first);
  activate_menu("/Archivo/Copia Seguridad Dia");
  close_all_boxes();
  EXPECT_EQ(read_file(backup), read_file(table));
  closedb(0);  // with the table upper-casing replaced, kept for undo
  EXPECT_EQ(files_in(dir_),
            (std::set<std::string>{"t.dbf", "t" + today_suffix()}));
}

// ---- Failures and no table ----

TEST_F(TableCommands, UnwritableDirectoryLeavesEverythingAsItWas) {
  TableLayout layout{{{"NOMBRE", 'C', 10}}};
  layout.records.push_back(record(layout, {"uno"}));
  const std::string table = write_table("t.dbf", layout);
  const std::string before = read_file(table);
  load(table);
  close_all_boxes();
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  struct Restore {
    std::string dir;
    ~Restore() { chmod(dir.c_str(), 0755); }
  } restore{dir_};
  if (access(dir_.c_str(), W_OK) == 0)
    GTEST_SKIP() << "the directory stays writable (running as root)";

  const struct {
    const char* menu;
    const char* title;
  } commands[] = {
      {"/Archivo/Copia Seguridad Dia", "Copia Seguridad Dia"},
      {"/Editar/Minusculas->Mayuscula", "Minusculas->Mayuscula"},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.menu);
    activate_menu(c.menu);
    Gtk::Dialog* box = only_box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->get_title(), c.title);
    EXPECT_NE(box_text(box).find("No se ha"), std::string::npos)
        << box_text(box);
    EXPECT_NE(box_text(box).find("permiso"), std::string::npos)
        << box_text(box);
    close_all_boxes();
    EXPECT_EQ(read_file(table), before);
    EXPECT_EQ(files_in(dir_), std::set<std::string>{"t.dbf"});
    ASSERT_NE(pfdb[0], nullptr);
    EXPECT_EQ(browser_rows().at(0).second, "uno       ");
  }
}

TEST_F(TableCommands, BackupThatCannotBeWrittenSaysSoAndWritesNothing) {
  TableLayout layout{{{"NOMBRE", 'C', 10}}};
  layout.records.push_back(record(layout, {"uno"}));
  const std::string table = write_table("t.dbf", layout);
  const std::string before = read_file(table);
  load(table);
  close_all_boxes();
  // A folder in the way stops even a user whom permissions do not stop.
  ASSERT_EQ(mkdir(path("t" + today_suffix()).c_str(), 0755), 0);

  activate_menu("/Archivo/Copia Seguridad Dia");
  Gtk::Dialog* box = only_box();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->get_title(), "Copia Seguridad Dia");
  EXPECT_EQ(box_text(box).rfind("No se ha hecho la copia", 0), 0u)
      << box_text(box);
  close_all_boxes();
  EXPECT_EQ(read_file(table), before);
  EXPECT_EQ(files_in(dir_),
            (std::set<std::string>{"t.dbf", "t" + today_suffix()}));
  EXPECT_TRUE(files_in(path("t" + today_suffix())).empty());
  ASSERT_NE(pfdb[0], nullptr);

  // The program goes on: the next command still works.
  activate_menu("/Informacion/Informacion");
  ASSERT_NE(only_box(), nullptr);
  EXPECT_EQ(only_box()->get_title(), "INFORMACION");
}

TEST_F(TableCommands, WithoutATableUpperCasingAndBackupDoNothing) {
  const auto files = files_in(dir_);
  StdoutCapture out;
  activate_menu("/Editar/Minusculas->Mayuscula");
  activate_menu("/Archivo/Copia Seguridad Dia");
  pump();
  EXPECT_TRUE(open_boxes().empty());
  EXPECT_EQ(files_in(dir_), files);
  EXPECT_EQ(out.text(), "");
}

// A file refused as a table leaves the commands working on the open one.
TEST_F(TableCommands, ARefusedOpeningLeavesTheCommandsOnTheOpenTable) {
  TableLayout layout{{{"NOMBRE", 'C', 30}}};
  layout.records.push_back(record(layout, {"uno"}));
  const std::string table = write_table("bueno.dbf", layout);
  load(table);
  write_file(path("roto.dbf"), "\x03\x01");
  load(path("roto.dbf"));
  close_all_boxes();

  activate_menu("/Informacion/Informacion");
  ASSERT_NE(only_box(), nullptr);
  EXPECT_EQ(box_text(only_box()),
            "INFORMACION DE LA BASE DE DATOS\nNOMBRE " + table +
                "\nREGISTROS 1\nTAMANO DE CADA REGISTROS 31\n"
                "NOMBRE  Tamano=30 Decimales=0  Tipo=C\n" +
                kDefaultCodePage);
  close_all_boxes();
  activate_menu("/Editar/Minusculas->Mayuscula");
  EXPECT_TRUE(open_boxes().empty());
  EXPECT_EQ(first_value(), "UNO");
  activate_menu("/Archivo/Copia Seguridad Dia");
  ASSERT_NE(only_box(), nullptr);
  close_all_boxes();
  EXPECT_EQ(read_file(path("bueno" + today_suffix())), read_file(table));
  closedb(0);  // with the table upper-casing replaced, kept for undo
  EXPECT_EQ(files_in(dir_), (std::set<std::string>{"bueno.dbf", "roto.dbf",
                                                   "bueno" + today_suffix()}));
}

}  // namespace
