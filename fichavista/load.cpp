// Opening a table: the file chooser and what follows its OK.
#include <cerrno>

#include "codepage.h"
#include "dbaselib.h"
#include "fichavista.h"

Gtk::FileChooserDialog* filew = nullptr;

namespace {

// The chooser's own buttons, in the toolkit's words for the user's language.
Glib::ustring toolkit_label(const char* text) {
  return g_dgettext("gtk30", text);
}

// The chooser opens as big as a screen; a second look after mapping keeps
// its buttons on it.
void fit_on_screen(Gtk::FileChooserDialog* chooser) {
  chooser->resize(760, 520);
}

void close_chooser(Gtk::FileChooserDialog* chooser) {
  if (filew == chooser) filew = nullptr;
  dispose_window(chooser);
}

void fill_search_fields() {
  combo1->remove_all();
  combo1->append("Todos");
  for (const Glib::ustring& name : shown_field_names()) combo1->append(name);
  combo1->set_active(0);
}

// Exactly the lower-case letters: "x.DBF" is refused, "xdbf" passes.
bool has_dbf_extension(const std::string& path) {
  return path.size() >= 3 && path.compare(path.size() - 3, 3, "dbf") == 0;
}

}  // namespace

void MenuLoad() {
  auto* chooser = new Gtk::FileChooserDialog("Abrir fichero",
                                             Gtk::FILE_CHOOSER_ACTION_OPEN);
  filew = chooser;
  chooser->set_name("filew");
  if (window) chooser->set_transient_for(*window);
  chooser->move(8, 8);
  chooser->set_current_folder(Glib::get_current_dir());
  chooser->add_button(toolkit_label("_Cancel"), Gtk::RESPONSE_CANCEL);
  chooser->add_button(toolkit_label("_OK"), Gtk::RESPONSE_OK);
  chooser->set_default_response(Gtk::RESPONSE_OK);
  chooser->signal_map().connect([chooser] { fit_on_screen(chooser); });
  chooser->signal_response().connect([chooser](int response) {
    if (response == Gtk::RESPONSE_OK)
      LoadOk(chooser);
    else
      close_chooser(chooser);
  });
  chooser->show();
}

// Each message box returns at once, so a damaged table may show two boxes,
// the later one on top.
void LoadOk(Gtk::FileChooserDialog* chooser) {
  const std::string path = chooser->get_filename();
  close_chooser(chooser);
  open_table(path);
}

void open_table(const std::string& path) {
  nombrefichero = path;
  if (!has_dbf_extension(nombrefichero)) {
    CuadroOk("LOAD", "ERROR.El fichero no es .dbf", xpm_exit);
    return;
  }
  // A table another program holds is refused before ours is closed, so
  // that the user keeps working on the one already open.
  if (libredb(nombrefichero.c_str(), 0) != 0) {
    report_failure("LOAD", "ERROR en fichero");
    return;
  }
  window->set_title(Glib::filename_display_name(nombrefichero));
  closedb(0);
  clist1_rows->clear();
  if (opendb(nombrefichero.c_str(), 0) == -1) {
    if (fallodb == EWOULDBLOCK)
      report_failure("LOAD", "ERROR en fichero");
    else
      CuadroOk("LOAD", "ERROR en fichero", xpm_exit);
    return;
  }
  if (cabememo[0][0] != 3) {
    CuadroOk("AVISO",
             "La version de la base de datos no es la III\n"
             "Se va a intentar cambiar",
             xpm_exit);
    fijaversiondb(0);
  }
  if (checkdb(0, 0) == 1) {
    CuadroOk("AVISO",
             "El numero de registros son mas quel tamano de la base de "
             "datos\nSe va a intentar solucionar el problema",
             xpm_exit);
    checkdb(0, 1);
  }
  fill_search_fields();
  yyz1 = -1;
  yy = 0;
  verficha(yy, 0);
}
