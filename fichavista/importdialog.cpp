// Archivo › Importar CSV…: the CSV chosen, its first rows and the guesses
// shown (separator, header, code pages, each column's field), each one
// editable; OK writes the new table and opens it. Archivo › Añadir filas
// de un CSV…: its rows added to the open table.
#include <glib.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "codepage.h"
#include "dbaselib.h"
#include "fichavista.h"
#include "i18n.h"
#include "import.h"
#include "widgets.h"

namespace {

constexpr char kTitle[] = N_("Importar CSV");
constexpr char kAppendTitle[] = N_("Añadir filas de un CSV");
constexpr std::size_t kBadLinesShown = 10;

const char kSeparators[] = {',', ';', '\t', '|'};
const char* const kSeparatorNames[] = {N_("Coma (,)"), N_("Punto y coma (;)"),
                                       N_("Tabulador"), N_("Barra (|)")};
const char kTypes[] = {'C', 'N', 'D', 'L'};
const char* const kTypeNames[] = {N_("C texto"), N_("N número"),
                                  N_("D fecha"), N_("L lógico")};

Glib::ustring toolkit_label(const char* text) {
  return g_dgettext("gtk30", text);
}

// The pages a CSV comes in or a new table is written in: UTF-8 and those of
// one byte a character, the common ones first.
std::vector<const CodePage*> import_pages() {
  std::vector<const CodePage*> pages;
  for (const CodePage& page : known_codepages())
    if (std::string(page.name) == "UTF-8" || !is_multibyte(page.name))
      pages.push_back(&page);
  return pages;
}

Gtk::ComboBoxText* page_combo(const char* name, const CodePage* chosen) {
  auto* combo = named(Gtk::manage(new Gtk::ComboBoxText()), name);
  int i = 0;
  for (const CodePage* page : import_pages()) {
    combo->append(page->name, page->name);
    if (page == chosen) combo->set_active(i);
    ++i;
  }
  return combo;
}

// One column's field as the user sees and changes it.
struct FieldRow {
  Gtk::Entry* name;
  Gtk::ComboBoxText* type;
  Gtk::SpinButton* length;
  Gtk::SpinButton* decimals;
};

Gtk::SpinButton* new_spin(double value, double lower, double upper,
                          const Glib::ustring& name) {
  auto adjustment = Gtk::Adjustment::create(value, lower, upper, 1, 10, 0);
  auto* spin = named(Gtk::manage(new Gtk::SpinButton(adjustment, 1, 0)), name);
  spin->set_numeric(true);
  return spin;
}

class ImportWindow {
 public:
  ImportWindow(std::string csv, ImportAnalysis analysis)
      : csv_(std::move(csv)), analysis_(std::move(analysis)) {
    build();
    fill();
  }

  Gtk::Dialog* dialog = nullptr;
  // Closes the window; the object goes once the signal that got here is
  // over.
  void finish();

