#include <gdk/gdkkeysyms.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include "dbaselib.h"
#include "fichavista.h"
#include "harness.h"

namespace {

class Load : public UiTest {
 protected:
  TableLayout people() {
    TableLayout layout{{{"NOMBRE", 'C', 8}, {"EDAD", 'N', 3}}};
    for (int i = 0; i < 10; ++i)
      layout.records.push_back(record(layout, {"P" + std::to_string(i), "30"}));
    return layout;
  }

  std::vector<std::string> search_fields() {
    std::vector<std::string> items;
    auto model = combo1->get_model();
    for (const auto& row : model->children()) {
      Glib::ustring text;
      row.get_value(0, text);
      items.push_back(text);
    }
    return items;
  }
};

TEST_F(Load, OpensTheTableAndShowsItsFirstRecord) {
  TableLayout layout{{{"NOMBRE", 'C', 8}, {"A\xA5O", 'N', 4}, {"ALTA", 'D', 8}}};
  layout.records = {record(layout, {"Mu\xA4oz", "1999", "20240315"}),
                  record(layout, {"Pe\xA4"
                                "a",
                                "2001", "20010101"})};
  const std::string file = write_table("gente.dbf", layout);
  yyz1 = 0;
  load(file);
  EXPECT_EQ(window->get_title(), file);
  EXPECT_EQ(entry_text("entry1"), "2");
  EXPECT_EQ(entry_text("entry2"), "1");
  EXPECT_EQ(yy, 0);
  EXPECT_EQ(yyz1, -1);
  ASSERT_EQ(browser_rows().size(), 3u);
  EXPECT_EQ(browser_rows()[0].second, "Muñoz   ");
  EXPECT_EQ(search_fields(),
            (std::vector<std::string>{"Todos", "NOMBRE", "AÑO", "ALTA"}));
  EXPECT_EQ(entry_text("combo_entry1"), "Todos");
  EXPECT_TRUE(open_boxes().empty());
}

TEST_F(Load, TheChooserIsNonModalAtTheTopLeftAndCancelCloses) {
  press_accelerator(GDK_KEY_F3);
  ASSERT_NE(filew, nullptr);
  Gtk::FileChooserDialog* chooser = filew;
  ASSERT_TRUE(wait_until([&] { return chooser->get_mapped(); }));
  EXPECT_EQ(chooser->get_title(), "Abrir fichero");
  EXPECT_FALSE(chooser->get_modal());
  int x = 0, y = 0;
  chooser->get_position(x, y);
  EXPECT_EQ(x, 8);
  EXPECT_EQ(y, 8);
  click(chooser->get_widget_for_response(Gtk::RESPONSE_CANCEL));
  pump();
  EXPECT_TRUE(open_choosers().empty());
  EXPECT_EQ(pfdb[0], nullptr);
}

TEST_F(Load, EachOpenCommandOpensOneMoreChooser) {
  const std::string first = write_table("uno.dbf", people());
  const std::string second = write_table("dos.dbf", people());
  press_accelerator(GDK_KEY_F3);
  Gtk::FileChooserDialog* older = filew;
  click("toolbutton_abrir");
  Gtk::FileChooserDialog* newer = filew;
  ASSERT_NE(older, newer);
  EXPECT_EQ(open_choosers().size(), 2u);

  choose_and_confirm(older, first);
  ASSERT_EQ(open_choosers().size(), 1u);
  EXPECT_EQ(open_choosers().front(), newer);
  EXPECT_EQ(nombredb[0], first);

  choose_and_confirm(newer, second);
  EXPECT_TRUE(open_choosers().empty());
  EXPECT_EQ(nombredb[0], second);
}

TEST_F(Load, TheExtensionIsDbfInAnyLetterCase) {
  const std::string open = write_table("abierta.dbf", people());
  load(open);
  const auto rows = browser_rows();

  load(write_table("x.txt", people()));
  ASSERT_EQ(open_boxes().size(), 1u);
  EXPECT_EQ(open_boxes().front()->get_title(), "LOAD");
  EXPECT_EQ(box_text(open_boxes().front()), "ERROR.El fichero no es .dbf");
  EXPECT_EQ(box_icon_name(open_boxes().front()), kIconError);
  // The open table stays open and shown.
  EXPECT_EQ(nombredb[0], open);
  EXPECT_NE(pfdb[0], nullptr);
  EXPECT_EQ(window->get_title(), open);
  EXPECT_EQ(browser_rows(), rows);
  close_all_boxes();

  // The letters count, not the dot.
  for (const char* name : {"CLIENTES.DBF", "Mixta.Dbf", "sinpuntodbf"}) {
    SCOPED_TRACE(name);
    const std::string file = write_table(name, people());
    load(file);
    EXPECT_TRUE(open_boxes().empty());
    close_all_boxes();
    EXPECT_EQ(nombredb[0], file);
    EXPECT_EQ(window->get_title(), file);
    EXPECT_EQ(entry_text("entry1"), "10");
  }
}

// Whatever keeps a file from being a table, the box says what under
// "ERROR en fichero", and the table that was open stays open and shown.
TEST_F(Load, ARefusedFileSaysWhyAndLeavesTheOpenTableOpen) {
  const std::string good = write_table("buena.dbf", people());
  std::string no_terminator = table_bytes(people());
  no_terminator[32 + 2 * 32] = ' ';
  enum Kind { kFile, kFolder, kMissing, kUnreadable };
  const struct {
    const char* name;
    Kind kind;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"vacia.dbf", kFile, "", "El fichero está vacío."},
      {"corta.dbf", kFile, "\x03\x01\x02",
       "No es una tabla dBase: es demasiado corto para tener su cabecera de "
       "32 bytes (3 bytes)."},
      {"sinfin.dbf", kFile, no_terminator.substr(0, 32 + 2 * 32 + 20),
       "No es una tabla dBase: su lista de campos no termina (con el byte "
       "0x0D o 0x0A) antes del final del fichero."},
      {"carpeta.dbf", kFolder, "", "Es una carpeta, no un fichero."},
      {"nadie.dbf", kMissing, "", "No existe el fichero."},
      {"cerrada.dbf", kUnreadable, table_bytes(people()),
       "No hay permiso para leer el fichero."},
  };
  load(good);
  click("button2");  // on the second record
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bad = path(c.name);
    if (c.kind == kFolder) {
      ASSERT_EQ(g_mkdir(bad.c_str(), 0755), 0);
    }
    if (c.kind == kFile || c.kind == kUnreadable) write_file(bad, c.bytes);
    if (c.kind == kUnreadable) {
      ASSERT_EQ(chmod(bad.c_str(), 0), 0);
      if (!as_plain_user([&] { open_table(bad); }))
        GTEST_SKIP() << "cannot drop root's rights to open " << c.name;
    } else if (c.kind == kFile) {
      load(bad);
    } else {
      // The chooser confirms neither a folder nor a missing name; the
      // command line's way in takes both.
      open_table(bad);
    }
    ASSERT_EQ(open_boxes().size(), 1u);
    EXPECT_EQ(open_boxes().front()->get_title(), "LOAD");
    EXPECT_EQ(box_text(open_boxes().front()),
              std::string("ERROR en fichero\n") + c.reason);
    close_all_boxes();
    EXPECT_NE(pfdb[0], nullptr);
    EXPECT_EQ(nombredb[0], good);
    EXPECT_EQ(window->get_title(), good);
    EXPECT_EQ(entry_text("entry2"), "2");
    EXPECT_EQ(browser_rows()[0].second, "P1      ");
  }
  // Still the table to work on: Marcar writes into it.
  const std::string before = read_file(good);
  click("button23");
  EXPECT_TRUE(open_boxes().empty());
  EXPECT_EQ(entry_text("entry6"), "MARCADA");
  std::string expected = before;
  expected.replace(1, 3, read_file(good).substr(1, 3));  // the date stamp
  expected[primercampo[0] - 1 + tamaregs[0]] = '*';
  EXPECT_EQ(read_file(good), expected);
}

