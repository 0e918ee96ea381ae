/*
 * Lets tests drive the running GTK program from inside its own process: it turns the main loop,
 * finds widgets by name, emits clicks, menu activations and key events, and reads back boxes,
 * icons, accessible names and mnemonics. The fixture's SetUp makes a temporary directory and a new
 * main window in the global `window`, and TearDown removes both, so helpers that search from
 * `window` work between the two. Tables are built as raw bytes, written to that directory and
 * opened through the program's own menu and file chooser. Much of what an action causes happens
 * later in the main loop, so a test has to pump or wait before it checks the result.
 */
#include "harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "dbaselib.h"
#include "fichavista.h"

// Handles what is ready and returns as soon as an iteration finds nothing to dispatch. A timer not
// yet due is left alone, so results that come later need wait_until.
void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// The condition is tested before the clock, so one that already holds returns true without turning
// the loop, and one that comes true on the last turn still counts.
bool wait_until(const std::function<bool()>& done, int ms) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // A non-blocking turn lets the deadline be checked even if no event arrives; the 1 ms sleep
    // keeps an idle wait from spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

// Depth first, the root included. Accepting a null root lets the menu branch pass on the submenu
// of an item that has none.
Gtk::Widget* find_widget(Gtk::Widget* root, const std::string& name) {
  if (!root) return nullptr;
  if (root->get_name() == name) return root;
  // A submenu hangs from its item without being one of its container children, so it has to be
  // followed by hand; without this no entry inside a menu would be found.
  if (auto* item = dynamic_cast<Gtk::MenuItem*>(root))
    if (auto* found = find_widget(item->get_submenu(), name)) return found;
  Gtk::Widget* found = nullptr;
  if (auto* container = dynamic_cast<Gtk::Container*>(root)) {
    // forall also visits a container's internal children, which foreach leaves out. It cannot be
    // stopped early, so the test on `found` keeps the first match.
    container->forall([&](Gtk::Widget& child) {
      if (!found) found = find_widget(&child, name);
    });
  }
  return found;
}

namespace {

// Closed windows may still exist hidden among the toplevels, hence the visibility test; a window
// with the right name but another type is left out too.
template <typename W>
std::vector<W*> visible_toplevels(const std::string& name) {
  std::vector<W*> result;
  for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
    if (!w->get_visible() || w->get_name() != name) continue;
    if (auto* typed = dynamic_cast<W*>(w)) result.push_back(typed);
  }
  return result;
}

}  // namespace

// Message boxes come first and questions after them, whatever their stacking; box_with_grab tells
// which one takes input.
std::vector<Gtk::Dialog*> open_boxes() {
  std::vector<Gtk::Dialog*> boxes = visible_toplevels<Gtk::Dialog>("CuadroOk");
  for (Gtk::Dialog* question : visible_toplevels<Gtk::Dialog>("CuadroPregunta"))
    boxes.push_back(question);
  return boxes;
}

Gtk::Dialog* box_with_grab() {
  // Every box keeps its has-grab flag while stacked; the current grab is
  // the one that takes input.
  for (Gtk::Dialog* box : open_boxes())
    if (GTK_WIDGET(box->gobj()) == gtk_grab_get_current()) return box;
  return nullptr;
}

std::string box_text(Gtk::Dialog* box) {
  auto* label = find<Gtk::Label>(box, "label_cuadro");
  return label ? std::string(label->get_text()) : std::string();
}

// Looks at the direct children of the content area, so an image nested deeper is not found; with
// several, the last one wins.
Gtk::Image* box_icon(Gtk::Dialog* box) {
  Gtk::Image* icon = nullptr;
  box->get_content_area()->foreach ([&](Gtk::Widget& child) {
    if (auto* image = dynamic_cast<Gtk::Image*>(&child)) icon = image;
  });
  return icon;
}

std::string box_icon_name(Gtk::Dialog* box) {
  Gtk::Image* icon = box_icon(box);
  if (!icon) return "";
  // An image made from a surface carries no icon name, so it is reported under the application
  // icon's name and can be compared like the others.
  if (icon->get_storage_type() == Gtk::IMAGE_SURFACE) return kIconApplication;
  return icon->property_icon_name().get_value();
}

