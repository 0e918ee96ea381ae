// Information, upper-casing and the daily backup of the open table.
#include <cstdarg>
#include <ctime>

#include "codepage.h"
#include "dbaselib.h"
#include "fichavista.h"
#include "i18n.h"

namespace {

Glib::ustring printed(const char* format, ...) G_GNUC_PRINTF(1, 2);

Glib::ustring printed(const char* format, ...) {
  va_list args;
  va_start(args, format);
  gchar* text = g_strdup_vprintf(format, args);
  va_end(args);
  Glib::ustring result(text);
  g_free(text);
  return result;
}

// A memo file left closed for a doubt at opening is there: not missing,
// only unread.
const char* memo_line() {
  if (memoencontrado[0]) return _("MEMO %s\n");
  switch (memodudosodb[0]) {
    case kMemoEnlaceFuera:
      return _("MEMO %s (sin leer: lleva fuera de la carpeta de la tabla)\n");
    case kMemoDeOtro:
      return _("MEMO %s (sin leer: es de otro usuario)\n");
    default:
      return _("MEMO %s (no se encuentra)\n");
  }
}

// Field lines for every field, however many: the box scrolls when they do
// not fit.
Glib::ustring information_text() {
  const bool open = pfdb[0] != nullptr;
  const Glib::ustring name =
      open ? Glib::filename_display_name(nombredb[0]) : Glib::ustring();
  Glib::ustring text =
      printed(_("INFORMACION DE LA BASE DE DATOS\nNOMBRE %s\nREGISTROS %d\n"
                "TAMANO DE CADA REGISTROS %d\n"),
              name.c_str(), open ? static_cast<int>(numreg[0]) : 0,
              open ? static_cast<int>(tamaregs[0]) : 0);
  if (!open) return text;
  const std::vector<Glib::ustring> names = shown_field_names();
  for (std::size_t field = 0; field < names.size(); ++field) {
    const int f = static_cast<int>(field);
    const unsigned char type = tipocampo(0, f);
    text += printed(_("%s  Tamano=%d Decimales=%d  Tipo=%c\n"),
                    names[field].c_str(), tamareg[field * 2],
                    decimalescampo(0, f),
                    type >= 0x20 && type < 0x7F ? type : '?');
  }
  const TableCodePage& codepage = table_codepage_info(0);
  text += printed(_("CODIGO DE PAGINA %s (%s)\n"), codepage.page->name,
                  codepage.reason.c_str());
  // What a plain dBase III table does not need said.
  if (variantedb(0))
    text += printed(_("TIPO %s\n"), library_text(variantedb(0)).c_str());
  if (!memodb[0].empty())
    text += printed(memo_line(),
                    Glib::filename_display_basename(memodb[0]).c_str());
  if (!sololecturadb[0].empty())
    text += printed(_("SOLO LECTURA: %s\n"),
                    library_text(sololecturadb[0]).c_str());
  if (capadb[0]) text += _("CAPA DE MAPA: tiene .shp o .shx\n");
  text += index_information();
  return text;
}

// Opening insists on a name ending in "dbf"; with a dot before it the dot
// goes too.
std::string without_extension(const std::string& path) {
  const auto ends_with = [&path](const std::string& tail) {
    return path.size() >= tail.size() &&
           path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (ends_with(".dbf")) return path.substr(0, path.size() - 4);
  if (ends_with("dbf")) return path.substr(0, path.size() - 3);
  return path;
}

}  // namespace

void MenuInfodb() { CuadroOk(_("INFORMACION"), information_text(),
                              kIconInformation); }

namespace {

constexpr char kUpperCasing[] = N_("Minusculas->Mayuscula");

void upper_case_now() {
  if (!indexes_allow_change(kCambioMayusculas, &upper_case_now)) return;
  UpperCasing done;
  con_progreso(_("Pasando a mayúsculas"), [&done] {
    done = upper_case_table(0);
    return done.result;
  });
  if (done.refused) {
    const std::vector<Glib::ustring> names = shown_field_names();
    CuadroOk(_(kUpperCasing),
             i18n::compose(
                 _("No se ha cambiado nada: la ficha %1, campo %2, no es "
                   "texto de %3 y pasarla a mayúsculas la estropearía.\n"
                   "Elija el código de página de la tabla con Informacion › "
                   "Código de página…"),
                 std::to_string(done.record + 1),
                 done.field < static_cast<int>(names.size())
                     ? names[done.field]
                     : Glib::ustring(),
                 table_codepage(0)),
             kIconWarning);
  } else if (done.result != 0) {
    report_failure(_(kUpperCasing),
                   _("No se ha cambiado nada: la tabla sigue como estaba."),
                   _("No hay memoria suficiente para pasar la tabla a "
                     "mayúsculas."));
  } else {
    report_unsynced(_(kUpperCasing));
  }
  if (pfdb[0]) verficha(yy, 0);
}

}  // namespace

// In the code page the table is read in, letter by letter; a page that is
// only a guess is named first, so that the user may choose another.
void MenuMiMa() {
  if (!pfdb[0]) return;
  if (totalcampos[0] == 0) {
    CuadroOk(_(kUpperCasing),
             _("La tabla no tiene campos."),
             kIconWarning);
    return;
  }
  const TableCodePage& codepage = table_codepage_info(0);
  if (codepage.source != CodePageSource::kGuessed) {
    upper_case_now();
    return;
  }
  const std::uint64_t table = tabladb[0];
  CuadroPregunta(
      _(kUpperCasing),
      i18n::compose(_("La tabla no dice en qué código de página está; se ha "
                      "supuesto %1. ¿Pasar a mayúsculas con ese código?"),
                    codepage.page->name),
      [table] {
        // The answer is about the table it was asked for.
        if (pfdb[0] && tabladb[0] == table) upper_case_now();
      });
}

std::string backup_name(const std::string& table_path, int day, int month,
                        int year) {
  return without_extension(table_path) + "_" + std::to_string(day) + "_" +
         std::to_string(month) + "_" + std::to_string(year) + ".dbf";
}

namespace {

// What a backup that failed left on the disk, as the library found it.
Glib::ustring backup_left(const std::string& target, const std::string& memo) {
  switch (estadocopiadb) {
    case kCopiaDevuelta:
      return _("No se ha hecho la copia: sus ficheros se han dejado como "
               "estaban y la tabla no ha cambiado.");
    case kCopiaAMedias:
      return i18n::compose(
          _("La copia ha quedado a medias: el memo %1 ya es el nuevo, pero "
            "la tabla %2 no se ha podido escribir, ni el memo anterior "
            "devolverse a su sitio.\nLa copia anterior se recupera entera "
            "al abrir %2 o al hacer de nuevo la copia. La tabla no ha "
            "cambiado."),
          Glib::filename_display_basename(memo),
          Glib::filename_display_basename(target));
    default:
      return _("No se ha hecho la copia: no se ha escrito nada y la "
               "tabla no ha cambiado.");
  }
}

}  // namespace

void CopiaDia() {
  if (!pfdb[0]) return;
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  const std::string target = backup_name(
      nombredb[0], today.tm_mday, today.tm_mon + 1, today.tm_year + 1900);
  const std::string memo = copia_memo(0, target.c_str());
  if (con_progreso(_("Copiando la tabla"),
                   [&] { return copiadb(0, target.c_str()); }) != 0) {
    report_failure(_("Copia Seguridad Dia"), backup_left(target, memo),
                   _("No hay memoria suficiente para copiar la tabla."));
    return;
  }
  Glib::ustring copied = Glib::filename_display_name(target);
  if (!memo.empty()) copied += "\n" + Glib::filename_display_name(memo);
  CuadroOk(_("HECHA COPIA DE SEGURIDAD DEL DIA "), copied, kIconInformation);
  report_unsynced(_("Copia Seguridad Dia"));
}
