// Tables Fichavista must not damage: read-only ones, other dBase variants,
// the tables of map layers, and headers whose lengths are not the usual.
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "dbaselib.h"
#include "fichavista.h"
#include "harness.h"

namespace {

// NOMBRE C 6, NUM N 3: "uno" and "dos", the second marked. Records are 10
// bytes long and start at 97.
TableLayout two_records() {
  TableLayout layout{{{"NOMBRE", 'C', 6}, {"NUM", 'N', 3}}};
  layout.records = {record(layout, {"uno", "  2"}),
                    record(layout, {"dos", "  1"}, '*')};
  return layout;
}
constexpr std::size_t kFirstRecord = 97;
constexpr std::size_t kRecordLength = 10;

class TableKinds : public UiTest {
 protected:
  void TearDown() override {
    if (window3) on_button26_clicked();
    if (window4) on_button29_clicked();
    UiTest::TearDown();
  }

  // The one box open: its title and text, then closed.
  static void expect_box(const std::string& title, const std::string& text) {
    pump();
    ASSERT_EQ(open_boxes().size(), 1u) << text;
    EXPECT_EQ(std::string(open_boxes().front()->get_title()), title);
    EXPECT_EQ(box_text(open_boxes().front()), text);
    close_all_boxes();
  }

  static void sort_through_the_chooser() {
    activate_menu("/Ordenar/Ordenar Ascendente");
    ASSERT_NE(window4, nullptr);
    click(find_widget(window4, "button28"));
    pump();
  }

