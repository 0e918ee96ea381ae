// The progress window of the long commands, each started from its menu item
// or button: shown over the main window while the library reports, every
// window closed to input meanwhile, everything as it was afterwards, and
// nothing shown by a command that ends at once.
#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dbaselib.h"
#include "fichavista.h"
#include "harness.h"
#include "progress.h"  // the library's report interval

namespace {

constexpr char kProgressName[] = "window_progreso";

// What the test sees of the progress window from the moment a window of
// that name is shown: its title, and at every change of its bar what the
// user sees then. Signals, not the main loop, so that a window shown and
// gone between two iterations is seen too.
class ProgressWatch {
 public:
  struct Look {
    double fraction;
    bool visible;
    bool over_main;      // transient for the main window
    bool others_closed;  // every other window's content insensitive
  };

  // `first_look` runs once, at the first change of the bar.
  explicit ProgressWatch(std::function<void()> first_look = {})
      : first_look_(std::move(first_look)),
        show_(g_signal_lookup("show", GTK_TYPE_WIDGET)),
        hook_(g_signal_add_emission_hook(show_, 0, &ProgressWatch::shown,
                                         this, nullptr)) {}

  ~ProgressWatch() {
    g_signal_remove_emission_hook(show_, hook_);
    forget_bar();
    if (popup_)
      g_object_remove_weak_pointer(G_OBJECT(popup_),
                                   reinterpret_cast<gpointer*>(&popup_));
  }

  ProgressWatch(const ProgressWatch&) = delete;
  ProgressWatch& operator=(const ProgressWatch&) = delete;

  std::vector<std::string> titles;  // one per window shown
  std::vector<Look> looks;

 private:
  static gboolean shown(GSignalInvocationHint*, guint, const GValue* params,
                        gpointer data) {
    GObject* object = G_OBJECT(g_value_get_object(&params[0]));
    if (GTK_IS_WINDOW(object) &&
        std::string(gtk_widget_get_name(GTK_WIDGET(object))) == kProgressName)
      static_cast<ProgressWatch*>(data)->watch(GTK_WINDOW(object));
    return TRUE;  // stay for the next one
  }

  void watch(GtkWindow* popup) {
    const char* title = gtk_window_get_title(popup);
    titles.push_back(title ? title : "");
    if (popup_)
      g_object_remove_weak_pointer(G_OBJECT(popup_),
                                   reinterpret_cast<gpointer*>(&popup_));
    popup_ = popup;
    g_object_add_weak_pointer(G_OBJECT(popup_),
                              reinterpret_cast<gpointer*>(&popup_));
    forget_bar();
    Gtk::Widget* bar =
        find_widget(Glib::wrap(GTK_WIDGET(popup)), "barra_progreso");
    if (!bar || !GTK_IS_PROGRESS_BAR(bar->gobj())) {
      ADD_FAILURE() << "the progress window has no barra_progreso";
      return;
    }
    bar_ = bar->gobj();
    g_object_add_weak_pointer(G_OBJECT(bar_),
                              reinterpret_cast<gpointer*>(&bar_));
    changed_ = g_signal_connect(bar_, "notify::fraction",
                                G_CALLBACK(&ProgressWatch::moved), this);
  }

  static void moved(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<ProgressWatch*>(data);
    self->looks.push_back(self->look());
    if (self->looks.size() == 1 && self->first_look_) self->first_look_();
  }

  Look look() const {
    bool others_closed = true;
    for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
      if (!w->get_visible() || w->gobj() == popup_) continue;
      if (w->get_child() && w->get_child()->get_sensitive())
        others_closed = false;
    }
    return {gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar_)),
            popup_ && gtk_widget_get_visible(GTK_WIDGET(popup_)),
            popup_ && window &&
                gtk_window_get_transient_for(popup_) == window->gobj(),
            others_closed};
  }

  void forget_bar() {
    if (!bar_) return;
    g_signal_handler_disconnect(bar_, changed_);
    g_object_remove_weak_pointer(G_OBJECT(bar_),
                                 reinterpret_cast<gpointer*>(&bar_));
    bar_ = nullptr;
  }

  std::function<void()> first_look_;
  guint show_;
  gulong hook_;
  GtkWindow* popup_ = nullptr;  // weak
  GtkWidget* bar_ = nullptr;    // weak
  gulong changed_ = 0;
};