 private:
  void build() {
    dialog = new Gtk::Dialog(_(kTitle));
    dialog->set_name("dialog_importar");
    if (window) dialog->set_transient_for(*window);
    dialog->set_default_size(760, 560);
    Gtk::Box* area = dialog->get_content_area();
    area->set_spacing(6);
    area->set_border_width(8);
    auto* file = named(Gtk::manage(new Gtk::Label(
                           Glib::filename_display_name(csv_))),
                       "label_importar_fichero");
    file->set_halign(Gtk::ALIGN_START);
    area->pack_start(*file, false, false, 0);

    auto* guesses = named(Gtk::manage(new Gtk::Grid()), "grid_importar_opciones");
    guesses->set_column_spacing(8);
    guesses->set_row_spacing(4);
    separator_ = named(Gtk::manage(new Gtk::ComboBoxText()), "combo_separador");
    for (std::size_t i = 0; i < sizeof kSeparators; ++i) {
      separator_->append(_(kSeparatorNames[i]));
      if (kSeparators[i] == analysis_.settings.separator)
        separator_->set_active(static_cast<int>(i));
    }
    header_ = named(Gtk::manage(new Gtk::CheckButton(
                        _("La primera fila da los nombres"))),
                    "check_cabecera");
    header_->set_active(analysis_.settings.header);
    csv_page_ = page_combo("combo_codigo_csv", analysis_.settings.csv_page);
    table_page_ =
        page_combo("combo_codigo_tabla", analysis_.settings.table_page
                                             ? analysis_.settings.table_page
                                             : analysis_.settings.csv_page);
    const auto label = [](const char* text, const char* name) {
      auto* l = new_mnemonic_label(text, name);
      l->set_halign(Gtk::ALIGN_END);
      return l;
    };
    auto* separator_label = label(_("_Separador:"), "label_separador");
    separator_label->set_mnemonic_widget(*separator_);
    auto* csv_label = label(_("Código del _CSV:"), "label_codigo_csv");
    csv_label->set_mnemonic_widget(*csv_page_);
    auto* table_label = label(_("Código de la _tabla:"), "label_codigo_tabla");
    table_label->set_mnemonic_widget(*table_page_);
    guesses->attach(*separator_label, 0, 0);
    guesses->attach(*separator_, 1, 0);
    guesses->attach(*header_, 2, 0);
    guesses->attach(*csv_label, 0, 1);
    guesses->attach(*csv_page_, 1, 1);
    guesses->attach(*table_label, 2, 1);
    guesses->attach(*table_page_, 3, 1);
    area->pack_start(*guesses, false, false, 0);

    auto* preview_title = new_label(_("Primeras filas:"), "label_primeras");
    preview_title->set_halign(Gtk::ALIGN_START);
    area->pack_start(*preview_title, false, false, 0);
    auto* preview_scroll = named(Gtk::manage(new Gtk::ScrolledWindow()),
                                 "scroll_primeras");
    preview_scroll->set_min_content_height(150);
    preview_ = named(Gtk::manage(new Gtk::Grid()), "grid_primeras");
    preview_->set_column_spacing(12);
    preview_scroll->add(*preview_);
    area->pack_start(*preview_scroll, true, true, 0);

    auto* fields_title = new_label(_("Campos de la tabla:"), "label_campos");
    fields_title->set_halign(Gtk::ALIGN_START);
    area->pack_start(*fields_title, false, false, 0);
    auto* fields_scroll = named(Gtk::manage(new Gtk::ScrolledWindow()),
                                "scroll_campos");
    fields_scroll->set_min_content_height(180);
    fields_ = named(Gtk::manage(new Gtk::Grid()), "grid_campos");
    fields_->set_column_spacing(8);
    fields_->set_row_spacing(2);
    fields_scroll->add(*fields_);
    area->pack_start(*fields_scroll, true, true, 0);

    problem_ = new_label("", "label_importar_problema");
    problem_->set_halign(Gtk::ALIGN_START);
    problem_->set_line_wrap(true);
    problem_->set_selectable(true);
    area->pack_start(*problem_, false, false, 0);

    dialog->add_button(toolkit_label("_Cancel"), Gtk::RESPONSE_CANCEL)
        ->set_name("button_importar_cancelar");
    ok_ = dialog->add_button(_("_Importar"), Gtk::RESPONSE_OK);
    ok_->set_name("button_importar_aceptar");
    dialog->set_default_response(Gtk::RESPONSE_OK);

    for (Gtk::ComboBoxText* combo : {separator_, csv_page_, table_page_})
      combo->signal_changed().connect([this] { reread(); });
    header_->signal_toggled().connect([this] { reread(); });
    dialog->signal_response().connect([this](int response) {
      if (response == Gtk::RESPONSE_OK) {
        choose_table();
        return;
      }
      finish();
    });
    dialog->show();
  }

  ImportSettings chosen_settings() const {
    ImportSettings settings = analysis_.settings;
    const int s = separator_->get_active_row_number();
    if (s >= 0) settings.separator = kSeparators[s];
    settings.header = header_->get_active();
    settings.csv_page = find_codepage(csv_page_->get_active_id());
    settings.table_page = find_codepage(table_page_->get_active_id());
    return settings;
  }

  // The first pass again with what the user changed.
  void reread() {
    if (filling_) return;
    const ImportSettings settings = chosen_settings();
    ImportAnalysis analysis;
    con_progreso(_("Leyendo el CSV"), [&] {
      analysis = analyse_import(csv_, settings, progresodb);
      return 0;
    });
    analysis_ = std::move(analysis);
    analysis_.settings = settings;
    fill();
  }

