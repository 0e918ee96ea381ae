// Fichavista's interface: the widgets that handlers share, the browser state
// and every handler. The windows only call dbaselib for table bytes; they
// work on slot 0 alone.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbaselib.h"

// The desktop id: the application's, the desktop entry's and the icon's.
constexpr char kAppId[] = "org.fichavista.Fichavista";

// Icons by their names in the icon theme; kIconApplication is the mushroom.
extern const char kIconNew[], kIconOpen[], kIconSave[], kIconExit[];
extern const char kIconInformation[], kIconWarning[], kIconError[],
    kIconQuestion[];
extern const char* const kIconApplication;
// An image of the named icon, shown, crisp at the display's scale.
Gtk::Image* icon_image(const char* name, Gtk::IconSize size);
// The mushroom, `pixels` wide.
Glib::RefPtr<Gdk::Pixbuf> application_icon(int pixels);

// Main window.
extern Gtk::Window* window;
extern std::string nombrefichero;  // path last confirmed; the title shows it
extern Gtk::Toolbar* toolbar;

// Browser panel.
struct BrowserColumns : Gtk::TreeModelColumnRecord {
  Gtk::TreeModelColumn<Glib::ustring> campo;
  Gtk::TreeModelColumn<Glib::ustring> valor;
  BrowserColumns() {
    add(campo);
    add(valor);
  }
};
extern const BrowserColumns browser_columns;
extern Gtk::TreeView* clist1;
extern Glib::RefPtr<Gtk::ListStore> clist1_rows;
extern Gtk::Entry* entry1;  // record count
extern Gtk::Entry* entry2;  // record number, from 1
extern Gtk::Entry* entry6;  // mark state
extern Gtk::ComboBoxText* combo1;
extern Gtk::Entry* combo_entry1;
extern Gtk::Entry* entry3;  // search text

// Browser state.
extern std::int32_t yy;    // current record of slot 0, from 0
extern std::int32_t yyz1;  // search field: -1 all fields

// The file chooser opened last.
extern Gtk::FileChooserDialog* filew;

// Start and end.
void CreateItemFactory();
void CreateBar(Gtk::Box* box);
void run_event_loop();
void end_event_loop();
bool salir(GdkEventAny* event);
void salirmenu();
void MenuSave();
void MenuAbout();

// Message box.
// `icon` names the kind of message (kIconInformation, kIconWarning,
// kIconError), or is null for none.
void CuadroOk(const Glib::ustring& title, const Glib::ustring& text,
              const char* icon);
void CloseDialogo(Gtk::Window* dialog);
// A question in the same kind of box, answered Sí or No: `yes` runs after
// Sí. Returns as soon as the box is on screen.
void CuadroPregunta(const Glib::ustring& title, const Glib::ustring& text,
                    const std::function<void()>& yes);

// Browser panel.
void create_window1(Gtk::Window* window, Gtk::Box* box);
void verficha(int record, int slot);
void on_entry2_activate();
void menos_button10();
void mas_button11();
void menos10_button8_clicked();
void mas10_button9_clicked();
void on_button5_clicked();
void on_button6_clicked();
void on_button21_clicked();
void on_button22_clicked();
void on_button23_clicked();
void on_button24_clicked();
// A table of no fields open in slot 0: a box titled `title` says so, for
// the commands that work on values (search, sort, the editor); true then.
bool refused_without_fields(const Glib::ustring& title);

// Opening a table.
void MenuLoad();
void LoadOk(Gtk::FileChooserDialog* chooser);

// Opens a table into slot 0 with every check, warning and message of the
// chooser's OK: the chooser and the command line both come here.
void open_table(const std::string& path);
// Why the latest opening refused a file, in the user's words.
Glib::ustring refusal_reason();

// ---- Info bar (infobar.cpp) ----
// Tells what is worth knowing of a table that opened fine, without a box
// to answer; each notice a line of its own until the bar is closed or the
// next table opens.
extern Gtk::InfoBar* infobar;
void create_info_bar(Gtk::Box* box);
void tell_in_info_bar(const Glib::ustring& text);
void clear_info_bar();
// What the bar says while it is shown; "" while hidden.
Glib::ustring info_bar_text();
// ---- end of info bar ----

// ---- Keyboard and screen readers (keyboard.cpp) ----
// Escape in a dialog window does what its CANCEL or Salir does.
void cancel_on_escape(Gtk::Window* w, const std::function<void()>& cancel);
// What a screen reader calls the widget.
void accessible_name(Gtk::Widget* w, const Glib::ustring& name);
// The label named `label_name` under `root` names and focuses `control`;
// its underlined letter is the mnemonic.
void label_controls(Gtk::Widget* root, const Glib::ustring& label_name,
                    Gtk::Widget* control);
