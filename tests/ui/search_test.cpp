#include <gdk/gdkkeysyms.h>

#include <functional>
#include <string>
#include <vector>

#include "dbaselib.h"
#include "fichavista.h"
#include "harness.h"

namespace {

const char* const kAll = "No se encuentran ninguno";
const char* const kOneFieldFromStart = "       No se encuentran ninguno    ";
const char* const kOneFieldOnwards = "       No se encuentran ninguno     ";

class Search : public UiTest {
 protected:
  // NOMBRE C 8, CIUDAD C 8, ALTA D 8, NUM N 4.
  std::string people() {
    TableLayout layout{{{"NOMBRE", 'C', 8},
                        {"CIUDAD", 'C', 8},
                        {"ALTA", 'D', 8},
                        {"NUM", 'N', 4}}};
    const std::vector<std::vector<std::string>> rows = {
        {"ANA", "Madrid", "20230115", "12"},    // 0
        {"LUIS", "Lugo", "20220301", "7"},      // 1
        {"PEDRO", "Ana", "20210720", "12"},     // 2
        {"ana", "Avila", "19991231", "300"},    // 3
        {"MARTA", "Madrid", "20230116", "5"},   // 4
        {"ANABEL", "Toledo", "20200202", "8"},  // 5
    };
    for (const auto& r : rows) layout.records.push_back(record(layout, r));
    return write_table("people.dbf", layout);
  }

  void choose_field(const std::string& name) { combo_entry1->set_text(name); }

  void search_for(const std::string& text) {
    entry3->set_text(text);
    click("button7");
  }
  void next() { click("button8"); }

  int selected_row() {
    auto it = clist1->get_selection()->get_selected();
    if (!it) return -1;
    return clist1_rows->get_path(it)[0];
  }

  // The one message box a miss shows: its title, its text and a notice.
  void expect_miss(const std::string& title, const std::string& text) {
    ASSERT_EQ(open_boxes().size(), 1u);
    Gtk::Dialog* box = open_boxes().front();
    EXPECT_EQ(box->get_title(), title);
    EXPECT_EQ(box_text(box), text);
    EXPECT_EQ(box_icon_name(box), kIconInformation);
    close_all_boxes();
  }