  // Editar, a new name for the current record, OK.
  static void edit_name(const std::string& name) {
    click("button20");
    pump();
    ASSERT_FALSE(entryval.empty());
    entryval[0]->set_text(name);
    click(find_widget(window3, "button25"));
    pump();
  }
};

// Every command that would write says so and writes no byte, not even the
// date of last change.
TEST_F(TableKinds, AReadOnlyTableRefusesEveryWriteAndSaysWhy) {
  std::string layout_bytes = table_bytes(two_records());
  layout_bytes[10] = 99;  // a record length no field list gives
  const std::string mismatch =
      "Fichavista no puede escribir su formato sin riesgo: la longitud de "
      "ficha de la cabecera (99 bytes) no coincide con la de sus campos (10 "
      "bytes)";
  const struct {
    const char* what;
    std::string bytes;
    bool unwritable;  // no permission to write it
    std::string why;
  } tables[] = {
      {"a layout it cannot write", layout_bytes, false, mismatch},
      {"no permission", table_bytes(two_records()), true,
       "no tiene permiso para escribir en ella"},
  };
  struct Command {
    const char* what;
    std::function<void()> run;
    const char* title;
    const char* refusal;
  };
  const std::vector<Command> commands = {
      {"Marcar", [] { click("button23"); }, "Marcar",
       "No se ha marcado la ficha: la tabla no ha cambiado."},
      {"Desmarcar",
       [] {
         click("button2");
         click("button24");
       },
       "Desmarcar", "No se ha desmarcado la ficha: la tabla no ha cambiado."},
      {"Nueva", [] { click("button21"); }, "NUEVA",
       "No se ha añadido la ficha: la tabla no ha cambiado."},
      {"Editar", [] { edit_name("nuevo"); }, "EDITAR",
       "No se ha podido guardar la ficha: la tabla no ha cambiado."},
      {"Borrar marcadas", [] { click("button22"); }, "Borrar marcadas",
       "No se ha borrado nada: la tabla no ha cambiado."},
      {"Ordenar", [] { sort_through_the_chooser(); }, "Ordenar",
       "No se ha ordenado nada: la tabla no ha cambiado."},
      {"Mayusculas", [] { activate_menu("/Editar/Minusculas->Mayuscula"); },
       "Minusculas->Mayuscula",
       "No se ha cambiado nada: la tabla sigue como estaba."},
  };
  for (const auto& t : tables) {
    SCOPED_TRACE(t.what);
    const std::string file = path("t.dbf");
    write_file(file, t.bytes);
    if (t.unwritable) {
      ASSERT_EQ(chmod(file.c_str(), 0444), 0);
      if (!as_plain_user([&] { open_table(file); }))
        GTEST_SKIP() << "cannot drop root's rights to open the table";
    } else {
      load(file);
    }
    pump();
    EXPECT_TRUE(open_boxes().empty());
    EXPECT_EQ(std::string(info_bar_text()),
              "La tabla se abre solo para leer:\n" + t.why + ".");
    ASSERT_NE(pfdb[0], nullptr);
    EXPECT_EQ(window->get_title(), file + " (solo lectura)");
    EXPECT_EQ(browser_rows().at(0).second, "uno   ");
    for (const Command& c : commands) {
      SCOPED_TRACE(c.what);
      click("button5");
      c.run();
      expect_box(c.title, std::string(c.refusal) +
                              "\nLa tabla está abierta solo para leer: " +
                              t.why + ".");
      EXPECT_EQ(read_file(file), t.bytes);
      if (window3) on_button26_clicked();
    }
    EXPECT_EQ(window4, nullptr);
    closedb(0);
    ASSERT_EQ(unlink(file.c_str()), 0);
  }
}

// A table of no fields (a point layer without attributes) opens; moving,
// marks, Nueva and Borrar marcadas work, and what works on values says
// that there are none.
TEST_F(TableKinds, ATableOfNoFieldsOpensAndSaysSoWhereValuesAreNeeded) {
  TableLayout layout{{}};
  layout.records = {" ", "*", " "};
  const std::string file = path("puntos.dbf");
  write_file(file, table_bytes(layout));
  load(file);
  EXPECT_TRUE(open_boxes().empty());
  EXPECT_EQ(entry_text("entry1"), "3");
  EXPECT_EQ(entry_text("entry2"), "1");
  EXPECT_TRUE(browser_rows().empty());
  click("button2");
  EXPECT_EQ(entry_text("entry2"), "2");
  EXPECT_EQ(entry_text("entry6"), "MARCADA");
  click("button2");
  click("button23");
  EXPECT_EQ(entry_text("entry6"), "MARCADA");
  click("button21");  // Nueva: nothing to edit
  EXPECT_TRUE(open_boxes().empty());
  EXPECT_EQ(window3, nullptr);
  EXPECT_EQ(entry_text("entry1"), "4");
  EXPECT_EQ(entry_text("entry2"), "4");

  const struct {
    const char* what;
    std::function<void()> run;
    const char* title;
  } refused[] = {
      {"Buscar", [] { click("button7"); }, "Buscar"},
      {"Buscar siguiente", [] { click("button8"); }, "Buscar"},
      {"Ordenar", [] { activate_menu("/Ordenar/Ordenar Ascendente"); },
       "Ordenar"},
      {"Editar", [] { click("button20"); }, "EDITAR"},
  };
  const std::string before = read_file(file);
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    c.run();
    expect_box(c.title, "La tabla no tiene campos.");
    EXPECT_EQ(window3, nullptr);
    EXPECT_EQ(window4, nullptr);
    EXPECT_EQ(read_file(file), before);
  }

  click("button22");  // Borrar marcadas
  EXPECT_TRUE(open_boxes().empty());
  EXPECT_EQ(entry_text("entry1"), "2");
  const std::string packed = read_file(file);
  EXPECT_EQ(packed.size(), 33u + 2 + 1);
  EXPECT_EQ(packed.substr(33), "  \x1A");
}

// Reading is all a copy needs: a table open only for reading can be backed up.
TEST_F(TableKinds, AReadOnlyTableCanBeBackedUp) {
  const std::string file = write_table("t.dbf", two_records());
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  if (!as_plain_user([&] { open_table(file); }))
    GTEST_SKIP() << "cannot drop root's rights to open the table";
  ASSERT_EQ(window->get_title(), file + " (solo lectura)");
  activate_menu("/Archivo/Copia Seguridad Dia");
  pump();
  ASSERT_EQ(open_boxes().size(), 1u);
  EXPECT_EQ(std::string(open_boxes().front()->get_title()),
            "HECHA COPIA DE SEGURIDAD DEL DIA ")
      << box_text(open_boxes().front());
  close_all_boxes();
  EXPECT_EQ(read_file(path("t" + today_suffix())), read_file(file));
}

