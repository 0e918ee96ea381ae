#include <gdk/gdkkeysyms.h>
#include <sys/resource.h>

#include <csignal>
#include <string>
#include <vector>

#include "dbaselib.h"
#include "fichavista.h"
#include "harness.h"

namespace {

class SortChooser : public UiTest {
 protected:
  // A chooser left open would be the next test's.
  void TearDown() override {
    if (window4) on_button29_clicked();
    UiTest::TearDown();
  }

  // NOMBRE C 6, NUM N 5, ALTA D 8; record 2 is marked.
  std::string people(const std::string& name = "people.dbf") {
    TableLayout layout{{{"NOMBRE", 'C', 6}, {"NUM", 'N', 5}, {"ALTA", 'D', 8}}};
    layout.records = {record(layout, {"luis", "  12", "20230115"}),
                      record(layout, {"ANA", "  -5", "19991231"}),
                      record(layout, {"PEDRO", "   3", "20230116"}, '*'),
                      record(layout, {"Ana", "  100", "20000101"})};
    return write_table(name, layout);
  }

  std::string other(const std::string& name = "other.dbf") {
    TableLayout layout{{{"CODIGO", 'N', 3}}};
    for (const char* code : {"3", "1", "2"})
      layout.records.push_back(record(layout, {code}));
    return write_table(name, layout);
  }

  // The records of the file in file order, each as its flag and values.
  static std::vector<std::string> records_of(const std::string& file) {
    const std::string bytes = read_file(file);
    const auto u = [&](std::size_t i) {
      return static_cast<unsigned char>(bytes[i]);
    };
    const std::size_t count = u(4) | u(5) << 8;
    const std::size_t header = u(8) | u(9) << 8;
    const std::size_t length = u(10) | u(11) << 8;
    std::vector<std::string> records;
    for (std::size_t r = 0; r < count; ++r)
      records.push_back(bytes.substr(header + r * length, length));
    return records;
  }

  // First bytes of each record after its flag, to name it.
  static std::vector<std::string> names_in(const std::string& file,
                                           std::size_t width = 5) {
    std::vector<std::string> names;
    for (const std::string& r : records_of(file))
      names.push_back(r.substr(0, 1 + width));
    return names;
  }

  // Everything but the date of last change, which a change stamps.
  static std::string undated(std::string bytes) {
    return bytes.replace(1, 3, 3, '\0');
  }

  static std::vector<std::string> items() {
    std::vector<std::string> texts;
    auto model = combo4->get_model();
    for (const auto& row : model->children()) {
      Glib::ustring text;
      row.get_value(0, text);
      texts.push_back(text);
    }
    return texts;
  }

  static void pick(const std::string& name) {
    const auto texts = items();
    for (std::size_t i = 0; i < texts.size(); ++i)
      if (texts[i] == name) return combo4->set_active(static_cast<int>(i));
    ADD_FAILURE() << "no item " << name;
  }

  static void ok() {
    StdoutCapture quiet;
    click(find_widget(window4, "button28"));
    pump();
  }

