// A memo file that is a link out of the table's folder is read only when
// the user says so; the status line tells what the library noted.
#include <unistd.h>

#include <filesystem>

#include "dbaselib.h"
#include "fichavista.h"
#include "harness.h"

namespace {

class MemoConfirm : public UiTest {
 protected:
  // t.dbf with one memo, "nota de ana", in otra/privado behind the link
  // t.dbt.
  std::string memo_table_behind_a_link() {
    TableLayout layout{{{"NOMBRE", 'C', 6}, {"NOTA", 'M', 10}}};
    layout.version = 0x83;
    layout.records = {record(layout, {"ana", "         1"})};
    const std::string table = write_table("t.dbf", layout);
    std::string memo(512, '\0');
    memo[0] = 2;
    memo += "nota de ana\x1A\x1A";
    memo.resize(1024, '\0');
    std::filesystem::create_directory(path("otra"));
    write_file(path("otra/privado"), memo);
    EXPECT_EQ(symlink("otra/privado", path("t.dbt").c_str()), 0);
    return table;
  }
  std::string memo_row() {
    for (const auto& [name, value] : browser_rows())
      if (name == "NOTA") return value;
    return "?";
  }
};

TEST_F(MemoConfirm, ALinkOutOfTheFolderIsAskedAboutAndReadOnSi) {
  for (const char* answer : {"button_no", "button_si"}) {
    SCOPED_TRACE(answer);
    const std::string table = memo_table_behind_a_link();
    load(table);
    Gtk::Dialog* box = nullptr;
    for (Gtk::Dialog* open : open_boxes())
      if (open->get_name() == "CuadroPregunta") box = open;
    ASSERT_NE(box, nullptr);
    EXPECT_NE(box_text(box).find("enlace simbólico"), std::string::npos)
        << box_text(box);
    EXPECT_NE(box_text(box).find("privado"), std::string::npos);
    EXPECT_EQ(memo_row(), "");
    // The variant's box does not call the memo file missing.
    for (Gtk::Dialog* open : open_boxes())
      EXPECT_EQ(box_text(open).find("No se encuentra"), std::string::npos);
    click(find_widget(box, answer));
    pump();
    close_all_boxes();  // the table's variant, said too
    EXPECT_EQ(memo_row(),
              std::string(answer) == "button_si" ? "nota de ana" : "");
    // Informacion tells a memo left unread from a missing one.
    activate_menu("/Informacion/Informacion");
    ASSERT_EQ(open_boxes().size(), 1u);
    EXPECT_NE(box_text(open_boxes().front())
                  .find(std::string(answer) == "button_si"
                            ? "MEMO t.dbt\n"
                            : "MEMO t.dbt (sin leer: lleva fuera de la "
                              "carpeta de la tabla)\n"),
              std::string::npos)
        << box_text(open_boxes().front());
    close_all_boxes();
    closedb(0);
    std::filesystem::remove(path("t.dbt"));
    std::filesystem::remove_all(path("otra"));
  }
}

TEST_F(MemoConfirm, TheStatusLineShowsTheLibrarysNote) {
  TableLayout layout{{{"NOMBRE", 'C', 6}}};
  layout.records = {record(layout, {"ana"})};
  load(write_table("t.dbf", layout));
  avisodb =
      "Falta espacio: se han olvidado los 3 cambios más antiguos para "
      "deshacer.";
  verficha(yy, 0);
  auto* status = find<Gtk::Statusbar>(window, "statusbar1");
  ASSERT_NE(status, nullptr);
  auto* area = dynamic_cast<Gtk::Container*>(status->get_message_area());
  ASSERT_NE(area, nullptr);
  auto* label = dynamic_cast<Gtk::Label*>(area->get_children().front());
  ASSERT_NE(label, nullptr);
  EXPECT_NE(label->get_text().raw().find("3 cambios"), std::string::npos);
  EXPECT_TRUE(avisodb.empty());  // taken
}

}  // namespace
