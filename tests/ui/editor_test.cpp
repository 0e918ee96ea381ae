#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "dbaselib.h"
#include "fichavista.h"
#include "harness.h"

namespace {

class Editor : public UiTest {
 protected:
  void TearDown() override {
    if (window3) on_button26_clicked();
    UiTest::TearDown();
  }

  static Gtk::Entry* value_box(int j) {
    return find<Gtk::Entry>(window3, "entryval" + std::to_string(j));
  }
  static Gtk::Entry* name_box(int j) {
    return find<Gtk::Entry>(window3, "entrynom" + std::to_string(j));
  }
  static std::string shown(int j) {
    Gtk::Entry* box = value_box(j);
    return box ? std::string(box->get_text()) : "<no box " + std::to_string(j);
  }
  static void type(int j, const std::string& text) {
    Gtk::Entry* box = value_box(j);
    ASSERT_NE(box, nullptr) << j;
    box->set_text(text);
  }
  static void edit() {
    click("button20");
    pump();
  }
  static void ok() {
    ASSERT_NE(window3, nullptr);
    click(find_widget(window3, "button25"));
    pump();
  }
  // Mapped, with every row given its place.
  static bool laid_out() {
    return window3 && window3->get_mapped() &&
           (entryval.empty() || entryval.back()->get_allocated_height() > 1);
  }
  static int open_editors() {
    int n = 0;
    for (Gtk::Window* w : Gtk::Window::list_toplevels())
      if (w->get_visible() && w->get_name() == "window3") ++n;
    return n;
  }

  // The stored bytes of one value of the table file.
  static std::string value_at(const std::string& bytes,
                              const TableLayout& layout, int rec, int field) {
    std::size_t offset =
        32 + 32 * layout.fields.size() + 1 + (layout.filler ? 1 : 0) + 1;
    std::size_t record_length = 1;
    for (const auto& f : layout.fields) record_length += f.length;
    offset += rec * record_length;
    for (int j = 0; j < field; ++j) offset += layout.fields[j].length;
    return bytes.substr(offset, layout.fields[field].length);
  }

  // One field of one record, opened in the editor.
  std::string one_field(char type, int length, const std::string& stored,
                        unsigned char driver = 0) {
    layout_ = TableLayout{{{"CAMPO", type, length}}};
    layout_.driver = driver;
    layout_.records = {record(layout_, {stored})};
    file_ = write_table("uno.dbf", layout_);
    load(file_);
    edit();
    return file_;
  }

