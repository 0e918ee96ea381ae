#include "codepage.h"

#include <gtest/gtest.h>

#include <set>

namespace {

const unsigned char kDrivers[] = {0x01, 0x02, 0x03, 0x14, 0x18, 0x57,
                                  0x59, 0x64, 0x65, 0x66, 0x67, 0x6A,
                                  0x6B, 0xC8, 0xC9, 0xCA, 0xCB, 0x00};

TEST(CodePage, EveryByteOfEveryCodePageShowsAsOneCharacterAndComesBack) {
  for (unsigned char driver : kDrivers) {
    const char* codepage = codepage_for_driver(driver);
    SCOPED_TRACE(codepage);
    std::string all;
    std::set<gunichar> seen;
    for (int b = 0; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      const Glib::ustring shown = decode_text(byte, codepage);
      ASSERT_EQ(shown.size(), 1u) << "byte " << b;
      EXPECT_TRUE(seen.insert(shown[0]).second) << "byte " << b;
      EXPECT_EQ(encode_text(shown, codepage), byte) << "byte " << b;
      all += byte;
    }
    EXPECT_EQ(encode_text(decode_text(all, codepage), codepage), all);
  }
}

TEST(CodePage, DriverByteNamesTheCodePage) {
  const struct {
    unsigned char driver;
    const char* codepage;
  } cases[] = {{0x01, "CP437"},  {0x02, "CP850"},  {0x03, "CP1252"},
               {0x57, "CP1252"}, {0x64, "CP852"},  {0x65, "CP866"},
               {0xC9, "CP1251"}, {0xCB, "CP1253"}, {0x00, "CP850"},
               {0x7F, "CP850"},  {0xFF, "CP850"}};
  for (const auto& c : cases)
    EXPECT_STREQ(codepage_for_driver(c.driver), c.codepage) << int(c.driver);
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
  EXPECT_EQ(encode_text("", "CP850"), std::string());
}

}  // namespace