// What GTK paints for the image: the theme's icon looked up as GtkImage looks
// it up, or the image's own surface.
IconPixels painted_pixels(Gtk::Image* image) {
  const int scale = image->get_scale_factor();
  cairo_surface_t* surface = nullptr;
  if (image->get_storage_type() == Gtk::IMAGE_ICON_NAME) {
    int width = 0, height = 0;
    // Turns the symbolic size into pixels. The height is then asked of the theme in logical
    // pixels, with the scale apart: 48 at scale 2 loads a surface 96 pixels wide.
    Gtk::IconSize::lookup(Gtk::IconSize(image->property_icon_size().get_value()),
                          width, height);
    GtkIconInfo* info = gtk_icon_theme_lookup_icon_for_scale(
        gtk_icon_theme_get_default(),
        image->property_icon_name().get_value().c_str(), height, scale,
        GTK_ICON_LOOKUP_FORCE_SIZE);
    if (!info) return {};
    surface = gtk_icon_info_load_surface(info, nullptr, nullptr);
    g_object_unref(info);
  } else if (image->get_storage_type() == Gtk::IMAGE_SURFACE) {
    // Reading the property gives a new reference, as loading the icon does above, so the one
    // destroy below is right for both branches.
    g_object_get(image->gobj(), "surface", &surface, nullptr);
  }
  if (!surface) return {};
  double x_scale = 1, y_scale = 1;
  cairo_surface_get_device_scale(surface, &x_scale, &y_scale);
  // The first number is the width in real pixels, the second in logical ones: 96 pixels with a
  // device scale of 2 give 48.
  IconPixels pixels{cairo_image_surface_get_width(surface),
                    static_cast<int>(cairo_image_surface_get_width(surface) / x_scale)};
  cairo_surface_destroy(surface);
  return pixels;
}

int box_icon_width(Gtk::Dialog* box) {
  Gtk::Image* icon = box_icon(box);
  return icon ? painted_pixels(icon).logical : 0;
}

// A question has no OK: No answers it.
void click_ok(Gtk::Dialog* box) {
  Gtk::Widget* ok = find_widget(box, "button_ok");
  click(ok ? ok : find_widget(box, "button_no"));
  pump();
}

// The list is read again on each turn because answering one box can open or close others, which
// would make a saved list stale. Questions get No.
void close_all_boxes() {
  while (!open_boxes().empty()) click_ok(open_boxes().front());
}

std::vector<Gtk::FileChooserDialog*> open_choosers() {
  return visible_toplevels<Gtk::FileChooserDialog>("filew");
}

// Emits the signal straight on the widget, so buttons and tool buttons both work and no pointer is
// needed. Sensitivity is not consulted: a test that cares must check it apart. A null widget fails
// the test but returns from this function alone; the caller goes on.
void click(Gtk::Widget* widget) {
  ASSERT_NE(widget, nullptr);
  g_signal_emit_by_name(widget->gobj(), "clicked");
}

void click(const std::string& name) { click(find_widget(window, name)); }

void activate_menu(const std::string& path) {
  auto* item = find<Gtk::MenuItem>(window, path);
  ASSERT_NE(item, nullptr) << path;
  item->activate();
}

// Asks the window's accelerator groups directly, past the focused widget; false means that none of
// them took the key. To go through the window's own key handling, use press.
bool press_accelerator(guint key, Gdk::ModifierType mods) {
  return gtk_accel_groups_activate(G_OBJECT(window->gobj()), key,
                                   static_cast<GdkModifierType>(mods));
}

