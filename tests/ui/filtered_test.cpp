// Editar › Marcar las filtradas, Desmarcar las filtradas and Cambiar un
// campo en las filtradas…: greyed without a filter; each writes only the
// filtered records, says how many changed and is undone whole; a value the
// editor would refuse and a table another program changed write nothing.
// Exportar CSV… with "Solo las fichas filtradas" writes only those, in the
// view's order.
#include <functional>
#include <string>

#include "dbaselib.h"
#include "fichavista.h"
#include "harness.h"

namespace {

Gtk::Window* visible_window(const std::string& name) {
  for (Gtk::Window* w : Gtk::Window::list_toplevels())
    if (w->get_visible() && w->get_name() == name) return w;
  return nullptr;
}

class Filtered : public UiTest {
 protected:
  // Twelve records, n1 to n12 aged 1 to 12, filtered to those over 8.
  void open_filtered() {
    TableLayout layout{{{"NOMBRE", 'C', 8}, {"EDAD", 'N', 3}}};
    for (int i = 1; i <= 12; ++i)
      layout.records.push_back(
          record(layout, {"n" + std::to_string(i), std::to_string(i)}));
    table_ = write_table("numeros.dbf", layout);
    load(table_);
    ASSERT_NE(pfdb[0], nullptr);
    pump();
    find<Gtk::ComboBoxText>(window, "combo_filtro_campo")->set_active(2);
    find<Gtk::ComboBoxText>(window, "combo_filtro_condicion")
        ->set_active_text("mayor que");
    find<Gtk::Entry>(window, "entry_filtro_valor")->set_text("8");
    click("button_filtro_anadir");
    pump();
  }
  // The file's bytes with `change` made to each record over 8 (from 0:
  // records 8 to 11), its offset in the record and its bytes.
  std::string with_filtered(const std::string& before, std::size_t at,
                            const std::string& bytes) const {
    std::string after = before;
    const std::size_t first = 32 + 2 * 32 + 1, length = 1 + 8 + 3;
    for (std::size_t r = 8; r < 12; ++r)
      after.replace(first + r * length + at, bytes.size(), bytes);
    return after;
  }
  std::string only_box_text() {
    const auto boxes = open_boxes();
    const std::string text = boxes.size() == 1 ? box_text(boxes[0]) : "";
    close_all_boxes();
    return text;
  }
  void change_field(int field_row, const std::string& value) {
    activate_menu("/Editar/Cambiar un campo en las filtradas…");
    Gtk::Window* dialog = visible_window("dialog_cambiar_campo");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(find<Gtk::Label>(dialog, "label_cambiar_fichas")->get_text(),
              "El valor se escribirá en las 4 fichas filtradas.");
    find<Gtk::ComboBoxText>(dialog, "combo_cambiar_campo")
        ->set_active(field_row);
    find<Gtk::Entry>(dialog, "entry_cambiar_valor")->set_text(value);
    click(find_widget(dialog, "button_cambiar"));
    pump();
  }
  std::string table_;
};

const char* const kCommands[] = {"/Editar/Marcar las filtradas",
                                 "/Editar/Desmarcar las filtradas",
                                 "/Editar/Cambiar un campo en las filtradas…"};

TEST_F(Filtered, TheCommandsWaitForAFilter) {
  open_filtered();
  for (const char* command : kCommands)
    EXPECT_TRUE(find_widget(window, command)->get_sensitive()) << command;
  click("button_filtro_quitar");
  pump();
  for (const char* command : kCommands)
    EXPECT_FALSE(find_widget(window, command)->get_sensitive()) << command;
}

TEST_F(Filtered, EachCommandWritesTheFilteredRecordsAndIsUndoneWhole) {
  struct Case {
    const char* what;
    std::function<void()> run;
    std::size_t at;  // in the record, flag included
    std::string bytes;
    std::string said;
  };
  const Case cases[] = {
      {"mark",
       [] { activate_menu("/Editar/Marcar las filtradas"); }, 0,
       "*", "4 fichas marcadas."},
      {"text field", [this] { change_field(0, "cambiado"); }, 1,
       "cambiado", "4 fichas cambiadas."},
      {"number field", [this] { change_field(1, "7"); }, 9, "  7",
       "4 fichas cambiadas."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open_filtered();
    const std::string before = read_file(table_);
    c.run();
    EXPECT_EQ(only_box_text(), c.said);
    // A mark stamps the date of last change, as Marcar does.
    std::string after = read_file(table_);
    after.replace(1, 3, before.substr(1, 3));
    EXPECT_EQ(after, with_filtered(before, c.at, c.bytes));
    EXPECT_EQ(visible_window("dialog_cambiar_campo"), nullptr);
    // The filter stays on the same records.
    EXPECT_EQ(find<Gtk::Label>(window, "label_filtro_fichas")->get_text(),
              "4 de 12 fichas");
    activate_menu("/Editar/Deshacer");
    pump();
    close_all_boxes();
    EXPECT_EQ(read_file(table_), before);
    EXPECT_EQ(find<Gtk::Label>(window, "label_filtro_fichas")->get_text(),
              "4 de 12 fichas");
    closedb(0);
  }
}

// Unmarking says so when none was marked; a marked one is counted.
TEST_F(Filtered, UnmarkingCountsOnlyTheMarkedOnes) {
  open_filtered();
  EXPECT_EQ(only_box_text(), "");
  activate_menu("/Editar/Desmarcar las filtradas");
  pump();
  EXPECT_EQ(only_box_text(), "Ninguna de las fichas filtradas estaba marcada.");
  ASSERT_EQ(deldb(9, 0), 0);
  activate_menu("/Editar/Desmarcar las filtradas");
  pump();
  EXPECT_EQ(only_box_text(), "1 ficha desmarcada.");
  EXPECT_EQ(verdeldb(9, 0), ' ');
}

// A value the editor refuses is refused here with its words, the dialog
// kept; a table changed by another program is not written.
TEST_F(Filtered, RefusedValuesAndChangedTablesWriteNothing) {
  open_filtered();
  const std::string before = read_file(table_);
  change_field(1, "doce");
  EXPECT_EQ(only_box_text(), "Error, campo numerico con caracteres");
  EXPECT_NE(visible_window("dialog_cambiar_campo"), nullptr);
  EXPECT_EQ(read_file(table_), before);
  visible_window("dialog_cambiar_campo")->hide();

  // Another program appends a record.
  std::string changed = before;
  changed[4] = 13;
  changed.back() = ' ';
  changed += "n13      13\x1A";
  write_file(table_, changed);
  activate_menu("/Editar/Marcar las filtradas");
  pump();
  EXPECT_NE(only_box_text().find("La tabla ha sido cambiada por otro programa"),
            std::string::npos);
  EXPECT_EQ(read_file(table_), changed);
}

// Only the filtered records, in the order a header gives the view.
TEST_F(Filtered, TheExportCanTakeOnlyTheFilteredRecordsInTheViewsOrder) {
  open_filtered();
  Gtk::TreeView* tree = find<Gtk::TreeView>(window, "tabla1");
  ASSERT_NE(tree, nullptr);
  // NOMBRE descending: n9, n12, n11, n10.
  tree->get_column(1)->clicked();
  pump();
  tree->get_column(1)->clicked();
  pump();
  activate_menu("/Archivo/Exportar CSV…");
  auto* dialog =
      dynamic_cast<Gtk::FileChooserDialog*>(visible_window("dialog_exportar"));
  ASSERT_NE(dialog, nullptr);
  auto* only = find<Gtk::CheckButton>(dialog, "check_filtradas");
  ASSERT_NE(only, nullptr);
  EXPECT_EQ(only->get_label(), "Solo las fichas filtradas (4)");
  only->set_active(true);
  const std::string target = path("filtradas.csv");
  dialog->set_current_folder(dir_);
  dialog->set_current_name("filtradas.csv");
  ASSERT_TRUE(wait_until([&] { return dialog->get_filename() == target; }));
  dialog->response(Gtk::RESPONSE_OK);
  ASSERT_TRUE(wait_until([] { return !open_boxes().empty(); }, 60000));
  EXPECT_EQ(only_box_text(), "Exportadas 4 fichas a\n" + target);
  EXPECT_EQ(read_file(target),
            "NOMBRE,EDAD\r\nn9,9\r\nn12,12\r\nn11,11\r\nn10,10\r\n");
  // Without a filter the choice is not there.
  click("button_filtro_quitar");
  pump();
  activate_menu("/Archivo/Exportar CSV…");
  dialog =
      dynamic_cast<Gtk::FileChooserDialog*>(visible_window("dialog_exportar"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(find<Gtk::CheckButton>(dialog, "check_filtradas"), nullptr);
  dialog->response(Gtk::RESPONSE_CANCEL);
  pump();
}

}  // namespace
