// Indexes kept valid: after every command that moves keys, each index the
// library rebuilds is walked with the tests' own reader, and every entry
// checked against the record it points to, every record against its entry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "fixture.h"
#include "index_files.h"
#include "index_walk.h"

using namespace fixture;
using index_files::Key;
using index_walk::Walked;

namespace {

// NOMBRE C(10), EDAD N(3), ALTA D, SOCIO L: enough records for trees of
// three levels in every format.
Table many_records(int n) {
  Table t = sample_table();
  t.records.clear();
  for (int i = 0; i < n; ++i) {
    const unsigned mixed = (i * 7919u) % 1000u;
    char name[16], age[8], date[16];
    std::snprintf(name, sizeof name, "%c%c%03u", "abcDEFghi"[mixed % 9],
                  'a' + (mixed / 9) % 26, mixed);
    std::snprintf(age, sizeof age, "%3d", static_cast<int>(mixed % 200) - 50);
    std::snprintf(date, sizeof date, "%04u%02u%02u", 1990 + mixed % 30,
                  1 + mixed % 12, 1 + mixed % 28);
    t.records.push_back(
        record(t, i % 5 == 0 ? '*' : ' ', {name, age, date, "T"}));
  }
  return t;
}

std::string nombre(const std::string& r) { return r.substr(1, 10); }
std::string edad(const std::string& r) { return r.substr(11, 3); }
std::string alta(const std::string& r) { return r.substr(14, 8); }

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

bool bytes_before(const std::string& a, const std::string& b) { return a < b; }
bool bytes_after(const std::string& a, const std::string& b) { return a > b; }

// dBase IV's BCD key as a number.
double bcd_value(const std::string& key) {
  const int whole = static_cast<unsigned char>(key[0]) - 0x34;
  std::string digits;
  for (int i = 2; i < 12; ++i) {
    digits += static_cast<char>('0' + ((static_cast<unsigned char>(key[i]) >> 4)));
    digits += static_cast<char>('0' + (key[i] & 0x0F));
  }
  double value = 0;
  for (std::size_t i = 0; i < digits.size(); ++i)
    value += (digits[i] - '0') * std::pow(10.0, whole - 1 - static_cast<int>(i));
  return (key[1] & 0x80) ? -value : value;
}

// Keys of numeric tags shown as their numbers, so that the test's own
// arithmetic stands beside them.
Walked as_numbers(Walked walked, const std::function<double(const std::string&)>& value) {
  for (index_walk::Entry& e : walked.entries)
    e.key = std::to_string(value(e.key));
  return walked;
}

bool number_before(const std::string& a, const std::string& b) {
  return std::atof(a.c_str()) < std::atof(b.c_str());
}

// An index beside the table, what the test expects of each of its tags,
// and how it walks them.
struct Kept {
  const char* name;
  FormatoIndice format;
  index_files::Bytes bytes;
  std::function<void(const Bytes& index, const std::vector<std::string>&,
                     const std::string& what)>
      check;
};

index_files::Bytes numeric_mdx() {
  // Tags: UPPER(NOMBRE); DTOS(ALTA)+NOMBRE FOR .NOT.DELETED(), descending;
  // EDAD, unique, as a number.
  index_files::Bytes b =
      index_files::mdx({{"NOMBRE", "UPPER(NOMBRE)", "", 10},
                        {"ALTA", "DTOS(ALTA)+NOMBRE", ".NOT.DELETED()", 18,
                         false, true},
                        {"EDAD", "EDAD", "", 12, true}});
  const std::size_t h = 12 * 512;  // the third tag's header
  b[544 + 64 + 20] = 'N';
  b[h + 9] = 'N';
  index_files::put16(b, h + 14, (1024 - 12) / 16);
  index_files::put16(b, h + 18, 16);
  return b;
}

std::vector<Kept> kept_indexes() {
  return {
      {"t.ndx", kIndiceNdx, index_files::ndx({"", "NOMBRE", "", 10}),
       [](const Bytes& index, const std::vector<std::string>& records,
          const std::string& what) {
         index_walk::expect_matches(
             index_walk::walk_ndx(index), records,
             [](const std::string& r, std::string* key) {
               *key = nombre(r);
               return true;
             },
             bytes_before, what);
       }},
      {"t.ntx", kIndiceNtx,
       index_files::ntx({"", "UPPER(NOMBRE)", "", 10, false, true}),
       [](const Bytes& index, const std::vector<std::string>& records,
          const std::string& what) {
         index_walk::expect_matches(
             index_walk::walk_ntx(index), records,
             [](const std::string& r, std::string* key) {
               *key = upper(nombre(r));
               return true;
             },
             bytes_after, what);
       }},
      {"t.mdx", kIndiceMdx, numeric_mdx(),
       [](const Bytes& index, const std::vector<std::string>& records,
          const std::string& what) {
         index_walk::expect_matches(
             index_walk::walk_mdx(index, 0), records,
             [](const std::string& r, std::string* key) {
               *key = upper(nombre(r));
               return true;
             },
             bytes_before, what + " NOMBRE");
         index_walk::expect_matches(
             index_walk::walk_mdx(index, 1), records,
             [](const std::string& r, std::string* key) {
               *key = alta(r) + nombre(r);
               return r[0] != '*';
             },
             bytes_after, what + " ALTA");
         // Unique: one entry per age, the first record that has it.
         const Walked ages = as_numbers(index_walk::walk_mdx(index, 2), bcd_value);
         ASSERT_EQ(ages.fault, "");
         std::map<double, std::uint32_t> first;
         for (std::size_t r = records.size(); r-- > 0;)
           first[std::atof(edad(records[r]).c_str())] = r + 1;
         ASSERT_EQ(ages.entries.size(), first.size()) << what;
         auto it = first.begin();
         for (const index_walk::Entry& e : ages.entries) {
           EXPECT_EQ(e.key, std::to_string(it->first)) << what;
           EXPECT_EQ(e.record, it->second) << what;
           ++it;
         }
       }},
  };
}

TEST(IndexRebuild, EveryCommandLeavesEachFormatValid) {
  const Table table = many_records(700);
  for (const Kept& kept : kept_indexes()) {
    TempDir dir;
    write_file(dir.file("t.dbf"), bytes_of(table));
    write_file(dir.file(kept.name), kept.bytes);
    ASSERT_EQ(opendb(dir.file("t.dbf").c_str(), 0), 0);
    ASSERT_EQ(indicesdb(0).size(), 1u);
    EXPECT_TRUE(indicesdb(0)[0].actualizable) << kept.name;
    const struct {
      const char* what;
      std::function<int()> run;
    } commands[] = {
        // The first write of a freshly opened table: nothing asked.
        {"save", [] { return escribecampo(0, 3, 0, "zzTOP"); }},
        {"new", [] {
           return appedb(0) == 0 ? escribecampo(0, numreg[0] - 1, 0, "Aaron")
                                 : -1;
         }},
        {"mark", [] { return deldb(1, 0); }},
        {"unmark", [] { return nodeldb(0, 0); }},
        {"sort", [] { return ordenardb(2, 0, 1); }},
        {"upper", [] { return MinuMayu(0); }},
        {"undo", [] { return deshacerdb(0); }},
        {"redo", [] { return rehacerdb(0); }},
        {"pack", [] { return packdb(0); }},
        {"undo pack", [] { return deshacerdb(0); }},
    };
    for (const auto& c : commands) {
      const std::string what = std::string(kept.name) + " after " + c.what;
      ASSERT_EQ(c.run(), 0) << what << " " << fallodb;
      kept.check(read_file(dir.file(kept.name)),
                 index_walk::records_of(read_file(dir.file("t.dbf"))), what);
      EXPECT_FALSE(indicesdb(0)[0].desfasado) << what;
    }
    closedb(0);
  }
}

TEST(IndexRebuild, AnEmptyTableGetsAnEmptyTree) {
  for (const Kept& kept : kept_indexes()) {
    TempDir dir;
    write_file(dir.file("t.dbf"), bytes_of(many_records(1)));
    write_file(dir.file(kept.name), kept.bytes);
    ASSERT_EQ(opendb(dir.file("t.dbf").c_str(), 0), 0);
    ASSERT_EQ(deldb(0, 0), 0);
    ASSERT_EQ(packdb(0), 0);
    kept.check(read_file(dir.file(kept.name)), {}, kept.name);
    closedb(0);
  }
}

// What the library cannot rebuild still asks first, as before.
TEST(IndexRebuild, TagsItCannotEvaluateStillAsk) {
  const struct {
    const char* name;
    FormatoIndice format;
    index_files::Bytes bytes;
  } cases[] = {
      {"t.ndx", kIndiceNdx, index_files::ndx({"", "SOUNDEX(NOMBRE)", "", 4})},
      // A key length that is not the expression's.
      {"t.ntx", kIndiceNtx, index_files::ntx({"", "NOMBRE", "", 12})},
      // One tag of several is enough.
      {"t.mdx", kIndiceMdx,
       index_files::mdx({{"A", "NOMBRE", "", 10}, {"B", "FOO(NOMBRE)", "", 10}})},
      {"t.cdx", kIndiceCdx, index_files::cdx({{"A", "NOMBRE", "", 10}})},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir.file("t.dbf"), bytes_of(many_records(3)));
    write_file(dir.file(c.name), c.bytes);
    ASSERT_EQ(opendb(dir.file("t.dbf").c_str(), 0), 0);
    EXPECT_FALSE(indicesdb(0)[0].actualizable) << c.name;
    EXPECT_TRUE(preguntaindicesdb(0, kCambioFicha)) << c.name;
    EXPECT_EQ(escribecampo(0, 0, 0, "x"), -1) << c.name;
    EXPECT_EQ(fallodb, kIndicesSinPermiso) << c.name;
    EXPECT_EQ(read_file(dir.file(c.name)), c.bytes) << c.name;
    closedb(0);
  }
}