Gtk::Window* visible_window(const std::string& name) {
  for (Gtk::Window* w : Gtk::Window::list_toplevels())
    if (w->get_visible() && w->get_name() == name) return w;
  return nullptr;
}

bool progress_window_exists() {
  for (Gtk::Window* w : Gtk::Window::list_toplevels())
    if (w->get_name() == kProgressName) return true;
  return false;
}

// Hands an event to the main window as the display would.
void send_to_main(GdkEventType type) {
  GdkEvent* event = gdk_event_new(type);
  event->any.window = GDK_WINDOW(g_object_ref(window->get_window()->gobj()));
  if (type == GDK_KEY_PRESS) {
    event->key.keyval = GDK_KEY_F1;  // Acerca, were it let through
    event->key.time = GDK_CURRENT_TIME;
    gdk_event_set_device(
        event, gdk_seat_get_keyboard(
                   gdk_display_get_default_seat(gdk_display_get_default())));
  }
  gtk_main_do_event(event);
  gdk_event_free(event);
}

std::string trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

class ProgressWindow : public UiTest {
 protected:
  // Several of the library's 1 MiB blocks, so that a command reports more
  // than once; still written in a moment.
  static constexpr std::size_t kLongRows = 20000;
  static constexpr std::size_t kQuickRows = 3;

  void SetUp() override {
    UiTest::SetUp();
    default_interval_ = dbase_internal::Progress::interval;
    // Counts what gets past whatever the run puts in front of the window's
    // own handlers.
    window->signal_event().connect(
        [this](GdkEvent* event) {
          if (event->type == GDK_DELETE || event->type == GDK_KEY_PRESS)
            ++reached_;
          return false;
        },
        true);
    // A close let through would destroy the window the test goes on with.
    window->signal_delete_event().connect([](GdkEventAny*) { return true; });
  }

  void TearDown() override {
    dbase_internal::Progress::interval = default_interval_;
    if (window4) on_button29_clicked();
    UiTest::TearDown();
  }

  struct Command {
    std::string name;
    const char* title;  // of the progress window
    // Through the interface, until the command has ended.
    std::function<void(const std::string& table)> run;
    // What it left in the table and on the disk.
    std::function<void(const std::string& table)> check;
  };

