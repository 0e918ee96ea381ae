// The index files beside a table: found at opening, read (never written),
// and the consent that a change may leave them behind.
#include "index.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "index_rebuild.h"
#include "internal.h"

namespace dbase_internal {

const char kDamagedHeader[] = "Su cabecera está dañada.";
const char kTagTableDoesNotFit[] =
    "Su tabla de etiquetas no cabe en su cabecera.";
const char kTagTableLoops[] = "Su tabla de etiquetas vuelve sobre sí misma.";
const char kDamagedNode[] = "Un nodo de su tabla de etiquetas está dañado.";
const char kUnreadable[] = "No se ha podido leer.";

namespace {

const char kNotRegular[] = "No es un fichero normal.";
const char kNoPermission[] = "No hay permiso para leerlo.";

struct SlotIndexes {
  std::vector<FicheroIndice> files;
  bool agreed = false;
};
SlotIndexes slot_indexes[2];
const std::vector<FicheroIndice> kNone;

bool valid_slot(int slot) { return slot == 0 || slot == 1; }

bool foxpro_table(unsigned char version) {
  return version == 0x30 || version == 0x31 || version == 0x32 ||
         version == 0xF5 || version == 0xFB;
}

FicheroIndice read_found(const std::string& path, FormatoIndice format,
                         bool production) {
  FicheroIndice file;
  IndexRead read;
  read.file = &file;
  read_index_file(path, format, &read);
  file.ruta = path;
  file.formato = format;
  file.produccion = production;
  return file;
}

}  // namespace

bool IndexBytes::read(std::int64_t offset, std::size_t length,
                      unsigned char* out) const {
  if (!holds(offset, static_cast<std::int64_t>(length))) return false;
  int error = 0;
  return read_up_to(fd_, out, length, offset, &error) == length;
}

bool index_defect(IndexRead* read, const std::string& why) {
  read->file->defecto = why;
  read->file->etiquetas.clear();
  read->places.clear();
  return false;
}

std::string too_short(std::int64_t size) {
  return "Es demasiado corto para tener su cabecera (" + std::to_string(size) +
         " bytes).";
}

std::string past_end(std::int64_t offset) {
  return "Apunta más allá de su final, a la posición " +
         std::to_string(offset) + ".";
}

std::string key_too_long(unsigned length) {
  return "Su longitud de clave (" + std::to_string(length) +
         " bytes) no cabe en sus páginas.";
}

std::string too_many_tags(unsigned limit) {
  return "Tiene más de " + std::to_string(limit) + " etiquetas.";
}

std::string stored_text(const unsigned char* bytes, std::size_t size) {
  const void* nul = std::memchr(bytes, 0, size);
  std::size_t end = nul ? static_cast<const unsigned char*>(nul) - bytes : size;
  while (end > 0 && bytes[end - 1] == ' ') --end;
  return std::string(reinterpret_cast<const char*>(bytes), end);
}

std::string printable_text(const unsigned char* bytes, std::size_t size) {
  std::string text = stored_text(bytes, size);
  for (char c : text)
    if (c < 0x20 || c > 0x7E) return std::string();
  return text;
}

// A regular file only, opened without waiting (a named pipe would block).
bool read_index_file(const std::string& path, FormatoIndice format,
                     IndexRead* read) {
  read->file->etiquetas.clear();
  read->file->defecto.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return index_defect(read, errno == EACCES || errno == EPERM
                                  ? kNoPermission
                                  : kUnreadable);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return index_defect(read, kNotRegular);
  }
  const IndexBytes in(fd, st.st_size);
  bool done = false;
  switch (format) {
    case kIndiceNdx:
      done = read_ndx(in, read);
      break;
    case kIndiceMdx:
      done = read_mdx(in, read);
      break;
    case kIndiceNtx:
      done = read_ntx(in, read);
      break;
    case kIndiceIdx:
      done = read_idx(in, read);
      break;
    case kIndiceCdx:
      done = read_cdx(in, read);
      break;
  }
  close(fd);
  return done;
}

