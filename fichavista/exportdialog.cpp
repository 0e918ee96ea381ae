// Archivo › Exportar CSV…: a save dialog with the export's choices, the
// export itself with its progress, and a box that says how it went.
#include <glib.h>

#include <cerrno>

#include "dbaselib.h"
#include "export.h"
#include "fichavista.h"
#include "i18n.h"
#include "widgets.h"

namespace {

// Asks where slot 0's table should be written as CSV and with which choices, writes it, and
// reports the outcome in a message box. The dialog is shown without blocking, so the work
// continues in its response handler, which first checks that slot 0 still holds the table the
// dialog was opened for. The handler turns the check boxes into options, export_to runs the export
// behind the progress window, and the result becomes either a success text or a reason for
// failure.
constexpr char kTitle[] = N_("Exportar CSV");

// Looks the text up in GTK's own translation domain, so the buttons read as they do in other GTK
// dialogs, without entries in the program's catalogue.
Glib::ustring toolkit_label(const char* text) {
  return g_dgettext("gtk30", text);
}

// Shown, with every window closed to input, once it runs for a moment.
CsvResult export_with_progress(const std::string& path,
                               const CsvOptions& options) {
  CsvResult result;
  // con_progreso does not run the lambda while another command is under way. This preset error
  // then survives and failure_text reports the other command; otherwise the lambda overwrites the
  // whole result.
  result.error = EBUSY;
  con_progreso(_("Exportando CSV"), [&] {
    result = export_csv(0, path, options);
    return result.done ? 0 : -1;
  });
  return result;
}

// What an export target's folder or name may refuse, beside the errors of
// every disk.
Glib::ustring failure_text(int error) {
  // The switch mixes errno values with the program's own refusal codes, both of which arrive in
  // the same int. Codes without a case here fall through to the general system texts.
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return _("La carpeta no existe.");
    case EISDIR:
      return _("Hay una carpeta con ese nombre.");
    case EBUSY:
      return _("Otra orden está en curso.");
    case EWOULDBLOCK:
      return _("El fichero es una tabla abierta, aquí o en otro programa.");
    case kEsEnlace:
    case kDeOtroUsuario:
    case kDuenoAjeno:
      return target_refusal_text(error);
    case ENOMEM:
      return _("No hay memoria suficiente para exportar la tabla.");
    default:
      return system_error_text(error);
  }
}

void export_to(const std::string& path, const CsvOptions& options) {
  if (!pfdb[0]) return;
  const CsvResult result = export_with_progress(path, options);
  // The path is in the file system's encoding; the boxes need UTF-8, so a display form is made for
  // them while the export keeps the original bytes.
  const Glib::ustring shown = Glib::filename_display_name(path);
  if (!result.done) {
    CuadroOk(
        _(kTitle),
        i18n::compose(_("No se ha exportado la tabla: %1 no ha cambiado.\n%2"),
                      shown, failure_text(result.error)),
        kIconError);
    return;
  }
  // result.rows picks the plural form and is also the number shown. Both Spanish forms read alike,
  // but a translation may need them to differ.
  Glib::ustring text =
      i18n::compose(P_("Exportadas %1 fichas a\n%2",
                       "Exportadas %1 fichas a\n%2", result.rows),
                    std::to_string(result.rows), shown);
  // An unconfirmed folder sync still counts as a finished export, so the warning is added to the
  // success text.
  if (result.unsynced)
    text += "\n" + Glib::ustring(_("El sistema no ha confirmado que la carpeta "
                                   "esté en el disco: un corte de luz aún "
                                   "podría perder el fichero."));
  CuadroOk(_(kTitle), text, kIconInformation);
}

}  // namespace

