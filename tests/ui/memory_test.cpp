// The window short of memory: each allocation of a sort started from the
// chooser, of Borrar marcadas and of upper-casing made to fail in turn
// (the first, the second, ... until the command succeeds). Each time the
// table is either done whole or as it was, a refusal says why in a box,
// the main window stays, and the same command then works.
#include <string>
#include <vector>

#include "../memory/failing_new.h"
#include "dbaselib.h"
#include "fichavista.h"
#include "harness.h"

namespace {

class Memory : public UiTest {
 protected:
  void TearDown() override {
    if (window4) on_button29_clicked();
    UiTest::TearDown();
  }

  std::string table() {
    TableLayout layout{{{"NOMBRE", 'C', 8}, {"NUM", 'N', 5}}};
    const char* names[] = {"luis", "ANA", "pedro", "Ana", "eva", "JOSE"};
    for (int i = 0; i < 12; ++i)
      layout.records.push_back(record(layout,
                                      {names[i % 6], std::to_string(i * 7 % 5)},
                                      i % 3 == 1 ? '*' : ' '));
    return write_table("t.dbf", layout);
  }

  // The date of last change left out: the first change of the run sets it.
  static std::string undated(std::string bytes) {
    bytes.replace(1, 3, "...");
    return bytes;
  }
};

// The widget a command is started from, found before any allocation may
// fail: the chooser's OK (the chooser opened first), a button, a menu item.
struct UiCommand {
  const char* name;
  Gtk::Widget* (*start)();
};

Gtk::Widget* sort_ok() {
  activate_menu("/Ordenar/Ordenar Ascendente");
  return find_widget(window4, "button28");
}
Gtk::Widget* pack_button() { return find_widget(window, "button22"); }
Gtk::Widget* upper_item() {
  return find_widget(window, "/Editar/Minusculas->Mayuscula");
}

// What a click on it or its activation does, allocating nothing itself.
void start(Gtk::Widget* widget) {
  if (auto* item = dynamic_cast<Gtk::MenuItem*>(widget))
    item->activate();
  else
    g_signal_emit_by_name(widget->gobj(), "clicked");
}

const UiCommand kUiCommands[] = {
    {"sort", &sort_ok},
    {"pack", &pack_button},
    {"upper", &upper_item},
};

TEST_F(Memory, EachAllocationFailingIsRefusedInABoxAndTheWindowGoesOn) {
  for (const UiCommand& command : kUiCommands) {
    SCOPED_TRACE(command.name);
    const std::string file = table();
    {
      StdoutCapture quiet;
      load(file);
      start(command.start());
      pump();
    }
    ASSERT_TRUE(open_boxes().empty());
    const std::string done = undated(read_file(file));
    long refused = 0;
    for (long n = 1;; ++n) {
      ASSERT_LT(n, 20000) << "the command never succeeded";
      SCOPED_TRACE("allocation " + std::to_string(n));
      const std::string fresh = table();
      const std::string original = read_file(fresh);
      bool failed = false;
      {
        StdoutCapture quiet;
        load(fresh);
        Gtk::Widget* widget = command.start();
        failing_new::arm(n, false);
        start(widget);
        failed = failing_new::disarm();
        pump();
      }
      const std::string now = undated(read_file(fresh));
      ASSERT_NE(window, nullptr);
      EXPECT_TRUE(window->get_visible());
      if (!failed) {
        EXPECT_EQ(now, done);
        EXPECT_TRUE(open_boxes().empty());
        break;
      }
      const std::vector<Gtk::Dialog*> boxes = open_boxes();
      if (now == done) {
        // Done, and short of memory only in the windows' work after it:
        // at most a box says so.
        EXPECT_LE(boxes.size(), 1u);
        close_all_boxes();
        if (window4) on_button29_clicked();
        continue;
      }
      // Short of memory before it wrote anything: refused, and said.
      ++refused;
      EXPECT_EQ(read_file(fresh), original);
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_NE(box_text(boxes.front()).find("No hay memoria suficiente"),
                std::string::npos)
          << box_text(boxes.front());
      close_all_boxes();
      if (window4) on_button29_clicked();
      // The window goes on: the same command does it.
      {
        StdoutCapture quiet;
        load(fresh);
        start(command.start());
        pump();
      }
      EXPECT_EQ(undated(read_file(fresh)), done);
      close_all_boxes();
      if (HasFailure()) return;
    }
    EXPECT_GT(refused, 0);
  }
}

}  // namespace