TEST_F(Load, WrongVersionAndExcessCountAreRepairedWithTwoWarningsInOrder) {
  TableLayout layout = people();
  layout.version = 0x00;  // damaged: no variant has it
  layout.count = 12;
  const std::string file = write_table("danada.dbf", layout);
  load(file);
  ASSERT_EQ(open_boxes().size(), 2u);
  // The later box is on top, holding the grab.
  Gtk::Dialog* top = box_with_grab();
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->get_title(), "AVISO");
  EXPECT_EQ(box_text(top),
            "El numero de registros son mas quel tamano de la base de datos\n"
            "Se va a intentar solucionar el problema");
  click_ok(top);
  ASSERT_NE(box_with_grab(), nullptr);
  EXPECT_EQ(box_text(box_with_grab()),
            "La version de la base de datos no es la III\n"
            "Se va a intentar cambiar");
  EXPECT_EQ(box_icon_name(box_with_grab()), kIconWarning);

  const std::string bytes = read_file(file);
  EXPECT_EQ(bytes[0], '\x03');
  EXPECT_EQ(bytes[4], '\x0A');
  EXPECT_EQ(bytes[5], '\x00');
  EXPECT_EQ(entry_text("entry1"), "10");
  EXPECT_EQ(browser_rows()[0].second, "P0      ");
}

// A count short of the records the file holds says "menos", and is
// repaired to them.
TEST_F(Load, ACountShortOfTheRecordsSaysSo) {
  TableLayout layout = people();
  layout.count = 7;
  const std::string file = write_table("corta.dbf", layout);
  load(file);
  ASSERT_EQ(open_boxes().size(), 1u);
  EXPECT_EQ(box_text(open_boxes().front()),
            "El numero de registros es menos que las fichas de la base de "
            "datos\nSe va a intentar solucionar el problema");
  close_all_boxes();
  EXPECT_EQ(entry_text("entry1"), "10");
  EXPECT_EQ(read_file(file)[4], '\x0A');
}

TEST_F(Load, ASurplusByteIsAcceptedWithoutAWord) {
  const std::string file = path("larga.dbf");
  write_file(file, table_bytes(people()) + "X");
  load(file);
  EXPECT_TRUE(open_boxes().empty());
  EXPECT_EQ(entry_text("entry1"), "10");
}

TEST_F(Load, LongPathsAreShownAndOpenedWhole) {
  std::string deep = dir_;
  while (deep.size() < 400) {
    deep += "/carpeta_con_un_nombre_bastante_largo";
    ASSERT_EQ(g_mkdir(deep.c_str(), 0700), 0);
  }
  const std::string file = deep + "/tabla.dbf";
  write_file(file, table_bytes(people()));
  load(file);
  EXPECT_TRUE(open_boxes().empty());
  EXPECT_EQ(window->get_title(), file);
  EXPECT_EQ(nombredb[0], file);
  EXPECT_EQ(browser_rows()[0].second, "P0      ");
}

}  // namespace