  static void window_manager_close(Gtk::Window* w) {
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(w->get_window()->gobj()));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
};

TEST_F(SortChooser, F5OpensTheChooserOnTheFirstField) {
  load(people());
  EXPECT_TRUE(press_accelerator(GDK_KEY_F5));
  ASSERT_NE(window4, nullptr);
  ASSERT_TRUE(wait_until([] { return window4->get_mapped(); }));
  EXPECT_EQ(window4->get_title(), "Ordenar");
  EXPECT_TRUE(centred_on_main_window(window4));
  EXPECT_EQ(find<Gtk::Label>(window4, "label12")->get_text(), "ELEGIR CAMPO");
  EXPECT_EQ(find<Gtk::Label>(window4, "label_forma")->get_text(), "ascendente");
  EXPECT_EQ(find<Gtk::Button>(window4, "button28")->get_label(), "_OK");
  EXPECT_EQ(find<Gtk::Button>(window4, "button29")->get_label(), "_CANCEL");
  EXPECT_EQ(find_widget(window4, "combo4"), combo4);
  EXPECT_EQ(find_widget(window4, "combo_entry3"), combo_entry3);
  EXPECT_EQ(items(), (std::vector<std::string>{"Primer campo", "NOMBRE", "NUM",
                                               "ALTA"}));
  EXPECT_EQ(combo_entry3->get_text(), "Primer campo");
  EXPECT_FALSE(combo_entry3->get_editable());
  EXPECT_EQ(yyz2, 0);
  EXPECT_EQ(forma, 0);
  EXPECT_EQ(gtk_grab_get_current(), nullptr);  // the main window stays usable
}

TEST_F(SortChooser, OkSortsTheFileByTheChosenFieldAndDirection) {
  const struct {
    const char* menu;
    const char* field;  // nullptr: left at "Primer campo"
    std::vector<std::string> order;
  } cases[] = {
      {"/Ordenar/Ordenar Ascendente",
       nullptr,
       {" ANA  ", " Ana  ", "*PEDRO", " luis "}},
      {"/Ordenar/Ordenar Descendente",
       nullptr,
       {" luis ", "*PEDRO", " Ana  ", " ANA  "}},
      {"/Ordenar/Ordenar Ascendente",
       "NUM",
       {" ANA  ", "*PEDRO", " luis ", " Ana  "}},
      {"/Ordenar/Ordenar Descendente",
       "ALTA",
       {"*PEDRO", " luis ", " Ana  ", " ANA  "}},
      {"/Ordenar/Ordenar Ascendente",
       "NOMBRE",
       {" ANA  ", " Ana  ", "*PEDRO", " luis "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.menu) + " " + (c.field ? c.field : "-"));
    const std::string file = people();
    load(file);
    click("button6");
    activate_menu(c.menu);
    if (c.field) pick(c.field);
    ok();
    EXPECT_EQ(names_in(file), c.order);
    EXPECT_EQ(window4, nullptr);
    EXPECT_EQ(yy, 0);
    EXPECT_EQ(entry_text("entry2"), "1");
    EXPECT_EQ(browser_rows()[0].second.substr(0, 5), c.order[0].substr(1));
    EXPECT_EQ(entry_text("entry6"),
              c.order[0][0] == '*' ? "MARCADA" : "-------");
    EXPECT_TRUE(open_boxes().empty());
  }
}

TEST_F(SortChooser, UsingTheMenuAgainRefillsTheOpenChooser) {
  const std::string file = people();
  load(file);
  activate_menu("/Ordenar/Ordenar Descendente");
  Gtk::Window* first = window4;
  pick("ALTA");
  EXPECT_EQ(yyz2, 2);
  EXPECT_EQ(forma, 1);

  activate_menu("/Ordenar/Ordenar Ascendente");
  EXPECT_EQ(window4, first);  // the same window, not a new one
  EXPECT_EQ(items().size(), 4u);
  EXPECT_EQ(combo_entry3->get_text(), "Primer campo");
  EXPECT_EQ(yyz2, 0);
  EXPECT_EQ(forma, 0);
  ok();
  EXPECT_EQ(names_in(file),
            (std::vector<std::string>{" ANA  ", " Ana  ", "*PEDRO", " luis "}));

  // Opened again on another table, the list is that table's.
  activate_menu("/Ordenar/Ordenar Descendente");
  const std::string second = other();
  load(second);
  activate_menu("/Ordenar/Ordenar Descendente");
  EXPECT_EQ(items(), (std::vector<std::string>{"Primer campo", "CODIGO"}));
  ok();
  EXPECT_TRUE(open_boxes().empty());
  EXPECT_EQ(names_in(second, 3),
            (std::vector<std::string>{" 3  ", " 2  ", " 1  "}));
}

TEST_F(SortChooser, CancelAndTheWindowManagerSortNothing) {
  const std::string file = people();
  load(file);
  click("button2");
  const std::string before = read_file(file);
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way == 0 ? "CANCEL" : "window manager");
    activate_menu("/Ordenar/Ordenar Ascendente");
    ASSERT_NE(window4, nullptr);
    Gtk::Window* chooser = window4;
    ASSERT_TRUE(wait_until([&] { return chooser->get_mapped(); }));
    pick("NUM");
    if (way == 0)
      click(find_widget(chooser, "button29"));
    else
      window_manager_close(chooser);
    EXPECT_EQ(window4, nullptr);
    EXPECT_FALSE(chooser->get_visible());
    pump();
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(yy, 1);
    EXPECT_EQ(entry_text("entry2"), "2");
    EXPECT_EQ(yyz2, 1);  // kept until the next use of the menu
  }
  // A new chooser after a close, filled and working.
  activate_menu("/Ordenar/Ordenar Descendente");
  ASSERT_NE(window4, nullptr);
  EXPECT_TRUE(wait_until([] { return window4->get_mapped(); }));
  EXPECT_EQ(items().size(), 4u);
  ok();
  EXPECT_EQ(names_in(file)[0], " luis ");
}

