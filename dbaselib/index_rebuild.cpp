// Rebuilding index files from the table: which tags the library can
// evaluate, their keys from every record in the format's order, and the
// replacement of the file in the same change as the table's.
//
// A change that moves keys stages each index's temporary (empty, synced,
// locked) before the table is touched; once the table is written the
// temporary is filled from it, synced and renamed over the index. A kill
// in between leaves that temporary: the next opening finds it unlocked and
// rebuilds the index from the table as it then is, old or new.
#include "index_rebuild.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "expression.h"
#include "index_write.h"
#include "internal.h"

namespace dbase_internal {

namespace {

// .ndx header: the key type (0 characters, 1 numbers and dates).
constexpr std::size_t kNdxKeyType = 16;
// .mdx tag header: the key type letter.
constexpr std::size_t kTagKeyType = 9;
constexpr std::size_t kTagHeader = 1024;
constexpr std::size_t kMdxBlockBytes = 22;

struct TagPlan {
  KeyExpression key;
  KeyExpression filter;
  bool filtered = false;
  std::uint32_t length = 0;
};

// Whether a tag's key is one the format stores as this writer does.
bool key_fits(FormatoIndice format, const KeyExpression& key,
              unsigned length, const unsigned char* header) {
  const KeyType type = key.type();
  if (type == KeyType::kLogical) return false;
  if (type == KeyType::kCharacter && key.width() != length) return false;
  switch (format) {
    case kIndiceNdx:
      if (type == KeyType::kCharacter) return le16(header + kNdxKeyType) == 0;
      return length == 8 && le16(header + kNdxKeyType) == 1;
    case kIndiceMdx:
      if (type == KeyType::kCharacter) return header[kTagKeyType] == 'C';
      if (type == KeyType::kNumeric)
        return length == 12 && header[kTagKeyType] == 'N';
      return length == 8 && header[kTagKeyType] == 'D';
    case kIndiceNtx:
      // Dates as DTOS() makes them; Clipper's numbers are a text of its own.
      return type == KeyType::kCharacter ||
             (type == KeyType::kDate && length == 8);
    default:
      return false;
  }
}

// The file open for reading with its size, or -1.
int open_index(const std::string& path, std::int64_t* size) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  *size = st.st_size;
  return fd;
}

// Each tag's expressions, parsed over the table's fields, and each header
// checked to be one the writer fills; false when any tag is not.
bool plan_tags(int slot, const FicheroIndice& file, const IndexBytes& in,
               const IndexRead& read, std::vector<TagPlan>* plans) {
  const std::vector<KeyField> fields = key_fields(slot);
  unsigned char header[kTagHeader];
  std::uint32_t block = 0;
  if (file.formato == kIndiceMdx) {
    unsigned char h[32];
    if (!in.read(0, sizeof h, h)) return false;
    block = le16(h + kMdxBlockBytes);
  }
  for (std::size_t i = 0; i < file.etiquetas.size(); ++i) {
    const EtiquetaIndice& tag = file.etiquetas[i];
    TagPlan plan;
    plan.length = tag.longitud;
    if (!plan.key.parse(tag.clave, fields)) return false;
    if (!tag.filtro.empty()) {
      if (!plan.filter.parse(tag.filtro, fields) ||
          plan.filter.type() != KeyType::kLogical)
        return false;
      plan.filtered = true;
    }
    const std::size_t size = file.formato == kIndiceNdx ? 512 : kTagHeader;
    if (!in.read(read.places[i].header, size, header)) return false;
    bool usable = false;
    switch (file.formato) {
      case kIndiceNdx: usable = ndx_header_usable(header); break;
      case kIndiceNtx: usable = ntx_header_usable(header); break;
      case kIndiceMdx: usable = mdx_tag_usable(header, block); break;
      default: break;
    }
    if (!usable || !key_fits(file.formato, plan.key, tag.longitud, header))
      return false;
    plans->push_back(std::move(plan));
  }
  return true;
}

// The key of one record as the format stores it.
void stored_key(FormatoIndice format, const KeyValue& value,
                std::uint32_t length, unsigned char* out) {
  switch (value.type) {
    case KeyType::kCharacter:
      std::memset(out, ' ', length);
      std::memcpy(out, value.text.data(),
                  std::min<std::size_t>(length, value.text.size()));
      return;
    case KeyType::kDate:
      if (format == kIndiceNtx) {
        KeyValue text = value;
        char digits[16] = "        ";
        if (value.number > 0) {
          int year, month, day;
          civil_date(static_cast<long>(value.number), &year, &month, &day);
          std::snprintf(digits, sizeof digits, "%04d%02d%02d", year % 10000,
                        month, day);
        }
        std::memcpy(out, digits, 8);
        return;
      }
      little_double(value.number, out);
      return;
    default:
      if (format == kIndiceMdx)
        mdx_number(value.number, out);
      else
        little_double(value.number, out);
      return;
  }
}

// The records the file holds now, by its own header: a rewrite reloads the
// slot only after its indexes are rebuilt.
bool file_records(int slot, int fd, std::uint32_t* n) {
  unsigned char count[4];
  int error = 0;
  struct stat st;
  if (read_up_to(fd, count, 4, 4, &error) != 4 || fstat(fd, &st) != 0) {
    note_failure(error ? error : EIO);
    return false;
  }
  const std::int64_t whole =
      (st.st_size - record_offset(slot, 0)) / std::max<std::uint32_t>(tamaregs[slot], 1);
  *n = static_cast<std::uint32_t>(
      std::max<std::int64_t>(0, std::min<std::int64_t>(le32(count), whole)));
  return true;
}

// Every record's key for every tag, from the slot's file, then each tag's
// entries put in order: keys as bytes (numbers and dates by value), equal
// keys by record, the descending ones reversed, the unique ones once.
bool collect_keys(int slot, FormatoIndice format, const FicheroIndice& file,
                  const std::vector<TagPlan>& plans,
                  std::vector<SortedKeys>* sorted) {
  const std::uint32_t size = tamaregs[slot];
  const int fd = fileno(pfdb[slot]);
  std::fflush(pfdb[slot]);
  std::uint32_t n = 0;
  if (!file_records(slot, fd, &n)) return false;
  std::vector<std::vector<double>> values(plans.size());
  sorted->assign(plans.size(), SortedKeys());
  for (std::size_t t = 0; t < plans.size(); ++t)
    (*sorted)[t].length = plans[t].length;
  const std::uint32_t per_block = records_per_block(slot, n);
  std::vector<unsigned char> block(std::size_t{per_block} * size);
  for (std::uint32_t first = 0; first < n; first += per_block) {
    const std::uint32_t count = std::min(per_block, n - first);
    int error = 0;
    const std::size_t want = std::size_t{count} * size;
    if (read_up_to(fd, block.data(), want, record_offset(slot, first),
                   &error) != want) {
      note_failure(error ? error : EIO);
      return false;
    }
    for (std::uint32_t r = 0; r < count; ++r) {
      const unsigned char* record = block.data() + std::size_t{r} * size;
      const std::uint32_t number = first + r + 1;
      for (std::size_t t = 0; t < plans.size(); ++t) {
        const TagPlan& plan = plans[t];
        bool unsure = false;
        if (plan.filtered &&
            !plan.filter.evaluate(record, number, &unsure).logical && !unsure)
          continue;
        const KeyValue value = plan.key.evaluate(record, number, &unsure);
        // A key whose letters might not be the owning program's is not
        // written: the index is left as it was, and said to be behind.
        if (unsure) return false;
        SortedKeys& keys = (*sorted)[t];
        keys.keys.resize(keys.keys.size() + plan.length);
        stored_key(format, value, plan.length,
                   keys.keys.data() + keys.keys.size() - plan.length);
        keys.records.push_back(number);
        if (value.type != KeyType::kCharacter &&
            !(format == kIndiceNtx && value.type == KeyType::kDate))
          values[t].push_back(value.number);
      }
    }
  }
  for (std::size_t t = 0; t < plans.size(); ++t) {
    SortedKeys& keys = (*sorted)[t];
    const EtiquetaIndice& tag = file.etiquetas[t];
    const bool numeric = !values[t].empty();
    const std::uint32_t length = keys.length;
    auto order = [&](std::uint32_t a, std::uint32_t b) {
      if (numeric) return values[t][a] < values[t][b];
      return std::memcmp(keys.key(a), keys.key(b), length) < 0;
    };
    std::vector<std::uint32_t> at(keys.size());
    for (std::uint32_t i = 0; i < at.size(); ++i) at[i] = i;
    if (tag.descendente)
      std::stable_sort(at.begin(), at.end(), [&](std::uint32_t a,
                                                 std::uint32_t b) {
        return order(b, a);
      });
    else
      std::stable_sort(at.begin(), at.end(), order);
    SortedKeys out;
    out.length = length;
    out.keys.reserve(keys.keys.size());
    out.records.reserve(keys.size());
    for (std::size_t i = 0; i < at.size(); ++i) {
      if (tag.unica && i > 0 && !order(at[i - 1], at[i]) &&
          !order(at[i], at[i - 1]))
        continue;
      out.keys.insert(out.keys.end(), keys.key(at[i]),
                      keys.key(at[i]) + length);
      out.records.push_back(keys.records[at[i]]);
    }
    keys = std::move(out);
  }
  return true;
}

// A rebuild staged for the change under way.
struct Pending {
  std::size_t file;  // in the slot's list
  Place place;
  Staged staged;
};

std::vector<std::unique_ptr<Pending>> pending[2];

void drop(std::unique_ptr<Pending>& p) {
  abandon_replacement(&p->staged);
  close_place(&p->place);
}

unsigned index_mode(const Place& place) {
  struct stat st;
  return stat_name(place, place.name, &st) ? st.st_mode & 07777 : 0644;
}

// Stages the file's temporary, to be filled once the table is written.
bool stage_index(const std::string& path, Pending* p) {
  if (!open_place(real_target(path), &p->place)) return false;
  return stage_replacement(
      p->place, index_mode(p->place), [](std::FILE*) { return true; }, -1,
      &p->staged);
}

// Fills the staged file from the table, syncs it and puts it in place.
bool finish_index(int slot, FicheroIndice* file, Pending* p) {
  std::FILE* out = p->staged.out;
  if (!rebuild_index(slot, *file, out) || !flush(out) ||
      fsync(fileno(out)) != 0 || !commit_replacement(&p->staged))
    return false;
  std::fclose(p->staged.out);
  p->staged.out = nullptr;
  sync_place(p->place);
  return true;
}

bool has_unlocked_temporary(const std::string& path) {
  const std::string prefix = temporary_prefix(real_target(path));
  const std::string folder = directory_of(prefix);
  const std::string start = base_name(prefix);
  DIR* listing = opendir(folder.c_str());
  if (!listing) return false;
  bool found = false;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.size() != start.size() + 6 || name.compare(0, start.size(), start))
      continue;
    const int fd = open((folder + "/" + name).c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) found = true;
    close(fd);
  }
  closedir(listing);
  return found;
}

}  // namespace