  void fill() {
    filling_ = true;
    for (Gtk::Widget* child : preview_->get_children()) preview_->remove(*child);
    for (Gtk::Widget* child : fields_->get_children()) fields_->remove(*child);
    rows_.clear();
    int r = 0;
    for (const auto& cells : analysis_.preview) {
      int c = 0;
      for (const Glib::ustring& cell : cells) {
        auto* l = named(Gtk::manage(new Gtk::Label(cell)),
                        "celda_" + std::to_string(r) + "_" + std::to_string(c));
        l->set_halign(Gtk::ALIGN_START);
        preview_->attach(*l, c++, r);
      }
      ++r;
    }
    const char* heads[] = {N_("Columna"), N_("Nombre"), N_("Tipo"),
                           N_("Ancho"), N_("Decimales")};
    for (int c = 0; c < 5; ++c) {
      auto* l = named(Gtk::manage(new Gtk::Label(_(heads[c]))),
                      "titulo_campos_" + std::to_string(c));
      l->set_halign(Gtk::ALIGN_START);
      fields_->attach(*l, c, 0);
    }
    for (std::size_t i = 0; i < analysis_.columns.size(); ++i) {
      const ImportColumn& column = analysis_.columns[i];
      const int row = static_cast<int>(i) + 1;
      const std::string n = std::to_string(i + 1);
      Glib::ustring head = n;
      if (!column.header.empty()) head += " " + column.header;
      auto* l = named(Gtk::manage(new Gtk::Label(head)), "columna_" + n);
      l->set_halign(Gtk::ALIGN_START);
      FieldRow f;
      f.name = named(Gtk::manage(new Gtk::Entry()), "entry_nombre_" + n);
      f.name->set_max_length(10);
      f.name->set_width_chars(11);
      f.name->set_text(column.field.nombre);
      f.type = named(Gtk::manage(new Gtk::ComboBoxText()), "combo_tipo_" + n);
      for (std::size_t t = 0; t < sizeof kTypes; ++t) {
        f.type->append(_(kTypeNames[t]));
        if (kTypes[t] == column.field.tipo) f.type->set_active(static_cast<int>(t));
      }
      f.length = new_spin(column.field.longitud, 1, 254, "spin_ancho_" + n);
      f.decimals = new_spin(column.field.decimales, 0, 18, "spin_decimales_" + n);
      fields_->attach(*l, 0, row);
      fields_->attach(*f.name, 1, row);
      fields_->attach(*f.type, 2, row);
      fields_->attach(*f.length, 3, row);
      fields_->attach(*f.decimals, 4, row);
      rows_.push_back(f);
    }
    Glib::ustring problem;
    if (!analysis_.done)
      problem = analysis_.problem.text;
    else if (analysis_.header_problem)
      problem = analysis_.header_problem->text +
                _("\nRevise los nombres de los campos.");
    else
      problem = i18n::compose(P_("%1 filas de datos.", "%1 filas de datos.",
                                 analysis_.rows),
                              std::to_string(analysis_.rows));
    problem_->set_text(problem);
    ok_->set_sensitive(analysis_.done);
    filling_ = false;
  }

  // The fields as the user left them; empty, with a box, when a name is
  // not valid.
  std::vector<CampoNuevo> chosen_fields() const {
    std::vector<CampoNuevo> fields;
    std::vector<std::string> taken;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      const FieldRow& row = rows_[i];
      CampoNuevo field;
      field.nombre = Glib::ustring(row.name->get_text()).uppercase();
      const int t = row.type->get_active_row_number();
      field.tipo = kTypes[t < 0 ? 0 : t];
      field.longitud = row.length->get_value_as_int();
      field.decimales = row.decimals->get_value_as_int();
      if (field.tipo == 'D') field.longitud = 8;
      if (field.tipo == 'L') field.longitud = 1;
      if (field.tipo != 'N') field.decimales = 0;
      if (field.tipo == 'N' && field.longitud > 20) field.longitud = 20;
      if (field.tipo == 'N' && field.decimales > 0 &&
          field.decimales > field.longitud - 2)
        field.decimales = std::max(0, field.longitud - 2);
      const Glib::ustring why = field_name_problem(field.nombre, taken);
      if (!why.empty()) {
        CuadroOk(_(kTitle),
                 i18n::compose(_("Columna %1, «%2»: %3"), std::to_string(i + 1),
                               field.nombre, why),
                 kIconWarning);
        return {};
      }
      taken.push_back(field.nombre);
      fields.push_back(field);
    }
    return fields;
  }