// UPPER() of a letter beyond ASCII, with no map of the table's page, could
// give a key other than the owning program's: the index is left as it was
// and said to be behind, never written with a guess. Plain letters still
// rebuild it.
TEST(IndexRebuild, UpperOfALetterBeyondAsciiLeavesTheIndexBehind) {
  const struct {
    const char* value;
    bool rebuilt;
  } cases[] = {{"abc", true}, {"\xA4" "and" "\xA3", false}};  // "ñandú" in CP850
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TempDir dir;
    write_file(dir.file("t.dbf"), bytes_of(many_records(20)));
    const index_files::Bytes index =
        index_files::ndx({"", "UPPER(NOMBRE)", "", 10});
    write_file(dir.file("t.ndx"), index);
    ASSERT_EQ(opendb(dir.file("t.dbf").c_str(), 0), 0);
    ASSERT_TRUE(indicesdb(0)[0].actualizable);
    ASSERT_EQ(escribecampo(0, 3, 0, c.value), 0);
    EXPECT_EQ(read_file(dir.file("t.ndx")) != index, c.rebuilt);
    EXPECT_EQ(indicesdb(0)[0].desfasado, !c.rebuilt);
    EXPECT_EQ(avisodb.find("desfasado") != std::string::npos, !c.rebuilt)
        << avisodb;
    closedb(0);
  }
}