// Dialogs stay above the main window, centred on it, and answer to the
// program's keys.
void make_transient(Gtk::Window* dialog);
// The program's keys: Ctrl+Q, F1, F3... as actions of the application, and
// the record keys (Alt+Left, Alt+Right...) and Ctrl+F of the main window.
void install_keys(Gtk::Window* main_window);
// The window answers to the program's keys.
void join_application(Gtk::Window* w);
// The keys of commands that need a table work only while one is open.
void enable_table_keys(bool enabled);
// What the keys of an action ("win.next") read as, for a tooltip: "Alt+→".
Glib::ustring key_label(const char* action);
// A tooltip that names the control and its key.
void describe_keys(Gtk::Widget* w, const Glib::ustring& name,
                   const char* action);
// Commands that need a table are greyed while none is open: `w` is one.
void needs_table(Gtk::Widget* w);
void update_table_commands();
// Ayuda › Teclado: the program's keys.
void MenuTeclado();
// ---- end of keyboard and screen readers ----

// ---- Desktop conveniences (desktop.cpp) ----
// The chooser's filters: tables (*.dbf in any case), then every file.
void add_table_filters(Gtk::FileChooser* chooser);
// Archivo › Recientes: the recent tables, as the desktop keeps them.
Gtk::MenuItem* create_recent_item();
void remember_recent(const std::string& path);
// Files dropped from the file manager open as Abrir opens them.
void accept_dropped_tables(Gtk::Window* w);
void open_dropped(const std::vector<Glib::ustring>& uris);
// The main window opens at the size it had last time.
void remember_window_size(Gtk::Window* w);
// ---- end of desktop conveniences ----

// A library operation failed: a box titled `title` says `what` and why,
// from fallodb (the table changed by another program, held by one, the disk
// refusing the write, too little memory: `no_memory` then says for what).
void report_failure(const Glib::ustring& title, const Glib::ustring& what,
                    const Glib::ustring& no_memory = Glib::ustring());
// What a command that wrote nothing says first, as the whole-table commands
// say it: "No se ha borrado nada: la tabla no ha cambiado.", or just "No se
// ha borrado nada." when another program changed the table (fallodb).
Glib::ustring nothing_changed(const Glib::ustring& what);
// A system error (errno) in the user's words.
Glib::ustring system_error_text(int error);
// Why a file written beside the table (a backup, an export) was not put
// where its name is: a link, another user's file, a group it cannot keep;
// empty for any other error.
Glib::ustring target_refusal_text(int error);
// After a command that did its work: a box titled `title` when the folder
// could not be synced (fallodb kNoSincronizado), so the change may not be on
// the disk yet.
void report_unsynced(const Glib::ustring& title);
// Makes a handler that ran out of memory end with a box saying so, the
// window still there (installed once, by the main window).
void keep_going_without_memory();

// ---- Undo (undo.cpp) ----
void MenuDeshacer();
void MenuRehacer();
// Editar › Deshacer and Rehacer say what they would undo or make again, and
// are insensitive when there is nothing; update_undo_menu brings them up to
// date with slot 0 (the panel's refresh calls it).
void wire_undo_menu(Gtk::MenuItem* undo, Gtk::MenuItem* redo);
void update_undo_menu();
// The main window's status line; it shows the library's latest note
// (avisodb: the undo history cut short), which update_undo_menu takes.
extern Gtk::Statusbar* statusbar1;
// ---- end of undo ----

// ---- Record editor (editor.cpp) ----
// The open editor and its two columns; none while no editor is open. Row j
// of both columns belongs to field j, every field of the table.
extern Gtk::Window* window3;
extern Gtk::Box* vbox12;                   // name boxes
extern Gtk::Box* vbox13;                   // value boxes
extern std::vector<Gtk::Entry*> entrynom;  // widget names "entrynom<j>"
// Widget names "entryval<j>"; none for a text memo field, whose value is the
// multi-line box "memoval<j>" of memobox.cpp.
extern std::vector<Gtk::Entry*> entryval;
Gtk::Window* create_window3();
void on_button20_clicked();  // Editar: opens the editor on record yy
void on_button25_clicked();  // OK: saves the whole record or nothing
void on_button26_clicked();  // CANCEL
// Whether the open editor holds values the user changed.
bool editor_has_changes();
// Salir with changed values in the editor asks whether to save them first:
// `quit` runs after Guardar (once saved) or Descartar, not after Cancelar or
// a refused save. Without changes it runs at once.
void save_editor_then(const std::function<void()>& quit);

