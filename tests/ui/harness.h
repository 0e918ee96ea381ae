// What the interface tests share: a fresh main window per test, running the
// event loop until something shows, finding widgets by name, table fixtures
// written byte by byte, and standard output captured.
#pragma once

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Runs whatever the event loop already has queued.
void pump();
// Runs the event loop until `done` holds or `ms` milliseconds have passed.
bool wait_until(const std::function<bool()>& done, int ms = 5000);

Gtk::Widget* find_widget(Gtk::Widget* root, const std::string& name);

template <typename W>
W* find(Gtk::Widget* root, const std::string& name) {
  return dynamic_cast<W*>(find_widget(root, name));
}

// Visible message boxes (questions included), and the one that holds the
// input grab.
std::vector<Gtk::Dialog*> open_boxes();
Gtk::Dialog* box_with_grab();
std::string box_text(Gtk::Dialog* box);
int box_icon_width(Gtk::Dialog* box);  // 0 without an icon
Gtk::Image* box_icon(Gtk::Dialog* box);  // null without one
std::string box_icon_name(Gtk::Dialog* box);  // "" without an icon
// The pixels an image paints across, and the width they cover on screen.
struct IconPixels {
  int device = 0;
  int logical = 0;
};
IconPixels painted_pixels(Gtk::Image* image);
void click_ok(Gtk::Dialog* box);
void close_all_boxes();

std::vector<Gtk::FileChooserDialog*> open_choosers();

// Emits a widget's "clicked", as a press of a mouse button would.
void click(Gtk::Widget* widget);
void click(const std::string& name);
void activate_menu(const std::string& path);
bool press_accelerator(guint key,
                       Gdk::ModifierType mods = Gdk::ModifierType(0));
// A key press sent to a window as the display sends it, key code included:
// an entry's own keys (cut, copy, paste) are looked up by it.
void press(Gtk::Window* w, guint key,
           GdkModifierType mods = GdkModifierType(0));

// Whether the window stands centred on the main window, as its position
// centre-on-parent places it.
bool centred_on_main_window(Gtk::Window* w);

// What a screen reader hears of a widget: its accessible name and
// description.
std::string spoken_name(Gtk::Widget* w);
std::string spoken_description(Gtk::Widget* w);
// The controls under `root` that Tab can reach: shown, sensitive and taking
// the focus (scroll panes hand it on to what they hold).
std::vector<Gtk::Widget*> focusable_controls(Gtk::Widget* root);
// What is wrong with a window for a screen reader: controls or scroll panes
// without a name, or two controls with the same one. Empty when nothing is.
std::string naming_problems(Gtk::Window* w);
// What is wrong with a window's mnemonics: a button or a menu of its menu
// bar without one (but those
// named in `keyed`, worked with keys of their own), or one letter for two
// widgets. Empty when nothing is.
std::string mnemonic_problems(Gtk::Window* w,
                              const std::vector<std::string>& keyed = {});

// The visible top-level window named `name`, waited for; nullptr when none
// shows.
Gtk::Window* shown_window(const std::string& name);
// Every window of the program, opened as a user opens it, with a table of at
// least one field open.
struct WindowCase {
  const char* what;
  std::function<Gtk::Window*()> open;
};
const std::vector<WindowCase>& every_window();
// The buttons worked with keys of their own rather than a letter.
extern const std::vector<std::string> kKeyedButtons;

// The browser rows as (name, value).
std::vector<std::pair<std::string, std::string>> browser_rows();
std::string entry_text(const std::string& name);

// Tables written byte by byte, so that a test does not rely on the library
// it checks.
struct FieldSpec {
  std::string name;
  char type;
  int length;
  unsigned char flags = 0;  // descriptor byte 18: Visual FoxPro's
  std::uint32_t next = 0;   // an autonumber's next value, bytes 19-22
  unsigned char step = 0;   // and its step, byte 23
};

struct TableLayout {
  explicit TableLayout(std::vector<FieldSpec> f) : fields(std::move(f)) {}
  std::vector<FieldSpec> fields;
  std::vector<std::string> records;  // flag byte and values, raw
  bool filler = false;
  unsigned char version = 3;
  std::optional<unsigned> count;  // header count; default records.size()
  unsigned char driver = 0;       // language driver, offset 29
};

// One record: flag, then each value padded with blanks to its field.
std::string record(const TableLayout& layout,
                   const std::vector<std::string>& values, char flag = ' ');
std::string table_bytes(const TableLayout& layout);
std::string read_file(const std::string& path);
// How the day's backup copy of "x.dbf" ends: "_5_3_2024.dbf".
std::string today_suffix();
void write_file(const std::string& path, const std::string& bytes);

// Every test starts from a freshly built main window and a closed slot 0,
// in a temporary directory of its own.
class UiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string write_table(const std::string& name, const TableLayout& layout);
  // Opens the file through Archivo/Abrir and the chooser's OK.
  void load(const std::string& file);
  // Waits until the desktop's recent files, which the toolkit saves a moment
  // after an opening, name `file`: a test that then limits what the process
  // may write must not make that late save fail.
  void wait_for_recent_save(const std::string& file);
  // Runs `f` as a user whom file permissions hold back: root passes them
  // all, so as root `f` runs with the effective user id of nobody. The
  // test's directory is opened to that user. False, with `f` not run, when
  // that cannot be done.
  bool as_plain_user(const std::function<void()>& f);
  void choose_and_confirm(Gtk::FileChooserDialog* chooser,
                          const std::string& file);
  std::string dir_;
};

// Standard output goes to a file while this lives.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  std::string text();

 private:
  int saved_fd_;
  std::string path_;
};
