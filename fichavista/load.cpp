// Opening a table: the file chooser and what follows its OK.
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "codepage.h"
#include "dbaselib.h"
#include "fichavista.h"
#include "i18n.h"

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
  combo1->append(_("Todos"));
  for (const Glib::ustring& name : shown_field_names()) combo1->append(name);
  combo1->set_active(0);
}

// In any letter case: "CLIENTES.DBF" is a table as much as "clientes.dbf".
bool has_dbf_extension(const std::string& path) {
  return path.size() >= 3 &&
         g_ascii_strcasecmp(path.c_str() + path.size() - 3, "dbf") == 0;
}

}  // namespace

// Why a file was refused as a table, for the line under "ERROR en fichero".
Glib::ustring refusal_reason() {
  if (!defectodb.empty()) return library_text(defectodb);
  switch (fallodb) {
    case ENOENT:
    case ENOTDIR:
      return _("No existe el fichero.");
    case EISDIR:
      return _("Es una carpeta, no un fichero.");
    case EACCES:
    case EPERM:
      return _("No hay permiso para leer el fichero.");
    case EWOULDBLOCK:
      return _("La tabla está abierta en otro programa.");
    case EINVAL:
      return _("No es un fichero normal.");
    case ENOMEM:
      return _("No hay memoria suficiente para abrir la tabla.");
    default:
      return system_error_text(fallodb);
  }
}

namespace {

void refuse_table() {
  CuadroOk(_("LOAD"),
           i18n::compose(_("ERROR en fichero\n%1"), refusal_reason()),
           kIconError);
}

Glib::ustring hex_byte(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// What the user should know of a table of another variant, said once.
void tell_variant() {
  Glib::ustring text =
      i18n::compose(_("La tabla es de tipo %1 (versión %2).\n"
                      "Se abre tal como es, sin cambiar su versión."),
                    library_text(variantedb(0)), hex_byte(cabememo[0][0]));
  // A memo left closed for a doubt is asked about on its own.
  if (!memodb[0].empty() && !memoencontrado[0] &&
      memodudosodb[0] == kMemoSinDuda)
    text += "\n" + i18n::compose(_("No se encuentra su fichero de memo %1: "
                                   "los memos se ven vacíos."),
                                 Glib::filename_display_basename(memodb[0]));
  tell_in_info_bar(text);
}

// Why nothing is written, said once; every refused command says it again.
void tell_read_only() {
  tell_in_info_bar(i18n::compose(_("La tabla se abre solo para leer:\n%1."),
                                 library_text(sololecturadb[0])));
}

// Nothing names the table's code page: the one its text suggests is only a
// guess, which the user may want to correct.
void tell_guessed_codepage() {
  const TableCodePage& info = table_codepage_info(0);
  if (info.source != CodePageSource::kGuessed) return;
  tell_in_info_bar(i18n::compose(
      _("La tabla no dice su código de página: se lee en %1, adivinado por "
        "su texto. Se puede elegir otro en Informacion › Código de página…"),
      info.page->name));
}

// Whether the header counts more records than the file holds (rather than
// fewer than it holds).
bool count_beyond_file() {
  return std::int64_t{tamaregs[0]} * numreg[0] > tamano[0] - primercampo[0];
}

// The checks of a freshly opened table: what needs repairing gets its box,
// what is merely so is told in the info bar. A table open for reading only
// gets no byte written.
void check_opened_table() {
  const bool writable = sololecturadb[0].empty();
  if (variantedb(0)) {
    tell_variant();
  } else if (cabememo[0][0] != 3 && writable) {
    CuadroOk(_("AVISO"),
             _("La version de la base de datos no es la III\n"
               "Se va a intentar cambiar"),
             kIconWarning);
    if (fijaversiondb(0) != 0)
      report_failure(_("AVISO"), _("No se ha podido cambiar la versión."));
  }
  if (!writable) tell_read_only();
  if (checkdb(0, 0) == 1) {
    if (writable) {
      CuadroOk(_("AVISO"),
               count_beyond_file()
                   ? _("El numero de registros son mas quel tamano de la base "
                       "de datos\nSe va a intentar solucionar el problema")
                   : _("El numero de registros es menos que las fichas de la "
                       "base de datos\nSe va a intentar solucionar el "
                       "problema"),
               kIconWarning);
      if (checkdb(0, 1) != 0)
        report_failure(_("AVISO"),
                       _("No se ha podido corregir el número de fichas."));
    } else {
      CuadroOk(_("AVISO"),
               _("El numero de registros no coincide con el tamano de la base "
                 "de datos\nLa tabla está abierta solo para leer: no se "
                 "cambia."),
               kIconWarning);
    }
  }
}

// A memo file left closed for a doubt is read only when the user says so;
// until then memos show empty and the backup copies the table alone.
void ask_about_memo() {
  if (memodudosodb[0] == kMemoSinDuda) return;
  const Glib::ustring memo = Glib::filename_display_name(memodb[0]);
  const Glib::ustring why =
      memodudosodb[0] == kMemoEnlaceFuera
          ? i18n::compose(_("El fichero de memo %1 es un enlace simbólico que "
                            "lleva fuera de la carpeta de la tabla, a %2."),
                          memo, Glib::filename_display_name(memodestinodb[0]))
          : i18n::compose(_("El fichero de memo %1 es de otro usuario, que no "
                            "es el dueño de la tabla."),
                          memo);
  const std::uint64_t table = tabladb[0];
  CuadroPregunta(
      _("AVISO"),
      why + "\n" +
          _("Puede que no sea el memo de esta tabla: leerlo mostraría, "
            "exportaría y copiaría lo que tenga.\n¿Leerlo de todos modos?"),
      [table] {
        // Only for the table it was asked about.
        if (pfdb[0] && tabladb[0] == table && abrememodb(0) == 0)
          verficha(yy, 0);
      });
}

void show_title() {
  Glib::ustring title = Glib::filename_display_name(nombrefichero);
  if (pfdb[0] && !sololecturadb[0].empty())
    title = i18n::compose(_("%1 (solo lectura)"), title);
  window->set_title(title);
}

}  // namespace

void MenuLoad() {
  auto* chooser = new Gtk::FileChooserDialog(_("Abrir fichero"),
                                             Gtk::FILE_CHOOSER_ACTION_OPEN);
  filew = chooser;
  chooser->set_name("filew");
  if (window) chooser->set_transient_for(*window);
  chooser->move(8, 8);
  chooser->set_current_folder(Glib::get_current_dir());
  add_table_filters(chooser);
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

// A file that is not a table (or cannot be read) is refused before the
// open table is closed, so that the user keeps working on it.
void open_table(const std::string& path) {
  if (!has_dbf_extension(path)) {
    CuadroOk(_("LOAD"), _("ERROR.El fichero no es .dbf"), kIconError);
    return;
  }
  if (libredb(path.c_str(), 0) != 0) {
    report_failure(_("LOAD"), _("ERROR en fichero"));
    return;
  }
  if (pruebadb(path.c_str()) != 0) {
    refuse_table();
    return;
  }
  nombrefichero = path;
  closedb(0);
  clear_info_bar();
  clist1_rows->clear();
  if (opendb(nombrefichero.c_str(), 0) == -1) {
    show_title();
    refuse_table();
    return;
  }
  show_title();
  remember_recent(nombrefichero);
  check_opened_table();
  tell_indexes();
  ask_about_memo();
  fill_search_fields();
  yyz1 = -1;
  yy = 0;
  verficha(yy, 0);
  tell_guessed_codepage();
  confirm_cpg();
}
