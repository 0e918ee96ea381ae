// Fichavista's interface: the widgets that handlers share, the browser state
// and every handler. The windows only call dbaselib for table bytes; they
// work on slot 0 alone.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <string>

// Icons, as XPM lines.
extern const char* const* const xpm_new;
extern const char* const* const xpm_open;
extern const char* const* const xpm_save;
extern const char* const* const xpm_exit;
extern const char* const* const zorlo_xpm;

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
Gtk::Image* CreateWidgetFromXpm(const char* const* xpm);
void run_event_loop();
void end_event_loop();
bool salir(GdkEventAny* event);
void salirmenu();
void MenuSave();
void MenuAbout();

// Message box.
void CuadroOk(const Glib::ustring& title, const Glib::ustring& text,
              const char* const* icon);
void CloseDialogo(Gtk::Window* dialog);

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

// Opening a table.
void MenuLoad();
void LoadOk(Gtk::FileChooserDialog* chooser);

// Opens a table into slot 0 with every check, warning and message of the
// chooser's OK: the chooser and the command line both come here.
void open_table(const std::string& path);

// A library operation failed: a box titled `title` says `what` and why,
// from fallodb (the table changed by another program, held by one, the disk
// refusing the write).
void report_failure(const Glib::ustring& title, const Glib::ustring& what);

// ---- Record editor (editor.cpp) ----
void on_button20_clicked();

// ---- end of record editor ----

// ---- Search controls (search.cpp) ----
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
void MenuNew();

// ---- end of table designer ----

// ---- Information, upper-casing, backup (tablecommands.cpp) ----
void MenuInfodb();
void MenuMiMa();
void CopiaDia();

// ---- end of information, upper-casing, backup ----

// Hides a window now and frees it once the current signal has finished.
void dispose_window(Gtk::Window* w);