bool moves_keys(const FicheroIndice& file, TipoCambio tipo) {
  if (!file.encontrado) return false;
  if (tipo != kCambioMarca && tipo != kCambioDesmarca &&
      tipo != kCambioMarcaFichas && tipo != kCambioDesmarcaFichas)
    return true;
  if (!file.defecto.empty()) return true;
  auto reads_deleted = [](const std::string& text) {
    std::string upper = text;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper.find("DELETED") != std::string::npos;
  };
  return std::any_of(file.etiquetas.begin(), file.etiquetas.end(),
                     [&](const EtiquetaIndice& tag) {
                       return reads_deleted(tag.clave) ||
                              reads_deleted(tag.filtro);
                     });
}

bool index_rebuildable(int slot, const FicheroIndice& file) {
  if (!file.encontrado || !file.defecto.empty() || file.etiquetas.empty())
    return false;
  if (file.formato != kIndiceNdx && file.formato != kIndiceMdx &&
      file.formato != kIndiceNtx)
    return false;
  FicheroIndice again = file;
  IndexRead read;
  read.file = &again;
  if (!read_index_file(file.ruta, file.formato, &read)) return false;
  std::int64_t size = 0;
  const int fd = open_index(file.ruta, &size);
  if (fd < 0) return false;
  std::vector<TagPlan> plans;
  const bool fits = plan_tags(slot, again, IndexBytes(fd, size), read, &plans);
  close(fd);
  return fits;
}