  TableLayout layout_{{}};
  std::string file_;
};

TEST_F(Editor, OpensAtTheTopLeftWithOneRowPerFieldInItsEditorForm) {
  TableLayout layout{{{"NOMBRE", 'C', 10},
                      {"BLANCO", 'C', 5},
                      {"EDAD", 'N', 5},
                      {"SALDO", 'N', 5},
                      {"CERO", 'N', 5},
                      {"PRECIO", 'N', 7},
                      {"ENORME", 'N', 11},
                      {"RESTO", 'N', 6},
                      {"ALTA", 'D', 8},
                      {"BAJA", 'D', 8},
                      {"ACTIVO", 'L', 1}}};
  layout.records = {
      record(layout, {"Ana", "", "   42", "  -7x", "", "  12.50", "99999999999",
                      "0042ab", "20240131", "", "T"})};
  load(write_table("t.dbf", layout));
  edit();
  ASSERT_NE(window3, nullptr);
  ASSERT_TRUE(wait_until([] { return window3->get_mapped(); }));
  EXPECT_EQ(window3->get_title(), "Editar ficha 1");
  EXPECT_FALSE(window3->get_modal());
  EXPECT_TRUE(centred_on_main_window(window3));
  EXPECT_GE(window3->get_width(), 600);
  for (const char* name :
       {"vbox11", "hbuttonbox9", "hbox4", "vbox12", "vbox13"})
    EXPECT_NE(find_widget(window3, name), nullptr) << name;
  auto* ok = find<Gtk::Button>(window3, "button25");
  auto* cancel = find<Gtk::Button>(window3, "button26");
  ASSERT_NE(ok, nullptr);
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(ok->get_label(), "_OK");
  EXPECT_EQ(cancel->get_label(), "_CANCEL");

  const struct {
    const char* name;
    const char* shown;
    int max_length;
  } rows[] = {
      {"NOMBRE", "Ana", 10},
      {"BLANCO", "", 5},
      {"EDAD", "42", 5},
      {"SALDO", "-7x", 5},  // not a whole number: shown as stored
      {"CERO", "", 5},      // blank: shown empty, not as 0
      {"PRECIO", "12.50", 7},
      {"ENORME", "99999999999", 11},
      {"RESTO", "0042ab", 6},
      {"ALTA", "31/01/2024", 10},
      {"BAJA", "", 10},
      {"ACTIVO", "T", 1},
  };
  ASSERT_EQ(entryval.size(), std::size(rows));
  ASSERT_EQ(entrynom.size(), std::size(rows));
  for (int j = 0; j < static_cast<int>(std::size(rows)); ++j) {
    ASSERT_NE(name_box(j), nullptr) << j;
    EXPECT_EQ(name_box(j), entrynom[j]);
    EXPECT_EQ(value_box(j), entryval[j]);
    EXPECT_EQ(name_box(j)->get_text(), rows[j].name);
    EXPECT_FALSE(name_box(j)->get_editable()) << rows[j].name;
    EXPECT_TRUE(value_box(j)->get_editable()) << rows[j].name;
    EXPECT_EQ(shown(j), rows[j].shown) << rows[j].name;
    EXPECT_EQ(value_box(j)->get_max_length(), rows[j].max_length)
        << rows[j].name;
    EXPECT_EQ(name_box(j)->get_parent(), vbox12);
    EXPECT_EQ(value_box(j)->get_parent(), vbox13);
  }
  type(0, "Bartolomé de las Casas");
  EXPECT_EQ(shown(0), "Bartolomé ");  // the box stops at the field's length
}

// Only the fields whose text was changed are written: untouched values keep
// their bytes, whatever the editor would have made of them.
TEST_F(Editor, OkWithoutAnEditKeepsEveryStoredByte) {
  TableLayout layout{{{"NOMBRE", 'C', 10},
                      {"BLANCO", 'C', 4},
                      {"EDAD", 'N', 5},
                      {"PRECIO", 'N', 7},
                      {"IZQUIERDA", 'N', 6},
                      {"ENORME", 'N', 11},
                      {"VACIO", 'N', 5},
                      {"DESBORDE", 'N', 5},
                      {"CEROS", 'N', 4},
                      {"ALTA", 'D', 8},
                      {"NUNCA", 'D', 8},
                      {"BAJA", 'D', 8},
                      {"CORTA", 'D', 8},
                      {"ACTIVO", 'L', 1},
                      {"RARO", 'L', 1}}};
  layout.records = {
      record(layout, {"Ana", "", "   42", "  12.50", "3.5", "-9999999999", "",
                      "*****", "0042", "20240131", "00000000", "", "2024 1 5",
                      "?", "x"}),
      record(layout, {"Otra"})};
  const std::string file = write_table("t.dbf", layout);
  const std::string before = read_file(file);
  load(file);
  edit();
  ok();
  EXPECT_TRUE(open_boxes().empty()) << box_text(open_boxes().front());
  EXPECT_EQ(window3, nullptr);
  EXPECT_EQ(open_editors(), 0);
  // No date stamp either: the header is untouched too.
  EXPECT_EQ(read_file(file), before);

  // One value changed: the others still keep theirs.
  edit();
  type(0, "Bea");
  ok();
  EXPECT_TRUE(open_boxes().empty());
  const std::string after = read_file(file);
  EXPECT_EQ(value_at(after, layout, 0, 0), "Bea       ");
  for (int j = 1; j < static_cast<int>(layout.fields.size()); ++j)
    EXPECT_EQ(value_at(after, layout, 0, j), value_at(before, layout, 0, j))
        << layout.fields[j].name;
  // Apart from the date of the change and that value, the file is as it was.
  std::string expected = before;
  expected.replace(1, 3, after.substr(1, 3));
  expected.replace(32 + 32 * layout.fields.size() + 2, 10, "Bea       ");
  EXPECT_EQ(after, expected);
}

TEST_F(Editor, OkWritesEachTypeInItsSavedForm) {
  TableLayout layout{{{"NOMBRE", 'C', 10},
                      {"EDAD", 'N', 5},
                      {"ALTA", 'D', 8},
                      {"ACTIVO", 'L', 1}}};
  layout.records = {record(layout, {"Ana", "   42", "20240131", "T"}),
                    record(layout, {"Luis", "    1", "20000101", "F"})};
  const std::string file = write_table("t.dbf", layout);
  const std::string before = read_file(file);
  load(file);
  click("button2");  // the second record
  edit();
  type(0, "Año\tnuevo");
  type(1, "-3.5");
  type(2, "29/02/2024");
  type(3, "y");
  ok();
  EXPECT_TRUE(open_boxes().empty());
  EXPECT_EQ(window3, nullptr);
  const std::string after = read_file(file);
  EXPECT_EQ(value_at(after, layout, 1, 0), "A\xA4o nuevo ");  // ñ in CP850
  EXPECT_EQ(value_at(after, layout, 1, 1), " -3.5");
  EXPECT_EQ(value_at(after, layout, 1, 2), "20240229");
  EXPECT_EQ(value_at(after, layout, 1, 3), "Y");
  EXPECT_EQ(value_at(after, layout, 0, 0), "Ana       ");
  EXPECT_EQ(after.substr(0, 32), before.substr(0, 32));  // no date stamp
  auto rows = browser_rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].second, "Año nuevo ");  // the browser shows the save
}

