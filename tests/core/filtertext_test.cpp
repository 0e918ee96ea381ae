// A filter condition as the command line writes it: the field, the
// condition and the value read out of the text, and what is refused.
#include "filtertext.h"

#include <gtest/gtest.h>

#include <string>

#include "dbaselib.h"
#include "fixture.h"

namespace {

using Op = FilterOperator;

struct Case {
  const char* text;
  int field;  // -2: refused
  Op op;
  const char* value;  // or part of the refusal
  bool unknown_field = false;
};

TEST(FilterText, ReadsFieldConditionAndValue) {
  fixture::Table t;
  t.fields = {{"CIUDAD", 'C', 12}, {"SALDO", 'N', 8, 2}, {"ALTA", 'D', 8}};
  t.records = {fixture::record(t, ' ', {"Málaga", "   12.50", "20240101"})};
  fixture::TempDir dir;
  fixture::write_file(dir.file("t.dbf"), fixture::bytes_of(t));
  fixture::capture_stdout(
      [&] { ASSERT_EQ(opendb(dir.file("t.dbf").c_str(), 0), 0); });
  const Case cases[] = {
      {"CIUDAD contiene málaga", 0, Op::kContains, "málaga"},
      {"  ciudad   ES IGUAL A  San Pedro ", 0, Op::kEquals, "San Pedro "},
      {"Todos empieza por M", kAnyField, Op::kStartsWith, "M"},
      {"SALDO mayor que 3,5", 1, Op::kGreater, "3,5"},
      {"ALTA menor que 1/2/2024", 2, Op::kLess, "1/2/2024"},
      {"ALTA esta vacio", 2, Op::kEmpty, ""},
      {"CIUDAD No Está Vacío", 0, Op::kNotEmpty, ""},
      {"PAIS contiene x", -2, Op::kContains, "CIUDAD, SALDO, ALTA", true},
      {"CIUDAD contienen x", -2, Op::kContains, "ninguna condición"},
      {"CIUDAD es igual", -2, Op::kContains, "ninguna condición"},
      {"SALDO mayor que", -2, Op::kContains, "falta el valor"},
      {"SALDO está vacío 0", -2, Op::kContains, "sobra «0»"},
      {"SALDO menor que diez", -2, Op::kContains, "diez"},
      {"ALTA es igual a 30/02/2024", -2, Op::kContains, "30/02/2024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FilterTextError error;
    const auto condition = parse_filter_text(0, c.text, &error);
    if (c.field == -2) {
      ASSERT_FALSE(condition);
      EXPECT_EQ(error.unknown_field, c.unknown_field);
      EXPECT_NE(error.text.raw().find(c.value), std::string::npos)
          << error.text;
      continue;
    }
    ASSERT_TRUE(condition) << error.text;
    EXPECT_EQ(condition->field, c.field);
    EXPECT_EQ(condition->op, c.op);
    EXPECT_EQ(condition->value, c.value);
  }
  closedb(0);
}

}  // namespace