  void expect_hit(int record, int row) {
    EXPECT_TRUE(open_boxes().empty());
    close_all_boxes();
    EXPECT_EQ(yy, record);
    EXPECT_EQ(entry_text("entry2"), std::to_string(record + 1));
    EXPECT_EQ(selected_row(), row);
    EXPECT_EQ(browser_rows().size(), totalcampos[0]);
  }
};

TEST_F(Search, AllFieldsFindTheFirstRecordAndItsFirstMatchingField) {
  load(people());
  const struct {
    const char* text;
    int record;
    int row;
  } cases[] = {
      {"ANA", 0, 0},   {"Ana", 2, 1},  // case counts: not "ANA" nor "ana"
      {"ana", 3, 0},   {"Lugo", 1, 1},
      {"15/01", 0, 2},  // dates in their shown form
      {"/2021", 2, 2}, {"300", 3, 3},
      {"ANA ", 0, 0},  // the fill blanks are part of a value
      {"", 0, 0},      // an empty text occurs everywhere
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    click("button6");  // start from elsewhere: Buscar begins at record 1
    search_for(c.text);
    expect_hit(c.record, c.row);
  }
  // The stored digits of a date are not its shown form.
  search_for("20230115");
  expect_miss("Buscar", kAll);
}

TEST_F(Search, OnwardsVisitsEveryHitThenReportsTheEnd) {
  load(people());
  search_for("Mad");
  expect_hit(0, 1);
  next();
  expect_hit(4, 1);
  next();
  expect_miss("Buscar", kAll);
  EXPECT_EQ(yy, 4);  // a miss keeps the record and the selection
  EXPECT_EQ(entry_text("entry2"), "5");
  EXPECT_EQ(selected_row(), 1);

  // Onwards starts after the current record, however it became current,
  // and a later field of the same record is not reported.
  click("button5");
  click("button2");  // record 2
  entry3->set_text("12");
  next();
  expect_hit(2, 3);
  entry3->set_text("ANA");
  click("button5");
  next();
  expect_hit(5, 0);
  next();
  expect_miss("Buscar", kAll);

  // An empty text moves on by one record each time, up to the last one.
  entry3->set_text("");
  click("button5");
  for (int r = 1; r <= 5; ++r) {
    next();
    expect_hit(r, 0);
  }
  next();
  expect_miss("Buscar", kAll);
}

TEST_F(Search, OneFieldLooksOnlyThere) {
  load(people());
  combo1->set_active(2);  // CIUDAD, picked from the list
  EXPECT_EQ(yyz1, 1);
  search_for("Ana");
  expect_hit(2, 1);
  next();
  expect_miss("Buscar en campo", kOneFieldOnwards);
  EXPECT_EQ(yy, 2);
  EXPECT_EQ(selected_row(), 1);

  search_for("ANA");  // in NOMBRE only
  expect_miss("Buscar en campo", kOneFieldFromStart);
  EXPECT_EQ(yy, 2);

  combo1->set_active(3);  // ALTA
  search_for("/2023");
  expect_hit(0, 2);
  next();
  expect_hit(4, 2);

  combo1->set_active(0);  // Todos
  EXPECT_EQ(yyz1, -1);
  search_for("Ana");
  expect_hit(2, 1);
}

TEST_F(Search, EveryWayToSearchFromTheStart) {
  load(people());
  const std::vector<std::pair<const char*, std::function<void()>>> ways = {
      {"Buscar", [] { click("button7"); }},
      {"Enter", [] { entry3->activate(); }},
      {"menu", [] { activate_menu("/Editar/Buscar"); }},
      {"F4", [] { EXPECT_TRUE(press_accelerator(GDK_KEY_F4)); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.first);
    click("button6");
    entry3->set_text("Madrid");
    way.second();
    expect_hit(0, 1);
    choose_field("NUM");
    entry3->set_text("Madrid");
    way.second();
    expect_miss("Buscar en campo", kOneFieldFromStart);
    choose_field("Todos");
  }
}

TEST_F(Search, TypingIntoTheComboChoosesAFieldOnlyByItsWholeName) {
  load(people());
  const struct {
    const char* typed;
    int field;
  } cases[] = {
      {"C", -1},  {"CIUDA", -1}, {"CIUDAD", 1}, {"CIUDADX", -1}, {"ciudad", -1},
      {"NUM", 3}, {"", -1},      {"Todos", -1}, {"ALTA", 2},     {" ALTA", -1},
  };
  for (const auto& c : cases) {
    choose_field(c.typed);
    EXPECT_EQ(yyz1, c.field) << c.typed;
  }
  // Each keystroke counts: typing the name letter by letter lands on it.
  choose_field("");
  for (const std::string typed : {"N", "NO", "NOM", "NOMB", "NOMBR"}) {
    int position = combo_entry1->get_text_length();
    combo_entry1->insert_text(typed.substr(typed.size() - 1), 1, position);
    EXPECT_EQ(yyz1, -1) << typed;
  }
  int position = combo_entry1->get_text_length();
  combo_entry1->insert_text("E", 1, position);
  EXPECT_EQ(combo_entry1->get_text(), "NOMBRE");
  EXPECT_EQ(yyz1, 0);
  search_for("Madrid");
  expect_miss("Buscar en campo", kOneFieldFromStart);
  search_for("PEDRO");
  expect_hit(2, 0);
}

TEST_F(Search, AccentedTextIsMatchedInTheTablesCodePage) {
  // CP850: ñ is 0xA4, Ñ 0xA5, É 0x90. The UTF-8 bytes of ñ (C3 B1) in
  // record 0 are other characters there and must not match.
  TableLayout layout{{{"NOMBRE", 'C', 10}, {"A\xA5O", 'C', 4}}};
  layout.driver = 0x02;
  layout.records = {record(layout, {"Mu\xC3\xB1oz", "1999"}),
                    record(layout, {"Mu\xA4oz", "2001"}),
                    record(layout, {"\x90vora", "MU\xA5O"})};
  load(write_table("cp850.dbf", layout));
  search_for("Muñoz");
  expect_hit(1, 0);
  search_for("Évora");
  expect_hit(2, 0);
  search_for("Ñ");
  expect_hit(2, 1);
  // A character the code page cannot hold occurs nowhere.
  search_for("€");
  expect_miss("Buscar", kAll);
  EXPECT_EQ(yy, 2);

  choose_field("AÑO");  // the name as the combo shows it
  EXPECT_EQ(yyz1, 1);
  search_for("2001");
  expect_hit(1, 1);
  search_for("Muñoz");
  expect_miss("Buscar en campo", kOneFieldFromStart);
}

TEST_F(Search, WithoutATableNothingIsFound) {
  // At start the field choice is 0, so the one-field wording shows.
  entry3->set_text("x");
  click("button7");
  expect_miss("Buscar en campo", kOneFieldFromStart);
  click("button8");
  expect_miss("Buscar en campo", kOneFieldOnwards);
  EXPECT_EQ(yy, 0);

  // No table to take names from: every text means all fields.
  choose_field("NOMBRE");
  EXPECT_EQ(yyz1, -1);
  entry3->set_text("");
  click("button7");
  expect_miss("Buscar", kAll);
}

// The table, its field list and the field chosen all stay.
TEST_F(Search, ARefusedOpeningLeavesTheOpenTableToSearch) {
  load(people());
  combo1->set_active(2);
  write_file(path("roto.dbf"), "no es una tabla");
  load(path("roto.dbf"));
  close_all_boxes();
  ASSERT_NE(pfdb[0], nullptr);
  EXPECT_EQ(combo_entry1->get_text(), "CIUDAD");
  EXPECT_EQ(yyz1, 1);
  search_for("Madrid");
  expect_hit(0, 1);
  next();
  expect_hit(4, 1);
}

// Sin distinguir mayúsculas ni acentos: Buscar and >> find every spelling
// of the text, in one field or any; unchecked, only the text as stored.
// The choice is kept in the settings.
TEST_F(Search, TheOptionFindsTextWhateverItsCaseAndAccents) {
  // CP850: á is 0xA0, Á 0xB5.
  TableLayout layout{{{"NOMBRE", 'C', 8}, {"CIUDAD", 'C', 8}}};
  layout.driver = 0x02;
  layout.records = {record(layout, {"Luis", "M\xA0laga"}),
                    record(layout, {"Ana", "Sevilla"}),
                    record(layout, {"Malaga", "M\xB5LAGA"}),
                    record(layout, {"Bea", "malaga"})};
  load(write_table("ciudades.dbf", layout));
  auto* option = find<Gtk::CheckButton>(window, "check_sin_acentos");
  ASSERT_NE(option, nullptr);
  EXPECT_FALSE(option->get_active());
  const struct {
    bool folded;
    const char* field;
    const char* text;
    std::vector<std::pair<int, int>> hits;  // record and row, then a miss
  } cases[] = {
      {false, "Todos", "malaga", {{3, 1}}},
      {false, "Todos", "Málaga", {{0, 1}}},
      {true, "Todos", "malaga", {{0, 1}, {2, 0}, {3, 1}}},
      {true, "Todos", "MÁLAGA", {{0, 1}, {2, 0}, {3, 1}}},
      {true, "CIUDAD", "málaga", {{0, 1}, {2, 1}, {3, 1}}},
      {true, "NOMBRE", "ANA", {{1, 0}}},
      {true, "Todos", "sevílla", {{1, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.folded ? " folded" : " as stored"));
    option->set_active(c.folded);
    choose_field(c.field);
    const bool all = std::string(c.field) == "Todos";
    search_for(c.text);
    for (std::size_t i = 0; i < c.hits.size(); ++i) {
      expect_hit(c.hits[i].first, c.hits[i].second);
      next();
    }
    expect_miss(all ? "Buscar" : "Buscar en campo",
                all ? kAll : kOneFieldOnwards);
    EXPECT_EQ(yy, c.hits.back().first);
  }
  EXPECT_EQ(search_option_remembered(), true);
  option->set_active(false);
  EXPECT_EQ(search_option_remembered(), false);
}

}  // namespace