  void choose_table() {
    const std::vector<CampoNuevo> fields = chosen_fields();
    if (fields.empty()) return;
    auto* chooser =
        new Gtk::FileChooserDialog(_(kTitle), Gtk::FILE_CHOOSER_ACTION_SAVE);
    chooser->set_name("dialog_importar_tabla");
    chooser->set_transient_for(*dialog);
    chooser->set_do_overwrite_confirmation(true);
    gchar* folder = g_path_get_dirname(csv_.c_str());
    chooser->set_current_folder(folder);
    g_free(folder);
    std::string name = Glib::path_get_basename(csv_);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    chooser->set_current_name(Glib::filename_display_name(name + ".dbf"));
    chooser->add_button(toolkit_label("_Cancel"), Gtk::RESPONSE_CANCEL);
    chooser->add_button(toolkit_label("_Save"), Gtk::RESPONSE_OK);
    chooser->set_default_response(Gtk::RESPONSE_OK);
    const ImportSettings settings = chosen_settings();
    chooser->signal_response().connect([this, chooser, fields,
                                        settings](int response) {
      std::string table = chooser->get_filename();
      dispose_window(chooser);
      if (response != Gtk::RESPONSE_OK || table.empty()) return;
      if (table.size() < 4 ||
          g_ascii_strcasecmp(table.c_str() + table.size() - 4, ".dbf") != 0)
        table += ".dbf";
      write_table(table, fields, settings);
    });
    chooser->show();
  }

  void write_table(const std::string& table,
                   const std::vector<CampoNuevo>& fields,
                   const ImportSettings& settings) {
    ImportResult result;
    con_progreso(_("Importando CSV"), [&] {
      result = import_csv(csv_, settings, fields, table, progresodb);
      return result.done ? 0 : -1;
    });
    if (!result.done) {
      CuadroOk(_(kTitle),
               result.problem.text + "\n" + _("No se ha escrito nada."),
               kIconError);
      return;
    }
    finish();
    open_table(table);
    if (!result.problem.text.empty())
      CuadroOk(_(kTitle), result.problem.text, kIconWarning);
  }

  std::string csv_;
  ImportAnalysis analysis_;
  Gtk::ComboBoxText* separator_ = nullptr;
  Gtk::CheckButton* header_ = nullptr;
  Gtk::ComboBoxText* csv_page_ = nullptr;
  Gtk::ComboBoxText* table_page_ = nullptr;
  Gtk::Grid* preview_ = nullptr;
  Gtk::Grid* fields_ = nullptr;
  Gtk::Label* problem_ = nullptr;
  Gtk::Button* ok_ = nullptr;
  std::vector<FieldRow> rows_;
  bool filling_ = false;
};

std::unique_ptr<ImportWindow> import_window;

void ImportWindow::finish() {
  dispose_window(dialog);
  if (import_window.get() != this) return;
  ImportWindow* done = import_window.release();
  Glib::signal_idle().connect_once([done] { delete done; });
}

// A CSV file chosen, then `go` with its path.
void choose_csv(const char* title, const char* name,
                const std::function<void(const std::string&)>& go) {
  auto* chooser = new Gtk::FileChooserDialog(_(title),
                                             Gtk::FILE_CHOOSER_ACTION_OPEN);
  chooser->set_name(name);
  if (window) chooser->set_transient_for(*window);
  auto csv = Gtk::FileFilter::create();
  csv->set_name(_("Ficheros CSV"));
  for (const char* pattern : {"*.csv", "*.CSV", "*.txt", "*.TXT", "*.tsv"})
    csv->add_pattern(pattern);
  auto all = Gtk::FileFilter::create();
  all->set_name(_("Todos los ficheros"));
  all->add_pattern("*");
  chooser->add_filter(csv);
  chooser->add_filter(all);
  if (pfdb[0]) {
    gchar* folder = g_path_get_dirname(nombredb[0].c_str());
    chooser->set_current_folder(folder);
    g_free(folder);
  }
  chooser->add_button(toolkit_label("_Cancel"), Gtk::RESPONSE_CANCEL);
  chooser->add_button(toolkit_label("_Open"), Gtk::RESPONSE_OK);
  chooser->set_default_response(Gtk::RESPONSE_OK);
  chooser->signal_response().connect([chooser, go](int response) {
    const std::string path = chooser->get_filename();
    dispose_window(chooser);
    if (response == Gtk::RESPONSE_OK && !path.empty()) go(path);
  });
  chooser->show();
}