TEST_F(Editor, NumericValuesAreRightAlignedUpToTheirLastSignificantCharacter) {
  const struct {
    const char* typed;
    const char* saved;
  } cases[] = {
      {"12", "   12"},  {"-3.5", " -3.5"},  {"7 ", "    7"},   {"1 2", "  1 2"},
      {"", "     "},    {"   ", "     "},   {"0042", " 0042"}, {"1,5", "  1,5"},
      {"*12", "  *12"}, {"12345", "12345"}, {"+1/2", " +1/2"},
  };
  one_field('N', 5, "   99");
  for (const auto& c : cases) {
    if (!window3) edit();
    type(0, c.typed);
    ok();
    EXPECT_TRUE(open_boxes().empty()) << c.typed;
    EXPECT_EQ(value_at(read_file(file_), layout_, 0, 0), c.saved)
        << "typed '" << c.typed << "'";
  }
}

TEST_F(Editor, TextAndLogicalValuesInTheirSavedForms) {
  const struct {
    char type;
    int length;
    unsigned char driver;
    const char* typed;
    const char* saved;
  } cases[] = {
      {'C', 6, 0, "ab", "ab    "},
      {'C', 6, 0, "", "      "},
      {'C', 6, 0,
       "a\x01\x1f"
       "b",
       "a  b  "},
      {'C', 6, 0, "€", nullptr},                 // not in code page 850
      {'C', 6, 0x03, "5 €", "5 \x80   "},        // code page 1252 has it
      {'C', 6, 0x65, "Дом", "\x84\xAE\xAC   "},  // code page 866
      {'L', 1, 0, "t", "T"},
      {'L', 1, 0, "n", "N"},
      {'L', 1, 0, "?", "?"},
      {'L', 1, 0, "", " "},
      {'L', 1, 0, " ", " "},
      {'L', 1, 0, "x", nullptr},
      {'L', 1, 0, "1", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("typed '") + c.typed + "'");
    one_field(c.type, c.length, "", c.driver);
    const std::string before = read_file(file_);
    type(0, c.typed);
    ok();
    if (c.saved) {
      EXPECT_TRUE(open_boxes().empty());
      EXPECT_EQ(value_at(read_file(file_), layout_, 0, 0), c.saved);
    } else {
      ASSERT_EQ(open_boxes().size(), 1u);
      EXPECT_EQ(open_boxes().front()->get_title(), "EDITAR");
      EXPECT_NE(box_text(open_boxes().front()).find("CAMPO"),
                std::string::npos);
      EXPECT_EQ(read_file(file_), before);
      EXPECT_NE(window3, nullptr);
      close_all_boxes();
    }
    if (window3) on_button26_clicked();
    closedb(0);
  }
}

