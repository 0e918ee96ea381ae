// Filters without a window: each condition over each field kind against a
// plain loop over the values the panel shows, and the values refused.
#include "filter.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "dbaselib.h"
#include "fixture.h"
#include "values.h"

namespace {

using fixture::record;
using Op = FilterOperator;

enum { kCiudad, kImporte, kAlta, kActivo };

// One record as a reader would take it from the panel: text in small
// letters without accents, the number, the date as YYYYMMDD, the logical.
struct Row {
  std::string ciudad;
  std::optional<double> importe;
  std::string alta;     // "" for none
  std::string importe_shown, alta_shown;
  char activo;          // 'S', 'N' or ' '
};

std::string plain_small(const Glib::ustring& text) {
  static const std::map<gunichar, char> accented = {
      {U'á', 'a'}, {U'Á', 'a'}, {U'é', 'e'}, {U'É', 'e'},
      {U'ñ', 'n'}, {U'Ñ', 'n'}};
  std::string plain;
  for (gunichar c : text) {
    const auto found = accented.find(c);
    plain += found != accented.end() ? found->second
                                     : g_ascii_tolower(static_cast<char>(c));
  }
  const auto end = plain.find_last_not_of(' ');
  return end == std::string::npos ? "" : plain.substr(0, end + 1);
}

std::string stripped(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  return first == std::string::npos
             ? ""
             : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

Row row_of(int record) {
  Row row;
  row.ciudad = plain_small(shown_text(0, record, kCiudad));
  row.importe_shown = stripped(shown_value(0, record, kImporte));
  if (!row.importe_shown.empty()) row.importe = std::stod(row.importe_shown);
  row.alta_shown = shown_value(0, record, kAlta);
  if (!row.alta_shown.empty())
    row.alta = row.alta_shown.substr(6, 4) + row.alta_shown.substr(3, 2) +
               row.alta_shown.substr(0, 2);
  const char l = shown_value(0, record, kActivo)[0];
  row.activo = std::string("STYsty").find(l) != std::string::npos   ? 'S'
               : std::string("NFnf").find(l) != std::string::npos ? 'N'
                                                                  : ' ';
  return row;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::Table t;
    t.driver = 0x02;  // CP850: á A0, Á B5, ñ A4
    t.fields = {{"CIUDAD", 'C', 10},
                {"IMPORTE", 'N', 8, 2},
                {"ALTA", 'D', 8},
                {"ACTIVO", 'L', 1}};
    t.records = {
        record(t, ' ', {"M\xA0laga", "   12.50", "20240229", "S"}),
        record(t, ' ', {"M\xB5LAGA", "  100.00", "20231231", "n"}),
        record(t, ' ', {"malaga", "    9.00", "        ", " "}),
        record(t, ' ', {"Sevilla", "", "20240101", "T"}),
        record(t, '*', {"Espa\xA4" "a", "   -3.00", "20240301", "F"}),
        record(t, ' ', {"", "   12.5 ", "19991231", "?"}),
    };
    path_ = dir_.file("t.dbf");
    fixture::write_file(path_, fixture::bytes_of(t));
    fixture::capture_stdout([&] { ASSERT_EQ(opendb(path_.c_str(), 0), 0); });
  }
  void TearDown() override { closedb(0); }

  fixture::TempDir dir_;
  std::string path_;
};

TEST_F(FilterTest, ConditionsMatchAPlainLoopOverTheShownValues) {
  const struct {
    std::vector<FilterCondition> conditions;
    std::function<bool(const Row&)> reference;
  } cases[] = {
      {{{kCiudad, Op::kContains, "malaga"}},
       [](const Row& r) { return has(r.ciudad, "malaga"); }},
      {{{kCiudad, Op::kEquals, "MÁLAGA"}},
       [](const Row& r) { return r.ciudad == "malaga"; }},
      {{{kCiudad, Op::kStartsWith, "se"}},
       [](const Row& r) { return r.ciudad.rfind("se", 0) == 0; }},
      {{{kCiudad, Op::kContains, "ÑA"}},
       [](const Row& r) { return has(r.ciudad, "na"); }},
      {{{kCiudad, Op::kGreater, "r"}},
       [](const Row& r) { return !r.ciudad.empty() && r.ciudad > "r"; }},
      {{{kCiudad, Op::kEmpty, ""}},
       [](const Row& r) { return r.ciudad.empty(); }},
      {{{kImporte, Op::kEquals, "12,5"}},
       [](const Row& r) { return r.importe == 12.5; }},
      {{{kImporte, Op::kGreater, "10"}},
       [](const Row& r) { return r.importe && *r.importe > 10; }},
      {{{kImporte, Op::kLess, "0"}},
       [](const Row& r) { return r.importe && *r.importe < 0; }},
      {{{kImporte, Op::kContains, "12.5"}},
       [](const Row& r) { return has(r.importe_shown, "12.5"); }},
      {{{kImporte, Op::kNotEmpty, ""}},
       [](const Row& r) { return r.importe.has_value(); }},
      {{{kAlta, Op::kEquals, "29/02/2024"}},
       [](const Row& r) { return r.alta == "20240229"; }},
      {{{kAlta, Op::kGreater, "31/12/2023"}},
       [](const Row& r) { return !r.alta.empty() && r.alta > "20231231"; }},
      {{{kAlta, Op::kLess, "1/1/2024"}},
       [](const Row& r) { return !r.alta.empty() && r.alta < "20240101"; }},
      {{{kAlta, Op::kStartsWith, "31/12"}},
       [](const Row& r) { return r.alta_shown.rfind("31/12", 0) == 0; }},
      {{{kAlta, Op::kEmpty, ""}},
       [](const Row& r) { return r.alta.empty(); }},
      {{{kActivo, Op::kEquals, "s"}},
       [](const Row& r) { return r.activo == 'S'; }},
      {{{kActivo, Op::kEquals, "F"}},
       [](const Row& r) { return r.activo == 'N'; }},
      {{{kActivo, Op::kEmpty, ""}},
       [](const Row& r) { return r.activo == ' '; }},
      // Any field, each compared as its type: "12" is in a number and in
      // a date as shown; "9" equals a number, and fits no date or logical.
      {{{kAnyField, Op::kContains, "12"}},
       [](const Row& r) {
         return has(r.ciudad, "12") || has(r.importe_shown, "12") ||
                has(r.alta_shown, "12");
       }},
      {{{kAnyField, Op::kEquals, "9"}},
       [](const Row& r) { return r.ciudad == "9" || r.importe == 9; }},
      // Conditions joined with "y".
      {{{kCiudad, Op::kContains, "malaga"}, {kImporte, Op::kGreater, "10"}},
       [](const Row& r) {
         return has(r.ciudad, "malaga") && r.importe && *r.importe > 10;
       }},
      {{}, [](const Row&) { return true; }},
  };
  const fixture::Bytes before = fixture::read_file(path_);
  for (const auto& c : cases) {
    std::vector<std::uint32_t> expected;
    for (std::uint32_t record = 0; record < numreg[0]; ++record)
      if (c.reference(row_of(static_cast<int>(record))))
        expected.push_back(record);
    std::vector<std::uint32_t> found;
    Glib::ustring error;
    const Glib::ustring what =
        c.conditions.empty() ? "" : c.conditions[0].value;
    ASSERT_TRUE(filter_records(0, c.conditions, &found, &error))
        << what << ": " << error;
    EXPECT_EQ(found, expected) << what;
    EXPECT_FALSE(expected.empty() && !c.conditions.empty()) << what;
  }
  EXPECT_EQ(fixture::read_file(path_), before);
}

TEST_F(FilterTest, AValueThatDoesNotFitItsFieldIsRefused) {
  const struct {
    FilterCondition condition;
    std::string message;
  } cases[] = {
      {{kImporte, Op::kEquals, "doce"},
       "«doce» no es un número, y el campo IMPORTE guarda números."},
      {{kAlta, Op::kEquals, "31/02/2024"},
       "«31/02/2024» no es una fecha válida (DD/MM/AAAA) para el campo ALTA."},
      {{kAlta, Op::kGreater, "2024-01-01"},
       "«2024-01-01» no es una fecha válida (DD/MM/AAAA) para el campo ALTA."},
      {{kActivo, Op::kEquals, "X"},
       "«X» no es un valor lógico (S, N, T, F o Y) para el campo ACTIVO."},
      {{kActivo, Op::kLess, "S"},
       "El campo lógico ACTIVO no admite «mayor que» ni «menor que»."},
  };
  for (const auto& c : cases) {
    std::vector<std::uint32_t> found = {7};
    Glib::ustring error;
    EXPECT_FALSE(filter_records(0, {{kCiudad, Op::kContains, "a"}, c.condition},
                                &found, &error));
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(found, std::vector<std::uint32_t>{7}) << "nothing filtered";
  }
}

// Text compared byte by byte where it can be: a letter that folds to two
// (ß to ss), a value cut short by a NUL, blanks at the ends of the text
// typed, many records read a block at a time; each as the plain folding of
// the value shown finds it.
TEST(FilterText, ContieneFindsWhatTheFoldedValueHolds) {
  fixture::TempDir dir;
  fixture::Table t;
  t.driver = 0x02;  // CP850: ß E1, á A0
  t.fields = {{"NOMBRE", 'C', 8}, {"SOCIO", 'L', 1}};
  const std::vector<std::string> values = {
      "Stra\xE1" "e", "strasse", "ab\0" "abcde", "  abc", "xM\xA0lag", "abc", "ss"};
  for (int copy = 0; copy < 3000; ++copy)  // several blocks
    for (const std::string& v : values) t.records.push_back(record(t, ' ', {v, "T"}));
  const std::string path = dir.file("t.dbf");
  fixture::write_file(path, fixture::bytes_of(t));
  fixture::capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
  for (const char* typed : {"strasse", "SS", "abc", "c ", " abc", "malag", "t"}) {
    const Glib::ustring wanted = folded_text(typed);
    std::vector<std::uint32_t> expected;
    for (std::uint32_t r = 0; r < numreg[0]; ++r) {
      std::string shown = stripped(shown_value(0, static_cast<int>(r), 0));
      if (folded_text(stripped(shown_text(0, static_cast<int>(r), 0))).raw().find(wanted.raw()) !=
              std::string::npos &&
          !shown.empty())
        expected.push_back(r);
    }
    std::vector<std::uint32_t> found;
    Glib::ustring error;
    ASSERT_TRUE(filter_records(0, {{0, Op::kContains, typed}}, &found, &error)) << typed;
    EXPECT_EQ(found, expected) << typed;
  }
  // A logical's contiene is its truth, not its letter.
  std::vector<std::uint32_t> found;
  Glib::ustring error;
  ASSERT_TRUE(filter_records(0, {{1, Op::kContains, "S"}}, &found, &error));
  EXPECT_EQ(found.size(), numreg[0]);
  closedb(0);
}

// "Todos" with contiene, empieza por and es igual a: the text found within
// one field's shown value, never across two fields side by side nor across
// a date's pieces as the file stores them; a letter that folds to two, a NUL and a blank-only date
// among them; many records read a block at a time. Each as the plain
// folding of every field's shown value finds it.
TEST(FilterText, TodosFindsTheTextWithinOneField) {
  fixture::TempDir dir;
  fixture::Table t;
  t.driver = 0x02;  // CP850: ß E1, á A0
  t.fields = {{"A", 'C', 4}, {"B", 'C', 5}, {"N", 'N', 6, 2}, {"D", 'D', 8}};
  const std::vector<std::vector<std::string>> values = {
      {"xxab", "cxxx", " -1.50", "20240229"},  // abc and 5020 across fields
      {"Stra", "\xE1" "e", "  3.25", "        "},
      {"ab\0" "c", "M\xA0lag", "      ", "19991231"},
      {"", "ABC", " 12.00", "20231201"},
      {"zz", "zz", "  0.00", "\0" "0240229"},
  };
  for (int copy = 0; copy < 2000; ++copy)  // several blocks
    for (const auto& v : values) t.records.push_back(record(t, ' ', v));
  const std::string path = dir.file("t.dbf");
  fixture::write_file(path, fixture::bytes_of(t));
  fixture::capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
  const auto meets = [](Op op, const std::string& shown, const std::string& wanted) {
    switch (op) {
      case Op::kContains:
        return shown.find(wanted) != std::string::npos;
      case Op::kStartsWith:
        return shown.rfind(wanted, 0) == 0;
      default:
        return shown == wanted;
    }
  };
  const struct {
    Op op;
    std::vector<const char*> typed;
  } cases[] = {
      {Op::kContains, {"abc", "xab", "bc", "5020", "4022", "0229", "2024", "29/02",
                       "02/20", "ss", "ae", "malag", "-1", "31", "b"}},
      {Op::kStartsWith, {"xxa", "ab", "str", "ss", "-1", "12", "29/02", "m\xC3\xa1l"}},
      // Letters fit no number or date: only the text fields are compared.
      {Op::kEquals, {"xxab", "ab", "abc", "strasse", "sse", "ss", "ZZ", "z"}},
  };
  for (const auto& c : cases)
    for (const char* typed : c.typed) {
      const std::string wanted = folded_text(typed).raw();
      std::vector<std::uint32_t> expected;
      for (std::uint32_t r = 0; r < numreg[0]; ++r)
        for (int f = 0; f < 4; ++f) {
          const std::string shown =
              folded_text(stripped(shown_text(0, static_cast<int>(r), f))).raw();
          if (shown.find_first_not_of(" /") != std::string::npos &&
              meets(c.op, shown, wanted)) {
            expected.push_back(r);
            break;
          }
        }
      std::vector<std::uint32_t> found;
      Glib::ustring error;
      ASSERT_TRUE(filter_records(0, {{kAnyField, c.op, typed}}, &found, &error))
          << typed;
      EXPECT_EQ(found, expected) << typed;
    }
  closedb(0);
}

}  // namespace