// Needs a realized window, since the event is tied to its GDK window.
void press(Gtk::Window* w, guint key, GdkModifierType mods) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free drops a reference to the event's window, so the event must hold one of its own.
  event->key.window = GDK_WINDOW(g_object_ref(w->get_window()->gobj()));
  event->key.keyval = key;
  event->key.state = mods;
  event->key.time = GDK_CURRENT_TIME;
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  // GTK matches accelerators by hardware key and group as well as by key value, so both are filled
  // in from the first keymap entry that produces the key.
  if (gdk_keymap_get_entries_for_keyval(
          gdk_keymap_get_for_display(gdk_display_get_default()), key, &keys,
          &n) &&
      n > 0) {
    event->key.hardware_keycode = keys[0].keycode;
    event->key.group = keys[0].group;
  }
  g_free(keys);
  gdk_event_set_device(
      event, gdk_seat_get_keyboard(
                 gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(GTK_WIDGET(w->gobj()), event);
  gdk_event_free(event);
  pump();
}

bool centred_on_main_window(Gtk::Window* w) {
  if (w->get_transient_for() != window ||
      w->property_window_position() != Gtk::WIN_POS_CENTER_ON_PARENT)
    return false;
  // Position and size mean nothing until the window is mapped.
  if (!wait_until([w] { return w->get_mapped(); })) return false;
  int x = 0, y = 0, main_x = 0, main_y = 0;
  w->get_position(x, y);
  window->get_position(main_x, main_y);
  // Compares centres: a dialog at x 250, 300 wide, over a main window at 0, 800 wide, gives 400 -
  // 400 = 0.
  const int dx = (x + w->get_width() / 2) - (main_x + window->get_width() / 2);
  const int dy =
      (y + w->get_height() / 2) - (main_y + window->get_height() / 2);
  // The toolkit rounds, and keeps the window on the screen.
  return std::abs(dx) <= 2 && std::abs(dy) <= 2;
}

std::string spoken_name(Gtk::Widget* w) {
  auto accessible = w->get_accessible();
  return accessible ? std::string(accessible->get_name()) : std::string();
}

std::string spoken_description(Gtk::Widget* w) {
  auto accessible = w->get_accessible();
  return accessible ? std::string(accessible->get_description())
                    : std::string();
}

namespace {

// A hidden widget cuts off its whole subtree. Scroll panes are left out themselves but still
// searched; collect_scroll_panes gathers them for a check of their own.
void collect_focusable(Gtk::Widget* w, std::vector<Gtk::Widget*>* out) {
  if (!w->get_visible()) return;
  if (w->get_can_focus() && w->is_sensitive() &&
      !dynamic_cast<Gtk::ScrolledWindow*>(w))
    out->push_back(w);
  if (auto* c = dynamic_cast<Gtk::Container*>(w))
    for (Gtk::Widget* child : c->get_children()) collect_focusable(child, out);
}

void collect_scroll_panes(Gtk::Widget* w, std::vector<Gtk::Widget*>* out) {
  if (!w->get_visible()) return;
  if (dynamic_cast<Gtk::ScrolledWindow*>(w)) out->push_back(w);
  if (auto* c = dynamic_cast<Gtk::Container*>(w))
    for (Gtk::Widget* child : c->get_children())
      collect_scroll_panes(child, out);
}

// GTK gives the type name for a widget that has no name set, so the text is useful even then.
std::string described(Gtk::Widget* w) {
  std::string text = w->get_name();
  if (w->get_parent()) text += " in " + w->get_parent()->get_name();
  return text;
}

// Every label under `w`: those of buttons, menu bar items and fields.
void collect_labels(Gtk::Widget* w, std::vector<Gtk::Label*>* out) {
  if (!w->get_visible()) return;
  if (auto* label = dynamic_cast<Gtk::Label*>(w)) out->push_back(label);
  if (auto* c = dynamic_cast<Gtk::Container*>(w))
    for (Gtk::Widget* child : c->get_children()) collect_labels(child, out);
}

// Buttons and the menu bar's menus, which all need a letter.
void collect_buttons(Gtk::Widget* w, std::vector<Gtk::Bin*>* out) {
  // Returning at a toolbar also skips what is inside it, so tool buttons are not asked for a
  // letter.
  if (!w->get_visible() || dynamic_cast<Gtk::Toolbar*>(w)) return;
  if (auto* button = dynamic_cast<Gtk::Button*>(w)) out->push_back(button);
  if (auto* menu = dynamic_cast<Gtk::MenuItem*>(w))
    if (dynamic_cast<Gtk::MenuBar*>(w->get_parent())) out->push_back(menu);
  if (auto* c = dynamic_cast<Gtk::Container*>(w))
    for (Gtk::Widget* child : c->get_children()) collect_buttons(child, out);
}

}  // namespace

std::vector<Gtk::Widget*> focusable_controls(Gtk::Widget* root) {
  std::vector<Gtk::Widget*> controls;
  collect_focusable(root, &controls);
  return controls;
}

// Gives one line per problem and an empty string when there is none, so a test can compare with ""
// and show the whole list on failure.
std::string naming_problems(Gtk::Window* w) {
  std::string problems;
  std::map<std::string, std::string> seen;
  for (Gtk::Widget* control : focusable_controls(w)) {
    const std::string name = spoken_name(control);
    if (name.empty()) {
      problems += "no name: " + described(control) + "\n";
      continue;
    }
    // A tool item and the button inside it are one control.
    if (dynamic_cast<Gtk::ToolItem*>(control->get_parent())) continue;
    // emplace keeps the first owner of a name, so a third control with it is reported against the
    // first.
    const auto [at, added] = seen.emplace(name, described(control));
    if (!added)
      problems += "\"" + name + "\" twice: " + at->second + ", " +
                  described(control) + "\n";
  }
  // A scroll pane is read out as the region that holds the list.
  std::vector<Gtk::Widget*> panes;
  collect_scroll_panes(w, &panes);
  for (Gtk::Widget* pane : panes)
    if (spoken_name(pane).empty())
      problems += "no name: scroll pane " + described(pane) + "\n";
  return problems;
}

// `keyed` holds the names of buttons excused from having a mnemonic. Their labels still take part
// in the search for duplicate letters.
std::string mnemonic_problems(Gtk::Window* w,
                              const std::vector<std::string>& keyed) {
  std::string problems;
  std::map<guint, std::string> letters;
  std::vector<Gtk::Label*> labels;
  collect_labels(w, &labels);
  for (Gtk::Label* label : labels) {
    const guint key = label->get_mnemonic_keyval();
    if (key == GDK_KEY_VoidSymbol) continue;
    const std::string owner = label->get_text();
    // Lower case makes "A" and "a" clash, as Alt with the letter would reach both.
    const auto [at, added] = letters.emplace(gdk_keyval_to_lower(key), owner);
    if (!added)
      problems += "one letter for \"" + at->second + "\" and \"" + owner +
                  "\"\n";
  }
  std::vector<Gtk::Bin*> buttons;
  collect_buttons(w, &buttons);
  for (Gtk::Bin* button : buttons) {
    if (std::find(keyed.begin(), keyed.end(), button->get_name()) !=
        keyed.end())
      continue;
    // A label counts here if it is the button's direct child; a button holding a box or an image
    // is reported unless `keyed` names it.
    auto* label = dynamic_cast<Gtk::Label*>(button->get_child());
    if (!label || label->get_mnemonic_keyval() == GDK_KEY_VoidSymbol)
      problems += "no mnemonic: " + described(button) + "\n";
  }
  return problems;
}

std::vector<std::pair<std::string, std::string>> browser_rows() {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& row : clist1_rows->children())
    rows.emplace_back(Glib::ustring(row[browser_columns.campo]),
                      Glib::ustring(row[browser_columns.valor]));
  return rows;
}