TEST_F(Editor, DatesAreEditedAsDayMonthYearAndStoredAsYearMonthDay) {
  const struct {
    const char* typed;
    const char* saved;  // nullptr: refused
  } cases[] = {
      {"01/02/2024", "20240201"}, {"1/2/2024", "20240201"},
      {" 1/12/1999", "19991201"}, {"29/02/2000", "20000229"},
      {"", "        "},           {"  /  /    ", "        "},
      {"29/02/2023", nullptr},    {"31/04/2024", nullptr},
      {"00/01/2024", nullptr},    {"01/13/2024", nullptr},
      {"01/01/0000", nullptr},    {"2024-01-31", nullptr},
      {"20240131", nullptr},      {"1/2/24", nullptr},
      {"1//2024", nullptr},       {"ab/cd/efgh", nullptr},
  };
  one_field('D', 8, "19700101");
  EXPECT_EQ(shown(0), "01/01/1970");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("typed '") + c.typed + "'");
    if (!window3) edit();
    const std::string before = read_file(file_);
    type(0, c.typed);
    ok();
    if (c.saved) {
      EXPECT_TRUE(open_boxes().empty());
      EXPECT_EQ(value_at(read_file(file_), layout_, 0, 0), c.saved);
      continue;
    }
    ASSERT_EQ(open_boxes().size(), 1u);
    EXPECT_EQ(open_boxes().front()->get_title(), "EDITAR");
    EXPECT_NE(box_text(open_boxes().front()).find("fecha"), std::string::npos);
    EXPECT_EQ(read_file(file_), before);
    ASSERT_NE(window3, nullptr);
    EXPECT_EQ(shown(0), std::string(c.typed).substr(0, 10));
    close_all_boxes();
  }
  on_button26_clicked();
  edit();
  EXPECT_EQ(shown(0), "");  // saved blank above, it opens empty
}

TEST_F(Editor, ARefusedValueWritesNothingAndKeepsTheEditorOpen) {
  TableLayout layout{{{"NOMBRE", 'C', 8},
                      {"EDAD", 'N', 5},
                      {"ALTA", 'D', 8},
                      {"ACTIVO", 'L', 1}}};
  layout.records = {record(layout, {"Ana", "   42", "20240131", "T"})};
  const std::string file = write_table("t.dbf", layout);
  const std::string before = read_file(file);
  load(file);
  const struct {
    int field;
    const char* typed;
    const char* title;
    const char* text;  // nullptr: any text naming the field
  } cases[] = {
      {1, "12a", "ACERCA", "Error, campo numerico con caracteres"},
      {1, "1ñ", "ACERCA", "Error, campo numerico con caracteres"},
      {1, "1e5", "ACERCA", "Error, campo numerico con caracteres"},
      {2, "32/01/2024", "EDITAR", nullptr},
      {3, "S", "EDITAR", nullptr},
      {0, "Ω", "EDITAR", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("typed '") + c.typed + "'");
    edit();
    type(0, "Beatriz");  // a valid change before the refused one
    type(c.field, c.typed);
    ok();
    ASSERT_EQ(open_boxes().size(), 1u);
    Gtk::Dialog* box = open_boxes().front();
    EXPECT_EQ(box->get_title(), c.title);
    if (c.text) {
      EXPECT_EQ(box_text(box), c.text);
    } else {
      EXPECT_NE(box_text(box).find(layout.fields[c.field].name),
                std::string::npos)
          << box_text(box);
    }
    EXPECT_GT(box_icon_width(box), 0);
    EXPECT_EQ(read_file(file), before);
    ASSERT_NE(window3, nullptr);
    EXPECT_EQ(shown(c.field), c.typed);
    if (c.field != 0) {
      EXPECT_EQ(shown(0), "Beatriz");
    }
    close_all_boxes();
  }
  // Mended, the same editor saves.
  type(0, "Beatriz");
  ok();
  EXPECT_TRUE(open_boxes().empty());
  EXPECT_EQ(value_at(read_file(file), layout, 0, 0), "Beatriz ");
}

