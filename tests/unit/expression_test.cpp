// Key expressions evaluated over one record, against values worked out by
// hand from the xBase languages' definitions.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "expression.h"

using namespace dbase_internal;

namespace {

// NOMBRE C(10) "ana maría", CIUDAD C(8) "Lugo", EDAD N(5,1) " 42.5",
// ALTA D 19990305, SOCIO L "T".
const std::vector<KeyField> kFields = {
    {"NOMBRE", 0, 10, 'C', 0}, {"Ciudad", 10, 8, 'C', 0},
    {"EDAD", 18, 5, 'N', 1},   {"ALTA", 23, 8, 'D', 0},
    {"SOCIO", 31, 1, 'L', 0},  {"FOTO", 32, 10, '?', 0},
};

std::string record(char flag = ' ') {
  std::string r(1, flag);
  r += "ana mar\xa1" "a ";  // code page 850 í
  r += "Lugo    ";
  r += " 42.5";
  r += "19990305";
  r += "T";
  r += std::string(10, ' ');
  return r;
}

std::string shown(const KeyValue& v) {
  char number[64];
  switch (v.type) {
    case KeyType::kCharacter:
      return "C:" + v.text;
    case KeyType::kNumeric:
      std::snprintf(number, sizeof number, "N:%g", v.number);
      return number;
    case KeyType::kDate:
      std::snprintf(number, sizeof number, "D:%.0f", v.number);
      return number;
    case KeyType::kLogical:
      return v.logical ? "L:T" : "L:F";
  }
  return "";
}

TEST(KeyExpressions, ValuesAsXbaseComputesThem) {
  const long alta = julian_day(1999, 3, 5);
  ASSERT_EQ(alta, 2451243);  // the Julian day number of 5 March 1999
  const struct {
    const char* text;
    std::string value;
    unsigned width;
  } cases[] = {
      {"NOMBRE", "C:ana mar\xa1" "a ", 10},
      {"ciudad", "C:Lugo    ", 8},
      {"UPPER(NOMBRE)", "C:ANA MAR\xa1" "A ", 10},
      {"lower(CIUDAD)", "C:lugo    ", 8},
      {"UPPE(ciudad)", "C:LUGO    ", 8},  // four letters of a name do
      {"CIUDAD+NOMBRE", "C:Lugo    ana mar\xa1" "a ", 18},
      // Trailing blanks of the left side move to the end.
      {"CIUDAD-NOMBRE", "C:Lugoana mar\xa1" "a     ", 18},
      // A trimmed value is padded back to the width of its argument.
      {"TRIM(CIUDAD)+'|'", "C:Lugo|    ", 9},
      {"RTRIM(CIUDAD)", "C:Lugo    ", 8},
      {"LTRIM('  ab')+'|'", "C:ab|  ", 5},
      {"ALLTRIM('  ab ')+'|'", "C:ab|   ", 6},
      {"LEFT(CIUDAD,2)", "C:Lu", 2},
      {"RIGHT(NOMBRE,3)", "C:\xa1" "a ", 3},
      {"SUBSTR(NOMBRE,5,3)", "C:mar", 3},
      {"SUBSTR(NOMBRE,5)", "C:mar\xa1" "a ", 6},
      {"SUBSTR(NOMBRE,20,2)", "C:", 0},
      {"STR(EDAD)", "C:        43", 10},  // rounded, ten wide
      {"STR(EDAD,6,2)", "C: 42.50", 6},
      {"STR(-EDAD,4)", "C: -43", 4},
      {"STR(EDAD*1000,4)", "C:****", 4},
      {"STR(2.5,3)", "C:  3", 3},  // half away from zero
      {"STR(RECNO(),5)", "C:    7", 5},
      {"VAL(' 12.75x')", "N:12.75", 0},
      {"VAL('abc')", "N:0", 0},
      {"EDAD+1", "N:43.5", 0},
      {"EDAD-2*3", "N:36.5", 0},
      {"(EDAD-2)/5", "N:8.1", 0},
      {"DTOS(ALTA)", "C:19990305", 8},
      {"DTOC(ALTA)", "C:03/05/99", 8},
      {"DTOS(ALTA+30)", "C:19990404", 8},
      {"ALTA-CTOD('03/01/99')", "N:4", 0},
      {"CTOD('12/31/1999')", "D:2451544", 0},
      {"CTOD('13/31/99')", "D:0", 0},
      {"YEAR(ALTA)+MONTH(ALTA)+DAY(ALTA)", "N:2007", 0},
      {"ALTA", "D:2451243", 0},
      {"IIF(SOCIO,'si','no ')", "C:si ", 3},
      {"IIF(EDAD>50,NOMBRE,CIUDAD)", "C:Lugo      ", 10},
      {"DELETED()", "L:F", 0},
      {".NOT.DELETED().AND.SOCIO", "L:T", 0},
      {"!SOCIO .or. EDAD>=42.5", "L:T", 0},
      // Unless SET EXACT is on, = is "starts with".
      {"CIUDAD='Lu'", "L:T", 0},
      {"CIUDAD=='Lu'", "L:F", 0},
      {"CIUDAD=='Lugo    '", "L:T", 0},
      {"CIUDAD<>'Lu'", "L:F", 0},
      {"CIUDAD#'Or'", "L:T", 0},
      {"CIUDAD!='Or'", "L:T", 0},
      {"CIUDAD<'M'", "L:T", 0},
      {"'go'$CIUDAD", "L:T", 0},
      {"ALTA>CTOD('01/01/99')", "L:T", 0},
      {"SOCIO=.T.", "L:T", 0},
      {"INT(-EDAD)+ABS(-1)", "N:-41", 0},
      {"[a]+\"b\"", "C:ab", 2},
  };
  const std::string bytes = record();
  for (const auto& c : cases) {
    KeyExpression e;
    ASSERT_TRUE(e.parse(c.text, kFields)) << c.text;
    const KeyValue v =
        e.evaluate(reinterpret_cast<const unsigned char*>(bytes.data()), 7);
    EXPECT_EQ(shown(v), c.value) << c.text;
    if (v.type == KeyType::kCharacter) {
      EXPECT_EQ(e.width(), c.width) << c.text;
    }
  }
}

TEST(KeyExpressions, DeletedAndBlankValues) {
  std::string bytes = record('*');
  bytes.replace(1 + 23, 8, std::string(8, ' '));  // no date
  bytes.replace(1 + 18, 5, std::string(5, ' '));
  const struct {
    const char* text;
    std::string value;
  } cases[] = {
      {"DELETED()", "L:T"},
      {"DTOS(ALTA)", "C:        "},
      {"DTOC(ALTA)", "C:  /  /  "},
      {"ALTA+3", "D:0"},
      {"EDAD", "N:0"},
  };
  for (const auto& c : cases) {
    KeyExpression e;
    ASSERT_TRUE(e.parse(c.text, kFields)) << c.text;
    EXPECT_EQ(shown(e.evaluate(
                  reinterpret_cast<const unsigned char*>(bytes.data()), 1)),
              c.value)
        << c.text;
  }
}

TEST(KeyExpressions, CodePageCaseMaps) {
  unsigned char upper[256], lower[256];
  for (int b = 0; b < 256; ++b) {
    upper[b] = static_cast<unsigned char>(b >= 'a' && b <= 'z' ? b - 32 : b);
    lower[b] = static_cast<unsigned char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
  }
  upper[0xA1] = 0xD6;  // í to Í in code page 850
  KeyExpression e;
  ASSERT_TRUE(e.parse("UPPER(NOMBRE)", kFields, upper, lower));
  const std::string bytes = record();
  EXPECT_EQ(
      e.evaluate(reinterpret_cast<const unsigned char*>(bytes.data()), 1).text,
      "ANA MAR\xd6" "A ");
}

TEST(KeyExpressions, WhatCannotBeEvaluated) {
  for (const char* text : {
           "",
           "NOMBRE+",
           "APELLIDO",           // no such field
           "FOTO",               // a field of a type keys are not made of
           "SOUNDEX(NOMBRE)",    // a function it does not know
           "UP(NOMBRE)",         // fewer than four letters
           "NOMBRE+EDAD",        // type errors
           "UPPER(EDAD)",
           "STR(NOMBRE)",
           "EDAD .AND. SOCIO",
           "IIF(SOCIO,NOMBRE,EDAD)",
           "ALTA+ALTA",
           "CIUDAD<5",
           "SOCIO<.T.",
           "STR(EDAD,LEN)",      // a width that is no number
           "LEFT(NOMBRE)",       // too few arguments
           "CLIENTES->NOMBRE",   // another table's field
           "'open",
           "(NOMBRE",
           "NOMBRE)",
           ".XOR.",
       }) {
    KeyExpression e;
    EXPECT_FALSE(e.parse(text, kFields)) << text;
  }
}

}  // namespace
