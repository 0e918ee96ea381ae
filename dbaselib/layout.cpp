// The layout a table's header declares: where the records start, how long
// they are, each field's length and kind, and the dBase-family variant.
#include <algorithm>

#include "internal.h"

namespace dbase_internal {

namespace {

constexpr int kHeader = 32;

struct Variant {
  unsigned char version;
  const char* name;
};

// The version bytes that peers read as a dBase-family variant other than
// plain dBase III.
constexpr Variant kVariants[] = {
    {0x02, "FoxBASE"},
    {0x04, "dBase 7"},
    {0x05, "dBase 5"},
    {0x30, "Visual FoxPro"},
    {0x31, "Visual FoxPro con autonumeración"},
    {0x32, "Visual FoxPro con campos variables"},
    {0x43, "dBase IV SQL"},
    {0x63, "dBase IV SQL de sistema"},
    {0x83, "dBase III con memo"},
    {0x8B, "dBase IV con memo"},
    {0x8C, "dBase 7 con memo"},
    {0x8E, "dBase IV con tabla SQL"},
    {0xCB, "dBase IV SQL con memo"},
    {0xE5, "Clipper SIX con memo"},
    {0xF5, "FoxPro 2 con memo"},
    {0xFB, "FoxBASE con memo"},
};

unsigned read16(const unsigned char* b) { return b[0] | b[1] << 8; }

std::uint32_t read32(const unsigned char* b) {
  return b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24;
}

bool is_visual_foxpro(unsigned char version) {
  return version >= 0x30 && version <= 0x32;
}

ClaseCampo kind_of(const unsigned char* descriptor, unsigned length,
                   unsigned char version) {
  const unsigned char type = descriptor[11];
  const bool memo_reference = length == 10 || length == 4;
  switch (type) {
    case 'C':
      return kTexto;
    case 'N':
    case 'F':
      return kNumero;
    case 'D':
      return kFecha;
    case 'L':
      return kLogico;
    case 'M':
      return memo_reference ? kMemo : kOpaco;
    case 'G':
    case 'P':
    case 'W':
      return memo_reference ? kObjeto : kOpaco;
    case 'B':
      if (length == 8 && is_visual_foxpro(version)) return kDoble;
      return memo_reference ? kObjeto : kOpaco;
    case 'O':
      return length == 8 ? kDoble : kOpaco;
    case 'I':
      return length == 4 ? kEntero : kOpaco;
    case '+':
      return length == 4 ? kAutonum : kOpaco;
    case 'Y':
      return length == 8 ? kMoneda : kOpaco;
    case 'T':
    case '@':
      return length == 8 ? kFechaHora : kOpaco;
    case '0':
      return kNulos;
    case 'Q':
      return kBinario;
    case 'V':
      return kOpaco;  // variable length: the last byte may hold the length
    default:
      return kTexto;
  }
}

// dBase 7's letters: its own binary layouts (big-endian) for I, +, O and
// @, and block numbers of ten digits for M, B and G.
ClaseCampo kind_of_dbase7(unsigned char type, unsigned length) {
  switch (type) {
    case 'I':
      return length == 4 ? kEntero : kOpaco;
    case '+':
      return length == 4 ? kAutonum : kOpaco;
    case 'O':
      return length == 8 ? kDoble : kOpaco;
    case '@':
      return length == 8 ? kFechaHora : kOpaco;
    case 'M':
      return length == 10 ? kMemo : kOpaco;
    case 'B':
    case 'G':
      return length == 10 ? kObjeto : kOpaco;
    case 'C':
      return kTexto;
    case 'N':
    case 'F':
      return kNumero;
    case 'D':
      return kFecha;
    case 'L':
      return kLogico;
    default:
      return kTexto;
  }
}

// Each character field's length with the high byte that Clipper and FoxPro
// keep in the decimal count.
std::uint64_t wide_length(const unsigned char* descriptor) {
  const unsigned low = descriptor[16];
  if (descriptor[11] != 'C') return low;
  return low + 256u * descriptor[17];
}

}  // namespace

const char* variant_name(unsigned char version) {
  for (const Variant& v : kVariants)
    if (v.version == version) return v.name;
  return nullptr;
}

namespace {

// Where a family of layouts puts its header and each descriptor's parts.
struct Shape {
  bool dbase7;
  unsigned header;      // bytes before the first descriptor
  unsigned descriptor;  // bytes of each descriptor
  unsigned type_at, length_at, decimals_at;
};
constexpr Shape kDbase3Shape{false, 32, 32, 11, 16, 17};
constexpr Shape kDbase7Shape{true, 68, 48, 32, 33, 34};

bool is_terminator(unsigned char byte) { return byte == 0x0D || byte == 0x0A; }

// The descriptors of a shape up to their terminator, which counts where a
// descriptor would start: the 0x0D of the format or the 0x0A some writers
// put there. Empty `why` when found.
struct Scan {
  std::vector<unsigned char> descriptors;
  std::int64_t terminator = 0;
  unsigned char after = 0x1A;  // the byte after it; none counts as 0x1A
  std::string why;
  std::size_t fields(const Shape& shape) const {
    return descriptors.size() / shape.descriptor;
  }
};

Scan scan_descriptors(std::FILE* f, std::int64_t size, const Shape& shape) {
  Scan scan;
  const std::string what = shape.dbase7 ? "Es una tabla dBase 7, pero "
                                        : "No es una tabla dBase: ";
  std::vector<unsigned char> read(shape.descriptor + 1);
  for (std::int64_t offset = shape.header;; offset += shape.descriptor) {
    if (offset >= size) {
      scan.why = what +
                 "su lista de campos no termina (con el byte 0x0D o 0x0A) "
                 "antes del final del fichero.";
      return scan;
    }
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::int64_t>(read.size(), size - offset));
    if (!read_at(f, offset, read.data(), want)) {
      scan.why = "No se ha podido leer la lista de campos.";
      return scan;
    }
    if (is_terminator(read[0])) {
      scan.terminator = offset;
      if (want > 1) scan.after = read[1];
      return scan;
    }
    if (scan.fields(shape) == kMaxCampos) {
      scan.why = what +
                 "tiene más de 1000 campos o su lista de campos no termina.";
      return scan;
    }
    if (want < read.size()) {
      scan.why = what +
                 "su lista de campos no termina (con el byte 0x0D o 0x0A) "
                 "antes del final del fichero.";
      return scan;
    }
    scan.descriptors.insert(scan.descriptors.end(), read.begin(),
                            read.end() - 1);
  }
}

std::uint64_t plain_record_length(const Scan& scan, const Shape& shape) {
  std::uint64_t length = 1;
  for (std::size_t i = 0; i < scan.fields(shape); ++i)
    length += scan.descriptors[i * shape.descriptor + shape.length_at];
  return length;
}

// Version 0x04 is dBase 7's, but some writers give it to a table of the
// common layout: the layout whose record length the header confirms wins.
bool looks_dbase7(std::FILE* f, std::int64_t size, unsigned char version,
                  unsigned declared_length, Scan* scan) {
  if (version == 0x8C) {
    *scan = scan_descriptors(f, size, kDbase7Shape);
    return true;
  }
  if (version != 0x04) return false;
  Scan seven = scan_descriptors(f, size, kDbase7Shape);
  Scan three = scan_descriptors(f, size, kDbase3Shape);
  const bool seven_fits =
      seven.why.empty() &&
      plain_record_length(seven, kDbase7Shape) == declared_length;
  const bool three_fits =
      three.why.empty() &&
      plain_record_length(three, kDbase3Shape) == declared_length;
  if (seven_fits && !three_fits) {
    *scan = std::move(seven);
    return true;
  }
  if (three.why.empty() || !seven.why.empty()) {
    *scan = std::move(three);
    return false;
  }
  *scan = std::move(seven);
  return true;
}

}  // namespace