// Memo boxes of the editor (memobox.cpp). A text memo field's value: a box
// of a few lines, "memoval<j>" in "scrolledmemo<j>", and a button
// "buttonmemo<j>" that opens the same text larger in "windowmemo<j>"
// ("textomemo<j>"). Greyed, with `why` under it ("labelmemo<j>"), when
// `why` is not empty. The box itself in `view`.
Gtk::Widget* new_memo_box(std::size_t field, const Glib::ustring& name,
                          const Glib::ustring& text, const Glib::ustring& why,
                          Gtk::TextView** view);
Glib::ustring memo_box_text(Gtk::TextView* view);
void close_memo_windows();  // the larger windows, with the editor
// A stored memo's lines as the box shows them (CR LF as a line break), and
// back: line breaks as CR LF, as dBase and FoxPro keep them, and other
// control characters but the tab as blanks. Bytes of the table's code page.
std::string memo_shown_form(const std::string& stored);
std::string memo_stored_form(const std::string& typed);
// ---- end of record editor ----

// ---- Search controls (search.cpp) ----
// Sin distinguir mayúsculas ni acentos: Buscar matches as the filter does.
extern Gtk::CheckButton* check_sin_acentos;
// The option as the settings keep it, and saved there.
bool search_option_remembered();
void remember_search_option();
void MenuBuscar();
void on_Buscar_clicked();
void on_Siguiente_clicked();
void on_combo_entry1_changed();
void on_entry3_activate();

// ---- end of search controls ----

// ---- Sort chooser (sortchooser.cpp) ----
extern Gtk::Window* window4;  // the open chooser, or null
extern Gtk::ComboBoxText* combo4;
extern Gtk::Entry* combo_entry3;  // combo4's entry, not editable
extern int yyz2;                  // field to sort by
extern int forma;                 // 0 ascending, 1 descending
void MenuOrdenar1();
void MenuOrdenar2();
void MenuOrdenar();
Gtk::Window* create_window4();
void on_combo_entry3_changed();
void on_button28_clicked();
void on_button29_clicked();

// ---- end of sort chooser ----

// ---- Table designer (designer.cpp) ----
struct DesignerColumns : Gtk::TreeModelColumnRecord {
  Gtk::TreeModelColumn<Glib::ustring> nombre;
  Gtk::TreeModelColumn<Glib::ustring> tipo;
  Gtk::TreeModelColumn<Glib::ustring> tamano;
  Gtk::TreeModelColumn<Glib::ustring> decimales;
  // The open table's field the row stands for; -1 for a new one.
  Gtk::TreeModelColumn<int> origen;
  DesignerColumns() {
    add(nombre);
    add(tipo);
    add(tamano);
    add(decimales);
    add(origen);
  }
};
extern const DesignerColumns designer_columns;

