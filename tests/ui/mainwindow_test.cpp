#include <gdk/gdkkeysyms.h>

#include "dbaselib.h"
#include "fichavista.h"
#include "harness.h"

namespace {

class MainWindow : public UiTest {
 protected:
  // Runs the real event loop until a quit handler ends it; false when it
  // was still running after five seconds.
  bool loop_ends_after(const std::function<void()>& action) {
    bool timed_out = false;
    Glib::signal_idle().connect_once(action);
    auto guard = Glib::signal_timeout().connect(
        [&] {
          timed_out = true;
          end_event_loop();
          return false;
        },
        5000);
    run_event_loop();
    guard.disconnect();
    return !timed_out;
  }

  void open_sample() {
    TableLayout layout{{{"NOMBRE", 'C', 6}}};
    layout.records = {record(layout, {"Ana"})};
    load(write_table("t.dbf", layout));
    ASSERT_NE(pfdb[0], nullptr);
  }
};

struct AccelKey {
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
};

gboolean is_closure(GtkAccelKey*, GClosure* closure, gpointer wanted) {
  return closure == wanted;
}

// The key that the menu shows for an item, as its accelerator group holds
// it (aliases work without being shown).
AccelKey accelerator_of(Gtk::MenuItem* item) {
  AccelKey result;
  GList* closures = gtk_widget_list_accel_closures(GTK_WIDGET(item->gobj()));
  for (GList* c = closures; c; c = c->next) {
    auto* closure = static_cast<GClosure*>(c->data);
    GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
    if (!group) continue;
    GtkAccelKey* key = gtk_accel_group_find(group, is_closure, closure);
    if (key && (key->accel_flags & GTK_ACCEL_VISIBLE)) {
      result.key = key->accel_key;
      result.mods = key->accel_mods;
    }
  }
  g_list_free(closures);
  return result;
}

TEST_F(MainWindow, StartsAt640PixelsWideTopLeftWithItsTitle) {
  EXPECT_EQ(window->get_title(), "Fichavista-zorlo");
  // At least 640 wide, and opened wide enough for the panel and the table
  // view side by side on a 1024 x 768 screen.
  int min_width = 0, min_height = 0;
  window->get_size_request(min_width, min_height);
  EXPECT_EQ(min_width, 640);
  EXPECT_GT(window->get_width(), 900);
  EXPECT_LE(window->get_width(), 1022);
  EXPECT_LE(window->get_height(), 740);
  int x = 0, y = 0;
  window->get_position(x, y);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 1);
  // Before any table: empty list, "Todos" in the search-field entry.
  EXPECT_TRUE(browser_rows().empty());
  EXPECT_EQ(entry_text("combo_entry1"), "Todos");
  EXPECT_EQ(entry_text("entry1"), "");
  // The application's own icon, drawn large enough for any dock.
  ASSERT_TRUE(window->get_icon());
  EXPECT_GE(window->get_icon()->get_width(), 128);
}

TEST_F(MainWindow, MenuBarHoldsTheItemsInOrderWithMnemonicsAndAccelerators) {
  auto* bar = find<Gtk::MenuBar>(window, "<blah>");
  ASSERT_NE(bar, nullptr);
  std::vector<std::string> tops;
  for (Gtk::Widget* w : bar->get_children()) {
    auto* item = dynamic_cast<Gtk::MenuItem*>(w);
    tops.push_back(item->get_label());
  }
  EXPECT_EQ(tops, (std::vector<std::string>{"_Archivo", "_Editar", "_Ordenar",
                                            "_Ver", "_Informacion", "A_yuda"}));
  auto* ayuda = find<Gtk::MenuItem>(window, "/Ayuda");
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  EXPECT_TRUE(gtk_menu_item_get_right_justified(ayuda->gobj()));
  G_GNUC_END_IGNORE_DEPRECATIONS

  const std::vector<std::string> archivo = {
      "_Nuevo", "_Abrir", "_Recientes", "_Guardar", "_Copia Seguridad Dia",
      "_Exportar CSV…", "_Importar CSV…", "Añadir _filas de un CSV…", "",
      "_Salir"};
  std::vector<std::string> labels;
  auto* menu = find<Gtk::MenuItem>(window, "/Archivo")->get_submenu();
  for (Gtk::Widget* w : menu->get_children()) {
    auto* item = dynamic_cast<Gtk::MenuItem*>(w);
    labels.push_back(dynamic_cast<Gtk::SeparatorMenuItem*>(w)
                         ? ""
                         : std::string(item->get_label()));
  }
  EXPECT_EQ(labels, archivo);

  const struct {
    const char* path;
    guint key;
    GdkModifierType mods;
  } accelerators[] = {
      {"/Archivo/Nuevo", GDK_KEY_n, GDK_CONTROL_MASK},
      {"/Archivo/Abrir", GDK_KEY_F3, GdkModifierType(0)},
      {"/Archivo/Guardar", GDK_KEY_F2, GdkModifierType(0)},
      {"/Archivo/Salir", GDK_KEY_x, GDK_CONTROL_MASK},
      {"/Editar/Buscar", GDK_KEY_F4, GdkModifierType(0)},
      {"/Ordenar/Ordenar Ascendente", GDK_KEY_F5, GdkModifierType(0)},
  };
  for (const auto& a : accelerators) {
    auto* item = find<Gtk::MenuItem>(window, a.path);
    ASSERT_NE(item, nullptr) << a.path;
    const AccelKey key = accelerator_of(item);
    EXPECT_EQ(key.key, a.key) << a.path;
    EXPECT_EQ(key.mods, a.mods) << a.path;
  }
}