void MenuExportar() {
  if (!pfdb[0]) return;
  // Not managed by any container: the response handler releases it through dispose_window,
  // whichever button was pressed.
  auto* dialog =
      new Gtk::FileChooserDialog(_(kTitle), Gtk::FILE_CHOOSER_ACTION_SAVE);
  dialog->set_name("dialog_exportar");
  if (window) dialog->set_transient_for(*window);
  dialog->move(8, 8);
  dialog->set_do_overwrite_confirmation(true);
  // g_path_get_dirname returns a newly allocated string, hence the g_free. For a bare "a.dbf" it
  // gives ".", the current folder.
  gchar* folder = g_path_get_dirname(nombredb[0].c_str());
  dialog->set_current_folder(folder);
  g_free(folder);
  dialog->set_current_name(
      Glib::filename_display_name(csv_name_for(nombredb[0])));
  dialog->add_button(toolkit_label("_Cancel"), Gtk::RESPONSE_CANCEL);
  dialog->add_button(toolkit_label("_Save"), Gtk::RESPONSE_OK);
  dialog->set_default_response(Gtk::RESPONSE_OK);

  auto* choices = new_box(Gtk::ORIENTATION_VERTICAL, "vbox_exportar");
  auto* marked =
      named(Gtk::manage(new Gtk::CheckButton(
                _("Incluir las fichas marcadas, con una columna MARCADA"))),
            "check_marcadas");
  auto* bom = named(Gtk::manage(new Gtk::CheckButton(
                        _("Empezar con la marca BOM (para hojas de cálculo "
                          "que la necesitan)"))),
                    "check_bom");
  auto* formulas =
      named(Gtk::manage(new Gtk::CheckButton(_("Proteger fórmulas"))),
            "check_formulas");
  formulas->set_active(true);
  formulas->set_tooltip_text(
      _("Pone ' delante de las celdas que empiezan por =, +, -, @, un "
        "tabulador o un retorno de carro, para que la hoja de cálculo no las "
        "tome por fórmulas. Los números quedan como están."));
  // While a filter is on, the export may take only its records, in the
  // view's order.
  Gtk::CheckButton* filtered = nullptr;
  // Without a filter the pointer stays null and the handler takes the export as one of the whole
  // table.
  if (table_view_filtered()) {
    const std::size_t rows = table_view_records().size();
    filtered = named(Gtk::manage(new Gtk::CheckButton(i18n::compose(
                         P_("Solo las fichas filtradas (%1)",
                            "Solo las fichas filtradas (%1)", rows),
                         std::to_string(rows)))),
                     "check_filtradas");
    choices->pack_start(*filtered, false, false, 0);
  }
  choices->pack_start(*marked, false, false, 0);
  choices->pack_start(*bom, false, false, 0);
  choices->pack_start(*formulas, false, false, 0);
  dialog->set_extra_widget(*choices);
  // The chooser opens as big as a screen; a second look after mapping keeps
  // its buttons on it.
  dialog->signal_map().connect([dialog] { dialog->resize(760, 520); });

  // The identity and version of the table at opening, copied into the handler to be compared with
  // slot 0 when the user answers.
  const std::uint64_t table = tabladb[0];
  const std::uint64_t version = versiondb[0];
  dialog->signal_response().connect(
      [dialog, marked, bom, formulas, filtered, table, version](int response) {
        // The path and the check boxes are read before dispose_window, because the widgets go with
        // the dialog.
        const std::string path = dialog->get_filename();
        const bool only_filtered = filtered && filtered->get_active();
        CsvOptions options;
        options.include_marked = marked->get_active();
        options.bom = bom->get_active();
        options.protect_formulas = formulas->get_active();
        dispose_window(dialog);
        if (response != Gtk::RESPONSE_OK || path.empty()) return;
        if (!pfdb[0] || tabladb[0] != table) {
          CuadroOk(_(kTitle),
                   _("Se ha abierto o cerrado otra tabla mientras se elegía el "
                     "fichero.\nNo se ha exportado nada."),
                   kIconWarning);
          return;
        }
        std::vector<std::uint32_t> records;
        if (only_filtered) {
          // The version matters just for a filtered export, whose records must be those the user
          // was offered. An export of the whole table goes on after an edit and writes the table
          // as it now stands.
          if (versiondb[0] != version || !table_view_filtered()) {
            CuadroOk(_(kTitle),
                     _("El filtro ha cambiado mientras se elegía el "
                       "fichero.\nNo se ha exportado nada."),
                     kIconWarning);
            return;
          }
          records = table_view_records();
          // options holds a pointer to this local vector. That works because export_to returns
          // after the export has ended, while records is still in scope.
          options.records = &records;
        }
        export_to(path, options);
      });
  dialog->show();
}