// One designer window with the widgets its buttons work on: several may be
// open, and each acts on its own rows.
class Designer : public Gtk::Window {
 public:
  ~Designer() override;
  Gtk::Entry* entry4 = nullptr;  // name of the file to create
  Gtk::TreeView* clist2 = nullptr;
  Glib::RefPtr<Gtk::ListStore> clist2_rows;
  Gtk::Entry* entry5 = nullptr;  // row editor: field name
  Gtk::ComboBoxText* combo2 = nullptr;
  Gtk::Entry* combo_entry2 = nullptr;
  Gtk::SpinButton* spinbutton2 = nullptr;  // size
  Gtk::SpinButton* spinbutton3 = nullptr;  // decimals
  // Informacion › Modificar estructura…: the rows are the open table's
  // fields, and Guardar rewrites that table (the one it was filled from).
  bool structure = false;
  std::uint64_t tabla = 0;
  std::uint64_t version = 0;
  // False once the window is gone, for answers that come later.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

// The newest designer still open; nullptr when none is.
extern Designer* window2;

void MenuNew();
Designer* create_window2(bool structure = false);
void on_aceptar(Designer* designer);
void on_borrar(Designer* designer);
void on_guardar(Designer* designer);
void on_salir(Designer* designer);
// Informacion › Modificar estructura…: the designer on the open table.
void MenuEstructura();
// After the fields of slot 0 changed (a structure change or its undo): the
// search list, the sort chooser and the panel follow.
void show_new_fields();

// ---- end of table designer ----

// ---- Information, upper-casing, backup (tablecommands.cpp) ----
void MenuInfodb();
void MenuMiMa();
void CopiaDia();
// Where the backup of the table at `table_path` goes on that day: the same
// directory, the table's base name, the date without leading zeros.
std::string backup_name(const std::string& table_path, int day, int month,
                        int year);

// ---- end of information, upper-casing, backup ----

// ---- Code pages and export (codepagedialog.cpp, exportdialog.cpp) ----
void MenuCodigo();    // Informacion > Código de página...
// After an opening: the question a .cpg not safe to read unasked needs (a
// link out of the table's folder, another user's file); Sí reads it.
void confirm_cpg();
void MenuExportar();  // Archivo > Exportar CSV...
void MenuImportar();   // Archivo > Importar CSV... (importdialog.cpp)
void MenuAnadirCsv();  // Archivo > Añadir filas de un CSV...
// What those do once the CSV is chosen: the import window on it, or its
// rows checked and added to slot 0's table.
void import_csv_file(const std::string& csv);
void append_csv_file(const std::string& csv);
// What can be typed into `entry` stops at `bytes` bytes of `codepage`, in
// whole characters.
void limit_to_bytes(Gtk::Entry* entry, std::size_t bytes,
                    const char* codepage);
// ---- end of code pages and export ----

// ---- Index files (indexes.cpp) ----
// Before a command writes a change of kind `kind` to slot 0: true when it
// may go on; otherwise false, with the question about the index files the
// change would leave behind on screen. After Sí the user's word holds for
// the rest of the opening and `go` runs again (when the same table is still
// open); after No nothing is written.
bool indexes_allow_change(TipoCambio kind, const std::function<void()>& go);
// Once after opening: the info bar names the table's index files.
void tell_indexes();
// The information window's lines about them; "" without.
Glib::ustring index_information();
// ---- end of index files ----

// ---- Long commands (progress.cpp) ----
// Runs a library command that may take long (packing, sorting, capitals,
// the backup, a search) with its progress shown in a small window once it
// has run for a moment; meanwhile every window keeps drawing but takes no
// input and cannot be closed, so no other command starts in the middle of
// it. The command's result; -1 (fallodb EBUSY) without running it while
// another is under way.
// With `cancellable` the window offers Cancelar (Escape too), for a
// command that can stop halfway with nothing changed; the command asks
// cancel_requested() as it goes.
int con_progreso(const Glib::ustring& what,
                 const std::function<int()>& command, bool cancellable = false);
bool cancel_requested();
// ---- end of long commands ----

// Hides a window now and frees it once the current signal has finished.
void dispose_window(Gtk::Window* w);

// ---- Table view (tableview.cpp) ----
// Every record of slot 0 as a row, read from the table when drawn, beside
// the panel; its selected row and the panel's record yy follow each other.
extern Gtk::TreeView* tabla1;
// The panel and the view side by side, with a divider between them.
Gtk::Widget* place_beside_table_view(Gtk::Widget* panel);
// The view shows the table as it is now, with yy selected: the panel's
// refresh calls it.
void show_in_table_view();
// While the view is filtered or ordered, the panel's moves go through its
// rows: the record `rows` rows on from yy's (back when negative), kept
// within the first and last rows; from a record the filter leaves out,
// counted from where it would stand. yy itself when no row is left;
// nullopt when the view shows the file's records in the file's order, and
// the panel counts record numbers itself.
std::optional<std::int32_t> record_in_view(std::int64_t rows);
// Ver › Tabla and Ver › Ficha show or hide either part.
void MenuVerTabla();
void MenuVerFicha();
// Ordenar › Guardar este orden en la tabla: the sort chooser on the field
// and direction the view is ordered by.
void MenuGuardarOrden();
void wire_view_menu(Gtk::CheckMenuItem* table, Gtk::CheckMenuItem* panel);
// Whether the view shows only the records its filter found.
bool table_view_filtered();
// The records the view shows, in its order.
std::vector<std::uint32_t> table_view_records();
// ---- end of table view ----

// ---- Work on the filtered records (filtered.cpp) ----
// Editar › Marcar las filtradas, Desmarcar las filtradas, Cambiar un campo
// en las filtradas…: each one change, undone whole; greyed while no filter
// is on (update_filtered_commands, which the view calls).
void MenuMarcarFiltradas();
void MenuDesmarcarFiltradas();
void MenuCambiarFiltradas();
void wire_filtered_menu(const std::vector<Gtk::MenuItem*>& items);
void update_filtered_commands();
// ---- end of work on the filtered records ----

// ---- Command line (commandline.cpp) ----
#include <optional>

// What the command line asks for. The toolkit's own options are taken out of
// argc/argv without opening a display, so --help and --version answer where
// there is none.
struct CommandLine {
  int exit_status = -1;  // 0 or more: answered or refused, end with it
  std::optional<std::string> table;  // to open once the main window shows
};
CommandLine read_command_line(int& argc, char**& argv);
// --importar (importcommand.cpp): what the options change of the guesses.
struct CodePage;
struct ImportOptions {
  char separator = 0;  // 0: guessed
  const CodePage* csv_page = nullptr;
  const CodePage* table_page = nullptr;
  bool no_header = false, header = false;
  bool append = false, skip_bad = false;
};
int csv_to_table(const std::string& program, const std::string& csv,
                 const std::string& table, const ImportOptions& options);

// ---- end of command line ----
