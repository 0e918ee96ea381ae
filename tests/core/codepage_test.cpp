// The code-page layer on its own: conversions, the names a .cpg may use, the
// driver-byte table, the order the sources are asked in, and upper-casing
// by character.
#include "codepage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

#include "dbaselib.h"
#include "settings.h"

namespace {

bool strict_utf8(const std::string& bytes) {
  return g_utf8_validate(bytes.data(), bytes.size(), nullptr);
}

TEST(CodePage, EveryByteOfEveryOneByteCodePageShowsAsOneCharacterAndComesBack) {
  for (const CodePage& page : known_codepages()) {
    if (is_multibyte(page.name)) continue;
    SCOPED_TRACE(page.name);
    std::string all;
    std::set<gunichar> seen;
    for (int b = 0; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      const Glib::ustring shown = decode_text(byte, page.name);
      ASSERT_EQ(shown.size(), 1u) << "byte " << b;
      EXPECT_TRUE(seen.insert(shown[0]).second) << "byte " << b;
      EXPECT_EQ(encode_text(shown, page.name), byte) << "byte " << b;
      all += byte;
    }
    EXPECT_EQ(encode_text(decode_text(all, page.name), page.name), all);
  }
}

// A byte that starts no character of a code page of several bytes a
// character still shows as one, and comes back as itself.
TEST(CodePage, BrokenBytesOfManyByteCodePagesShowAndComeBack) {
  const struct {
    const char* codepage;
    std::string bytes;
    const char* utf8;
  } cases[] = {
      {"UTF-8", "M\xC3\xA1laga", "Málaga"},
      {"UTF-8", "\xE2\x82\xAC 5", "€ 5"},
      {"UTF-8",
       "a\xFF"
       "b",
       "a\uF7FF"
       "b"},
      {"UTF-8", "cut \xC3", "cut \uF7C3"},              // a character cut off
      {"UTF-8", "\xED\xA0\x80", "\uF7ED\uF7A0\uF780"},  // no surrogates
      {"UTF-8", "\xC0\xAF", "\uF7C0\uF7AF"},            // nor overlong forms
      {"CP936", "\xB1\xB1\xBE\xA9", "北京"},
      {"CP936", "\xB1\xB1\xFF", "北\uF7FF"},
      {"CP932", "\x93\x8C\x8B\x9E", "東京"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codepage + std::string(" ") + c.utf8);
    const Glib::ustring shown = decode_text(c.bytes, c.codepage);
    EXPECT_EQ(shown, c.utf8);
    EXPECT_TRUE(strict_utf8(shown.raw()));
    EXPECT_EQ(encode_text(shown, c.codepage), c.bytes);
  }
}

TEST(CodePage, KnownCharacters) {
  const struct {
    const char* codepage;
    std::string bytes;
    const char* utf8;
  } cases[] = {
      {"CP850", "Mu\xA4oz \x90vora \xB5vila", "Muñoz Évora Ávila"},
      {"CP437",
       "Espa\xA4"
       "a",
       "España"},
      {"CP1252",
       "Espa\xF1"
       "a \x80",
       "España €"},
      {"CP1252", "\x81\x8D\x8F\x90\x9D", "\u0081\u008D\u008F\u0090\u009D"},
      {"CP866", "\x8C\xAE\xE1\xAA\xA2\xA0", "Москва"},
      {"CP1251", "\xCC\xEE\xF1\xEA\xE2\xE0", "Москва"},
      {"CP852",
       "\x9D\xA2"
       "d\xAB",
       "Łódź"},
      {"ISO-8859-15", "5 \xA4", "5 €"},
      // CP857 leaves 0xD5 undefined while it has Õ elsewhere: the stand-in
      // cannot be a character the table could also hold.
      {"CP857", "\xD5", "\uF7D5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_text(c.bytes, c.codepage), c.utf8) << c.codepage;
    EXPECT_EQ(encode_text(c.utf8, c.codepage), c.bytes) << c.codepage;
  }
}

TEST(CodePage, TextWithoutBytesInTheCodePageIsNotEncoded) {
  EXPECT_EQ(encode_text("precio 5 €", "CP850"), std::nullopt);
  EXPECT_EQ(encode_text("中", "CP1252"), std::nullopt);
  EXPECT_EQ(encode_text("ok \u0081", "CP850"), std::nullopt);
  EXPECT_EQ(encode_text("Москва", "CP936").has_value(), true);
  EXPECT_EQ(encode_text("ñ", "CP866"), std::nullopt);
  EXPECT_EQ(encode_text("", "CP850"), std::string());
}

// The forms GDAL, QGIS and ArcGIS write into a .cpg, and some they read.
TEST(CodePage, CpgFormsNameTheirCodePage) {
  const struct {
    const char* text;
    const char* codepage;  // nullptr: none
  } cases[] = {
      {"UTF-8", "UTF-8"},
      {"utf-8\n", "UTF-8"},
      {"UTF8", "UTF-8"},
      {" 65001 ", "UTF-8"},
      {"\xEF\xBB\xBFUTF-8", "UTF-8"},
      {"1252", "CP1252"},
      {"ANSI 1252", "CP1252"},
      {"ansi 1251\r\n", "CP1251"},
      {"88591", "ISO-8859-1"},
      {"885915", "ISO-8859-15"},
      {"88595", "ISO-8859-5"},
      {"ISO-8859-2", "ISO-8859-2"},
      {"iso8859-15", "ISO-8859-15"},
      {"ISO_8859-1", "ISO-8859-1"},
      {"8859-7", "ISO-8859-7"},
      {"28591", "ISO-8859-1"},
      {"CP850", "CP850"},
      {"cp 850", "CP850"},
      {"OEM 850", "CP850"},
      {"850", "CP850"},
      {"866", "CP866"},
      {"IBM866", "CP866"},
      {"1251", "CP1251"},
      {"Windows-1250", "CP1250"},
      {"936", "CP936"},
      {"GBK", "CP936"},
      {"BIG5", "CP950"},
      {"SJIS", "CP932"},
      {"latin1", "ISO-8859-1"},
      {"KOI8-R", "KOI8-R"},
      {"10007", "MAC-CYRILLIC"},
      {"", nullptr},
      {"   ", nullptr},
      {"8859", nullptr},
      {"885912", nullptr},
      {"99999", nullptr},
      {"UTF-16", nullptr},
      {"ANSI", nullptr},
      {"EBCDIC", nullptr},
  };
  for (const auto& c : cases) {
    const CodePage* page = find_codepage(c.text);
    if (!c.codepage)
      EXPECT_EQ(page, nullptr) << "«" << c.text << "» names " << page->name;
    else if (!page)
      ADD_FAILURE() << "«" << c.text << "» names nothing";
    else
      EXPECT_STREQ(page->name, c.codepage) << "«" << c.text << "»";
  }
}

TEST(CodePage, DriverBytesNameTheirCodePage) {
  const struct {
    unsigned char driver;
    const char* codepage;
  } cases[] = {
      {0x01, "CP437"},        {0x02, "CP850"},  {0x03, "CP1252"},
      {0x08, "CP865"},        {0x13, "CP932"},  {0x14, "CP850"},
      {0x1C, "CP863"},        {0x1F, "CP852"},  {0x24, "CP860"},
      {0x26, "CP866"},        {0x37, "CP850"},  {0x40, "CP852"},
      {0x4D, "CP936"},        {0x4E, "CP949"},  {0x4F, "CP950"},
      {0x50, "CP874"},        {0x57, "CP1252"}, {0x59, "CP1252"},
      {0x64, "CP852"},        {0x65, "CP866"},  {0x6A, "CP737"},
      {0x6B, "CP857"},        {0x7A, "CP936"},  {0x7B, "CP932"},
      {0x7C, "CP874"},        {0x7D, "CP1255"}, {0x7E, "CP1256"},
      {0x86, "CP737"},        {0x87, "CP852"},  {0x88, "CP857"},
      {0x96, "MAC-CYRILLIC"}, {0xC8, "CP1250"}, {0xC9, "CP1251"},
      {0xCA, "CP1254"},       {0xCB, "CP1253"}, {0xCC, "CP1257"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(codepage_for_driver(c.driver), c.codepage) << int(c.driver);
  for (unsigned char none : {0x00, 0x7F, 0xFF}) {
    EXPECT_EQ(codepage_of_driver(none), nullptr) << int(none);
    EXPECT_STREQ(codepage_for_driver(none), "CP850");
  }
  // Each page that has a byte of its own is named by it, so that Guardar en
  // la tabla writes what every reader takes for that page.
  for (const CodePage& page : known_codepages()) {
    if (page.driver) {
      EXPECT_EQ(codepage_of_driver(page.driver), &page) << page.name;
    }
  }
  EXPECT_EQ(find_codepage("UTF-8")->driver, 0);
}

class Sources : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fichavista-cp-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    table_ = dir_ + "/capa.dbf";
    std::ofstream(table_) << "x";
  }
  void TearDown() override {
    settings::remove("CodigoDePagina", settings::name_for(table_));
    EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  void write_cpg(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name) << text;
  }
  std::string dir_, table_;
};

// The first that names a page wins: the user's choice, the .cpg, the
// driver byte, the guess, CP850.
TEST_F(Sources, TheFirstSourceThatNamesAPageWins) {
  const CodePage* chosen = find_codepage("CP1251");
  struct Case {
    const char* cpg;  // nullptr: none
    unsigned char driver;
    bool choice;
    const char* guess;  // what the text looks like; nullptr: nothing
    const char* codepage;
    CodePageSource source;
    const char* reason;
  };
  const Case cases[] = {
      {nullptr, 0x00, false, nullptr, "CP850", CodePageSource::kDefault,
       "por omisión: la tabla no nombra ninguno"},
      {nullptr, 0x68, false, nullptr, "CP850", CodePageSource::kDefault,
       "por omisión: el byte de idioma 0x68 no nombra ninguno conocido"},
      {nullptr, 0x26, false, "UTF-8", "CP866", CodePageSource::kDriver,
       "byte de idioma 0x26"},
      {"UTF-8", 0x26, false, nullptr, "UTF-8", CodePageSource::kCpg,
       "fichero capa.cpg: «UTF-8»"},
      {"UTF-8", 0x26, true, nullptr, "CP1251", CodePageSource::kChosen,
       "elegido por el usuario"},
      {nullptr, 0x26, true, nullptr, "CP1251", CodePageSource::kChosen,
       "elegido por el usuario"},
      {"nada", 0x26, false, nullptr, "CP866", CodePageSource::kDriver,
       "byte de idioma 0x26; no se entiende el fichero capa.cpg: «nada»"},
      {"nada", 0x00, false, nullptr, "CP850", CodePageSource::kDefault,
       "por omisión: la tabla no nombra ninguno; no se entiende el fichero "
       "capa.cpg: «nada»"},
      {nullptr, 0x00, false, "UTF-8", "UTF-8", CodePageSource::kGuessed,
       "adivinado"},
      {nullptr, 0x68, false, "CP1252", "CP1252", CodePageSource::kGuessed,
       "adivinado"},
      {"", 0x00, false, "UTF-8", "UTF-8", CodePageSource::kGuessed,
       "adivinado; el fichero capa.cpg está vacío"},
      {" \n", 0x00, true, "UTF-8", "CP1251", CodePageSource::kChosen,
       "elegido por el usuario; el fichero capa.cpg está vacío"},
      {"nada", 0x00, false, "CP850", "CP850", CodePageSource::kGuessed,
       "adivinado; no se entiende el fichero capa.cpg: «nada»"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cpg ? c.cpg : "-") + " " +
                 std::to_string(c.driver) + (c.choice ? " elegido" : "") +
                 (c.guess ? c.guess : ""));
    std::remove((dir_ + "/capa.cpg").c_str());
    if (c.cpg) write_cpg("capa.cpg", c.cpg);
    int asked = 0;
    const TableCodePage found = resolve_codepage(
        table_, c.driver, c.choice ? chosen : nullptr, [&]() {
          ++asked;
          return c.guess ? find_codepage(c.guess) : nullptr;
        });
    EXPECT_STREQ(found.page->name, c.codepage);
    EXPECT_EQ(found.source, c.source);
    EXPECT_EQ(found.reason, c.reason);
    EXPECT_EQ(found.cpg, c.cpg ? dir_ + "/capa.cpg" : "");
    // Guessed only when nothing names a page.
    const bool named = c.choice || codepage_of_driver(c.driver) ||
                       found.source == CodePageSource::kCpg;
    EXPECT_EQ(asked, named ? 0 : 1);
  }
}

// The guess from values as a table holds them (blank-filled), a table of
// cases: UTF-8 by its form, else the page whose letters make words.
TEST(CodePage, TheGuessTakesThePageWhoseLettersMakeWords) {
  const struct {
    std::vector<std::string> values;
    const char* page;  // nullptr: no guess
  } cases[] = {
      {{"V\xC3\xA4nern   ", "Qu\xC3\xA9" "bec", "Oslo"}, "UTF-8"},
      {{"S\xE3o Geraldo", "Qu\xE9" "bec", "M\xFC" "ller"}, "CP1252"},
      {{"S\xC3O PAULO", "ZO\xCB"}, "CP1252"},
      {{"Jos\x82 Mu\xA4oz", "\xB5vila", "Espa\xA4" "a"}, "CP850"},
      {{"M\x9ALLER", "ESPA\xA5" "A", "JOS\x90"}, "CP850"},
      {{"\xD6\xC4\xC4\xB7", "\xD3\xC4\xC4\xBD"}, "CP437"},  // box corners
      {{"Madrid", "Oslo", ""}, nullptr},
      {{"\xCC\xEE\xF1\xEA\xE2\xE0"}, nullptr},  // Москва in CP1251
      {{std::string("\0\0\0", 3)}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values[0]);
    CodePageGuess guess;
    for (const std::string& v : c.values)
      guess.add(reinterpret_cast<const unsigned char*>(v.data()), v.size());
    const CodePage* page = guess.page();
    EXPECT_STREQ(page ? page->name : "-", c.page ? c.page : "-");
  }
  // UTF-8 with a value another program spoiled is still UTF-8, and values
  // cut inside their last character do not count against it; half UTF-8,
  // half CP1252 is neither.
  CodePageGuess mostly, cut, half;
  for (int i = 0; i < 60; ++i) {
    const std::string v = "Qu\xC3\xA9" "bec", end = "Tarapac\xC3";
    mostly.add(reinterpret_cast<const unsigned char*>(v.data()), v.size());
    cut.add(reinterpret_cast<const unsigned char*>(end.data()), end.size());
    half.add(reinterpret_cast<const unsigned char*>(v.data()), v.size());
    half.add(reinterpret_cast<const unsigned char*>("Qu\xE9 bien"), 9);
  }
  mostly.add(reinterpret_cast<const unsigned char*>("Qu\xE9 bien"), 9);
  cut.add(reinterpret_cast<const unsigned char*>("Le\xC3\xB3n"), 5);
  for (const auto& [guess, page] :
       {std::pair{&mostly, "UTF-8"}, {&cut, "UTF-8"}, {&half, "-"}})
    EXPECT_STREQ(guess->page() ? guess->page()->name : "-", page);
}

// ArcGIS and older tools write CAPA.CPG beside capa.dbf.
TEST_F(Sources, TheCpgIsFoundInAnyLetterCase) {
  write_cpg("CAPA.CPG", "1251");
  EXPECT_EQ(cpg_of(table_), dir_ + "/CAPA.CPG");
  EXPECT_STREQ(resolve_codepage(table_, 0, nullptr).page->name, "CP1251");
  write_cpg("capa.cpg", "866");  // the exact case first
  EXPECT_EQ(cpg_of(table_), dir_ + "/capa.cpg");
  EXPECT_EQ(cpg_of(dir_ + "/otra.dbf"), "");
}

TEST_F(Sources, AChoiceIsRememberedForItsFileWhicheverWayItIsNamed) {
  const std::string link = dir_ + "/enlace.dbf";
  ASSERT_EQ(symlink(table_.c_str(), link.c_str()), 0);
  EXPECT_EQ(remembered_codepage(table_), nullptr);
  ASSERT_TRUE(settings::set_string("CodigoDePagina", settings::name_for(table_),
                                   "CP866"));
  EXPECT_STREQ(remembered_codepage(link)->name, "CP866");
  EXPECT_STREQ(remembered_codepage(dir_ + "/./capa.dbf")->name, "CP866");
  EXPECT_EQ(remembered_codepage(dir_ + "/otra.dbf"), nullptr);
}

TEST(CodePage, ManyByteValuesAreCutInWholeCharacters) {
  const struct {
    const char* codepage;
    const char* text;
    std::size_t bytes;
    const char* kept;
    std::size_t size;
  } cases[] = {
      {"UTF-8", "ñáéíóú", 10, "ñáéíó", 12},
      {"UTF-8", "ñáéíóú", 11, "ñáéíó", 12},
      {"UTF-8", "año", 3, "añ", 4},
      {"UTF-8", "abc", 3, "abc", 3},
      {"UTF-8", "€€", 5, "€", 6},
      {"CP936", "北京x", 4, "北京", 5},
      {"CP850", "ñáéíóú", 4, "ñáéí", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fitting_start(c.text, c.codepage, c.bytes), c.kept);
    EXPECT_EQ(encoded_size(c.text, c.codepage), c.size);
  }
}

TEST(CodePage, UpperCasingByCharacterKeepsEveryPageWhole) {
  const struct {
    const char* codepage;
    std::string value;
    std::string upper;  // what the value becomes; "" when it is refused
  } cases[] = {
      {"UTF-8", "M\xC3\xA1laga    ", "MALAGA     "},  // filled to its length
      {"UTF-8", "Jos\xC3\xA9 Mu\xC3\xB1oz", "JOSE MU\xC3\x91OZ "},
      {"UTF-8", "\xC3\x91u\xC3\xB1oa", "\xC3\x91U\xC3\x91OA"},
      {"UTF-8", "\xC3\x81\xC3\x89\xC3\x8D\xC3\x93\xC3\x9A", "AEIOU     "},
      // Every other small letter to its capital: ä ç à ë, Cyrillic, Greek.
      {"UTF-8", "V\xC3\xA4nern \xC3\xA7\xC3\xA0",
       "V\xC3\x84NERN \xC3\x87\xC3\x80"},
      {"UTF-8", "zo\xC3\xAB", "ZO\xC3\x8B"},
      {"UTF-8", "\xD0\xBC\xD0\xB8\xD1\x80", "\xD0\x9C\xD0\x98\xD0\xA0"},
      {"UTF-8", "\xCE\xB1\xCE\xB8", "\xCE\x91\xCE\x98"},  // αθ
      {"UTF-8", "stra\xC3\x9F" "e", "STRA\xC3\x9F" "E"},  // ß has no capital
      // A capital of more bytes than its letter that does not fit stays
      // small: ɐ (2 bytes) has Ɐ (3).
      {"UTF-8", "\xC9\x90", "\xC9\x90"},
      {"UTF-8", "\xC9\x90 ", "\xE2\xB1\xAF"},
      {"UTF-8", "12.50", "12.50"},
      {"UTF-8", "ABC \xFF", "ABC \xFF"},  // broken, but nothing to rewrite
      {"UTF-8", "abc \xFF", ""},           // broken, and would be rewritten
      {"UTF-8", "Tarapac\xC3", ""},        // a character cut off
      {"CP936", "\xB1\xB1 abc", "\xB1\xB1 ABC"},
      {"CP1252", "\xE4\xE7\xFF\x9A", "\xC4\xC7\x9F\x8A"},  // äçÿš
      {"CP866", "\xAC\xAE\xE1\xAA\xA2\xA0", "\x8C\x8E\x91\x8A\x82\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codepage + std::string(" ") + c.value);
    std::string value = c.value;
    const bool whole = capitals_in_place(
        reinterpret_cast<unsigned char*>(value.data()), value.size(),
        c.codepage);
    EXPECT_EQ(whole, !c.upper.empty());
    EXPECT_EQ(value, c.upper.empty() ? c.value : c.upper);
  }
}

// A one-byte code page gets its capitals by character: in code page 866 a
// Cyrillic letter becomes its Cyrillic capital, where the table of code page
// 850 would read its byte as a Latin letter. The library's own table for
// code page 850 is the same as the one made by character.
TEST(CodePage, OneByteCapitalsFollowTheCodePage) {
  const auto cp866 = capitals_map("CP866");
  const unsigned char small[] = {0xAC, 0xAE, 0xE1, 0xAA, 0xA2, 0xA0};  // москва
  const unsigned char capital[] = {0x8C, 0x8E, 0x91, 0x8A, 0x82, 0x80};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(cp866[small[i]], capital[i]);
  EXPECT_EQ(cp866['a'], 'A');
  const auto cp1252 = capitals_map("CP1252");
  EXPECT_EQ(cp1252[0xE9], 'E');   // é
  EXPECT_EQ(cp1252[0xC9], 'E');   // É
  EXPECT_EQ(cp1252[0xF1], 0xD1);  // ñ
  EXPECT_EQ(cp1252[0xE0], 0xC0);  // à keeps its accent
  EXPECT_EQ(cp1252[0xB5], 0xB5);  // µ: its capital is not in the page
  const auto cp850 = capitals_map("CP850");
  EXPECT_EQ(cp850[0x84], 0x8E);  // ä
  EXPECT_EQ(cp850[0x98], 0x98);  // ÿ
  const std::string all = [] {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    return bytes;
  }();
  char dir[] = "/tmp/fichavista-cp850-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string table = std::string(dir) + "/t.dbf";
  // One text field of 255 bytes and a record of every byte but 0x1A's
  // neighbour flag: byte 0 is the flag.
  std::string bytes(32, '\0');
  bytes[0] = 3;
  bytes[4] = 1;
  bytes[8] = 65;
  bytes[10] = 0;
  bytes[11] = 1;  // 256-byte records
  std::string descriptor(32, '\0');
  descriptor.replace(0, 1, "T");
  descriptor[11] = 'C';
  descriptor[16] = static_cast<char>(255);
  bytes += descriptor + "\x0D" + " " + all.substr(1) + "\x1A";
  FILE* f = std::fopen(table.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  ASSERT_EQ(opendb(table.c_str(), 0), 0);
  ASSERT_EQ(MinuMayu(0), 0);
  const std::string value = leebytes(0, 0, 0);
  closedb(0);
  EXPECT_EQ(std::system(("rm -rf '" + std::string(dir) + "'").c_str()), 0);
  ASSERT_EQ(value.size(), 255u);
  for (int b = 1; b < 256; ++b)
    EXPECT_EQ(static_cast<unsigned char>(value[b - 1]), cp850[b])
        << "byte 0x" << std::hex << b;
}

}  // namespace