// A missing entry gives a marker text, so the comparison in the test fails and shows the name
// instead of following a null pointer.
std::string entry_text(const std::string& name) {
  auto* entry = find<Gtk::Entry>(window, name);
  return entry ? std::string(entry->get_text()) : "<no " + name + ">";
}

// Values are padded with blanks or cut to the field's width, and missing ones become blanks.
// Numbers are left-aligned too: flag ' ', "n1" in 8 and "1" in 3 give 12 bytes ending in "1  ".
std::string record(const TableLayout& layout,
                   const std::vector<std::string>& values, char flag) {
  std::string bytes(1, flag);
  for (std::size_t i = 0; i < layout.fields.size(); ++i) {
    std::string value = i < values.size() ? values[i] : "";
    value.resize(layout.fields[i].length, ' ');
    bytes += value;
  }
  return bytes;
}

std::string table_bytes(const TableLayout& layout) {
  std::string header(32, '\0');
  // A layout may state a count of its own, which lets a test write a header that disagrees with
  // the records present.
  const unsigned count = layout.count.value_or(layout.records.size());
  unsigned record_length = 1;
  for (const auto& f : layout.fields) record_length += f.length;
  // With fields of 8 and 3 this is 32 + 64 + 1 = 97, and the record length above is 1 + 8 + 3 =
  // 12.
  const unsigned header_length = 32 + 32 * layout.fields.size() + 1;
  header[0] = static_cast<char>(layout.version);
  // Low byte first: 300 is written as 2C 01 00 00.
  for (int i = 0; i < 4; ++i)
    header[4 + i] = static_cast<char>(count >> (8 * i) & 0xFF);
  header[8] = static_cast<char>(header_length & 0xFF);
  header[9] = static_cast<char>(header_length >> 8);
  header[10] = static_cast<char>(record_length & 0xFF);
  header[11] = static_cast<char>(record_length >> 8);
  header[29] = static_cast<char>(layout.driver);
  std::string bytes = header;
  for (const auto& f : layout.fields) {
    std::string descriptor(32, '\0');
    // The length replaced and the length inserted are both capped at 11, so the descriptor stays
    // 32 bytes long and the offsets below hold. A shorter name is followed by zeros.
    descriptor.replace(0, std::min<std::size_t>(f.name.size(), 11), f.name, 0,
                       11);
    descriptor[11] = f.type;
    descriptor[16] = static_cast<char>(f.length);
    descriptor[18] = static_cast<char>(f.flags);
    for (int i = 0; i < 4; ++i)
      descriptor[19 + i] = static_cast<char>(f.next >> (8 * i) & 0xFF);
    descriptor[23] = static_cast<char>(f.step);
    bytes += descriptor;
  }
  bytes += '\x0D';
  if (layout.filler) bytes += '\0';
  for (const auto& r : layout.records) bytes += r;
  bytes += '\x1A';
  return bytes;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Day and month carry no leading zero: 5 March 2024 gives "_5_3_2024.dbf".
std::string today_suffix() {
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  return "_" + std::to_string(today.tm_mday) + "_" +
         std::to_string(today.tm_mon + 1) + "_" +
         std::to_string(today.tm_year + 1900) + ".dbf";
}

void write_file(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of the statement, so the bytes can be read back as
  // soon as this returns.
  std::ofstream(path, std::ios::binary) << bytes;
}

void UiTest::SetUp() {
  char pattern[] = "/tmp/fichavista-ui-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  dir_ = pattern;
  // These globals outlive a test within the process, so they are put back before the window is
  // built.
  closedb(0);
  yy = 0;
  yyz1 = 0;
  nombrefichero = "Sin_nombre";
  CreateItemFactory();
  ASSERT_TRUE(wait_until([] { return window->get_mapped(); }));
}

// Pending events run first, while their widgets still exist. Boxes and choosers go before the main
// window, and filew is cleared because it may point to a chooser just deleted.
void UiTest::TearDown() {
  pump();
  for (Gtk::Dialog* box : open_boxes()) delete box;
  for (Gtk::FileChooserDialog* chooser : open_choosers()) delete chooser;
  filew = nullptr;
  closedb(0);
  delete window;
  window = nullptr;
  pump();
  // Empty when SetUp could not make the directory; then there is nothing to remove.
  if (!dir_.empty()) {
    const std::string command = "rm -rf '" + dir_ + "'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
  }
}

std::string UiTest::write_table(const std::string& name,
                                const TableLayout& layout) {
  write_file(path(name), table_bytes(layout));
  return path(name);
}

void UiTest::choose_and_confirm(Gtk::FileChooserDialog* chooser,
                                const std::string& file) {
  ASSERT_NE(chooser, nullptr);
  chooser->select_filename(file);
  // The chooser takes a selection in only once it has read the folder, through the main loop;
  // confirming earlier could act on no file.
  ASSERT_TRUE(wait_until([&] { return chooser->get_filename() == file; }))
      << "the chooser never selected " << file;
  click(chooser->get_widget_for_response(Gtk::RESPONSE_OK));
  // Compares pointers without following them, so it holds even if the chooser has been deleted
  // meanwhile.
  ASSERT_TRUE(wait_until([&] {
    for (auto* open : open_choosers())
      if (open == chooser) return false;
    return true;
  })) << "the chooser stayed open";
  pump();
}

// Root passes over file permissions, so a test of a refused write has to run as someone else.
// Returns false, without running `f`, if the change of user fails.
bool UiTest::as_plain_user(const std::function<void()>& f) {
  if (geteuid() != 0) {
    f();
    return true;
  }
  constexpr uid_t kNobody = 65534;
  // mkdtemp makes the directory for its owner alone; 0755 lets the other user enter and read,
  // though not create files. Changing only the effective user makes the way back to root possible.
  if (chmod(dir_.c_str(), 0755) != 0 || seteuid(kNobody) != 0) return false;
  f();
  // Every later test would run as nobody: better to stop here.
  if (seteuid(0) != 0) std::abort();
  return true;
}

// The menu must come first: it opens the chooser that filew then points to.
void UiTest::load(const std::string& file) {
  activate_menu("/Archivo/Abrir");
  choose_and_confirm(filew, file);
}

// GTK saves the recent files some time after the change, from the main loop, and lists them as
// URIs, so the search is for the file's URI and not its path.
void UiTest::wait_for_recent_save(const std::string& file) {
  const std::string saved =
      Glib::build_filename(Glib::get_user_data_dir(), "recently-used.xbel");
  const std::string uri = Glib::filename_to_uri(file);
  EXPECT_TRUE(wait_until([&] {
    return Glib::file_test(saved, Glib::FILE_TEST_IS_REGULAR) &&
           read_file(saved).find(uri) != std::string::npos;
  })) << "the recent files were never saved";
}

// Works on the descriptor, so output that bypasses the stdio buffer is caught too. The flush sends
// earlier text to the old stdout; `fd` can be closed because descriptor 1 now keeps the file open.
StdoutCapture::StdoutCapture() {
  std::fflush(stdout);
  char pattern[] = "/tmp/fichavista-stdout-XXXXXX";
  const int fd = mkstemp(pattern);
  path_ = pattern;
  saved_fd_ = dup(STDOUT_FILENO);
  dup2(fd, STDOUT_FILENO);
  close(fd);
}

// Flushes before restoring, or text still buffered would come out on the real stdout.
StdoutCapture::~StdoutCapture() {
  std::fflush(stdout);
  dup2(saved_fd_, STDOUT_FILENO);
  close(saved_fd_);
  unlink(path_.c_str());
}

// Gives everything since the capture began and can be called repeatedly: the file is read through
// a stream of its own, which leaves the writing position alone.
std::string StdoutCapture::text() {
  std::fflush(stdout);
  return read_file(path_);
}

// Null if no such window shows up in time.
Gtk::Window* shown_window(const std::string& name) {
  Gtk::Window* found = nullptr;
  wait_until([&] {
    for (Gtk::Window* w : Gtk::Window::list_toplevels())
      if (w->get_visible() && w->get_name() == name) found = w;
    return found != nullptr;
  });
  return found;
}

const std::vector<std::string> kKeyedButtons = {"button1", "button2",
                                                "button3", "button4",
                                                "button8"};

// Pairs a label with a function that opens the window and returns it. The list is built once, but
// the functions read the globals when called, so they work with the main window of the current
// test.
const std::vector<WindowCase>& every_window() {
  static const std::vector<WindowCase> windows = {
      {"main window", [] { return window; }},
      {"editor",
       [] {
         click("button20");
         return static_cast<Gtk::Window*>(window3);
       }},
      {"designer",
       [] {
         MenuNew();
         return static_cast<Gtk::Window*>(window2);
       }},
      {"structure designer",
       [] {
         MenuEstructura();
         return static_cast<Gtk::Window*>(window2);
       }},
      {"sort chooser",
       [] {
         MenuOrdenar1();
         return window4;
       }},
      {"message box",
       [] {
         MenuAbout();
         return shown_window("CuadroOk");
       }},
      {"save question",
       [] {
         click("button20");
         // The text is changed before leaving so that there is an edit to ask about.
         entryval[0]->set_text("Otro");
         salirmenu();
         return shown_window("guardar_cambios");
       }},
      {"code page chooser",
       [] {
         MenuCodigo();
         return shown_window("window_codigo");
       }},
  };
  return windows;
}