// A version byte of another dBase-family variant is told once, in the info
// bar, and kept; a damaged one still gets its box and is mended to 3.
TEST_F(TableKinds, VariantsAreToldOnceAndKeepTheirVersionByte) {
  const std::string as_it_is = "\nSe abre tal como es, sin cambiar su versión.";
  const struct {
    unsigned char version;
    bool memo;  // a memo field, its memo file missing
    std::string notice;  // in the info bar
    const char* box;     // the one box, or none
    char version_after;
  } cases[] = {
      {0x83, false, "La tabla es de tipo dBase III con memo (versión 0x83)." +
                        as_it_is, nullptr, '\x83'},
      {0x30, false, "La tabla es de tipo Visual FoxPro (versión 0x30)." +
                        as_it_is, nullptr, '\x30'},
      {0xF5, false, "La tabla es de tipo FoxPro 2 con memo (versión 0xF5)." +
                        as_it_is, nullptr, '\xF5'},
      {0x8B, false, "La tabla es de tipo dBase IV con memo (versión 0x8B)." +
                        as_it_is, nullptr, '\x8B'},
      {0x04, false, "La tabla es de tipo dBase 7 (versión 0x04)." + as_it_is,
       nullptr, '\x04'},
      {0x83, true,
       "La tabla es de tipo dBase III con memo (versión 0x83)." + as_it_is +
           "\nNo se encuentra su fichero de memo t.dbt: los memos se ven "
           "vacíos.",
       nullptr, '\x83'},
      {0xFF, false, "",
       "La version de la base de datos no es la III\nSe va a intentar "
       "cambiar",
       '\x03'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notice + (c.box ? c.box : ""));
    TableLayout layout{{{"NOMBRE", 'C', 6}}};
    if (c.memo) layout.fields.push_back({"NOTAS", 'M', 10});
    layout.version = c.version;
    layout.records = {record(layout, {"uno"}), record(layout, {"dos"})};
    const std::string file = write_table("t.dbf", layout);
    std::string expected = read_file(file);
    load(file);
    if (c.box) {
      expect_box("AVISO", c.box);
    } else {
      pump();
      EXPECT_TRUE(open_boxes().empty()) << box_text(open_boxes().front());
    }
    EXPECT_EQ(std::string(info_bar_text()), c.notice);
    expected[0] = c.version_after;
    EXPECT_EQ(read_file(file), expected);
    EXPECT_EQ(window->get_title(), file);
    EXPECT_EQ(browser_rows().at(0).second, "uno   ");

    click("button23");
    EXPECT_TRUE(open_boxes().empty());
    const std::string marked = read_file(file);
    expected.replace(1, 3, marked.substr(1, 3));  // the date of the change
    expected[primercampo[0] - 1] = '*';
    EXPECT_EQ(marked, expected);
    closedb(0);
  }
}

// The notice does not stop the user and goes when closed, by its button
// or by Escape, and when the next table opens.
TEST_F(TableKinds, TheInfoBarIsDismissedAndClearedByTheNextTable) {
  TableLayout layout{{{"NOMBRE", 'C', 6}}};
  layout.version = 0x30;
  layout.records = {record(layout, {"uno"})};
  const std::string foxpro = write_table("fox.dbf", layout);
  layout.version = 3;
  const std::string plain = write_table("plain.dbf", layout);
  ASSERT_NE(infobar, nullptr);
  EXPECT_EQ(infobar->get_name(), "infobar_aviso");
  EXPECT_FALSE(infobar->get_visible());

  load(foxpro);
  ASSERT_TRUE(infobar->get_visible());
  EXPECT_EQ(spoken_name(infobar), std::string(info_bar_text()));
  EXPECT_EQ(box_with_grab(), nullptr);
  click("button_aviso_cerrar");
  pump();
  EXPECT_FALSE(infobar->get_visible());
  EXPECT_EQ(std::string(info_bar_text()), "");

  load(foxpro);
  ASSERT_TRUE(infobar->get_visible());
  press(window, GDK_KEY_Escape);
  pump();
  EXPECT_FALSE(infobar->get_visible());

  load(foxpro);
  ASSERT_TRUE(infobar->get_visible());
  load(plain);
  EXPECT_FALSE(infobar->get_visible());
  EXPECT_TRUE(open_boxes().empty());
}