void show_import(const std::string& csv) {
  ImportAnalysis guess = guess_import(csv);
  if (!guess.done) {
    CuadroOk(_(kTitle), guess.problem.text, kIconError);
    return;
  }
  ImportAnalysis analysis;
  con_progreso(_("Leyendo el CSV"), [&] {
    analysis = analyse_import(csv, guess.settings, progresodb);
    return 0;
  });
  analysis.settings = guess.settings;
  if (import_window) import_window->finish();
  import_window = std::make_unique<ImportWindow>(csv, std::move(analysis));
}

Glib::ustring bad_lines_text(const AppendCheck& check) {
  Glib::ustring text;
  for (std::size_t i = 0; i < check.problems.size() && i < kBadLinesShown; ++i)
    text += check.problems[i].text + "\n";
  const std::size_t named_lines = std::min(check.problems.size(), kBadLinesShown);
  if (check.bad_lines.size() > named_lines)
    text += i18n::compose(_("y %1 filas más que no caben"),
                          std::to_string(check.bad_lines.size() - named_lines)) +
            "\n";
  return text;
}

void append_rows(const std::string& csv, const ImportSettings& settings,
                 bool skip_bad) {
  if (!pfdb[0]) return;
  ImportResult result;
  con_progreso(_("Añadiendo filas"), [&] {
    result = append_csv(0, csv, settings, skip_bad, progresodb);
    return result.done ? 0 : -1;
  });
  if (!result.done) {
    CuadroOk(_(kAppendTitle),
             result.problem.text + "\n" +
                 _("No se ha añadido nada: la tabla sigue como estaba."),
             kIconError);
  } else {
    Glib::ustring text = i18n::compose(
        P_("Añadidas %1 filas.", "Añadidas %1 filas.", result.rows),
        std::to_string(result.rows));
    if (result.skipped)
      text += "\n" + i18n::compose(P_("Saltadas %1 filas que no caben.",
                                      "Saltadas %1 filas que no caben.",
                                      result.skipped),
                                   std::to_string(result.skipped));
    CuadroOk(_(kAppendTitle), text, kIconInformation);
  }
  if (pfdb[0]) verficha(yy, 0);
}

void check_and_append(const std::string& csv) {
  if (!pfdb[0]) return;
  if (!indexes_allow_change(kCambioTabla, [csv] { check_and_append(csv); }))
    return;
  const ImportAnalysis guess = guess_import(csv);
  if (!guess.done) {
    CuadroOk(_(kAppendTitle), guess.problem.text, kIconError);
    return;
  }
  const ImportSettings settings = guess.settings;
  AppendCheck check;
  con_progreso(_("Leyendo el CSV"), [&] {
    check = check_append(0, csv, settings, progresodb);
    return check.done ? 0 : -1;
  });
  if (!check.done) {
    CuadroOk(_(kAppendTitle),
             check.problem.text + "\n" + _("No se ha añadido nada."),
             kIconError);
    return;
  }
  if (check.bad_lines.empty()) {
    append_rows(csv, settings, false);
    return;
  }
  const std::uint64_t table = tabladb[0];
  CuadroPregunta(
      _(kAppendTitle),
      i18n::compose(P_("%1 filas no caben en la tabla:\n%2\n¿Añadir las "
                       "otras %3 y saltar esas?",
                       "%1 filas no caben en la tabla:\n%2\n¿Añadir las "
                       "otras %3 y saltar esas?",
                       check.bad_lines.size()),
                    std::to_string(check.bad_lines.size()),
                    bad_lines_text(check),
                    std::to_string(check.rows)),
      [csv, settings, table] {
        if (pfdb[0] && tabladb[0] == table) append_rows(csv, settings, true);
      });
}

}  // namespace

void MenuImportar() {
  choose_csv(kTitle, "dialog_importar_csv", import_csv_file);
}

void import_csv_file(const std::string& csv) { show_import(csv); }

void append_csv_file(const std::string& csv) { check_and_append(csv); }

void MenuAnadirCsv() {
  if (!pfdb[0]) return;
  if (!sololecturadb[0].empty()) {
    CuadroOk(_(kAppendTitle), library_text(sololecturadb[0]), kIconWarning);
    return;
  }
  choose_csv(kAppendTitle, "dialog_anadir_csv", append_csv_file);
}