TEST_F(SortChooser, AListFromAnotherTableSortsNothingAndIsRefilled) {
  const std::string file = people();
  const std::string second = other();
  load(file);
  activate_menu("/Ordenar/Ordenar Ascendente");
  pick("ALTA");  // field 2: the second table has only one
  load(second);
  const std::string untouched = read_file(second);
  Gtk::Window* chooser = window4;
  ok();
  ASSERT_EQ(open_boxes().size(), 1u);
  EXPECT_EQ(box_text(open_boxes().front()),
            "La tabla abierta ya no es la de la lista.\n"
            "No se ha ordenado nada: elija de nuevo el campo.");
  close_all_boxes();
  EXPECT_EQ(read_file(second), untouched);
  EXPECT_EQ(window4, chooser);
  EXPECT_EQ(items(), (std::vector<std::string>{"Primer campo", "CODIGO"}));
  EXPECT_EQ(yyz2, 0);
  ok();  // now it is the table's own list
  EXPECT_TRUE(open_boxes().empty());
  EXPECT_EQ(names_in(second, 3),
            (std::vector<std::string>{" 1  ", " 2  ", " 3  "}));

  // The same file opened again is another opening: its fields may differ.
  activate_menu("/Ordenar/Ordenar Descendente");
  load(second);
  ok();
  EXPECT_EQ(open_boxes().size(), 1u);
  close_all_boxes();
  EXPECT_NE(window4, nullptr);

  // A file refused as a table opens nothing: the list is still the open
  // table's, and OK sorts it.
  write_file(path("roto.dbf"), "no");
  load(path("roto.dbf"));
  close_all_boxes();
  EXPECT_EQ(items(), (std::vector<std::string>{"Primer campo", "CODIGO"}));
  ok();
  EXPECT_TRUE(open_boxes().empty());
  EXPECT_EQ(window4, nullptr);
  EXPECT_EQ(names_in(second, 3),
            (std::vector<std::string>{" 3  ", " 2  ", " 1  "}));
}

TEST_F(SortChooser, AfterPackingTheListStillHolds) {
  const std::string file = people();
  load(file);
  activate_menu("/Ordenar/Ordenar Descendente");
  click("button22");  // the marked PEDRO goes
  ok();
  EXPECT_TRUE(open_boxes().empty());
  EXPECT_EQ(names_in(file),
            (std::vector<std::string>{" luis ", " Ana  ", " ANA  "}));
}

TEST_F(SortChooser, ASortThatCannotWriteIsReportedAndChangesNothing) {
  const std::string file = people();
  load(file);
  wait_for_recent_save(file);
  const std::string before = read_file(file);
  activate_menu("/Ordenar/Ordenar Ascendente");
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limit = saved;
  limit.rlim_cur = before.size() / 2;  // the new copy cannot be written
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  ok();
  setrlimit(RLIMIT_FSIZE, &saved);
  ASSERT_EQ(open_boxes().size(), 1u);
  Gtk::Dialog* box = open_boxes().front();
  EXPECT_EQ(box->get_title(), "Ordenar");
  EXPECT_EQ(box_text(box),
            "No se ha ordenado nada: la tabla no ha cambiado.\n"
            "El fichero sería demasiado grande.");
  EXPECT_GT(box_icon_width(box), 0);
  close_all_boxes();
  EXPECT_EQ(undated(read_file(file)), undated(before));
  EXPECT_EQ(window4, nullptr);
  EXPECT_NE(pfdb[0], nullptr);
  EXPECT_EQ(browser_rows()[0].second, "luis  ");
}

TEST_F(SortChooser, WithoutATableOnlyTheFirstEntryAndOkJustCloses) {
  activate_menu("/Ordenar/Ordenar Ascendente");
  ASSERT_NE(window4, nullptr);
  EXPECT_EQ(items(), (std::vector<std::string>{"Primer campo"}));
  EXPECT_EQ(yyz2, -1);  // no field to sort by
  ok();
  EXPECT_EQ(window4, nullptr);
  EXPECT_TRUE(open_boxes().empty());
  EXPECT_EQ(entry_text("entry1"), "0");
  EXPECT_EQ(entry_text("entry2"), "1");
}

TEST_F(SortChooser, TwoFieldsOfOneNamePickTheFirst) {
  TableLayout layout{{{"X", 'C', 2}, {"X", 'C', 2}}};
  layout.records = {record(layout, {"b", "a"}), record(layout, {"a", "b"})};
  const std::string file = write_table("twice.dbf", layout);
  load(file);
  activate_menu("/Ordenar/Ordenar Ascendente");
  combo4->set_active(2);  // the second "X"
  EXPECT_EQ(yyz2, 0);
  ok();
  EXPECT_EQ(names_in(file, 2), (std::vector<std::string>{" a ", " b "}));
}

}  // namespace