std::string disco_dir() {
  return std::filesystem::path(__FILE__).parent_path() / "data" / "disco";
}

// STR(n,10) of a numeric field's text, by hand: the integer right-aligned.
std::string str10(const std::string& field) {
  char out[16];
  std::snprintf(out, sizeof out, "%10ld", std::atol(field.c_str()));
  return out;
}

// Every one of disco.mdx's five tags against the records.
void check_disco(const Bytes& index, const std::vector<std::string>& records) {
  // AUTHOR C20 at 1, TITLE C30, YEAR N4 at 51, ..., COMPANYID N9 at 91,
  // COUNTRYID N9 at 100.
  auto field = [](const std::string& r, std::size_t at, std::size_t n) {
    return r.substr(at, n);
  };
  auto by_bytes = [&](std::size_t tag,
                      std::function<std::string(const std::string&)> key) {
    index_walk::expect_matches(
        index_walk::walk_mdx(index, tag), records,
        [&](const std::string& r, std::string* k) {
          *k = key(r);
          return true;
        },
        bytes_before, "disco tag " + std::to_string(tag));
  };
  auto by_number = [&](std::size_t tag, std::size_t at) {
    index_walk::expect_matches(
        as_numbers(index_walk::walk_mdx(index, tag), bcd_value), records,
        [&](const std::string& r, std::string* k) {
          *k = std::to_string(std::atof(field(r, at, 9).c_str()));
          return true;
        },
        number_before, "disco tag " + std::to_string(tag));
  };
  by_number(0, 91);
  by_bytes(1, [&](const std::string& r) {
    return field(r, 1, 20) + str10(field(r, 51, 4));
  });
  by_bytes(2, [&](const std::string& r) {
    return str10(field(r, 51, 4)) + str10(field(r, 100, 9));
  });
  by_bytes(3, [&](const std::string& r) {
    return str10(field(r, 100, 9)) + str10(field(r, 51, 4));
  });
  by_number(4, 100);
}

