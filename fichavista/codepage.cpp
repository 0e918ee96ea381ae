#include "codepage.h"

#include <glib.h>

#include <array>
#include <map>

#include "dbaselib.h"

namespace {

struct DriverCodePage {
  unsigned char driver;
  const char* codepage;
};

// The language-driver ids that DBF readers agree on.
constexpr DriverCodePage kDrivers[] = {
    {0x01, "CP437"},  {0x02, "CP850"},  {0x03, "CP1252"}, {0x14, "CP850"},
    {0x18, "CP437"},  {0x57, "CP1252"}, {0x59, "CP1252"}, {0x64, "CP852"},
    {0x65, "CP866"},  {0x66, "CP865"},  {0x67, "CP861"},  {0x6A, "CP737"},
    {0x6B, "CP857"},  {0xC8, "CP1250"}, {0xC9, "CP1251"}, {0xCA, "CP1254"},
    {0xCB, "CP1253"},
};

constexpr const char* kDefaultCodePage = "CP850";
constexpr gunichar kPrivateUseBase = 0xF700;

// Characters standing for the bytes that the converter cannot decode.
struct StandIns {
  std::array<gunichar, 256> for_byte{};  // 0: the converter decodes it
  std::map<gunichar, unsigned char> byte_of;
};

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

const StandIns& stand_ins(const char* codepage) {
  static std::map<std::string, StandIns> cache;
  auto found = cache.find(codepage);
  if (found != cache.end()) return found->second;
  StandIns& s = cache[codepage];
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    if (converts(&byte, 1, "UTF-8", codepage)) continue;
    gunichar c = static_cast<gunichar>(b);
    char utf8[6];
    const int n = g_unichar_to_utf8(c, utf8);
    if (converts(utf8, n, codepage, "UTF-8")) c = kPrivateUseBase + b;
    s.for_byte[b] = c;
    s.byte_of[c] = static_cast<unsigned char>(b);
  }
  return s;
}

}  // namespace

const char* codepage_for_driver(unsigned char driver) {
  for (const auto& d : kDrivers)
    if (d.driver == driver) return d.codepage;
  return kDefaultCodePage;
}

const char* table_codepage(int slot) {
  if (slot < 0 || slot > 1 || !pfdb[slot] || !cabememo[slot])
    return kDefaultCodePage;
  return codepage_for_driver(cabememo[slot][29]);
}

Glib::ustring decode_text(const std::string& bytes, const char* codepage) {
  const StandIns& s = stand_ins(codepage);
  Glib::ustring text;
  std::size_t run_start = 0;
  auto flush_run = [&](std::size_t end) {
    if (end == run_start) return;
    std::string utf8;
    if (converts(bytes.data() + run_start, end - run_start, "UTF-8", codepage,
                 &utf8))
      text += utf8;
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const gunichar c = s.for_byte[static_cast<unsigned char>(bytes[i])];
    if (!c) continue;
    flush_run(i);
    text.push_back(c);
    run_start = i + 1;
  }
  flush_run(bytes.size());
  return text;
}

std::optional<std::string> encode_text(const Glib::ustring& text,
                                       const char* codepage) {
  const StandIns& s = stand_ins(codepage);
  std::string bytes;
  Glib::ustring run;
  auto flush_run = [&]() {
    if (run.empty()) return true;
    std::string encoded;
    if (!converts(run.data(), run.bytes(), codepage, "UTF-8", &encoded))
      return false;
    bytes += encoded;
    run.clear();
    return true;
  };
  for (gunichar c : text) {
    auto stand_in = s.byte_of.find(c);
    if (stand_in == s.byte_of.end()) {
      run.push_back(c);
      continue;
    }
    if (!flush_run()) return std::nullopt;
    bytes.push_back(static_cast<char>(stand_in->second));
  }
  if (!flush_run()) return std::nullopt;
  return bytes;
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

namespace {

// What upper-casing makes of one character; 0 for one it leaves alone.
gunichar capital_of(gunichar c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  switch (c) {
    case U'á':
    case U'Á':
      return 'A';
    case U'é':
    case U'É':
      return 'E';
    case U'í':
    case U'Í':
      return 'I';
    case U'ó':
    case U'Ó':
      return 'O';
    case U'ú':
    case U'Ú':
      return 'U';
    case U'ñ':
      return U'Ñ';
    default:
      return 0;
  }
}

}  // namespace

std::array<unsigned char, 256> capitals_map(const char* codepage) {
  std::array<unsigned char, 256> map{};
  for (int b = 0; b < 256; ++b) {
    map[b] = static_cast<unsigned char>(b);
    const Glib::ustring letter =
        decode_text(std::string(1, static_cast<char>(b)), codepage);
    if (letter.size() != 1) continue;
    const gunichar capital = capital_of(letter[0]);
    if (!capital) continue;
    const auto byte = encode_text(Glib::ustring(1, capital), codepage);
    if (byte && byte->size() == 1)
      map[b] = static_cast<unsigned char>((*byte)[0]);
  }
  return map;
}