TEST_F(MainWindow, ToolbarShowsFourIconsWithTooltipsAndAGapBeforeSalir) {
  std::vector<std::string> tips;
  for (int i = 0; i < toolbar->get_n_items(); ++i) {
    Gtk::ToolItem* item = toolbar->get_nth_item(i);
    if (auto* gap = dynamic_cast<Gtk::SeparatorToolItem*>(item)) {
      EXPECT_FALSE(gap->get_draw());
      tips.push_back("|");
      continue;
    }
    auto* button = dynamic_cast<Gtk::ToolButton*>(item);
    ASSERT_NE(button, nullptr);
    auto* icon = dynamic_cast<Gtk::Image*>(button->get_icon_widget());
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(painted_pixels(icon).logical, 24);
    tips.push_back(button->get_child()->get_tooltip_text());
  }
  EXPECT_EQ(tips, (std::vector<std::string>{"Nueva tabla", "Abrir fichero", "Guardar",
                                            "|", "Salir"}));
  EXPECT_EQ(toolbar->get_toolbar_style(), Gtk::TOOLBAR_ICONS);
}

TEST_F(MainWindow, GuardarChangesNothingAndOpensNothing) {
  open_sample();
  const std::string before = read_file(path("t.dbf"));
  activate_menu("/Archivo/Guardar");
  press_accelerator(GDK_KEY_F2);
  click("toolbutton_guardar");
  pump();
  EXPECT_TRUE(open_boxes().empty());
  EXPECT_TRUE(open_choosers().empty());
  EXPECT_EQ(read_file(path("t.dbf")), before);
}

// The keys of every desktop program work beside the program's own.
TEST_F(MainWindow, CtrlOOpensTheChooserAndF1TheAboutBox) {
  ASSERT_TRUE(press_accelerator(GDK_KEY_o, Gdk::CONTROL_MASK));
  EXPECT_NE(filew, nullptr);
  ASSERT_TRUE(press_accelerator(GDK_KEY_F1));
  ASSERT_TRUE(wait_until([] { return !open_boxes().empty(); }));
  EXPECT_EQ(open_boxes().front()->get_title(), "ACERCA");
}

TEST_F(MainWindow, AcercaShowsTheVersionUnderTheMushroom) {
  activate_menu("/Ayuda/Acerca");
  ASSERT_TRUE(wait_until([] { return !open_boxes().empty(); }));
  Gtk::Dialog* box = open_boxes().front();
  EXPECT_EQ(box->get_title(), "ACERCA");
  EXPECT_EQ(box_text(box), "FICHAVISTA 0.2.2");
  EXPECT_EQ(box_icon_name(box), kIconApplication);
  EXPECT_EQ(box_icon_width(box), 48);
}

TEST_F(MainWindow, SalirFromMenuKeyOrToolbarClosesTheTableAndPrintsNothing) {
  const std::vector<std::pair<const char*, std::function<void()>>> ways = {
      {"menu", [] { activate_menu("/Archivo/Salir"); }},
      {"Ctrl+X", [] { press_accelerator(GDK_KEY_x, Gdk::CONTROL_MASK); }},
      {"Ctrl+Q", [] { press_accelerator(GDK_KEY_q, Gdk::CONTROL_MASK); }},
      {"toolbar", [] { click("toolbutton_salir"); }},
  };
  for (const auto& [way, action] : ways) {
    SCOPED_TRACE(way);
    open_sample();
    StdoutCapture out;
    EXPECT_TRUE(loop_ends_after(action));
    EXPECT_EQ(pfdb[0], nullptr);
    EXPECT_EQ(out.text(), "");
    EXPECT_TRUE(window->get_visible());
  }
}

TEST_F(MainWindow, SalirWithNoTableOpenQuitsToo) {
  EXPECT_TRUE(loop_ends_after([] { activate_menu("/Archivo/Salir"); }));
}

TEST_F(MainWindow, ClosingFromTheWindowManagerPrintsTerminando) {
  open_sample();
  StdoutCapture out;
  EXPECT_TRUE(loop_ends_after([] { window->close(); }));
  EXPECT_EQ(out.text(), "Terminando\n");
  EXPECT_FALSE(window->get_visible());
}

}  // namespace