  // Keys in a shuffled order, lower-case text, every third record marked.
  std::string write_rows(const std::string& name, std::size_t rows) {
    TableLayout layout{{{"K", 'C', 8}, {"T", 'C', 250}}};
    keys_.clear();
    texts_.clear();
    kept_.clear();
    for (std::size_t i = 0; i < rows; ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "%08zu", i * 7919 % rows);
      const std::string text = std::string("fila ") + key + " abcdefgh";
      const bool marked = i % 3 == 0;
      keys_.push_back(key);
      texts_.push_back(text);
      if (!marked) kept_.push_back(key);
      layout.records.push_back(record(layout, {key, text}, marked ? '*' : ' '));
    }
    written_ = table_bytes(layout);
    return write_table(name, layout);
  }

  // The filter bar's condition K empieza por `start`, added.
  static void filter_by_key(const char* start) {
    find<Gtk::ComboBoxText>(window, "combo_filtro_campo")->set_active(1);
    find<Gtk::ComboBoxText>(window, "combo_filtro_condicion")
        ->set_active_text("empieza por");
    find<Gtk::Entry>(window, "entry_filtro_valor")->set_text(start);
    click("button_filtro_anadir");
  }

  static std::string filter_status() {
    return find<Gtk::Label>(window, "label_filtro_fichas")->get_text();
  }

  std::string keys_starting(const std::string& start) const {
    return std::to_string(std::count_if(
        keys_.begin(), keys_.end(),
        [&](const std::string& key) { return key.rfind(start, 0) == 0; }));
  }

  // A field of every record of the open table, as the library reads it.
  static std::vector<std::string> column(int field) {
    std::vector<std::string> values;
    for (std::uint32_t r = 0; r < numreg[0]; ++r)
      values.push_back(trimmed(leecampo(0, static_cast<int>(r), field)));
    return values;
  }

  static Gtk::Dialog* only_box() {
    const auto boxes = open_boxes();
    return boxes.size() == 1 ? boxes.front() : nullptr;
  }

  std::vector<Command> commands() {
    return {
        {"pack", "Borrando fichas marcadas",
         [](const std::string&) { click("button22"); },
         [this](const std::string&) {
           EXPECT_EQ(column(0), kept_);
           for (std::uint32_t r = 0; r < numreg[0]; ++r)
             ASSERT_EQ(verdeldb(static_cast<int>(r), 0), ' ') << r;
         }},
        {"sort", "Ordenando",
         [](const std::string&) {
           activate_menu("/Ordenar/Ordenar Ascendente");
           ASSERT_NE(window4, nullptr);
           click(find_widget(window4, "button28"));
         },
         [this](const std::string&) {
           std::vector<std::string> sorted = keys_;
           std::sort(sorted.begin(), sorted.end());
           EXPECT_EQ(column(0), sorted);
           EXPECT_EQ(window4, nullptr);
         }},
        {"upper", "Pasando a mayúsculas",
         [](const std::string&) {
           activate_menu("/Editar/Minusculas->Mayuscula");
         },
         [this](const std::string&) {
           std::vector<std::string> capitals;
           for (const std::string& text : texts_) capitals.push_back(upper(text));
           EXPECT_EQ(column(1), capitals);
           EXPECT_EQ(column(0), keys_);
         }},
        {"backup", "Copiando la tabla",
         [](const std::string&) {
           activate_menu("/Archivo/Copia Seguridad Dia");
         },
         [this](const std::string& table) {
           Gtk::Dialog* box = only_box();
           ASSERT_NE(box, nullptr);
           EXPECT_EQ(box->get_title(), "HECHA COPIA DE SEGURIDAD DEL DIA ");
           EXPECT_EQ(read_file(path("backup" + today_suffix())),
                     read_file(table));
         }},
        {"search", "Buscando",
         [](const std::string&) {
           combo_entry1->set_text("Todos");
           entry3->set_text("QQQ");  // in no record: read to the end
           click("button7");
         },
         [](const std::string&) {
           Gtk::Dialog* box = only_box();
           ASSERT_NE(box, nullptr);
           EXPECT_EQ(box->get_title(), "Buscar");
           EXPECT_EQ(box_text(box), "No se encuentran ninguno");
           EXPECT_EQ(yy, 0);
         }},
        {"filter", "Filtrando",
         [](const std::string&) { filter_by_key("0000"); },
         [this](const std::string& table) {
           EXPECT_EQ(filter_status(), keys_starting("0000") + " de " +
                                          std::to_string(keys_.size()) +
                                          " fichas");
           EXPECT_TRUE(open_boxes().empty());
           EXPECT_EQ(read_file(table), written_);  // it only read
         }},
        {"export", "Exportando CSV",
         [this](const std::string&) {
           activate_menu("/Archivo/Exportar CSV…");
           auto* dialog = dynamic_cast<Gtk::FileChooserDialog*>(
               visible_window("dialog_exportar"));
           ASSERT_NE(dialog, nullptr);
           dialog->set_current_folder(dir_);
           dialog->set_current_name("export.csv");
           ASSERT_TRUE(wait_until(
               [&] { return dialog->get_filename() == path("export.csv"); }));
           // The chooser may look at the folder before it answers.
           dialog->response(Gtk::RESPONSE_OK);
           ASSERT_TRUE(wait_until([] { return !open_boxes().empty(); }, 60000));
         },
         [this](const std::string&) {
           Gtk::Dialog* box = only_box();
           ASSERT_NE(box, nullptr);
           EXPECT_EQ(box->get_title(), "Exportar CSV");
           EXPECT_EQ(box_text(box), "Exportadas " +
                                        std::to_string(kept_.size()) +
                                        " fichas a\n" + path("export.csv"));
           const std::string csv = read_file(path("export.csv"));
           EXPECT_EQ(static_cast<std::size_t>(
                         std::count(csv.begin(), csv.end(), '\n')),
                     1 + kept_.size());  // the names' row first
         }},
    };
  }

  // Opens a fresh table for the command, with the focus in the search text.
  std::string prepare(const Command& c, std::size_t rows) {
    const std::string table = write_rows(c.name + ".dbf", rows);
    load(table);
    close_all_boxes();
    entry3->grab_focus();
    EXPECT_EQ(window->get_focus(), entry3);
    reached_ = 0;
    return table;
  }

  // What the run must have given back.
  void expect_main_window_as_before() {
    pump();
    EXPECT_FALSE(progress_window_exists());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->get_visible());
    EXPECT_TRUE(window->get_child()->get_sensitive());
    EXPECT_EQ(window->get_focus(), entry3);
  }

  std::chrono::milliseconds default_interval_{};
  int reached_ = 0;  // deletes and keys the main window's handlers got
  std::vector<std::string> keys_, texts_, kept_;
  std::string written_;  // the table's bytes
};

