// The table view beside the panel: its cells against the panel's values,
// the two following each other, the editor from a row, and the view after
// the commands that change the table.
#include <gdk/gdkkeysyms.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dbaselib.h"
#include "fichavista.h"
#include "harness.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The rows the view holds now (the page on screen), every column's text.
Rows view_rows() {
  Rows rows;
  Glib::RefPtr<Gtk::TreeModel> model = tabla1->get_model();
  if (!model) return rows;
  const int columns = model->get_n_columns();
  for (const Gtk::TreeRow& row : model->children()) {
    std::vector<std::string> cells;
    for (int c = 0; c < columns; ++c) {
      gchar* text = nullptr;
      GtkTreeIter iter = *row.gobj();
      gtk_tree_model_get(model->gobj(), &iter, c, &text, -1);
      cells.push_back(text ? text : "");
      g_free(text);
    }
    rows.push_back(cells);
  }
  return rows;
}

// The first column of the selected row: the record number, and " *" when
// it is marked; "" when no row is selected.
std::string selected_number() {
  const auto selected = tabla1->get_selection()->get_selected();
  if (!selected) return "";
  gchar* text = nullptr;
  GtkTreeIter iter = *selected.gobj();
  gtk_tree_model_get(tabla1->get_model()->gobj(), &iter, 0, &text, -1);
  std::string number = text ? text : "";
  g_free(text);
  return number;
}

void select_view_row(int row) {
  Gtk::TreePath path;
  path.push_back(row);
  tabla1->get_selection()->select(path);
  pump();
}

void key_in_view(guint key) {
  tabla1->grab_focus();
  press(window, key);
  pump();
}

// Values as the library shows them, without the view or the panel.
std::vector<std::string> names_in_file() {
  std::vector<std::string> names;
  for (std::uint32_t r = 0; r < numreg[0]; ++r)
    names.push_back(leecampo(0, static_cast<int>(r), 0));
  return names;
}

std::vector<std::string> names_in_view() {
  std::vector<std::string> names;
  for (const auto& row : view_rows()) names.push_back(row.at(1));
  return names;
}

class TableView : public UiTest {
 protected:
  void TearDown() override {
    if (window3) on_button26_clicked();
    if (window4) on_button29_clicked();
    UiTest::TearDown();
  }
  // NOMBRE C 8, EDAD N 3 of `count` records "n1", "n2"...
  void open_numbered(int count) {
    TableLayout layout{{{"NOMBRE", 'C', 8}, {"EDAD", 'N', 3}}};
    for (int i = 1; i <= count; ++i)
      layout.records.push_back(
          record(layout, {"n" + std::to_string(i), std::to_string(i % 1000)}));
    load(write_table("numeros.dbf", layout));
    ASSERT_NE(pfdb[0], nullptr);
    pump();
  }
};

std::string little(std::uint64_t v, int bytes) {
  std::string b;
  for (int i = 0; i < bytes; ++i) b += static_cast<char>(v >> (8 * i) & 0xFF);
  return b;
}

// Every field kind: each record's row holds what the panel shows for it,
// memo text on one line.
TEST_F(TableView, EveryCellIsWhatThePanelShows) {
  TableLayout memo{{{"NOMBRE", 'C', 10},
                    {"SALDO", 'N', 8},
                    {"ALTA", 'D', 8},
                    {"SOCIO", 'L', 1},
                    {"NOTAS", 'M', 10}}};
  memo.version = 0x83;
  memo.driver = 0x02;
  std::string dbt(512, '\0');
  dbt[0] = 2;
  // Code page 850: í is 0xA1, ñ 0xA4.
  std::string block = "l\xA1nea 1\r\nl\xA1nea 2\x1A\x1A";
  block.resize(512, '\0');
  write_file(path("memo.dbt"), dbt + block);
  memo.records = {
      record(memo, {"Mu\xA4oz", "  123.50", "20230115",
                    "T", "         1"}),
      record(memo, {"", "", "        ", "?", ""}, '*')};

  TableLayout binary{{{"ENTERO", 'I', 4},
                      {"DOBLE", 'B', 8},
                      {"DINERO", 'Y', 8},
                      {"CUANDO", 'T', 8},
                      {"DATOS", 'Q', 4}}};
  binary.version = 0x30;
  double half = -2.5;
  std::uint64_t bits = 0;
  std::memcpy(&bits, &half, sizeof bits);
  binary.records = {" " + little(static_cast<std::uint32_t>(-7), 4) +
                    little(bits, 8) + little(123456, 8) +
                    little(2460375, 4) + little(1000, 4) + "\x01\x02\x03\xAB"};

  const struct {
    const char* name;
    const TableLayout* layout;
    int memo_field;  // -1 none
  } tables[] = {{"memo.dbf", &memo, 4}, {"binarios.dbf", &binary, -1}};
  for (const auto& table : tables) {
    SCOPED_TRACE(table.name);
    load(write_table(table.name, *table.layout));
    close_all_boxes();
    ASSERT_NE(pfdb[0], nullptr);
    const Rows rows = view_rows();
    ASSERT_EQ(rows.size(), table.layout->records.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
      Gtk::Entry* number = find<Gtk::Entry>(window, "entry2");
      number->set_text(std::to_string(r + 1));
      number->activate();
      pump();
      const auto panel = browser_rows();
      ASSERT_EQ(rows[r].size(), panel.size() + 1);
      const bool marked = table.layout->records[r][0] == '*';
      EXPECT_EQ(rows[r][0], std::to_string(r + 1) + (marked ? " *" : ""));
      EXPECT_EQ(selected_number(), rows[r][0]);
      for (std::size_t f = 0; f < panel.size(); ++f) {
        std::string shown = panel[f].second;
        if (static_cast<int>(f) == table.memo_field && shown == "línea 1\r\nlínea 2")
          shown = "línea 1 línea 2";
        EXPECT_EQ(rows[r][f + 1], shown) << panel[f].first;
      }
    }
  }
}

