// The interface under an English locale, in a program of its own: GTK reads
// the locale once, when it starts. The windows, menus and boxes show the
// catalogue's texts, the widgets keep their Spanish names, and the lines on
// standard output, a log format, stay as they are.
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "dbaselib.h"
#include "fichavista.h"
#include "harness.h"

namespace {

std::string skip_reason;

// Makes en_US.UTF-8 in a folder of its own, as a system that has it, and
// chooses it. Registered before the test main adds the toolkit's
// environment, so it runs first and GTK starts in English.
class EnglishLocale : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/fichavista-locale-XXXXXX";
    dir_ = mkdtemp(pattern);
    const std::string locale = dir_ + "/en_US.UTF-8";
    const std::string command =
        "localedef -i en_US -f UTF-8 '" + locale + "' >/dev/null 2>&1";
    // localedef says 1 for warnings it made the locale despite.
    const int status = std::system(command.c_str());
    if (!g_file_test((locale + "/LC_MESSAGES").c_str(), G_FILE_TEST_IS_DIR)) {
      skip_reason = "localedef could not make en_US.UTF-8 (exit status " +
                    std::to_string(WEXITSTATUS(status)) +
                    "): English is not tested";
      return;
    }
    setenv("LOCPATH", dir_.c_str(), 1);
    setenv("LC_ALL", "en_US.UTF-8", 1);
    setenv("LANG", "en_US.UTF-8", 1);
    setenv("LANGUAGE", "en_US.UTF-8", 1);
  }

  void TearDown() override {
    const std::string command = "rm -rf '" + dir_ + "'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
  }

 private:
  std::string dir_;
};

::testing::Environment* const english_locale =
    ::testing::AddGlobalTestEnvironment(new EnglishLocale);

class English : public UiTest {
 protected:
  void SetUp() override {
    if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
    // Made but not taken would be a fault of ours, not a missing tool.
    ASSERT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "en_US.UTF-8");
    UiTest::SetUp();
  }

  std::string clients() {
    TableLayout layout({{"NOMBRE", 'C', 10}, {"ALTA", 'D', 8}});
    layout.records = {record(layout, {"Ana", "20240305"})};
    return write_table("clientes.dbf", layout);
  }
};

std::string label_of(const std::string& item) {
  auto* menu_item = find<Gtk::MenuItem>(window, item);
  return menu_item ? std::string(menu_item->get_label()) : "<no " + item + ">";
}

std::string button_label(Gtk::Widget* root, const std::string& name) {
  auto* button = find<Gtk::Button>(root, name);
  return button ? std::string(button->get_label()) : "<no " + name + ">";
}

std::string spoken(const std::string& name) {
  Gtk::Widget* widget = find_widget(window, name);
  if (!widget) return "<no " + name + ">";
  return widget->get_accessible()->get_name();
}

Gtk::Dialog* only_box() {
  const std::vector<Gtk::Dialog*> boxes = open_boxes();
  return boxes.size() == 1 ? boxes.front() : nullptr;
}

TEST_F(English, MenusButtonsColumnsAndNamesAreInEnglish) {
  // The items keep their Spanish names, by which they are found.
  const std::pair<const char*, const char*> items[] = {
      {"/Archivo", "_File"},
      {"/Archivo/Abrir", "_Open"},
      {"/Archivo/Copia Seguridad Dia", "Day's _Backup"},
      {"/Archivo/Salir", "_Quit"},
      {"/Editar", "_Edit"},
      {"/Editar/Buscar", "_Search"},
      {"/Ordenar/Ordenar Ascendente", "Sort _Ascending"},
      {"/Informacion/Código de página…", "_Code page…"},
      {"/Ayuda", "_Help"},
      {"/Ayuda/Acerca", "_About"},
  };
  for (const auto& [item, label] : items) EXPECT_EQ(label_of(item), label);
  EXPECT_EQ(label_of("/Editar/Deshacer"), "_Undo");

  EXPECT_EQ(button_label(window, "button5"), "Firs_t");
  EXPECT_EQ(button_label(window, "button20"), "E_dit");
  EXPECT_EQ(button_label(window, "button22"), "Delete mar_ked");
  EXPECT_EQ(button_label(window, "button24"), "_Unmark");
  EXPECT_EQ(button_label(window, "button4"), ">>");
  EXPECT_EQ(find<Gtk::Label>(window, "label1")->get_text(), "FIELD");
  EXPECT_EQ(find<Gtk::Label>(window, "label2")->get_text(), "VALUE");
  EXPECT_EQ(entry_text("combo_entry1"), "All");
  // The button inside the tool item is what shows the tooltip.
  EXPECT_EQ(find<Gtk::ToolButton>(window, "toolbutton_abrir")
                ->get_child()
                ->get_tooltip_text(),
            "Open file");
  EXPECT_EQ(spoken("button4"), "Forward 10 records");
  EXPECT_EQ(spoken("button8"), "Search next");
  EXPECT_EQ(spoken("toolbutton_abrir"), "Open file");

  // Texts made as the table changes: the mark and what Deshacer would undo.
  load(clients());
  close_all_boxes();
  click("button23");
  EXPECT_EQ(entry_text("entry6"), "MARKED");
  EXPECT_EQ(label_of("/Editar/Deshacer"), "_Undo marking record 1");
}