TEST_F(Editor, ATableOfManyFieldsShowsAndWritesThemAllAndScrolls) {
  std::vector<FieldSpec> fields;
  std::vector<std::string> values;
  for (int j = 0; j < 60; ++j) {
    fields.push_back({"F" + std::to_string(j), 'C', 4});
    values.push_back("v" + std::to_string(j));
  }
  TableLayout layout{fields};
  layout.records = {record(layout, values)};
  const std::string file = write_table("t.dbf", layout);
  load(file);
  edit();
  ASSERT_EQ(entryval.size(), 60u);
  EXPECT_EQ(shown(59), "v59");
  EXPECT_EQ(name_box(59)->get_text(), "F59");
  ASSERT_TRUE(wait_until(laid_out));
  EXPECT_LE(10 + window3->get_height(),
            window3->get_screen()->get_height());  // fits on the screen
  auto* rows = find<Gtk::ScrolledWindow>(window3, "scrolledwindow3");
  ASSERT_NE(rows, nullptr);
  auto scroll = rows->get_vadjustment();
  EXPECT_GT(scroll->get_upper(), scroll->get_page_size());
  type(25, "x25");
  type(59, "x59");
  ok();
  const std::string after = read_file(file);
  EXPECT_EQ(value_at(after, layout, 0, 25), "x25 ");
  EXPECT_EQ(value_at(after, layout, 0, 59), "x59 ");
  EXPECT_EQ(value_at(after, layout, 0, 58), "v58 ");
}

TEST_F(Editor, AFewFieldsNeedNoScrolling) {
  TableLayout layout{{{"A", 'C', 4}, {"B", 'N', 4}, {"C", 'L', 1}}};
  layout.records = {record(layout, {"x", "1", "T"})};
  load(write_table("t.dbf", layout));
  edit();
  ASSERT_TRUE(wait_until(laid_out));
  auto* rows = find<Gtk::ScrolledWindow>(window3, "scrolledwindow3");
  ASSERT_NE(rows, nullptr);
  auto scroll = rows->get_vadjustment();
  EXPECT_LE(scroll->get_upper(), scroll->get_page_size());
  EXPECT_GE(rows->get_allocated_height(), vbox13->get_allocated_height());
  EXPECT_GE(vbox13->get_allocated_height(),
            value_box(0)->get_allocated_height());
}

// What can happen to the table while the editor waits for OK.
struct Change {
  const char* what;
  std::function<void()> make;
  const char* reason;  // nullptr: OK still writes
};