// A row chosen in the view is the panel's record, and the panel's moves move
// the view's selection, arrows and page keys included.
TEST_F(TableView, TheViewAndThePanelFollowEachOther) {
  open_numbered(200);
  EXPECT_EQ(selected_number(), "1");
  click("button2");  // >
  EXPECT_EQ(selected_number(), "2");
  select_view_row(4);
  EXPECT_EQ(entry_text("entry2"), "5");
  EXPECT_EQ(browser_rows().at(0).second, "n5      ");

  const int page = static_cast<int>(view_rows().size());
  ASSERT_GT(page, 3);
  const struct {
    guint key;
    int record;  // expected afterwards
  } keys[] = {
      {GDK_KEY_Down, 6},          {GDK_KEY_Up, 5},
      {GDK_KEY_Page_Down, 5 + page}, {GDK_KEY_Page_Up, 5},
      {GDK_KEY_End, 200},         {GDK_KEY_Up, 199},
      {GDK_KEY_Home, 1},          {GDK_KEY_Up, 1},
  };
  for (const auto& k : keys) {
    key_in_view(k.key);
    EXPECT_EQ(entry_text("entry2"), std::to_string(k.record)) << k.key;
    EXPECT_EQ(selected_number(), std::to_string(k.record)) << k.key;
  }
  // Fin on the panel scrolls the view to the last rows.
  click("button6");
  EXPECT_EQ(view_rows().back().at(0), "200");
  EXPECT_EQ(selected_number(), "200");
  // The record number typed in the panel.
  Gtk::Entry* number = find<Gtk::Entry>(window, "entry2");
  number->set_text("77");
  number->activate();
  pump();
  EXPECT_EQ(selected_number(), "77");
}

TEST_F(TableView, EnterOrADoubleClickOpensTheEditorOnTheRow) {
  open_numbered(5);
  select_view_row(2);
  tabla1->grab_focus();
  press(window, GDK_KEY_Return);
  pump();
  ASSERT_NE(window3, nullptr);
  ASSERT_FALSE(entryval.empty());
  EXPECT_EQ(entryval[0]->get_text(), "n3");
  on_button26_clicked();
  pump();

  Gtk::TreePath path;
  path.push_back(3);
  tabla1->row_activated(path, *tabla1->get_column(1));
  pump();
  ASSERT_NE(window3, nullptr);
  EXPECT_EQ(entryval[0]->get_text(), "n4");
  EXPECT_EQ(entry_text("entry2"), "4");
}