bool rebuild_index(int slot, const FicheroIndice& file, std::FILE* out) {
  FicheroIndice again = file;
  IndexRead read;
  read.file = &again;
  if (!read_index_file(file.ruta, file.formato, &read)) return false;
  std::int64_t size = 0;
  const int fd = open_index(file.ruta, &size);
  if (fd < 0) return false;
  const IndexBytes in(fd, size);
  std::vector<TagPlan> plans;
  std::vector<SortedKeys> keys;
  bool done = plan_tags(slot, again, in, read, &plans) &&
              collect_keys(slot, file.formato, again, plans, &keys);
  if (done) {
    unsigned char header[1024];
    switch (file.formato) {
      case kIndiceNdx:
        done = in.read(0, 512, header) && write_ndx(header, keys[0], out);
        break;
      case kIndiceNtx:
        done = in.read(0, 1024, header) && write_ntx(header, keys[0], out);
        break;
      default:
        done = write_mdx(in, read, keys, out);
        break;
    }
  }
  close(fd);
  return done;
}

bool stage_rebuilds(int slot, std::vector<FicheroIndice>& files,
                    TipoCambio tipo) {
  abandon_rebuilds(slot);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i].actualizable || !moves_keys(files[i], tipo) ||
        tipo == kCambioEstructura)
      continue;
    auto p = std::make_unique<Pending>();
    p->file = i;
    if (!stage_index(files[i].ruta, p.get())) {
      close_place(&p->place);
      abandon_rebuilds(slot);
      return false;
    }
    sync_place(p->place);
    pending[slot].push_back(std::move(p));
  }
  return true;
}