TEST_F(English, BoxesAreInEnglishAndTheLogIsNot) {
  open_table(path("notas.txt"));
  Gtk::Dialog* box = only_box();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->get_title(), "LOAD");
  EXPECT_EQ(box_text(box), "ERROR. The file is not a .dbf");
  EXPECT_EQ(button_label(box, "button_ok"), "_OK");
  close_all_boxes();

  open_table(path("no-existe.dbf"));
  ASSERT_NE(only_box(), nullptr);
  EXPECT_EQ(box_text(only_box()), "ERROR in file\nThe file does not exist.");
  close_all_boxes();

  activate_menu("/Ayuda/Acerca");
  ASSERT_NE(only_box(), nullptr);
  EXPECT_EQ(only_box()->get_title(), "ABOUT");
  EXPECT_EQ(box_text(only_box()),
            "FICHAVISTA " + std::string(FICHAVISTA_VERSION));
  close_all_boxes();

  StdoutCapture out;
  load(clients());
  activate_menu("/Informacion/Informacion");
  ASSERT_NE(only_box(), nullptr);
  EXPECT_EQ(only_box()->get_title(), "INFORMATION");
  const std::string info = box_text(only_box());
  EXPECT_EQ(info.rfind("DATABASE INFORMATION\nNAME ", 0), 0u) << info;
  EXPECT_NE(info.find("\nRECORDS 1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("NOMBRE  Size=10 Decimals=0  Type=C\n"), std::string::npos)
      << info;
  // The library's lines, as a Spanish session prints them.
  EXPECT_NE(out.text().find("Nume. campos=2"), std::string::npos) << out.text();
}

std::string box_starting(const std::string& start) {
  for (Gtk::Dialog* box : open_boxes())
    if (box_text(box).rfind(start, 0) == 0) return box_text(box);
  std::string shown;
  for (Gtk::Dialog* box : open_boxes()) shown += "[" + box_text(box) + "] ";
  return "no box starts so; shown: " + shown;
}

// The library writes its reasons in Spanish; they are shown translated,
// with the numbers it put in them.
TEST_F(English, TheLibrarysReasonsAreTranslated) {
  write_file(path("vacia.dbf"), "");
  open_table(path("vacia.dbf"));
  EXPECT_EQ(box_starting("ERROR"), "ERROR in file\nThe file is empty.");
  close_all_boxes();

  write_file(path("corta.dbf"), "ab");
  open_table(path("corta.dbf"));
  EXPECT_EQ(box_starting("ERROR"),
            "ERROR in file\nIt is not a dBase table: it is too short to have "
            "its 32-byte header (2 bytes).");
  close_all_boxes();

  TableLayout layout({{"NOMBRE", 'C', 9}});
  layout.records = {record(layout, {"uno"})};
  layout.version = 0xF5;
  write_file(path("foxpro.dbf"), table_bytes(layout));
  open_table(path("foxpro.dbf"));
  EXPECT_EQ(std::string(info_bar_text()),
            "The table is of type FoxPro 2 with memo (version 0xF5).\n"
            "It is opened as it is, without changing its version.");
  EXPECT_TRUE(open_boxes().empty());

  layout.version = 3;
  std::string bytes = table_bytes(layout);
  bytes[10] = 99;  // a record length no field list gives
  write_file(path("rara.dbf"), bytes);
  open_table(path("rara.dbf"));
  EXPECT_EQ(std::string(info_bar_text()),
            "The table opens for reading only:\nFichavista cannot write its "
            "layout safely: the header's record length (99 bytes) does not "
            "match its fields' (10 bytes).");
  EXPECT_EQ(window->get_title(), path("rara.dbf") + " (read-only)");
  close_all_boxes();
  activate_menu("/Informacion/Informacion");
  EXPECT_NE(box_starting("DATABASE")
                .find("\nREAD-ONLY: Fichavista cannot "
                      "write its layout safely: "),
            std::string::npos)
      << box_starting("DATABASE");
}

// The list offers the English names; a type typed in English or in Spanish
// makes the same field.
TEST_F(English, TheDesignerTakesTypesInEitherLanguage) {
  activate_menu("/Archivo/Nuevo");
  Designer* designer = window2;
  ASSERT_NE(designer, nullptr);
  EXPECT_EQ(designer->get_title(), "New table");
  EXPECT_EQ(button_label(designer, "button9"), "_Save");
  EXPECT_EQ(button_label(designer, "button12"), "Delete _last");
  EXPECT_EQ(find<Gtk::Label>(designer, "label6")->get_text(), "Size");
  EXPECT_EQ(designer->combo_entry2->get_text(), "Text");
  std::vector<std::string> offered;
  designer->combo2->get_model()->foreach_iter(
      [&](const Gtk::TreeModel::iterator& row) {
        Glib::ustring text;
        row->get_value(0, text);
        offered.push_back(text);
        return false;
      });
  EXPECT_EQ(offered,
            (std::vector<std::string>{"TEXT", "NUMBER", "LOGICAL", "DATE"}));

  const std::pair<const char*, const char*> fields[] = {{"ALTA", " date "},
                                                        {"PRECIO", "Número"},
                                                        {"ACTIVO", "logical"},
                                                        {"NOTA", "memo"}};
  for (const auto& [name, type] : fields) {
    designer->entry5->set_text(name);
    designer->combo_entry2->set_text(type);
    designer->spinbutton2->set_value(5);
    designer->spinbutton3->set_value(2);
    click(find_widget(designer, "button11"));
  }
  std::vector<std::string> sizes;
  for (const auto& row : designer->clist2_rows->children())
    sizes.push_back(Glib::ustring(row[designer_columns.tamano]) + "." +
                    Glib::ustring(row[designer_columns.decimales]));
  EXPECT_EQ(sizes, (std::vector<std::string>{"8.0", "5.2", "1.0", "5.0"}));

  const std::string file = path("nueva.dbf");
  designer->entry4->set_text(file);
  {
    StdoutCapture quiet;
    click(find_widget(designer, "button9"));
  }
  const std::string bytes = read_file(file);
  ASSERT_GE(bytes.size(), 32u + 4 * 32u) << "no table made";
  std::string types;
  for (int field = 0; field < 4; ++field) types += bytes[32 + 32 * field + 11];
  EXPECT_EQ(types, "DNLC");
}

struct Ran {
  std::string out, err;
};

// The program itself, in this process's English environment.
Ran run_program(const std::string& option) {
  Ran ran;
  int status = 0;
  Glib::spawn_sync("", std::vector<std::string>{FICHAVISTA_PROGRAM, option},
                   Glib::SPAWN_DEFAULT, Glib::SlotSpawnChildSetup(), &ran.out,
                   &ran.err, &status);
  return ran;
}

TEST_F(English, TheCommandLineAnswersInEnglish) {
  const std::string help = run_program("--help").out;
  EXPECT_EQ(help.rfind("Usage: fichavista [OPTION…] [TABLE.dbf]\n", 0), 0u)
      << help;
  EXPECT_NE(help.find("  --csv TABLE.dbf "), std::string::npos) << help;
  // The export options by their English names, which the program takes.
  for (const char* option :
       {"  --separator=CHARACTER ", "  --include-marked ", "  --bom ",
        "  --codepage=CP ", "  --protect-formulas ", "  --no-protect ",
        "  --strict "})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  EXPECT_EQ(run_program("--bogus").err,
            "fichavista: unknown option: --bogus\n"
            "Try 'fichavista --help' to see the options.\n");
  EXPECT_EQ(run_program("--version").out,
            "Fichavista " + std::string(FICHAVISTA_VERSION) + "\n");
}

}  // namespace

namespace {

// In English too, every control has a name of its own and every button a
// letter of its own in its window.
TEST_F(English, EveryWindowNamesItsControlsAndGivesEachButtonALetter) {
  open_table(clients());
  ASSERT_NE(pfdb[0], nullptr);
  EXPECT_EQ(spoken("toolbutton_nuevo"), "New table");
  EXPECT_EQ(spoken("button21"), "New record");
  for (const WindowCase& c : every_window()) {
    SCOPED_TRACE(c.what);
    Gtk::Window* w = c.open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(naming_problems(w), "");
    EXPECT_EQ(mnemonic_problems(w, kKeyedButtons), "");
  }
  MenuOrdenar2();
  EXPECT_EQ(find<Gtk::Label>(window4, "label_forma")->get_text(),
            "descending");
  EXPECT_EQ(window3->get_title(), "Edit record 1");
  EXPECT_EQ(spoken_description(entryval[1]), "date, DD/MM/YYYY");
}

}  // namespace
