// The texts the library writes (why a file is no table, why a table opens
// for reading only, the variants' names) in the user's language. The
// library stays in Spanish and free of gettext; its texts are looked up
// here, where the windows show them.
#include <string>
#include <vector>

#include "i18n.h"

namespace {

// As the library writes them, with %1, %2 where it puts a number. A text
// the library changes is shown as it writes it until it is listed anew.
const char* const kLibraryTexts[] = {
    N_("El fichero está vacío."),
    N_("No es una tabla dBase: es demasiado corto para tener su cabecera de "
       "32 bytes (%1 bytes)."),
    N_("Es una tabla dBase 7, pero el fichero es demasiado corto para tener "
       "su cabecera de 68 bytes (%1 bytes)."),
    N_("No se ha podido leer la cabecera."),
    N_("No es una tabla dBase: tiene más de 1000 campos o su lista de campos "
       "no termina."),
    N_("Es una tabla dBase 7, pero tiene más de 1000 campos o su lista de "
       "campos no termina."),
    N_("No es una tabla dBase: su lista de campos no termina (con el byte "
       "0x0D o 0x0A) antes del final del fichero."),
    N_("Es una tabla dBase 7, pero su lista de campos no termina (con el "
       "byte 0x0D o 0x0A) antes del final del fichero."),
    N_("No se ha podido leer la lista de campos."),
    // TRANSLATORS: why a table opens for reading only; "la tabla" is the
    // subject.
    N_("está en un disco o carpeta de solo lectura"),
    N_("no tiene permiso para escribir en ella"),
    N_("Fichavista no puede escribir su formato sin riesgo: la longitud de "
       "ficha de la cabecera (%1 bytes) no coincide con la de sus campos (%2 "
       "bytes)"),
    N_("Fichavista no puede escribir su formato sin riesgo: es una tabla "
       "dBase 7, que solo sabe leer"),
    // What is wrong with an index file beside the table.
    N_("Su cabecera está dañada."),
    N_("Su tabla de etiquetas no cabe en su cabecera."),
    N_("Su tabla de etiquetas vuelve sobre sí misma."),
    N_("Un nodo de su tabla de etiquetas está dañado."),
    N_("No se ha podido leer."),
    N_("No es un fichero normal."),
    N_("No hay permiso para leerlo."),
    N_("Es demasiado corto para tener su cabecera (%1 bytes)."),
    N_("Apunta más allá de su final, a la posición %1."),
    N_("Su longitud de clave (%1 bytes) no cabe en sus páginas."),
    N_("Tiene más de %1 etiquetas."),
    // TRANSLATORS: why a table's memo text cannot be changed; "la tabla" is
    // the subject.
    N_("falta su fichero de memo"),
    N_("su fichero de memo no se ha abierto"),
    N_("su fichero de memo está en un disco de solo lectura"),
    N_("no tiene permiso para escribir en su fichero de memo"),
    N_("su fichero de memo está dañado: no se ha podido leer su cabecera"),
    N_("su fichero de memo está dañado: es más corto que su cabecera"),
    N_("su fichero de memo está dañado: su tamaño de bloque es 0"),
    N_("su fichero de memo está dañado: su puntero al primer bloque libre "
       "(%1) cae dentro de la cabecera"),
    N_("su fichero de memo está dañado: su puntero al primer bloque libre "
       "(%1) está más allá del final del fichero"),
    // The variants whose names have Spanish words.
    N_("Visual FoxPro con autonumeración"),
    N_("Visual FoxPro con campos variables"),
    N_("dBase IV SQL de sistema"),
    N_("dBase III con memo"),
    N_("dBase IV con memo"),
    N_("dBase 7 con memo"),
    N_("dBase IV con tabla SQL"),
    N_("dBase IV SQL con memo"),
    N_("Clipper SIX con memo"),
    N_("FoxPro 2 con memo"),
    N_("FoxBASE con memo"),
    // Notes of the status line: the undo history cut short.
    N_("Falta espacio: se han olvidado los %1 cambios más antiguos para "
       "deshacer."),
    N_("Sin espacio para guardar la tabla anterior: lo hecho antes ya no se "
       "puede deshacer."),
    N_("La tabla anterior no puede guardarse solo para usted: lo hecho antes "
       "ya no se deshace."),
    N_("El disco no admite guardar la tabla anterior: lo hecho antes ya no "
       "se puede deshacer."),
};

// Whether `text` is `format` with numbers where it has %1, %2...; the
// numbers, in order.
bool matches(const std::string& format, const std::string& text,
             std::vector<Glib::ustring>* numbers) {
  std::size_t f = 0, t = 0;
  while (f < format.size()) {
    if (format[f] == '%' && f + 1 < format.size() &&
        g_ascii_isdigit(format[f + 1])) {
      const std::size_t start = t;
      while (t < text.size() && g_ascii_isdigit(text[t])) ++t;
      if (t == start) return false;
      numbers->push_back(text.substr(start, t - start));
      f += 2;
    } else if (t < text.size() && format[f] == text[t]) {
      ++f;
      ++t;
    } else {
      return false;
    }
  }
  return t == text.size();
}

}  // namespace

Glib::ustring library_text(const std::string& text) {
  for (const char* format : kLibraryTexts) {
    std::vector<Glib::ustring> numbers;
    if (!matches(format, text, &numbers)) continue;
    switch (numbers.size()) {
      case 0:
        return _(format);
      case 1:
        return i18n::compose(_(format), numbers[0]);
      default:
        return i18n::compose(_(format), numbers[0], numbers[1]);
    }
  }
  return text;
}