void finish_rebuilds(int slot, std::vector<FicheroIndice>& files) {
  for (auto& p : pending[slot]) {
    FicheroIndice& file = files[p->file];
    if (finish_index(slot, &file, p.get())) continue;
    file.desfasado = true;
    avisodb += (avisodb.empty() ? "" : " ") +
               std::string("No se ha podido actualizar el índice ") +
               base_name(file.ruta) + ": ha quedado desfasado.";
  }
  abandon_rebuilds(slot);
}

void abandon_rebuilds(int slot) {
  for (auto& p : pending[slot]) drop(p);
  pending[slot].clear();
}

void recover_rebuilds(int slot, std::vector<FicheroIndice>& files) {
  for (FicheroIndice& file : files) {
    if (!file.actualizable || !has_unlocked_temporary(file.ruta)) continue;
    Pending p;
    p.file = 0;
    if (sololecturadb[slot].empty() && stage_index(file.ruta, &p) &&
        finish_index(slot, &file, &p)) {
      std::printf("Reconstruido el índice %s tras un cambio interrumpido\n",
                  terminal_text(file.ruta).c_str());
      std::fflush(stdout);
    } else {
      file.desfasado = true;
    }
    abandon_replacement(&p.staged);
    close_place(&p.place);
    remove_leftovers(file.ruta);
  }
}

}  // namespace dbase_internal
