#include "codepage.h"

#include <glib.h>
#include <glibmm/convert.h>
#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>

#include "dbaselib.h"
#include "i18n.h"
#include "settings.h"

namespace {

constexpr const char* kDefaultCodePage = "CP850";
constexpr gunichar kPrivateUseBase = 0xF700;
constexpr char kSettingsGroup[] = "CodigoDePagina";

// Every code page a table may be in, whether or not this system's converter
// has it; known_codepages() keeps those it has. The driver byte is the one
// written for the page (0 when no byte names it).
constexpr CodePage kCandidates[] = {
    {"CP850", N_("MS-DOS, Europa occidental"), 0x02, "850", true},
    {"CP437", N_("MS-DOS, Estados Unidos"), 0x01, "437", true},
    {"CP852", N_("MS-DOS, Europa central"), 0x64, "852", true},
    {"CP866", N_("MS-DOS, cirílico"), 0x65, "866", true},
    {"CP1250", N_("Windows, Europa central"), 0xC8, "1250", true},
    {"CP1251", N_("Windows, cirílico"), 0xC9, "1251", true},
    {"CP1252", N_("Windows, Europa occidental"), 0x03, "1252", true},
    {"ISO-8859-1", N_("Latin-1, Europa occidental"), 0, "88591", true},
    {"ISO-8859-15", N_("Latin-9, Europa occidental con €"), 0, "885915", true},
    {"UTF-8", N_("Unicode"), 0, "UTF-8", true},
    {"CP737", N_("MS-DOS, griego"), 0x6A, "737", false},
    {"CP857", N_("MS-DOS, turco"), 0x6B, "857", false},
    {"CP860", N_("MS-DOS, portugués"), 0x24, "860", false},
    {"CP861", N_("MS-DOS, islandés"), 0x67, "861", false},
    {"CP863", N_("MS-DOS, francés de Canadá"), 0x6C, "863", false},
    {"CP865", N_("MS-DOS, nórdico"), 0x66, "865", false},
    {"CP874", N_("Tailandés"), 0x7C, "874", false},
    {"CP932", N_("Japonés (Shift-JIS)"), 0x7B, "932", false},
    {"CP936", N_("Chino simplificado (GBK)"), 0x7A, "936", false},
    {"CP949", N_("Coreano"), 0x79, "949", false},
    {"CP950", N_("Chino tradicional (Big5)"), 0x78, "950", false},
    {"CP1253", N_("Windows, griego"), 0xCB, "1253", false},
    {"CP1254", N_("Windows, turco"), 0xCA, "1254", false},
    {"CP1255", N_("Windows, hebreo"), 0x7D, "1255", false},
    {"CP1256", N_("Windows, árabe"), 0x7E, "1256", false},
    {"CP1257", N_("Windows, báltico"), 0xCC, "1257", false},
    {"CP1258", N_("Windows, vietnamita"), 0, "1258", false},
    {"MACINTOSH", N_("Macintosh, Europa occidental"), 0x04, "10000", false},
    {"MAC-CYRILLIC", N_("Macintosh, cirílico"), 0x96, "10007", false},
    {"MAC-CENTRALEUROPE", N_("Macintosh, Europa central"), 0x97, "10029",
     false},
    {"ISO-8859-2", N_("Latin-2, Europa central"), 0, "88592", false},
    {"ISO-8859-3", N_("Latin-3, sur de Europa"), 0, "88593", false},
    {"ISO-8859-4", N_("Latin-4, báltico"), 0, "88594", false},
    {"ISO-8859-5", N_("Cirílico"), 0, "88595", false},
    {"ISO-8859-6", N_("Árabe"), 0, "88596", false},
    {"ISO-8859-7", N_("Griego"), 0, "88597", false},
    {"ISO-8859-8", N_("Hebreo"), 0, "88598", false},
    {"ISO-8859-9", N_("Latin-5, turco"), 0, "88599", false},
    {"ISO-8859-10", N_("Latin-6, nórdico"), 0, "885910", false},
    {"ISO-8859-11", N_("Tailandés"), 0, "885911", false},
    {"ISO-8859-13", N_("Latin-7, báltico"), 0, "885913", false},
    {"ISO-8859-14", N_("Latin-8, celta"), 0, "885914", false},
    {"ISO-8859-16", N_("Latin-10, Europa del sudeste"), 0, "885916", false},
    {"KOI8-R", N_("Cirílico, ruso (KOI8-R)"), 0, "KOI8-R", false},
    {"KOI8-U", N_("Cirílico, ucraniano (KOI8-U)"), 0, "KOI8-U", false},
};

// The language-driver ids that the common DBF readers (GDAL, LibreOffice,
// dbfread, python-dbf) agree on.
struct DriverCodePage {
  unsigned char driver;
  const char* codepage;
};
constexpr DriverCodePage kDrivers[] = {
    {0x01, "CP437"},
    {0x02, "CP850"},
    {0x03, "CP1252"},
    {0x04, "MACINTOSH"},
    {0x08, "CP865"},
    {0x09, "CP437"},
    {0x0A, "CP850"},
    {0x0B, "CP437"},
    {0x0D, "CP437"},
    {0x0E, "CP850"},
    {0x0F, "CP437"},
    {0x10, "CP850"},
    {0x11, "CP437"},
    {0x12, "CP850"},
    {0x13, "CP932"},
    {0x14, "CP850"},
    {0x15, "CP437"},
    {0x16, "CP850"},
    {0x17, "CP865"},
    {0x18, "CP437"},
    {0x19, "CP437"},
    {0x1A, "CP850"},
    {0x1B, "CP437"},
    {0x1C, "CP863"},
    {0x1D, "CP850"},
    {0x1F, "CP852"},
    {0x22, "CP852"},
    {0x23, "CP852"},
    {0x24, "CP860"},
    {0x25, "CP850"},
    {0x26, "CP866"},
    {0x37, "CP850"},
    {0x40, "CP852"},
    {0x4D, "CP936"},
    {0x4E, "CP949"},
    {0x4F, "CP950"},
    {0x50, "CP874"},
    {0x57, "CP1252"},
    {0x58, "CP1252"},
    {0x59, "CP1252"},
    {0x64, "CP852"},
    {0x65, "CP866"},
    {0x66, "CP865"},
    {0x67, "CP861"},
    {0x6A, "CP737"},
    {0x6B, "CP857"},
    {0x6C, "CP863"},
    {0x78, "CP950"},
    {0x79, "CP949"},
    {0x7A, "CP936"},
    {0x7B, "CP932"},
    {0x7C, "CP874"},
    {0x7D, "CP1255"},
    {0x7E, "CP1256"},
    {0x86, "CP737"},
    {0x87, "CP852"},
    {0x88, "CP857"},
    {0x96, "MAC-CYRILLIC"},
    {0x97, "MAC-CENTRALEUROPE"},
    {0xC8, "CP1250"},
    {0xC9, "CP1251"},
    {0xCA, "CP1254"},
    {0xCB, "CP1253"},
    {0xCC, "CP1257"},
};

bool multibyte_name(const char* name) {
  for (const char* m : {"UTF-8", "CP932", "CP936", "CP949", "CP950"})
    if (g_ascii_strcasecmp(name, m) == 0) return true;
  return false;
}

bool converter_has(const char* name) {
  GIConv cd = g_iconv_open(name, "UTF-8");
  if (cd == reinterpret_cast<GIConv>(-1)) return false;
  g_iconv_close(cd);
  return true;
}

bool converts(const char* text, gssize length, const char* to, const char* from,
              std::string* out = nullptr) {
  gsize written = 0;
  GError* error = nullptr;
  gchar* result = g_convert(text, length, to, from, nullptr, &written, &error);
  if (!result) {
    g_error_free(error);
    return false;
  }
  if (out) out->assign(result, written);
  g_free(result);
  return true;
}

void append_utf8(gunichar c, std::string* out) {
  char bytes[6];
  out->append(bytes, g_unichar_to_utf8(c, bytes));
}

// How one code page turns bytes into UTF-8 and back.
class Decoder {
 public:
  explicit Decoder(const std::string& name) : name_(name) {
    if (g_ascii_strcasecmp(name.c_str(), "UTF-8") == 0) {
      kind_ = Kind::kUtf8;
    } else if (multibyte_name(name.c_str())) {
      kind_ = Kind::kIconv;
      to_utf8_ = g_iconv_open("UTF-8", name.c_str());
      from_utf8_ = g_iconv_open(name.c_str(), "UTF-8");
      if (to_utf8_ == kNone || from_utf8_ == kNone) build_single_byte();
    } else {
      build_single_byte();
    }
  }
  ~Decoder() {
    if (to_utf8_ != kNone) g_iconv_close(to_utf8_);
    if (from_utf8_ != kNone) g_iconv_close(from_utf8_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  bool multibyte() const { return kind_ != Kind::kSingle; }
  bool ascii_same() const { return kind_ != Kind::kSingle || ascii_same_; }
  bool thread_safe() const { return kind_ != Kind::kIconv; }

  // Decodes into `to`, which has room for kGrowth bytes a byte; returns
  // how many it wrote.
  std::size_t decode(const unsigned char* p, std::size_t size, char* to) const {
    switch (kind_) {
      case Kind::kSingle:
        return decode_single(p, size, to);
      case Kind::kUtf8:
        return decode_utf8(p, size, to);
      case Kind::kIconv:
        return decode_iconv(p, size, to);
    }
    return 0;
  }
  void decode(const unsigned char* p, std::size_t size,
              std::string* out) const {
    const std::size_t before = out->size();
    out->resize(before + kGrowth * size);
    out->resize(before + decode(p, size, out->data() + before));
  }

  bool encode(const Glib::ustring& text, std::string* out) const {
    if (kind_ == Kind::kSingle) {
      for (gunichar c : text) {
        const auto found = byte_of_.find(c);
        if (found == byte_of_.end()) return false;
        out->push_back(static_cast<char>(found->second));
      }
      return true;
    }
    // Runs of characters through the converter; stand-ins are their byte.
    std::string run;
    auto flush = [&] {
      if (run.empty()) return true;
      if (kind_ == Kind::kUtf8) {
        *out += run;
      } else if (!iconv_run(from_utf8_, run, out)) {
        return false;
      }
      run.clear();
      return true;
    };
    for (gunichar c : text) {
      if (c >= kPrivateUseBase + 0x80 && c <= kPrivateUseBase + 0xFF) {
        if (!flush()) return false;
        out->push_back(static_cast<char>(c - kPrivateUseBase));
      } else {
        append_utf8(c, &run);
      }
    }
    return flush();
  }

 private:
  enum class Kind { kSingle, kUtf8, kIconv };
  // UTF-8 bytes a table byte can become at most: three for a stand-in or a
  // character of the first 64K, four with the padding of a table entry.
  static constexpr std::size_t kGrowth = 4;
  static inline const GIConv kNone = reinterpret_cast<GIConv>(-1);

  struct Utf8 {
    unsigned char length = 0;
    char bytes[4] = {};
  };

  void build_single_byte() {
    kind_ = Kind::kSingle;
    for (int b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      std::string utf8;
      gunichar c = 0;
      if (converts(&byte, 1, "UTF-8", name_.c_str(), &utf8) &&
          g_utf8_strlen(utf8.data(), utf8.size()) == 1) {
        c = g_utf8_get_char(utf8.data());
      } else {
        // Undefined here: the Latin-1 character of that number, unless the
        // code page has that character at another byte.
        c = static_cast<gunichar>(b);
        std::string as_utf8;
        append_utf8(c, &as_utf8);
        if (converts(as_utf8.data(), as_utf8.size(), name_.c_str(), "UTF-8"))
          c = kPrivateUseBase + b;
      }
      std::string bytes;
      append_utf8(c, &bytes);
      table_[b].length = static_cast<unsigned char>(bytes.size());
      std::memcpy(table_[b].bytes, bytes.data(), bytes.size());
      byte_of_.emplace(c, static_cast<unsigned char>(b));
      if (b < 0x80 && c != static_cast<gunichar>(b)) ascii_same_ = false;
    }
  }

  // Copies the ASCII bytes from p on, eight at a time while it can.
  static const unsigned char* copy_ascii(const unsigned char* p,
                                         const unsigned char* end, char*& to) {
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if (word & 0x8080808080808080u) break;
      std::memcpy(to, &word, sizeof word);
      p += 8;
      to += 8;
    }
    while (p < end && *p < 0x80) *to++ = static_cast<char>(*p++);
    return p;
  }

  static char* put_utf8(gunichar c, char* to) {
    return to + g_unichar_to_utf8(c, to);
  }

  std::size_t decode_single(const unsigned char* p, std::size_t size,
                            char* to) const {
    char* const start = to;
    const unsigned char* end = p + size;
    while (p < end) {
      if (ascii_same_) {
        p = copy_ascii(p, end, to);
        if (p == end) break;
      }
      const Utf8& u = table_[*p++];
      std::memcpy(to, u.bytes, sizeof u.bytes);  // room for it is there
      to += u.length;
    }
    return to - start;
  }

  static std::size_t decode_utf8(const unsigned char* p, std::size_t size,
                                 char* to) {
    char* const start = to;
    const unsigned char* end = p + size;
    while (p < end) {
      p = copy_ascii(p, end, to);
      if (p == end) break;
      const std::size_t n = utf8_char_length(p, end - p);
      if (n == 0) {
        to = put_utf8(kPrivateUseBase + *p++, to);
        continue;
      }
      std::memcpy(to, p, n);
      to += n;
      p += n;
    }
    return to - start;
  }

  std::size_t decode_iconv(const unsigned char* p, std::size_t size,
                           char* to) const {
    gchar* in = reinterpret_cast<gchar*>(const_cast<unsigned char*>(p));
    gsize in_left = size;
    gchar* out = to;
    gsize out_left = kGrowth * size;
    g_iconv(to_utf8_, nullptr, nullptr, nullptr, nullptr);
    while (in_left > 0) {
      if (g_iconv(to_utf8_, &in, &in_left, &out, &out_left) !=
          static_cast<gsize>(-1))
        continue;
      if (errno == E2BIG) break;  // cannot happen with kGrowth bytes a byte
      // A byte that starts no character stands for itself.
      char* after =
          put_utf8(kPrivateUseBase + static_cast<unsigned char>(*in), out);
      out_left -= after - out;
      out = after;
      ++in;
      --in_left;
      g_iconv(to_utf8_, nullptr, nullptr, nullptr, nullptr);
    }
    return out - to;
  }

  static bool iconv_run(GIConv cd, const std::string& utf8, std::string* out) {
    char chunk[1024];
    gchar* in = const_cast<gchar*>(utf8.data());
    gsize in_left = utf8.size();
    g_iconv(cd, nullptr, nullptr, nullptr, nullptr);
    while (in_left > 0) {
      gchar* to = chunk;
      gsize to_left = sizeof chunk;
      const gsize done = g_iconv(cd, &in, &in_left, &to, &to_left);
      out->append(chunk, to - chunk);
      if (done == static_cast<gsize>(-1) && errno != E2BIG) return false;
    }
    gchar* to = chunk;
    gsize to_left = sizeof chunk;
    g_iconv(cd, nullptr, nullptr, &to, &to_left);  // back to the first state
    out->append(chunk, to - chunk);
    return true;
  }

  std::string name_;
  Kind kind_ = Kind::kSingle;
  Utf8 table_[256];
  bool ascii_same_ = true;
  std::unordered_map<gunichar, unsigned char> byte_of_;
  GIConv to_utf8_ = kNone;
  GIConv from_utf8_ = kNone;
};

const Decoder& decoder(const char* codepage) {
  static std::map<std::string, std::unique_ptr<Decoder>> cache;
  std::unique_ptr<Decoder>& found = cache[codepage];
  if (!found) found = std::make_unique<Decoder>(codepage);
  return *found;
}

std::string upper_ascii(std::string text) {
  for (char& c : text) c = g_ascii_toupper(c);
  return text;
}

std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n\v\f";
  std::string t = text;
  if (t.rfind("\xEF\xBB\xBF", 0) == 0) t.erase(0, 3);  // a byte-order mark
  const std::size_t first = t.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return t.substr(first, t.find_last_not_of(blanks) - first + 1);
}

bool all_digits(const std::string& text) {
  return !text.empty() &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

const CodePage* by_name(const std::string& name) {
  for (const CodePage& page : known_codepages())
    if (g_ascii_strcasecmp(page.name, name.c_str()) == 0) return &page;
  return nullptr;
}

// The name a number stands for, as Windows numbers its code pages.
std::string numbered(const std::string& digits) {
  const long n = std::strtol(digits.c_str(), nullptr, 10);
  if (n == 65001) return "UTF-8";
  if (n >= 28591 && n <= 28606) return "ISO-8859-" + std::to_string(n - 28590);
  if (n == 10000) return "MACINTOSH";
  if (n == 10007) return "MAC-CYRILLIC";
  if (n == 10029) return "MAC-CENTRALEUROPE";
  if (n == 20866) return "KOI8-R";
  if (n == 21866) return "KOI8-U";
  return "CP" + std::to_string(n);
}

std::string without_prefix(const std::string& text, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  if (text.compare(0, n, prefix) != 0) return std::string();
  std::string rest = text.substr(n);
  if (!rest.empty() && (rest[0] == '-' || rest[0] == '_' || rest[0] == ' '))
    rest.erase(0, 1);
  return rest;
}

Glib::ustring display_basename(const std::string& path) {
  gchar* name = g_filename_display_basename(path.c_str());
  Glib::ustring result(name);
  g_free(name);
  return result;
}

std::string hex_byte(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

std::string quoted(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.c_str(), -1);
  std::string result = i18n::compose(_("«%1»"), valid);
  g_free(valid);
  return result;
}

// Why a .cpg names no page, for the information window.
Glib::ustring cpg_trouble(const std::string& cpg, const LecturaCpg& read,
                          const std::string& text) {
  const Glib::ustring name = display_basename(cpg);
  switch (read.estado) {
    case kCpgLeido:
      if (!text.empty())
        return i18n::compose(_("no se entiende el fichero %1: %2"), name,
                             quoted(text));
      [[fallthrough]];  // blanks alone
    case kCpgVacio:
      return i18n::compose(_("el fichero %1 está vacío"), name);
    case kCpgNoNormal:
      return i18n::compose(_("el fichero %1 no es un fichero normal"), name);
    case kCpgFuera:
      return i18n::compose(_("no se lee el fichero %1: es un enlace que lleva "
                             "fuera de la carpeta de la tabla"),
                           name);
    case kCpgAjeno:
      return i18n::compose(_("no se lee el fichero %1: es de otro usuario"),
                           name);
    case kCpgIlegible:
      break;
  }
  return i18n::compose(_("no se puede leer el fichero %1"), name);
}

std::string user_name(unsigned uid) {
  struct passwd entry, *found = nullptr;
  char text[1024];
  if (getpwuid_r(uid, &entry, text, sizeof text, &found) == 0 && found)
    return found->pw_name;
  return std::to_string(uid);
}

Glib::ustring cpg_question(const std::string& cpg, const LecturaCpg& read) {
  const Glib::ustring name = display_basename(cpg);
  const Glib::ustring ask =
      _("¿Leer de él el código de página de la tabla?");
  if (read.estado == kCpgFuera) {
    gchar* target = g_filename_display_name(read.destino.c_str());
    const Glib::ustring text = i18n::compose(
        _("El fichero %1 es un enlace que lleva fuera de la carpeta de la "
          "tabla, a %2."),
        name, target);
    g_free(target);
    return text + "\n" + ask;
  }
  return i18n::compose(_("El fichero %1 es de otro usuario (%2)."), name,
                       user_name(read.dueno)) +
         "\n" + ask;
}

// The path that names a table whichever way it was opened.
std::string settings_key(const std::string& table) {
  // Freed however the copy ends, out of memory too.
  const std::unique_ptr<char, void (*)(void*)> real(
      realpath(table.c_str(), nullptr), &std::free);
  const std::unique_ptr<gchar, void (*)(gpointer)> absolute(
      real ? nullptr : g_canonicalize_filename(table.c_str(), nullptr),
      &g_free);
  return settings::name_for(real ? real.get() : absolute.get());
}

struct Looked {
  std::uint64_t tabla = 0;
  TableCodePage info;
  std::uint64_t guessed_for = 0;  // the opening the guess was made for
  const CodePage* guess = nullptr;
  std::uint64_t trusted_for = 0;  // the opening whose .cpg the user trusts
};

Looked looked[2];

bool trusted(int slot) {
  return tabladb[slot] != 0 && looked[slot].trusted_for == tabladb[slot];
}

// The guess for the opening in the slot, made once.
CodePageGuesser guesser(int slot) {
  return [slot] {
    Looked& l = looked[slot];
    if (l.guessed_for != tabladb[slot]) {
      l.guess = guess_codepage(slot);
      l.guessed_for = tabladb[slot];
    }
    return l.guess;
  };
}

}  // namespace

std::size_t utf8_char_length(const unsigned char* p, std::size_t left) {
  const unsigned char b = p[0];
  std::size_t n;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (left < n || p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return n;
}

const std::vector<CodePage>& known_codepages() {
  static const std::vector<CodePage> pages = [] {
    std::vector<CodePage> known;
    for (const CodePage& page : kCandidates)
      if (converter_has(page.name)) known.push_back(page);
    return known;
  }();
  return pages;
}

const CodePage* find_codepage(const std::string& text) {
  const std::string t = upper_ascii(trimmed(text));
  if (t.empty()) return nullptr;
  if (const CodePage* page = by_name(t)) return page;
  if (t == "UTF8") return by_name("UTF-8");
  if (all_digits(t)) {
    // ArcGIS writes ISO-8859-n as 8859n.
    if (t.size() > 4 && t.compare(0, 4, "8859") == 0)
      return by_name("ISO-8859-" + std::to_string(std::atoi(t.c_str() + 4)));
    return by_name(numbered(t));
  }
  for (const char* prefix :
       {"ISO-8859", "ISO8859", "ISO_8859", "ISO 8859", "8859"}) {
    const std::string n = without_prefix(t, prefix);
    if (all_digits(n))
      return by_name("ISO-8859-" + std::to_string(std::atoi(n.c_str())));
  }
  for (const char* prefix : {"ANSI", "OEM", "CP", "IBM", "WINDOWS", "MS"}) {
    const std::string n = without_prefix(t, prefix);
    if (all_digits(n)) return by_name(numbered(n));
  }
  static const struct {
    const char* alias;
    const char* name;
  } aliases[] = {{"LATIN1", "ISO-8859-1"},  {"LATIN-1", "ISO-8859-1"},
                 {"LATIN9", "ISO-8859-15"}, {"LATIN-9", "ISO-8859-15"},
                 {"BIG5", "CP950"},         {"GBK", "CP936"},
                 {"GB2312", "CP936"},       {"SJIS", "CP932"},
                 {"SHIFT_JIS", "CP932"},    {"SHIFT-JIS", "CP932"},
                 {"EUC-KR", "CP949"},       {"UHC", "CP949"},
                 {"KOI8R", "KOI8-R"},       {"KOI8U", "KOI8-U"}};
  for (const auto& a : aliases)
    if (t == a.alias) return by_name(a.name);
  return nullptr;
}

const CodePage* codepage_of_driver(unsigned char driver) {
  for (const auto& d : kDrivers)
    if (d.driver == driver) return by_name(d.codepage);
  return nullptr;
}

const char* codepage_for_driver(unsigned char driver) {
  const CodePage* page = codepage_of_driver(driver);
  return page ? page->name : kDefaultCodePage;
}

std::string cpg_of(const std::string& table) {
  gchar* dir = g_path_get_dirname(table.c_str());
  gchar* base = g_path_get_basename(table.c_str());
  std::string stem = base;
  g_free(base);
  const std::size_t dot = stem.rfind('.');
  if (dot != std::string::npos && dot > 0) stem.resize(dot);
  const std::string wanted = stem + ".cpg";
  std::string found;
  if (GDir* d = g_dir_open(dir, 0, nullptr)) {
    while (const gchar* name = g_dir_read_name(d)) {
      if (g_ascii_strcasecmp(name, wanted.c_str()) != 0) continue;
      gchar* path = g_build_filename(dir, name, nullptr);
      found = path;
      g_free(path);
      if (wanted == name) break;  // the exact case wins
    }
    g_dir_close(d);
  }
  g_free(dir);
  // Beside a table named without a folder, a name without one too.
  if (!found.empty() && table.find('/') == std::string::npos &&
      found.rfind("./", 0) == 0)
    found.erase(0, 2);
  return found;
}

const CodePage* remembered_codepage(const std::string& table) {
  const auto name = settings::get_string(kSettingsGroup, settings_key(table));
  return name ? find_codepage(*name) : nullptr;
}

TableCodePage resolve_codepage(const std::string& table, unsigned char driver,
                               const CodePage* chosen,
                               const CodePageGuesser& guess, bool trust_cpg) {
  TableCodePage result;
  result.cpg = cpg_of(table);
  std::string not_understood;
  if (!result.cpg.empty()) {
    const LecturaCpg read = leecpgdb(result.cpg, table, trust_cpg);
    const std::string text = trimmed(read.texto);
    const CodePage* page =
        read.estado == kCpgLeido ? find_codepage(text) : nullptr;
    if (page && !chosen) {
      result.page = page;
      result.source = CodePageSource::kCpg;
      result.reason = i18n::compose(_("fichero %1: %2"),
                                    display_basename(result.cpg), quoted(text));
      return result;
    }
    if (!page) not_understood = "; " + cpg_trouble(result.cpg, read, text);
    if (read.estado == kCpgFuera || read.estado == kCpgAjeno)
      result.cpg_question = cpg_question(result.cpg, read);
  }
  const CodePage* guessed = nullptr;
  if (chosen) {
    result.page = chosen;
    result.source = CodePageSource::kChosen;
    result.reason = _("elegido por el usuario");
  } else if (const CodePage* page = codepage_of_driver(driver)) {
    result.page = page;
    result.source = CodePageSource::kDriver;
    result.reason = i18n::compose(_("byte de idioma %1"), hex_byte(driver));
  } else if (guess && (guessed = guess())) {
    result.page = guessed;
    result.source = CodePageSource::kGuessed;
    result.reason = _("adivinado");
  } else {
    result.page = by_name(kDefaultCodePage);
    result.source = CodePageSource::kDefault;
    result.reason =
        driver ? i18n::compose(_("por omisión: el byte de idioma %1 no nombra "
                                 "ninguno conocido"),
                               hex_byte(driver))
               : Glib::ustring(_("por omisión: la tabla no nombra ninguno"));
  }
  result.reason += not_understood;
  return result;
}

const TableCodePage& table_codepage_info(int slot) {
  static const TableCodePage closed = [] {
    TableCodePage none;
    none.page = by_name(kDefaultCodePage);
    none.reason = _("por omisión");
    return none;
  }();
  if (slot < 0 || slot > 1 || !pfdb[slot] || !cabememo[slot]) return closed;
  Looked& l = looked[slot];
  if (l.tabla != tabladb[slot]) {
    l.info = resolve_codepage(nombredb[slot], cabememo[slot][29],
                              remembered_codepage(nombredb[slot]),
                              guesser(slot), trusted(slot));
    l.tabla = tabladb[slot];
  }
  return l.info;
}

const char* table_codepage(int slot) {
  return table_codepage_info(slot).page->name;
}

bool choose_codepage(const CodePage* page) {
  if (!pfdb[0]) return false;
  const std::string key = settings_key(nombredb[0]);
  const TableCodePage own =
      resolve_codepage(nombredb[0], cabememo[0][29], nullptr, guesser(0),
                       trusted(0));
  bool saved;
  // A guess confirmed by hand is a choice: the table names no page.
  if (!page || (page == own.page && own.source != CodePageSource::kGuessed)) {
    saved = settings::remove(kSettingsGroup, key);
    page = nullptr;
  } else {
    saved = settings::set_string(kSettingsGroup, key, page->name);
  }
  looked[0].info = resolve_codepage(nombredb[0], cabememo[0][29], page,
                                    guesser(0), trusted(0));
  looked[0].tabla = tabladb[0];
  return saved;
}

void reread_codepage() { looked[0].tabla = 0; }

void trust_cpg() {
  looked[0].trusted_for = tabladb[0];
  reread_codepage();
}

bool is_multibyte(const char* codepage) {
  return decoder(codepage).multibyte();
}

Glib::ustring decode_text(const std::string& bytes, const char* codepage) {
  std::string utf8;
  decoder(codepage).decode(reinterpret_cast<const unsigned char*>(bytes.data()),
                           bytes.size(), &utf8);
  return Glib::ustring(std::move(utf8));
}

std::optional<std::string> encode_text(const Glib::ustring& text,
                                       const char* codepage) {
  std::string bytes;
  if (!decoder(codepage).encode(text, &bytes)) return std::nullopt;
  return bytes;
}

std::size_t encoded_size(const Glib::ustring& text, const char* codepage) {
  const Decoder& d = decoder(codepage);
  if (!d.multibyte()) return text.size();
  std::size_t size = 0;
  for (gunichar c : text) {
    std::string bytes;
    size += d.encode(Glib::ustring(1, c), &bytes) ? bytes.size() : 1;
  }
  return size;
}

Glib::ustring fitting_start(const Glib::ustring& text, const char* codepage,
                            std::size_t bytes) {
  const Decoder& d = decoder(codepage);
  if (!d.multibyte()) return text.substr(0, bytes);
  std::size_t used = 0;
  Glib::ustring kept;
  for (gunichar c : text) {
    std::string one;
    used += d.encode(Glib::ustring(1, c), &one) ? one.size() : 1;
    if (used > bytes) break;
    kept.push_back(c);
  }
  return kept;
}

TextDecoder::TextDecoder(const char* codepage) : decoder_(&decoder(codepage)) {}

void TextDecoder::append(const unsigned char* bytes, std::size_t size,
                         std::string* utf8) const {
  static_cast<const Decoder*>(decoder_)->decode(bytes, size, utf8);
}

bool TextDecoder::thread_safe() const {
  return static_cast<const Decoder*>(decoder_)->thread_safe();
}

bool TextDecoder::ascii_same() const {
  return static_cast<const Decoder*>(decoder_)->ascii_same();
}

std::size_t TextDecoder::decode(const unsigned char* bytes, std::size_t size,
                                char* utf8) const {
  return static_cast<const Decoder*>(decoder_)->decode(bytes, size, utf8);
}

Glib::ustring shown(const std::string& bytes) {
  return decode_text(bytes, table_codepage(0));
}

std::vector<Glib::ustring> shown_field_names() {
  std::vector<Glib::ustring> names;
  if (!pfdb[0]) return names;
  const char* codepage = table_codepage(0);
  for (std::uint32_t field = 0; field < totalcampos[0]; ++field)
    names.push_back(
        decode_text(nombrecampo(0, static_cast<int>(field)), codepage));
  return names;
}
