// The bytes a typed value is saved as, and the values refused, as the
// editor and the change of a field in many records both check them.
#include "fieldvalue.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fixture.h"

namespace {

struct Case {
  const char* what;
  int field;
  const char* codepage;
  Glib::ustring typed;
  std::optional<std::string> saved;  // nullopt: refused
  const char* said = "";             // part of the refusal
};

TEST(TypedFieldBytes, EachKindOfFieldTakesItsValuesAndRefusesTheRest) {
  fixture::Table t;
  t.fields = {{"NOMBRE", 'C', 6}, {"IMPORTE", 'N', 6, 1}, {"ALTA", 'D', 8},
              {"SOCIO", 'L', 1}, {"CORTO", 'C', 3}};
  t.records = {fixture::record(t, ' ', {"", "", "", "", ""})};
  fixture::TempDir dir;
  const std::string path = dir.file("t.dbf");
  fixture::write_file(path, fixture::bytes_of(t));
  fixture::capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
  const Case cases[] = {
      {"text filled with blanks", 0, "CP850", "Málaga",
       std::string("M\xa0laga")},
      {"text cut to the length", 4, "CP850", "Sevilla", std::string("Sev")},
      {"text cut in whole characters", 4, "UTF-8", "Ñañ",
       std::string("\xc3\x91" "a")},
      {"a character the page lacks", 0, "CP850", "€uro", std::nullopt,
       "no puede guardar"},
      {"number to the right", 1, "CP850", "12.5", std::string("  12.5")},
      {"letters in a number", 1, "CP850", "12a", std::nullopt,
       "campo numerico con caracteres"},
      {"date", 2, "CP850", "29/02/2024", std::string("20240229")},
      {"no such day", 2, "CP850", "31/02/2024", std::nullopt, "fecha válida"},
      {"a date of letters", 2, "CP850", "mañana", std::nullopt, "DD/MM/AAAA"},
      {"logical in capitals", 3, "CP850", "y", std::string("Y")},
      {"a logical of a word", 3, "CP850", "Sí", std::nullopt, "T, F, Y, N, ?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ValueRefusal refusal;
    const auto saved = typed_field_bytes(0, c.typed, typed_field(0, c.field),
                                         c.codepage, &refusal);
    EXPECT_EQ(saved, c.saved);
    if (!c.saved) {
      EXPECT_NE(refusal.text.raw().find(c.said), std::string::npos)
          << refusal.text;
    }
  }
  closedb(0);
}

}  // namespace