// After each command the view shows the file as it is, on the same record
// where it still exists.
TEST_F(TableView, TheViewShowsTheFileAfterEachChange) {
  TableLayout layout{{{"NOMBRE", 'C', 8}, {"EDAD", 'N', 3}}};
  layout.records = {record(layout, {"Luis", " 41"}),
                    record(layout, {"Ana", " 30"}, '*'),
                    record(layout, {"Marta", " 12"}),
                    record(layout, {"Bea", "  9"})};
  load(write_table("gente.dbf", layout));
  ASSERT_NE(pfdb[0], nullptr);
  const auto expect_view_is_file = [](const char* after) {
    SCOPED_TRACE(after);
    pump();
    EXPECT_EQ(names_in_view(), names_in_file());
    EXPECT_EQ(selected_number().substr(0, selected_number().find(' ')),
              entry_text("entry2"));
  };
  expect_view_is_file("opening");

  click("button2");
  click("button23");  // Marcar record 2
  EXPECT_EQ(view_rows().at(1).at(0), "2 *");
  click("button3");  // <<: record 1
  click("button22");  // Borrar marcadas
  close_all_boxes();
  expect_view_is_file("pack");
  EXPECT_EQ(view_rows().size(), 3u);

  MenuOrdenar1();
  ASSERT_NE(window4, nullptr);
  click(find_widget(window4, "button28"));
  close_all_boxes();
  expect_view_is_file("sort");
  EXPECT_EQ(names_in_view().front(), "Bea     ");

  click("button21");  // Nueva: the editor opens on the new record
  ASSERT_NE(window3, nullptr);
  entryval[0]->set_text("Zoe");
  click(find_widget(window3, "button25"));
  pump();
  expect_view_is_file("Nueva");
  EXPECT_EQ(selected_number(), "4");
  EXPECT_EQ(names_in_view().back(), "Zoe     ");

  activate_menu("/Editar/Deshacer");  // the values
  activate_menu("/Editar/Deshacer");  // the record
  expect_view_is_file("undo");
  EXPECT_EQ(view_rows().size(), 3u);
}

// A header orders the view (ascending, descending, the file's order again)
// and leaves the file as it was; Guardar este orden en la tabla sorts the
// file into the order on screen.
TEST_F(TableView, AHeaderOrdersTheViewAndTheOrderCanBeSaved) {
  TableLayout layout{{{"NOMBRE", 'C', 8}, {"EDAD", 'N', 3}}};
  layout.records = {record(layout, {"Luis", " 41"}),
                    record(layout, {"Ana", "  9"}),
                    record(layout, {"Marta", "100"}),
                    record(layout, {"Bea", " 41"})};
  const std::string file = write_table("gente.dbf", layout);
  load(file);
  ASSERT_NE(pfdb[0], nullptr);
  const std::string bytes = read_file(file);
  const auto numbers = [] {
    std::vector<std::string> column;
    for (const auto& row : view_rows()) column.push_back(row.at(0));
    return column;
  };
  using Numbers = std::vector<std::string>;
  const struct {
    int column;
    Numbers records;
    bool indicator;
  } clicks[] = {
      {1, {"2", "4", "1", "3"}, true},   // NOMBRE ascending
      {1, {"3", "1", "4", "2"}, true},   // descending
      {1, {"1", "2", "3", "4"}, false},  // the file's order
      {2, {"2", "1", "4", "3"}, true},   // EDAD by value, not as text
  };
  for (const auto& c : clicks) {
    tabla1->get_column(c.column)->clicked();
    pump();
    EXPECT_EQ(numbers(), c.records) << "column " << c.column;
    EXPECT_EQ(tabla1->get_column(c.column)->get_sort_indicator(), c.indicator);
    EXPECT_EQ(read_file(file), bytes);
  }
  // The panel's record keeps its row: record 1 (Luis) is second now.
  EXPECT_EQ(entry_text("entry2"), "1");
  EXPECT_EQ(selected_number(), "1");
  key_in_view(GDK_KEY_Down);  // the next row in the view's order
  EXPECT_EQ(entry_text("entry2"), "4");

  tabla1->get_column(2)->clicked();  // EDAD descending
  pump();
  const std::vector<std::string> shown = names_in_view();
  activate_menu("/Ordenar/Guardar este orden en la tabla");
  ASSERT_NE(window4, nullptr);
  EXPECT_EQ(combo_entry3->get_text(), "EDAD");
  EXPECT_EQ(find<Gtk::Label>(window4, "label_forma")->get_text(), "descendente");
  EXPECT_EQ(read_file(file), bytes);  // nothing before the chooser's OK
  click(find_widget(window4, "button28"));
  close_all_boxes();
  pump();
  EXPECT_EQ(names_in_file(), shown);
  EXPECT_EQ(names_in_view(), shown);
  EXPECT_FALSE(tabla1->get_column(2)->get_sort_indicator());
}