namespace {

// The header and the field list, or false with defectodb saying what the
// file is and why it holds no table.
bool read_field_list(std::FILE* f, std::int64_t size,
                     unsigned char header[kHeader], Scan* scan, bool* dbase7) {
  if (size == 0) {
    defectodb = "El fichero está vacío.";
    return false;
  }
  if (size < kHeader) {
    defectodb =
        "No es una tabla dBase: es demasiado corto para tener su cabecera "
        "de 32 bytes (" +
        std::to_string(size) + " bytes).";
    return false;
  }
  if (!read_at(f, 0, header, kHeader)) {
    defectodb = "No se ha podido leer la cabecera.";
    return false;
  }
  *dbase7 = looks_dbase7(f, size, header[0], read16(header + 10), scan);
  if (!*dbase7) *scan = scan_descriptors(f, size, kDbase3Shape);
  if (*dbase7 && size < kDbase7Shape.header) {
    defectodb =
        "Es una tabla dBase 7, pero el fichero es demasiado corto para "
        "tener su cabecera de 68 bytes (" +
        std::to_string(size) + " bytes).";
    return false;
  }
  defectodb = scan->why;
  return scan->why.empty();
}

}  // namespace

bool read_layout(std::FILE* f, std::int64_t size, Layout* layout) {
  *layout = Layout();
  unsigned char header[kHeader];
  Scan scan;
  bool dbase7 = false;
  if (!read_field_list(f, size, header, &scan, &dbase7)) return false;
  layout->version = header[0];
  layout->count = read32(header + 4);
  const unsigned declared_length = read16(header + 10);
  const Shape& shape = dbase7 ? kDbase7Shape : kDbase3Shape;
  const std::vector<unsigned char>& descriptors = scan.descriptors;
  const std::int64_t terminator = scan.terminator;
  const unsigned char after = scan.after;
  const std::size_t fields = scan.fields(shape);
  layout->dbase7 = dbase7;
  layout->descriptors_at = shape.header;
  layout->descriptor_size = shape.descriptor;

  // Record length: the descriptors' lengths, with the high bytes of long
  // character fields (not in dBase 7) only when the header's record length
  // confirms them.
  const std::uint64_t plain = plain_record_length(scan, shape);
  std::uint64_t wide = 1;
  for (std::size_t i = 0; i < fields; ++i)
    wide += dbase7 ? descriptors[i * shape.descriptor + shape.length_at]
                   : wide_length(&descriptors[i * shape.descriptor]);
  const bool use_wide = wide != plain && declared_length == wide;
  if (!use_wide && declared_length != 0 && declared_length != plain) {
    layout->unsafe = "la longitud de ficha de la cabecera (" +
                     std::to_string(declared_length) +
                     " bytes) no coincide con la de sus campos (" +
                     std::to_string(plain) + " bytes)";
  }
  if (dbase7) layout->unsafe = "es una tabla dBase 7, que solo sabe leer";

  // Records start where the header length says, when that can be: after
  // the terminator and inside the file. A declared length that leaves a
  // NUL filler byte as record 0's flag is the old filler layout.
  const std::int64_t scanned = terminator + 1 + (after == 0x00 ? 1 : 0);
  const std::int64_t declared = read16(header + 8);
  std::int64_t first_flag = scanned;
  if (declared >= terminator + 1 && declared <= size &&
      !(declared == terminator + 1 && after == 0x00)) {
    first_flag = declared;
  }
  layout->first_value = first_flag + 1;

  std::uint32_t offset = 0;
  for (std::size_t i = 0; i < fields; ++i) {
    const unsigned char* d = &descriptors[i * shape.descriptor];
    const auto length = static_cast<std::uint16_t>(
        use_wide ? wide_length(d) : d[shape.length_at]);
    Layout::Field field;
    field.length = length;
    field.offset = offset;
    field.kind = dbase7 ? kind_of_dbase7(d[shape.type_at], length)
                        : kind_of(d, length, layout->version);
    // Visual FoxPro numbers these itself: flag 0x0C in byte 18.
    if (field.kind == kAutonum ||
        (field.kind == kEntero && is_visual_foxpro(layout->version) &&
         (d[18] & 0x0C) == 0x0C)) {
      layout->numbers_records = true;
      field.autonumbered = true;
    }
    offset += length;
    layout->fields.push_back(field);
  }
  layout->record_length = offset + 1;
  return true;
}

}  // namespace dbase_internal

const char* variantedb(int slot) {
  if (!dbase_internal::is_open(slot)) return nullptr;
  return dbase_internal::variant_name(cabememo[slot][0]);
}

bool es_variante(unsigned char version) {
  return dbase_internal::variant_name(version) != nullptr;
}