// The production (or structural) index first, then the others in the order
// of their formats. A header that names one beside a table that has none
// gets it listed as missing.
void find_indexes(int slot) {
  forget_indexes(slot);
  static const std::vector<const char*> kExtensions = {".mdx", ".cdx", ".ndx",
                                                       ".ntx", ".idx"};
  static const FormatoIndice kFormats[] = {kIndiceMdx, kIndiceCdx, kIndiceNdx,
                                           kIndiceNtx, kIndiceIdx};
  const std::vector<std::string> found =
      siblings(nombredb[slot], kExtensions);
  const unsigned char version = cabememo[slot][0];
  const bool flagged = primercampo[slot] > 28 && (cabememo[slot][28] & 1);
  // FoxPro 2 tables without memo share dBase's version byte: the file that
  // is there tells.
  int production = -1;
  if (flagged) {
    if (foxpro_table(version))
      production = 1;
    else
      production = found[0].empty() && !found[1].empty() ? 1 : 0;
  }
  std::vector<FicheroIndice>& files = slot_indexes[slot].files;
  if (production >= 0) {
    if (found[production].empty()) {
      FicheroIndice missing;
      missing.ruta = stem_of(nombredb[slot]) + kExtensions[production];
      missing.formato = kFormats[production];
      missing.produccion = true;
      missing.encontrado = false;
      files.push_back(missing);
    } else {
      files.push_back(
          read_found(found[production], kFormats[production], true));
    }
  }
  for (std::size_t i = 0; i < found.size(); ++i)
    if (!found[i].empty() && static_cast<int>(i) != production)
      files.push_back(read_found(found[i], kFormats[i], false));
  for (FicheroIndice& file : files)
    file.actualizable = index_rebuildable(slot, file);
  recover_rebuilds(slot, files);
}

void forget_indexes(int slot) {
  if (!valid_slot(slot)) return;
  abandon_rebuilds(slot);
  slot_indexes[slot] = SlotIndexes();
}

bool indexes_allow(int slot, TipoCambio tipo) {
  if (preguntaindicesdb(slot, tipo)) {
    note_failure(kIndicesSinPermiso);
    return false;
  }
  return stage_rebuilds(slot, slot_indexes[slot].files, tipo);
}

void indexes_changed(int slot, TipoCambio tipo) {
  if (!valid_slot(slot)) return;
  for (FicheroIndice& file : slot_indexes[slot].files)
    if (afectaindice(file, tipo)) file.desfasado = true;
  finish_rebuilds(slot, slot_indexes[slot].files);
}

}  // namespace dbase_internal

using namespace dbase_internal;

const std::vector<FicheroIndice>& indicesdb(int slot) {
  if (!valid_slot(slot) || !is_open(slot)) return kNone;
  return slot_indexes[slot].files;
}

int leeindicedb(const char* path, FormatoIndice formato,
                FicheroIndice* indice) {
  *indice = FicheroIndice();
  indice->ruta = path;
  indice->formato = formato;
  IndexRead read;
  read.file = indice;
  return read_index_file(path, formato, &read) ? 0 : -1;
}

bool afectaindice(const FicheroIndice& indice, TipoCambio tipo) {
  // Keys may name fields a structure change removes or retypes: no index
  // is rebuilt for it.
  if (tipo == kCambioEstructura) return moves_keys(indice, tipo);
  return !indice.actualizable && moves_keys(indice, tipo);
}

bool preguntaindicesdb(int slot, TipoCambio tipo) {
  // A table open for reading only is never changed: nothing to ask.
  if (!valid_slot(slot) || !is_open(slot) || slot_indexes[slot].agreed ||
      !sololecturadb[slot].empty())
    return false;
  const std::vector<FicheroIndice>& files = slot_indexes[slot].files;
  return std::any_of(files.begin(), files.end(),
                     [tipo](const FicheroIndice& file) {
                       return afectaindice(file, tipo);
                     });
}

void aceptaindicesdb(int slot) {
  if (valid_slot(slot) && is_open(slot)) slot_indexes[slot].agreed = true;
}