// Ten million records of a sparse file: opened in the view at once, and
// Fin and the keys reach the last row.
TEST_F(TableView, ATableOfTenMillionRecordsOpensAndShowsItsLastRow) {
  constexpr unsigned kRecords = 10000000;
  TableLayout layout{{{"NUM", 'N', 8}}};
  layout.records = {record(layout, {"1"})};
  layout.count = kRecords;
  std::string bytes = table_bytes(layout);
  bytes.pop_back();  // the end marker goes after the last record
  const std::string file = path("grande.dbf");
  write_file(file, bytes);
  {
    // The records between the first and the last are a hole of zeros.
    std::FILE* out = std::fopen(file.c_str(), "r+b");
    ASSERT_NE(out, nullptr);
    const long last = static_cast<long>(bytes.size()) + long(kRecords - 2) * 9;
    ASSERT_EQ(std::fseek(out, last, SEEK_SET), 0);
    std::fputs(" 12345678\x1A", out);
    std::fclose(out);
  }
  load(file);
  close_all_boxes();
  ASSERT_NE(pfdb[0], nullptr);
  ASSERT_EQ(numreg[0], kRecords);
  EXPECT_EQ(view_rows().at(0).at(0), "1");
  click("button6");  // Fin
  EXPECT_EQ(view_rows().back(), (std::vector<std::string>{"10000000", "12345678"}));
  EXPECT_EQ(selected_number(), "10000000");
  key_in_view(GDK_KEY_Home);
  EXPECT_EQ(entry_text("entry2"), "1");
  key_in_view(GDK_KEY_End);
  EXPECT_EQ(entry_text("entry2"), "10000000");
}

// What a screen reader is told: a table, headed by the field names, each
// cell named by its value.
TEST_F(TableView, AScreenReaderSeesATableHeadedByTheFieldNames) {
  open_numbered(3);
  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(tabla1->gobj()));
  ASSERT_TRUE(ATK_IS_TABLE(accessible));
  EXPECT_EQ(std::string(atk_object_get_name(accessible)), "Tabla de fichas");
  AtkTable* table = ATK_TABLE(accessible);
  ASSERT_EQ(atk_table_get_n_columns(table), 3);
  const char* headers[] = {"Nº", "NOMBRE", "EDAD"};
  for (int c = 0; c < 3; ++c) {
    AtkObject* header = atk_table_get_column_header(table, c);
    ASSERT_NE(header, nullptr) << c;
    EXPECT_EQ(std::string(atk_object_get_name(header)), headers[c]);
  }
  AtkObject* cell = atk_table_ref_at(table, 1, 1);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(std::string(atk_object_get_name(cell)), "n2      ");
  g_object_unref(cell);
}

// Ver › Tabla and Ver › Ficha hide either part, never both.
TEST_F(TableView, TheViewMenuHidesEitherPart) {
  open_numbered(3);
  auto* table = find<Gtk::CheckMenuItem>(window, "/Ver/Tabla");
  auto* panel = find<Gtk::CheckMenuItem>(window, "/Ver/Ficha");
  ASSERT_NE(table, nullptr);
  ASSERT_NE(panel, nullptr);
  Gtk::Widget* view_part = find_widget(window, "vbox_tabla");
  Gtk::Widget* panel_part = find_widget(window, "hbox1");
  EXPECT_TRUE(view_part->get_visible());
  EXPECT_TRUE(panel_part->get_visible());

  table->activate();
  EXPECT_FALSE(view_part->get_visible());
  EXPECT_FALSE(panel->get_sensitive());
  table->activate();
  panel->activate();
  EXPECT_TRUE(view_part->get_visible());
  EXPECT_FALSE(panel_part->get_visible());
  EXPECT_FALSE(table->get_sensitive());
  panel->activate();
  EXPECT_TRUE(panel_part->get_visible());
}

}  // namespace

// The filter bar: conditions joined with "y", the count in the status, a
// value that does not fit refused with nothing filtered, and Quitar filtro.
TEST_F(TableView, TheFilterBarShowsOnlyTheRecordsThatMeetItsConditions) {
  open_numbered(12);
  auto* field = find<Gtk::ComboBoxText>(window, "combo_filtro_campo");
  auto* condition = find<Gtk::ComboBoxText>(window, "combo_filtro_condicion");
  auto* value = find<Gtk::Entry>(window, "entry_filtro_valor");
  auto* status = find<Gtk::Label>(window, "label_filtro_fichas");
  ASSERT_TRUE(field && condition && value && status);
  const auto add = [&](int field_row, const char* op, const char* typed) {
    field->set_active(field_row);
    condition->set_active_text(op);
    value->set_text(typed);
    click("button_filtro_anadir");
    pump();
  };
  add(2, "mayor que", "8");
  EXPECT_EQ(names_in_view(),
            (std::vector<std::string>{"n9      ", "n10     ", "n11     ", "n12     "}));
  EXPECT_EQ(status->get_text(), "4 de 12 fichas");
  add(0, "empieza por", "N1");
  EXPECT_EQ(names_in_view(),
            (std::vector<std::string>{"n10     ", "n11     ", "n12     "}));
  EXPECT_EQ(status->get_text(), "3 de 12 fichas");

  add(2, "es igual a", "doce");
  Gtk::Dialog* box = box_with_grab();
  ASSERT_NE(box, nullptr);
  EXPECT_NE(box_text(box).find("«doce» no es un número, y el campo EDAD guarda números."),
            std::string::npos);
  close_all_boxes();
  EXPECT_EQ(status->get_text(), "3 de 12 fichas");

  click("button_filtro_quitar");
  pump();
  EXPECT_EQ(status->get_text(), "");
  EXPECT_EQ(names_in_view().at(0), "n1      ");
  EXPECT_GT(names_in_view().size(), 4u);
}

