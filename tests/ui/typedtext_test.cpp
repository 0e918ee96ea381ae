// Typed text is never thrown away: Ctrl+X, Ctrl+C and Ctrl+V edit the text
// where the focus is in an editable box (Ctrl+X is Salir elsewhere), and
// Salir or closing the window asks before losing the editor's values.
#include <gdk/gdkkeysyms.h>

#include "dbaselib.h"
#include "fichavista.h"
#include "harness.h"

namespace {

void ctrl(Gtk::Window* w, guint key) { press(w, key, GDK_CONTROL_MASK); }

Gtk::Dialog* question() {
  for (Gtk::Window* w : Gtk::Window::list_toplevels())
    if (w->get_visible() && w->get_name() == "guardar_cambios")
      return dynamic_cast<Gtk::Dialog*>(w);
  return nullptr;
}

class TypedText : public UiTest {
 protected:
  std::string open_people() {
    TableLayout layout{{{"NOMBRE", 'C', 8}}};
    layout.records = {record(layout, {"Luis"}), record(layout, {"Ana"})};
    const std::string file = write_table("gente.dbf", layout);
    load(file);
    return file;
  }
  // The editor on record 2 with its name changed to `name`.
  void edit_second(const std::string& name) {
    click("button2");
    click("button20");
    ASSERT_NE(window3, nullptr);
    entryval[0]->set_text(name);
  }
};

TEST_F(TypedText, CutCopyAndPasteEditTheTextInFocus) {
  open_people();
  struct Box {
    const char* what;
    std::function<Gtk::Entry*()> entry;
    std::function<Gtk::Window*()> window;
  };
  const Box boxes[] = {
      {"search text", [] { return entry3; }, [] { return window; }},
      {"record number", [] { return entry2; }, [] { return window; }},
      {"editor value",
       [] {
         click("button20");
         return entryval[0];
       },
       [] { return window3; }},
  };
  for (const Box& b : boxes) {
    SCOPED_TRACE(b.what);
    Gtk::Entry* entry = b.entry();
    Gtk::Window* w = b.window();
    entry->grab_focus();
    entry->set_text("hola");
    entry->select_region(0, -1);
    ctrl(w, GDK_KEY_x);
    EXPECT_EQ(entry->get_text(), "");
    EXPECT_NE(pfdb[0], nullptr);  // not Salir
    ctrl(w, GDK_KEY_v);
    EXPECT_TRUE(wait_until([&] { return entry->get_text() == "hola"; }))
        << entry->get_text();
    entry->select_region(0, -1);
    ctrl(w, GDK_KEY_c);
    entry->set_position(-1);
    ctrl(w, GDK_KEY_v);
    EXPECT_TRUE(wait_until([&] { return entry->get_text() == "holahola"; }))
        << entry->get_text();
  }
}

TEST_F(TypedText, CtrlXOutsideEditableTextIsSalir) {
  open_people();
  entry6->grab_focus();  // the mark state cannot be edited
  ctrl(window, GDK_KEY_x);
  EXPECT_EQ(pfdb[0], nullptr);
}

TEST_F(TypedText, SalirWithChangedValuesAsksFirst) {
  struct Case {
    const char* answer;
    bool quits;
    const char* stored;  // record 2's name afterwards
  };
  const Case cases[] = {{"button_guardar", true, "Ana!    "},
                        {"button_descartar", true, "Ana     "},
                        {"button_cancelar", false, "Ana     "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const std::string file = open_people();
    edit_second("Ana!");
    salirmenu();
    ASSERT_NE(question(), nullptr);
    Gtk::Label* text = find<Gtk::Label>(question(), "label_guardar_cambios");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->get_text(), "¿Guardar los cambios de la ficha 2?");
    EXPECT_NE(pfdb[0], nullptr);  // nothing happens before the answer
    click(find_widget(question(), c.answer));
    pump();
    EXPECT_EQ(question(), nullptr);
    EXPECT_EQ(pfdb[0] == nullptr, c.quits);
    EXPECT_EQ(read_file(file).substr(read_file(file).size() - 9, 8), c.stored);
    if (!c.quits) {
      ASSERT_NE(window3, nullptr);
      EXPECT_EQ(entryval[0]->get_text(), "Ana!");
      click(find_widget(window3, "button26"));
    }
    EXPECT_EQ(window3, nullptr);
    closedb(0);
  }
}

TEST_F(TypedText, ClosingTheWindowAsksToo) {
  const std::string file = open_people();
  edit_second("Ana!");
  StdoutCapture out;
  window->close();
  pump();
  ASSERT_NE(question(), nullptr);
  EXPECT_TRUE(window->get_visible());
  click(find_widget(question(), "button_guardar"));
  pump();
  EXPECT_EQ(out.text(), "Terminando\n");
  EXPECT_FALSE(window->get_visible());
  EXPECT_EQ(read_file(file).substr(read_file(file).size() - 9, 8), "Ana!    ");
}

// Guardar that the table refuses keeps the editor, its values and the
// program: nothing typed is lost.
TEST_F(TypedText, AGuardarThatIsRefusedKeepsEverything) {
  const std::string file = open_people();
  edit_second("Ana!");
  write_file(file, read_file(file) + "x");  // another program
  salirmenu();
  click(find_widget(question(), "button_guardar"));
  pump();
  EXPECT_NE(pfdb[0], nullptr);
  ASSERT_NE(window3, nullptr);
  EXPECT_EQ(entryval[0]->get_text(), "Ana!");
  ASSERT_EQ(open_boxes().size(), 1u);
  EXPECT_NE(box_text(open_boxes().front()).find("otro programa"),
            std::string::npos);
  close_all_boxes();
  click(find_widget(window3, "button26"));
}

// Without changed values Salir quits at once, as before.
TEST_F(TypedText, SalirWithAnUntouchedEditorQuitsAtOnce) {
  open_people();
  click("button20");
  salirmenu();
  EXPECT_EQ(question(), nullptr);
  EXPECT_EQ(pfdb[0], nullptr);
}

}  // namespace