// The rows of a map layer's table belong to its shapes by their order:
// nothing that adds, removes or reorders rows runs, while marking and
// editing values still do.
TEST_F(TableKinds, AMapLayerKeepsItsRowsInStepWithItsShapes) {
  const struct {
    const char* table;
    const char* shapes;
  } layers[] = {{"capa.dbf", "capa.shp"}, {"rios.dbf", "RIOS.SHX"}};
  const std::string reason =
      "\nLa tabla pertenece a una capa de mapa (tiene .shp o .shx):\n"
      "la orden separaría las fichas de sus formas.";
  struct Command {
    const char* what;
    std::function<void()> run;
    const char* title;
    const char* refusal;
  };
  const std::vector<Command> refused = {
      {"Borrar marcadas", [] { click("button22"); }, "Borrar marcadas",
       "No se ha borrado nada: la tabla no ha cambiado."},
      {"Ordenar", [] { sort_through_the_chooser(); }, "Ordenar",
       "No se ha ordenado nada: la tabla no ha cambiado."},
      {"Nueva", [] { click("button21"); }, "NUEVA",
       "No se ha añadido la ficha: la tabla no ha cambiado."},
  };
  for (const auto& l : layers) {
    SCOPED_TRACE(l.shapes);
    const std::string file = write_table(l.table, two_records());
    write_file(path(l.shapes), "shapes");
    load(file);
    EXPECT_TRUE(open_boxes().empty());
    EXPECT_EQ(window->get_title(), file);

    const std::string before = read_file(file);
    click("button23");  // Marcar "uno"
    EXPECT_TRUE(open_boxes().empty());
    const std::string marked = read_file(file);
    std::string expected = before;
    expected.replace(1, 3, marked.substr(1, 3));
    expected[kFirstRecord] = '*';
    ASSERT_EQ(marked, expected);

    for (const Command& c : refused) {
      SCOPED_TRACE(c.what);
      c.run();
      expect_box(c.title, c.refusal + reason);
      EXPECT_EQ(read_file(file), marked);
      EXPECT_EQ(window3, nullptr);
      EXPECT_EQ(entry_text("entry1"), "2");
    }

    click("button5");
    edit_name("UNO");
    EXPECT_TRUE(open_boxes().empty());
    EXPECT_EQ(read_file(file).substr(kFirstRecord, kRecordLength),
              "*UNO     2");
    EXPECT_EQ(read_file(path(l.shapes)), "shapes");
    closedb(0);
  }
}

// Records start where the header length says when it can be true (a padded
// header, as Visual FoxPro's backlink leaves), and where the fields end when
// it cannot; either way values are read and written in their place.
TEST_F(TableKinds, RecordsAreReadAndWrittenWhereTheyStart) {
  const std::string plain = table_bytes(two_records());
  std::string padded = plain;
  padded.insert(kFirstRecord, 263, '\0');
  const unsigned padded_start = kFirstRecord + 263;
  padded[8] = static_cast<char>(padded_start & 0xFF);
  padded[9] = static_cast<char>(padded_start >> 8);
  std::string past_the_end = plain;
  past_the_end[8] = past_the_end[9] = '\xFF';
  const struct {
    const char* what;
    std::string bytes;
    std::size_t first_record;
  } cases[] = {
      {"a padded header", padded, padded_start},
      {"a header length past the end", past_the_end, kFirstRecord},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = path("t.dbf");
    write_file(file, c.bytes);
    load(file);
    EXPECT_TRUE(open_boxes().empty()) << box_text(open_boxes().front());
    EXPECT_EQ(window->get_title(), file);
    using Rows = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(browser_rows(), (Rows{{"NOMBRE", "uno   "}, {"NUM", "  2"}}));
    EXPECT_EQ(entry_text("entry6"), "-------");  // "uno" is not marked

    edit_name("tres");
    click("button2");
    click("button24");  // unmark "dos"
    EXPECT_TRUE(open_boxes().empty());
    std::string expected = c.bytes;
    const std::string after = read_file(file);
    expected.replace(1, 3, after.substr(1, 3));
    expected.replace(c.first_record, 2 * kRecordLength,
                     " tres    2 dos     1");
    EXPECT_EQ(after, expected);
    closedb(0);
  }
}

}  // namespace