// While a filter is on, the panel's buttons and keys walk its records, in
// the view's order once a header orders it, the file's record number shown;
// a record typed by number that the filter leaves out is shown and said to
// be out, and the moves go on from where it would stand.
TEST_F(TableView, ThePanelWalksTheFilteredRecordsInTheViewsOrder) {
  open_numbered(12);
  auto* field = find<Gtk::ComboBoxText>(window, "combo_filtro_campo");
  auto* condition = find<Gtk::ComboBoxText>(window, "combo_filtro_condicion");
  auto* value = find<Gtk::Entry>(window, "entry_filtro_valor");
  auto* outside = find<Gtk::Label>(window, "label_filtro_fuera");
  ASSERT_TRUE(field && condition && value && outside);
  field->set_active(1);  // NOMBRE
  condition->set_active_text("contiene");
  value->set_text("1");  // n1, n10, n11, n12
  click("button_filtro_anadir");
  pump();
  const auto type_number = [](const char* number) {
    Gtk::Entry* entry = find<Gtk::Entry>(window, "entry2");
    entry->set_text(number);
    entry->activate();
    pump();
  };
  const auto alt = [](guint key) {
    return [key] {
      press(window, key, GDK_MOD1_MASK);
      pump();
    };
  };
  const struct {
    const char* what;
    std::function<void()> act;
    const char* record;  // shown in the panel afterwards
    bool out;            // said to be outside the filter
  } steps[] = {
      {"Fin", [] { click("button6"); }, "12", false},
      {"<", [] { click("button1"); }, "11", false},
      {"Inicio", [] { click("button5"); }, "1", false},
      {">", [] { click("button2"); }, "10", false},
      {">> past the last", [] { click("button4"); }, "12", false},
      {"<< past the first", [] { click("button3"); }, "1", false},
      {"Alt+Right", alt(GDK_KEY_Right), "10", false},
      {"Alt+End", alt(GDK_KEY_End), "12", false},
      {"Alt+Left", alt(GDK_KEY_Left), "11", false},
      {"5 typed", [&] { type_number("5"); }, "5", true},
      {"> from 5", [] { click("button2"); }, "10", false},
      {"5 typed again", [&] { type_number("5"); }, "5", true},
      {"< from 5", [] { click("button1"); }, "1", false},
      {"EDAD descending",
       [] {
         tabla1->get_column(2)->clicked();
         tabla1->get_column(2)->clicked();
         pump();
       },
       "1", false},
      {"Inicio, ordered", [] { click("button5"); }, "12", false},
      {"> ordered", [] { click("button2"); }, "11", false},
      {"Fin, ordered", [] { click("button6"); }, "1", false},
      {"9 typed, ordered", [&] { type_number("9"); }, "9", true},
      // 9 stands between 10 and 1 in descending order.
      {"< from 9, ordered", [] { click("button1"); }, "10", false},
      {"9 typed again, ordered", [&] { type_number("9"); }, "9", true},
      {"> from 9, ordered", [] { click("button2"); }, "1", false},
      {"Quitar filtro",
       [] {
         click("button_filtro_quitar");
         pump();
       },
       "1", false},
      {"< ordered, no filter", [] { click("button1"); }, "2", false},
  };
  for (const auto& s : steps) {
    s.act();
    EXPECT_EQ(entry_text("entry2"), s.record) << s.what;
    EXPECT_EQ(browser_rows().at(0).second,
              ("n" + std::string(s.record) + "        ").substr(0, 8))
        << s.what;
    if (s.out) {
      EXPECT_EQ(selected_number(), "") << s.what;
      EXPECT_EQ(outside->get_text(),
                "La ficha " + std::string(s.record) + " no está entre las filtradas.")
          << s.what;
    } else {
      EXPECT_EQ(selected_number(), s.record) << s.what;
      EXPECT_EQ(outside->get_text(), "") << s.what;
    }
  }
}