TEST_F(Editor, OkWritesOnlyIntoTheRecordAndTableItWasOpenedOn) {
  TableLayout layout{{{"NOMBRE", 'C', 6}}};
  layout.records = {record(layout, {"uno"}), record(layout, {"dos"}, '*'),
                    record(layout, {"tres"})};
  const std::string other = write_table("otra.dbf", layout);
  const std::string file = path("t.dbf");
  const std::vector<Change> changes = {
      {"packed", [] { click("button22"); }, "compactado"},
      {"sorted", [] { ASSERT_EQ(ordenardb(0, 0, 0), 0); }, "ordenado"},
      {"upper-cased", [] { ASSERT_EQ(MinuMayu(0), 0); }, "mayúsculas"},
      {"closed", [] { closedb(0); }, "cerrado"},
      {"another table opened", [&] { load(other); }, "otra tabla"},
      {"the same file opened again", [&] { load(file); }, "otra tabla"},
      {"appended", [] { ASSERT_EQ(appedb(0), 0); }, nullptr},
      {"marked", [] { click("button23"); }, nullptr},
      {"moved to another record", [] { click("button1"); }, nullptr},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    write_table("t.dbf", layout);
    load(file);
    click("button2");
    click("button2");  // "tres"
    edit();
    ASSERT_EQ(shown(0), "tres");
    type(0, "TRES!");
    change.make();
    pump();
    const std::string before = read_file(file);
    const std::string other_before = read_file(other);
    ok();
    EXPECT_EQ(read_file(other), other_before);
    if (change.reason) {
      ASSERT_EQ(open_boxes().size(), 1u);
      const std::string text = box_text(open_boxes().front());
      EXPECT_NE(text.find(change.reason), std::string::npos) << text;
      EXPECT_NE(text.find("no se ha guardado"), std::string::npos) << text;
      EXPECT_EQ(read_file(file), before);
      // What was typed stays, to be copied or kept.
      ASSERT_NE(window3, nullptr);
      EXPECT_EQ(shown(0), "TRES!");
      click(find_widget(window3, "button26"));
    } else {
      EXPECT_EQ(window3, nullptr);
      EXPECT_TRUE(open_boxes().empty());
      EXPECT_EQ(value_at(read_file(file), layout, 2, 0), "TRES! ");
      EXPECT_EQ(value_at(read_file(file), layout, 1, 0), "dos   ");
    }
    close_all_boxes();
    closedb(0);
  }
}

TEST_F(Editor, AWriteTheDiskRefusesIsReportedAndTheEditorStaysOpen) {
  const std::string file = one_field('C', 6, "uno");
  const std::string before = read_file(file);
  type(0, "dos");
  // The same file behind a read-only descriptor: every check before the
  // write passes, the write itself fails.
  const int read_only = open(file.c_str(), O_RDONLY);
  ASSERT_GE(read_only, 0);
  const int table = fileno(pfdb[0]);
  const int saved = dup(table);
  dup2(read_only, table);
  ok();
  dup2(saved, table);
  close(saved);
  close(read_only);
  ASSERT_EQ(open_boxes().size(), 1u);
  EXPECT_EQ(open_boxes().front()->get_title(), "EDITAR");
  EXPECT_EQ(box_text(open_boxes().front())
                .rfind("No se ha podido guardar la ficha: la tabla no ha "
                       "cambiado.\n",
                       0),
            0u)
      << box_text(open_boxes().front());
  ASSERT_NE(window3, nullptr);
  EXPECT_EQ(shown(0), "dos");
  EXPECT_EQ(read_file(file), before);
  close_all_boxes();
}

// A program that takes no lock (python-dbf) changes the value while the
// editor is open: OK writes nothing over it and says so, and what was
// typed stays in the editor.
TEST_F(Editor, AValueAnotherProgramChangedMeanwhileIsNotOverwritten) {
  const std::string file = one_field('C', 6, "uno");
  type(0, "dos");
  const std::string peer = "/usr/bin/python3 " PEERS_DIR
                           "/change_record.py '" + file + "' 0 campo otro";
  ASSERT_EQ(std::system(peer.c_str()), 0);
  const std::string theirs = read_file(file);
  ok();
  ASSERT_EQ(open_boxes().size(), 1u);
  EXPECT_EQ(open_boxes().front()->get_title(), "EDITAR");
  EXPECT_EQ(box_text(open_boxes().front()),
            "No se ha podido guardar la ficha.\n"
            "La tabla ha sido cambiada por otro programa.\n"
            "Ábrala de nuevo antes de seguir.");
  ASSERT_NE(window3, nullptr);
  EXPECT_EQ(shown(0), "dos");
  EXPECT_EQ(read_file(file), theirs);
  EXPECT_EQ(value_at(theirs, layout_, 0, 0), "otro  ");
  close_all_boxes();
}