TEST_F(ProgressWindow, ALongCommandShowsItsProgressWhileEveryWindowIsClosed) {
  dbase_internal::Progress::interval = std::chrono::milliseconds(0);
  for (const Command& c : commands()) {
    SCOPED_TRACE(c.name);
    const std::string table = prepare(c, kLongRows);
    {
      // The user closes the main window and presses a key meanwhile.
      ProgressWatch watch([] {
        send_to_main(GDK_DELETE);
        send_to_main(GDK_KEY_PRESS);
      });
      c.run(table);
      ASSERT_EQ(watch.titles, std::vector<std::string>{c.title});
      ASSERT_GE(watch.looks.size(), 2u) << "a table too small to report twice";
      double before = 0;
      for (std::size_t i = 0; i < watch.looks.size(); ++i) {
        SCOPED_TRACE("look " + std::to_string(i));
        const ProgressWatch::Look& look = watch.looks[i];
        EXPECT_TRUE(look.visible);
        EXPECT_TRUE(look.over_main);
        EXPECT_TRUE(look.others_closed);
        EXPECT_GE(look.fraction, before);
        EXPECT_LE(look.fraction, 1.0);
        before = look.fraction;
      }
      EXPECT_GE(watch.looks.back().fraction, 0.99);
      EXPECT_EQ(reached_, 0);
    }
    expect_main_window_as_before();
    c.check(table);
    close_all_boxes();
    // Open to input again.
    send_to_main(GDK_KEY_PRESS);
    EXPECT_EQ(reached_, 1);
    close_all_boxes();
  }
}

TEST_F(ProgressWindow, AQuickCommandShowsNoWindow) {
  for (const Command& c : commands()) {
    SCOPED_TRACE(c.name);
    const std::string table = prepare(c, kQuickRows);
    {
      ProgressWatch watch;
      c.run(table);
      EXPECT_TRUE(watch.titles.empty());
    }
    expect_main_window_as_before();
    c.check(table);  // it did run
    close_all_boxes();
  }
}

// Cancelar in the progress window of a filter: the filter on before, its
// rows and its count stay as they were, and nothing is said.
TEST_F(ProgressWindow, ACancelledFilterLeavesTheRowsAsTheyWere) {
  const std::string table = write_rows("cancel.dbf", kLongRows);
  load(table);
  close_all_boxes();
  filter_by_key("0000");
  pump();
  const std::string before = filter_status();
  ASSERT_EQ(before, keys_starting("0000") + " de 20000 fichas");
  const auto first_row = [] {
    gchar* text = nullptr;
    GtkTreeIter iter;
    if (!gtk_tree_model_get_iter_first(tabla1->get_model()->gobj(), &iter))
      return std::string();
    gtk_tree_model_get(tabla1->get_model()->gobj(), &iter, 1, &text, -1);
    std::string first = text ? text : "";
    g_free(text);
    return first;
  };
  const std::string shown = first_row();

  entry3->grab_focus();
  dbase_internal::Progress::interval = std::chrono::milliseconds(0);
  bool offered = false;
  {
    ProgressWatch watch([&] {
      Gtk::Window* popup = visible_window(kProgressName);
      Gtk::Widget* cancel =
          popup ? find_widget(popup, "button_progreso_cancelar") : nullptr;
      offered = cancel != nullptr;
      if (cancel) click(cancel);
    });
    filter_by_key("00001");
    ASSERT_EQ(watch.titles, std::vector<std::string>{"Filtrando"});
  }
  EXPECT_TRUE(offered);
  expect_main_window_as_before();
  EXPECT_TRUE(open_boxes().empty());
  EXPECT_EQ(filter_status(), before);
  EXPECT_EQ(first_row(), shown);
  EXPECT_EQ(read_file(table), written_);
  // The next filter is not cancelled.
  filter_by_key("00001");
  pump();
  EXPECT_EQ(filter_status(), keys_starting("00001") + " de 20000 fichas");
}

}  // namespace
