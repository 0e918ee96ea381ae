// What the windows say about the table's index files: the box on opening,
// the information window's lines, and the question before the first change
// that would leave one behind (the library refuses it until then).
#include <cstdint>
#include <string>
#include <vector>

#include "codepage.h"
#include "dbaselib.h"
#include "fichavista.h"
#include "i18n.h"

namespace {

Glib::ustring file_name(const FicheroIndice& file) {
  return Glib::filename_display_basename(file.ruta);
}

// "A", "A y B", "A, B y C".
Glib::ustring listed(const std::vector<Glib::ustring>& items) {
  if (items.empty()) return Glib::ustring();
  Glib::ustring head = items[0];
  for (std::size_t i = 1; i + 1 < items.size(); ++i) head += ", " + items[i];
  if (items.size() == 1) return head;
  return i18n::compose(_("%1 y %2"), head, items.back());
}

// A tag's key as the table's programs write it, with its condition.
Glib::ustring key_of(const EtiquetaIndice& tag) {
  Glib::ustring key = shown(tag.clave);
  if (!tag.filtro.empty()) key += " FOR " + shown(tag.filtro);
  return key;
}

// "CLIENTES.CDX (etiqueta NOMBRE: UPPER(NOMBRE))", for the question.
Glib::ustring described(const FicheroIndice& file) {
  const std::vector<EtiquetaIndice>& tags = file.etiquetas;
  Glib::ustring what;
  if (!file.defecto.empty()) {
    what = i18n::compose(_("no se puede leer: %1"),
                         library_text(file.defecto));
  } else if (tags.empty()) {
    what = _("sin etiquetas");
  } else if (tags.size() == 1 && tags[0].nombre.empty()) {
    what = i18n::compose(_("clave: %1"), key_of(tags[0]));
  } else if (tags.size() == 1) {
    what = i18n::compose(_("etiqueta %1: %2"), shown(tags[0].nombre),
                         key_of(tags[0]));
  } else {
    Glib::ustring each;
    for (const EtiquetaIndice& tag : tags)
      each += (each.empty() ? "" : "; ") + shown(tag.nombre) + ": " +
              key_of(tag);
    what = i18n::compose(_("etiquetas %1"), each);
  }
  return file_name(file) + " (" + what + ")";
}

Glib::ustring question(TipoCambio kind) {
  std::vector<Glib::ustring> files;
  for (const FicheroIndice& file : indicesdb(0))
    if (afectaindice(file, kind)) files.push_back(described(file));
  return i18n::compose(
      files.size() == 1
          ? _("La tabla tiene el índice %1, que Fichavista no sabe "
              "actualizar. Si sigue, el índice quedará desfasado y su "
              "programa deberá reindexar la tabla. ¿Seguir?")
          : _("La tabla tiene los índices %1, que Fichavista no sabe "
              "actualizar. Si sigue, los índices quedarán desfasados y su "
              "programa deberá reindexar la tabla. ¿Seguir?"),
      listed(files));
}

// "CLIENTES.CDX (etiquetas NOMBRE, CIUDAD)", for the box on opening.
Glib::ustring named(const FicheroIndice& file) {
  std::vector<Glib::ustring> names;
  for (const EtiquetaIndice& tag : file.etiquetas)
    if (!tag.nombre.empty()) names.push_back(shown(tag.nombre));
  if (names.empty()) return file_name(file);
  Glib::ustring all = names[0];
  for (std::size_t i = 1; i < names.size(); ++i) all += ", " + names[i];
  return i18n::compose(
      names.size() == 1 ? _("%1 (etiqueta %2)") : _("%1 (etiquetas %2)"),
      file_name(file), all);
}

Glib::ustring states(const FicheroIndice& file) {
  std::vector<Glib::ustring> said;
  if (file.produccion)
    said.push_back(file.formato == kIndiceCdx ? _("estructural")
                                              : _("de producción"));
  if (!file.encontrado) said.push_back(_("no se encuentra"));
  if (!file.defecto.empty())
    said.push_back(i18n::compose(_("no se puede leer: %1"),
                                 library_text(file.defecto)));
  if (file.desfasado) said.push_back(_("desfasado"));
  Glib::ustring text;
  for (const Glib::ustring& s : said) text += (text.empty() ? "" : ", ") + s;
  return text.empty() ? text : " (" + text + ")";
}

}  // namespace

bool indexes_allow_change(TipoCambio kind, const std::function<void()>& go) {
  if (!pfdb[0] || !preguntaindicesdb(0, kind)) return true;
  const std::uint64_t table = tabladb[0];
  CuadroPregunta(_("AVISO"), question(kind), [table, go] {
    // The answer is about the table it was asked for.
    if (!pfdb[0] || tabladb[0] != table) return;
    aceptaindicesdb(0);
    go();
  });
  return false;
}

void tell_indexes() {
  std::vector<Glib::ustring> readable;
  Glib::ustring text;
  bool any = false;
  for (const FicheroIndice& file : indicesdb(0)) {
    if (!file.encontrado) {
      text += "\n" + i18n::compose(_("Su cabecera dice que tiene el índice "
                                     "%1, que no está junto a ella."),
                                   file_name(file));
      continue;
    }
    any = true;
    if (file.defecto.empty())
      readable.push_back(named(file));
    else
      text += "\n" + i18n::compose(_("No se puede leer el índice %1: %2"),
                                   file_name(file),
                                   library_text(file.defecto));
  }
  if (readable.size() == 1)
    text = i18n::compose(_("La tabla tiene el índice %1."), readable[0]) + text;
  else if (!readable.empty())
    text = i18n::compose(_("La tabla tiene los índices %1."),
                         listed(readable)) +
           text;
  if (text.empty()) return;
  if (any && sololecturadb[0].empty())
    text += "\n" + Glib::ustring(_("Fichavista no sabe actualizar índices: "
                                   "antes del primer cambio que los deje "
                                   "desfasados, preguntará si seguir."));
  if (text[0] == '\n') text = text.substr(1);
  tell_in_info_bar(text);
}

Glib::ustring index_information() {
  Glib::ustring text;
  for (const FicheroIndice& file : indicesdb(0)) {
    text += i18n::compose(_("INDICE %1%2\n"), file_name(file), states(file));
    for (const EtiquetaIndice& tag : file.etiquetas) {
      text += "  " + (tag.nombre.empty()
                          ? i18n::compose(_("Clave: %1"), key_of(tag))
                          : shown(tag.nombre) + ": " + key_of(tag));
      text += i18n::compose(_("  Longitud=%1"), std::to_string(tag.longitud));
      if (tag.unica) text += Glib::ustring("  ") + _("Unica");
      if (tag.descendente) text += Glib::ustring("  ") + _("Descendente");
      text += "\n";
    }
  }
  return text;
}
