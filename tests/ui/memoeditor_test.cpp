// The editor's memo boxes: the text shown in lines, saved in the table's
// code page with CR LF line breaks, the same text in the larger window, and
// a memo file that cannot be written shown greyed with the reason.
#include <string>

#include "dbaselib.h"
#include "fichavista.h"
#include "harness.h"

namespace {

class MemoEditor : public UiTest {
 protected:
  void TearDown() override {
    if (window3) on_button26_clicked();
    UiTest::TearDown();
  }

  // A dBase III memo table in code page 850: Ana's note is two lines, Luis
  // has none.
  std::string write_memo_table(bool with_memo = true) {
    TableLayout layout{{{"NOMBRE", 'C', 8}, {"NOTA", 'M', 10}}};
    layout.version = 0x83;
    layout.driver = 0x02;
    layout.records = {record(layout, {"Ana", "         1"}),
                      record(layout, {"Luis", ""})};
    const std::string table = write_table("t.dbf", layout);
    std::string memo(512, '\0');
    memo[0] = 2;
    memo += std::string("l\xA1nea 1\r\nl\xA1nea 2\x1A\x1A");
    memo.resize(1024, '\0');
    if (with_memo) write_file(path("t.dbt"), memo);
    return table;
  }
  static Gtk::TextView* memo_box(int j) {
    return find<Gtk::TextView>(window3, "memoval" + std::to_string(j));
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
};

TEST_F(MemoEditor, ATextIsShownInLinesAndSavedInTheTablesCodePage) {
  load(write_memo_table());
  edit();
  Gtk::TextView* box = memo_box(1);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(entryval[1], nullptr);
  EXPECT_TRUE(box->get_editable());
  EXPECT_EQ(std::string(memo_box_text(box)), "línea 1\nlínea 2");
  const std::string memo_before = read_file(path("t.dbt"));
  // Unchanged, OK writes nothing to the memo file.
  ok();
  EXPECT_EQ(window3, nullptr);
  EXPECT_EQ(read_file(path("t.dbt")), memo_before);
  edit();
  memo_box(1)->get_buffer()->set_text("otra nota\ncon eñe");
  ok();
  ASSERT_EQ(window3, nullptr) << box_text(box_with_grab());
  EXPECT_EQ(leecampo(0, 0, 1), "otra nota\r\ncon e\xA4" "e");
  // The old text is still in its blocks; undo takes the record back to it.
  EXPECT_EQ(read_file(path("t.dbt")).substr(512, 512), memo_before.substr(512));
  ASSERT_EQ(deshacerdb(0), 0);
  EXPECT_EQ(read_file(path("t.dbt")), memo_before);
  EXPECT_EQ(leecampo(0, 0, 1), "l\xA1nea 1\r\nl\xA1nea 2");
}

TEST_F(MemoEditor, TheLargerWindowEditsTheSameText) {
  load(write_memo_table());
  click("button21");  // Nueva: a record of no memo, in the editor
  pump();
  ASSERT_NE(memo_box(1), nullptr);
  EXPECT_EQ(std::string(memo_box_text(memo_box(1))), "");
  click(find_widget(window3, "buttonmemo1"));
  Gtk::Window* large = shown_window("windowmemo1");
  ASSERT_NE(large, nullptr);
  auto* text = find<Gtk::TextView>(large, "textomemo1");
  ASSERT_NE(text, nullptr);
  text->get_buffer()->set_text("escrita en grande");
  EXPECT_EQ(std::string(memo_box_text(memo_box(1))), "escrita en grande");
  EXPECT_EQ(naming_problems(large), "");
  click(find_widget(large, "buttonmemocerrar"));
  pump();
  for (Gtk::Window* w : Gtk::Window::list_toplevels())
    EXPECT_FALSE(w->get_visible() && w->get_name() == "windowmemo1");
  ok();
  ASSERT_EQ(window3, nullptr);
  EXPECT_EQ(leecampo(0, 2, 1), "escrita en grande");
}

TEST_F(MemoEditor, AMemoFileThatCannotBeWrittenIsGreyedWithTheReason) {
  struct Case {
    const char* what;
    bool memo_file;
    char pointer;  // the memo header's first byte
    const char* reason;
  };
  const Case cases[] = {
      {"missing", false, 2,
       "No se puede cambiar: falta su fichero de memo (t.dbt)."},
      {"block pointer inside the header", true, 0,
       "No se puede cambiar: su fichero de memo está dañado: su puntero al "
       "primer bloque libre (0) cae dentro de la cabecera (t.dbt)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_memo_table(c.memo_file);
    if (c.memo_file) {
      std::string memo = read_file(path("t.dbt"));
      memo[0] = c.pointer;
      write_file(path("t.dbt"), memo);
    }
    load(path("t.dbf"));
    const std::string table_before = read_file(path("t.dbf"));
    edit();
    Gtk::TextView* box = memo_box(1);
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->get_sensitive());
    EXPECT_FALSE(box->get_editable());
    auto* label = find<Gtk::Label>(window3, "labelmemo1");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(std::string(label->get_text()), c.reason);
    // The other values are still saved.
    entryval[0]->set_text("Beatriz");
    ok();
    EXPECT_EQ(window3, nullptr);
    EXPECT_EQ(leebytes(0, 0, 0), "Beatriz ");
    EXPECT_EQ(leebytes(0, 0, 1), table_before.substr(32 * 3 + 2 + 8, 10));
    closedb(0);
  }
}

}  // namespace