TEST_F(Editor, EditarTwiceGivesOneEditorAndForgetsTheFirstEdits) {
  const std::string file = one_field('C', 6, "uno");
  const std::string before = read_file(file);
  type(0, "perdido");
  Gtk::Window* first = window3;
  edit();
  pump();
  EXPECT_NE(window3, first);
  EXPECT_EQ(open_editors(), 1);
  EXPECT_EQ(shown(0), "uno");
  on_button26_clicked();
  pump();
  EXPECT_EQ(open_editors(), 0);
  EXPECT_EQ(read_file(file), before);
}

TEST_F(Editor, CancelAndTheWindowManagersCloseWriteNothing) {
  const std::string file = one_field('C', 6, "uno");
  const std::string before = read_file(file);
  ASSERT_TRUE(wait_until([] { return window3->get_mapped(); }));
  type(0, "cambio");
  click(find_widget(window3, "button26"));
  pump();
  EXPECT_EQ(window3, nullptr);
  EXPECT_EQ(open_editors(), 0);

  edit();
  ASSERT_TRUE(wait_until([] { return window3->get_mapped(); }));
  type(0, "cambio");
  window3->close();  // as the window manager's close button asks
  ASSERT_TRUE(wait_until([] { return window3 == nullptr; }));
  pump();
  EXPECT_EQ(open_editors(), 0);
  EXPECT_EQ(read_file(file), before);
  EXPECT_TRUE(open_boxes().empty());
}

TEST_F(Editor, WithoutATableOrARecordTheEditorIsEmptyAndOkWritesNothing) {
  edit();  // no table open
  ASSERT_NE(window3, nullptr);
  EXPECT_TRUE(vbox12->get_children().empty());
  EXPECT_TRUE(vbox13->get_children().empty());
  EXPECT_TRUE(entryval.empty());
  ok();
  EXPECT_EQ(window3, nullptr);
  EXPECT_TRUE(open_boxes().empty());

  TableLayout layout{{{"NOMBRE", 'C', 6}}};
  const std::string file = write_table("vacia.dbf", layout);
  const std::string before = read_file(file);
  load(file);
  edit();  // a table with no records
  ASSERT_NE(window3, nullptr);
  EXPECT_TRUE(entryval.empty());
  ok();
  EXPECT_EQ(window3, nullptr);
  EXPECT_TRUE(open_boxes().empty());
  EXPECT_EQ(read_file(file), before);
}

TEST_F(Editor, NuevaOpensTheEditorOnTheNewRecord) {
  TableLayout layout{{{"NOMBRE", 'C', 6},
                      {"EDAD", 'N', 3},
                      {"ALTA", 'D', 8},
                      {"ACTIVO", 'L', 1}}};
  layout.records = {record(layout, {"uno", "  1", "20240101", "T"})};
  const std::string file = write_table("t.dbf", layout);
  load(file);
  click("button21");
  pump();
  ASSERT_NE(window3, nullptr);
  EXPECT_EQ(open_editors(), 1);
  ASSERT_EQ(entryval.size(), 4u);
  // A record of blanks: every box empty, ready to type into.
  for (int j = 0; j < 4; ++j) EXPECT_EQ(shown(j), "") << layout.fields[j].name;
  type(0, "dos");
  ok();
  EXPECT_TRUE(open_boxes().empty());
  const std::string after = read_file(file);
  EXPECT_EQ(value_at(after, layout, 1, 0), "dos   ");
  EXPECT_EQ(value_at(after, layout, 1, 1), "   ");
  EXPECT_EQ(value_at(after, layout, 1, 2), "        ");
  EXPECT_EQ(value_at(after, layout, 1, 3), " ");
  EXPECT_EQ(value_at(after, layout, 0, 0), "uno   ");
  EXPECT_EQ(entry_text("entry2"), "2");
}

}  // namespace