// The real dBase IV table after a sort.
TEST(IndexRebuild, RealDbase4IndexAfterASort) {
  TempDir dir;
  std::filesystem::copy(disco_dir() + "/disco.dbf", dir.file("disco.dbf"));
  std::filesystem::copy(disco_dir() + "/disco.mdx", dir.file("disco.mdx"));
  ASSERT_EQ(opendb(dir.file("disco.dbf").c_str(), 0), 0);
  ASSERT_TRUE(indicesdb(0)[0].actualizable);
  // The file as dBase wrote it passes the same checks first.
  check_disco(read_file(dir.file("disco.mdx")),
              index_walk::records_of(read_file(dir.file("disco.dbf"))));
  ASSERT_EQ(ordenardb(1, 0, 0), 0) << fallodb;  // by TITLE
  closedb(0);
  check_disco(read_file(dir.file("disco.mdx")),
              index_walk::records_of(read_file(dir.file("disco.dbf"))));
  // Read again, the tags are as they were.
  FicheroIndice again;
  ASSERT_EQ(leeindicedb(dir.file("disco.mdx").c_str(), kIndiceMdx, &again), 0);
  EXPECT_EQ(again.etiquetas.size(), 5u);
}

}  // namespace

namespace {

// A structure change may remove or retype the fields a key names: even an
// index Fichavista could rebuild is asked about and left as it was.
TEST(IndexRebuild, AStructureChangeAsksAndLeavesTheIndexBehind) {
  TempDir dir;
  std::filesystem::copy(disco_dir() + "/disco.dbf", dir.file("disco.dbf"));
  std::filesystem::copy(disco_dir() + "/disco.mdx", dir.file("disco.mdx"));
  ASSERT_EQ(opendb(dir.file("disco.dbf").c_str(), 0), 0);
  ASSERT_TRUE(indicesdb(0)[0].actualizable);
  const Bytes index = read_file(dir.file("disco.mdx"));
  std::vector<CampoNuevo> fields;
  for (std::uint32_t f = 1; f < totalcampos[0]; ++f)  // the first one goes
    fields.push_back({nombrecampo(0, static_cast<int>(f)),
                      static_cast<char>(tipocampo(0, static_cast<int>(f))),
                      static_cast<int>(tamareg[f * 2]),
                      static_cast<int>(decimalescampo(0, static_cast<int>(f))),
                      static_cast<int>(f)});
  EXPECT_TRUE(preguntaindicesdb(0, kCambioEstructura));
  EXPECT_EQ(estructuradb(0, fields), -1);
  EXPECT_EQ(fallodb, kIndicesSinPermiso);
  aceptaindicesdb(0);
  ASSERT_EQ(estructuradb(0, fields), 0) << fallodb;
  EXPECT_TRUE(indicesdb(0)[0].desfasado);
  EXPECT_EQ(read_file(dir.file("disco.mdx")), index);
  closedb(0);
}

}  // namespace
