// Index files beside a table: found in any letter case, their tags read
// from the published layouts, damaged ones refused with the reason, and no
// change that would leave one behind written before the user agrees.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fixture.h"
#include "index_files.h"

using namespace fixture;
using index_files::Key;

namespace {

std::string tags_of(const FicheroIndice& file) {
  std::string text;
  for (const EtiquetaIndice& t : file.etiquetas)
    text += t.nombre + "|" + t.clave + "|" + t.filtro + "|" +
            (t.unica ? "U" : "-") + (t.descendente ? "D" : "-") + "|" +
            std::to_string(t.longitud) + "\n";
  return text;
}

FicheroIndice read_index(const TempDir& dir, const std::string& name,
                         FormatoIndice format, const index_files::Bytes& bytes,
                         int* result = nullptr) {
  write_file(dir.file(name), bytes);
  FicheroIndice file;
  const int r = leeindicedb(dir.file(name).c_str(), format, &file);
  if (result) *result = r;
  return file;
}

TEST(IndexReaders, EachFormatGivesItsTags) {
  const Key name{"NOMBRE", "UPPER(NOMBRE)", "", 10};
  const Key city{"CIUDAD", "CIUDAD+DTOS(ALTA)", ".NOT.DELETED()", 18, true,
                 true};
  const Key city2{"CIUDAD2", "CIUDAD", "", 10, false, true};
  const struct {
    const char* file;
    FormatoIndice format;
    index_files::Bytes bytes;
    std::string tags;
  } cases[] = {
      {"a.ndx", kIndiceNdx, index_files::ndx({"", "nombre+edad", "", 13, true}),
       "|nombre+edad||U-|13\n"},
      {"a.mdx", kIndiceMdx, index_files::mdx({name, city}),
       "NOMBRE|UPPER(NOMBRE)||--|10\n"
       "CIUDAD|CIUDAD+DTOS(ALTA)|.NOT.DELETED()|UD|18\n"},
      {"a.ntx", kIndiceNtx, index_files::ntx({"", "NOMBRE", "", 10}),
       "|NOMBRE||--|10\n"},
      {"b.ntx", kIndiceNtx, index_files::ntx(city),
       "CIUDAD|CIUDAD+DTOS(ALTA)|.NOT.DELETED()|UD|18\n"},
      {"a.idx", kIndiceIdx, index_files::idx_old({"", "NOMBRE", "EDAD>3", 10}),
       "|NOMBRE|EDAD>3|--|10\n"},
      {"b.idx", kIndiceIdx, index_files::idx_compact(city),
       "|CIUDAD+DTOS(ALTA)|.NOT.DELETED()|UD|18\n"},
      // Names sharing their start: the tag list's keys are compressed.
      {"a.cdx", kIndiceCdx, index_files::cdx({city, city2, name}),
       "CIUDAD|CIUDAD+DTOS(ALTA)|.NOT.DELETED()|UD|18\n"
       "CIUDAD2|CIUDAD||-D|10\n"
       "NOMBRE|UPPER(NOMBRE)||--|10\n"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    int result = -1;
    const FicheroIndice file =
        read_index(dir, c.file, c.format, c.bytes, &result);
    EXPECT_EQ(result, 0) << c.file << ": " << file.defecto;
    EXPECT_EQ(file.defecto, "") << c.file;
    EXPECT_EQ(tags_of(file), c.tags) << c.file;
  }
}

std::string disco_dir() {
  return std::filesystem::path(__FILE__).parent_path() / "data" / "disco";
}

// A table and its production index as dBase IV's own tools (here Free
// Pascal's TDbf) write them.
TEST(IndexReaders, RealDbase4TableWithItsProductionIndex) {
  TempDir dir;
  std::filesystem::copy(disco_dir() + "/disco.dbf", dir.file("disco.dbf"));
  std::filesystem::copy(disco_dir() + "/disco.mdx", dir.file("disco.mdx"));
  ASSERT_EQ(opendb(dir.file("disco.dbf").c_str(), 0), 0);
  const std::vector<FicheroIndice>& files = indicesdb(0);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].ruta, dir.file("disco.mdx"));
  EXPECT_EQ(files[0].formato, kIndiceMdx);
  EXPECT_TRUE(files[0].produccion);
  EXPECT_EQ(tags_of(files[0]),
            "BYCOMPANY|COMPANYID||--|12\n"
            "BYAUTHOR|AUTHOR+STR(YEAR,10)||--|30\n"
            "BYYEAR|STR(YEAR,10)+STR(COUNTRYID,10)||--|20\n"
            "BYCOUNTRYR|STR(COUNTRYID,10)+STR(YEAR,10)||--|20\n"
            "BYCOUNTRY|COUNTRYID||--|12\n");
  // Every tag is one the library rebuilds: no change asks.
  EXPECT_TRUE(files[0].actualizable);
  EXPECT_FALSE(preguntaindicesdb(0, kCambioOrdena));
  closedb(0);
}

// The production index by the header's byte 28 (FoxPro's .cdx, dBase's
// .mdx), the others by their extension, all in any letter case.
TEST(IndexDiscovery, FindsTheIndexesOfTheTableInAnyCase) {
  TempDir dir;
  Bytes table = bytes_of(sample_table());
  table[0] = 0x30;  // Visual FoxPro
  table[28] = 1;
  write_file(dir.file("clientes.dbf"), table);
  write_file(dir.file("CLIENTES.CDX"),
             index_files::cdx({{"NOMBRE", "NOMBRE", "", 10}}));
  write_file(dir.file("clientes.ntx"), index_files::ntx({"", "EDAD", "", 3}));
  write_file(dir.file("Clientes.Idx"),
             index_files::idx_compact({"", "ALTA", "", 8}));
  write_file(dir.file("otros.ndx"), index_files::ndx({"", "NOMBRE", "", 10}));
  ASSERT_EQ(opendb(dir.file("clientes.dbf").c_str(), 0), 0);
  const std::vector<FicheroIndice>& files = indicesdb(0);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].ruta, dir.file("CLIENTES.CDX"));
  EXPECT_TRUE(files[0].produccion);
  EXPECT_EQ(files[1].ruta, dir.file("clientes.ntx"));
  EXPECT_EQ(files[2].ruta, dir.file("Clientes.Idx"));
  EXPECT_FALSE(files[1].produccion || files[2].produccion);
  for (const FicheroIndice& f : files) EXPECT_EQ(f.defecto, "") << f.ruta;
  closedb(0);
  EXPECT_TRUE(indicesdb(0).empty());
}

// A header that names a production index the folder lacks: listed, and
// nothing to ask about it.
TEST(IndexDiscovery, MissingProductionIndexIsListedAndAsksNothing) {
  TempDir dir;
  Bytes table = bytes_of(sample_table());
  table[28] = 1;
  write_file(dir.file("t.dbf"), table);
  ASSERT_EQ(opendb(dir.file("t.dbf").c_str(), 0), 0);
  ASSERT_EQ(indicesdb(0).size(), 1u);
  EXPECT_FALSE(indicesdb(0)[0].encontrado);
  EXPECT_EQ(indicesdb(0)[0].ruta, dir.file("t.mdx"));
  EXPECT_FALSE(preguntaindicesdb(0, kCambioNueva));
  EXPECT_EQ(appedb(0), 0);
  EXPECT_FALSE(indicesdb(0)[0].desfasado);
  closedb(0);
}

// A named pipe in the index's place is not waited for.
TEST(IndexDiscovery, NamedPipeIsNotRead) {
  TempDir dir;
  write_file(dir.file("t.dbf"), bytes_of(sample_table()));
  ASSERT_EQ(mkfifo(dir.file("t.ntx").c_str(), 0600), 0);
  ASSERT_EQ(opendb(dir.file("t.dbf").c_str(), 0), 0);
  ASSERT_EQ(indicesdb(0).size(), 1u);
  EXPECT_EQ(indicesdb(0)[0].defecto, "No es un fichero normal.");
  closedb(0);
}

using Damage = std::function<void(index_files::Bytes&)>;

// Every kind of damage is told, by what it is, and nothing is read past the
// file (the sanitizer build checks that too).
TEST(IndexReaders, DamagedFilesAreRefusedWithTheReason) {
  using index_files::put16;
  using index_files::put32;
  using index_files::put32be;
  const Key one{"NOMBRE", "NOMBRE", "", 10};
  const Key two{"OTRA", "EDAD", "", 3};
  const struct {
    const char* what;
    FormatoIndice format;
    index_files::Bytes bytes;
    Damage damage;
    std::string defect;
  } cases[] = {
      {"ndx cut", kIndiceNdx, index_files::ndx(one),
       [](auto& b) { b.resize(100); },
       "Es demasiado corto para tener su cabecera (100 bytes)."},
      {"ndx key", kIndiceNdx, index_files::ndx(one),
       [](auto& b) { put16(b, 12, 600); }, "(600 bytes) no cabe"},
      {"ndx root", kIndiceNdx, index_files::ndx(one),
       [](auto& b) { put32(b, 0, 9); }, "a la posición 4608."},
      {"ndx no key", kIndiceNdx, index_files::ndx(one),
       [](auto& b) { b[24] = 0; }, "Su cabecera está dañada."},
      {"mdx version", kIndiceMdx, index_files::mdx({one}),
       [](auto& b) { b[0] = 9; }, "Su cabecera está dañada."},
      {"mdx block", kIndiceMdx, index_files::mdx({one}),
       [](auto& b) { put16(b, 22, 1000); }, "Su cabecera está dañada."},
      {"mdx tags", kIndiceMdx, index_files::mdx({one}),
       [](auto& b) { put16(b, 28, 47); b[26] = 64; },
       "Su tabla de etiquetas no cabe en su cabecera."},
      {"mdx tag count", kIndiceMdx, index_files::mdx({one}),
       [](auto& b) { put16(b, 28, 49); }, "no cabe en su cabecera"},
      {"mdx loop", kIndiceMdx, index_files::mdx({one, two}),
       [](auto& b) {
         b[544 + 16] = 2;       // the first's left: the second
         b[576 + 17] = 1;       // the second's right: the first
       },
       "Su tabla de etiquetas vuelve sobre sí misma."},
      {"mdx tag page", kIndiceMdx, index_files::mdx({one}),
       [](auto& b) { put32(b, 544, 400); }, "a la posición 204800."},
      {"mdx root", kIndiceMdx, index_files::mdx({one}),
       [](auto& b) { put32(b, 4 * 512, 7000); }, "a la posición 3584000."},
      {"mdx key", kIndiceMdx, index_files::mdx({one}),
       [](auto& b) { put16(b, 4 * 512 + 12, 1020); }, "(1020 bytes) no cabe"},
      {"ntx signature", kIndiceNtx, index_files::ntx(one),
       [](auto& b) { put16(b, 0, 0x4141); }, "Su cabecera está dañada."},
      {"ntx key", kIndiceNtx, index_files::ntx(one),
       [](auto& b) { put16(b, 14, 300); }, "(300 bytes) no cabe"},
      {"ntx root", kIndiceNtx, index_files::ntx(one),
       [](auto& b) { put32(b, 4, 1 << 30); }, "a la posición 1073741824."},
      {"ntx cut", kIndiceNtx, index_files::ntx(one),
       [](auto& b) { b.resize(1500); }, "a la posición 1024."},
      {"idx key", kIndiceIdx, index_files::idx_old(one),
       [](auto& b) { put16(b, 12, 499); }, "(499 bytes) no cabe"},
      {"idx root", kIndiceIdx, index_files::idx_compact(one),
       [](auto& b) { put32(b, 0, 5000); }, "a la posición 5000."},
      {"idx pool", kIndiceIdx, index_files::idx_compact(one),
       [](auto& b) { put16(b, 508, 700); }, "Su cabecera está dañada."},
      {"cdx options", kIndiceCdx, index_files::cdx({one}),
       [](auto& b) { b[14] = 0x20; }, "Su cabecera está dañada."},
      {"cdx list root", kIndiceCdx, index_files::cdx({one}),
       [](auto& b) { put32(b, 0, 90000); }, "a la posición 90000."},
      {"cdx tag header", kIndiceCdx, index_files::cdx({one}),
       [](auto& b) { put32(b, 1024 + 24, 1 << 20); },
       "a la posición 1048576."},
      {"cdx leaf", kIndiceCdx, index_files::cdx({one, two}),
       [](auto& b) { b[1024 + 23] = 0; },
       "Un nodo de su tabla de etiquetas está dañado."},
      {"cdx leaf keys", kIndiceCdx, index_files::cdx({one, two}),
       [](auto& b) { put16(b, 1024 + 2, 200); }, "está dañado."},
      // The list's root turned into an interior node whose child is itself.
      {"cdx loop", kIndiceCdx, index_files::cdx({one}),
       [](auto& b) {
         put16(b, 1024, 1);
         put16(b, 1024 + 2, 1);
         put32be(b, 1024 + 12 + 10 + 4, 1024);
       },
       "Su tabla de etiquetas vuelve sobre sí misma."},
      {"cdx tag key", kIndiceCdx, index_files::cdx({one}),
       [](auto& b) { put16(b, 1536 + 12, 241); }, "(241 bytes) no cabe"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    index_files::Bytes bytes = c.bytes;
    c.damage(bytes);
    int result = 0;
    const FicheroIndice file =
        read_index(dir, "x", c.format, bytes, &result);
    EXPECT_EQ(result, -1) << c.what;
    EXPECT_NE(file.defecto.find(c.defect), std::string::npos)
        << c.what << ": " << file.defecto;
    EXPECT_TRUE(file.etiquetas.empty()) << c.what;
  }
}

// The table of the guard tests: a .cdx beside it whose tag is `key`.
void open_with_cdx(const TempDir& dir, const Key& key) {
  Bytes table = bytes_of(sample_table());
  table[0] = 0x30;
  table[28] = 1;
  write_file(dir.file("t.dbf"), table);
  write_file(dir.file("t.cdx"), index_files::cdx({key}));
  ASSERT_EQ(opendb(dir.file("t.dbf").c_str(), 0), 0);
}

// Every command that changes keys is refused, with nothing written, until
// the user agrees; then it is written and the index is behind.
TEST(IndexGuard, ChangesWaitForTheUsersWord) {
  const std::pair<const char*, std::function<int()>> commands[] = {
      {"append", [] { return appedb(0); }},
      {"record", [] { return escribeficha(0, 0, std::string(22, 'X')); }},
      {"field", [] { return escribecampo(0, 1, 0, "ZOE"); }},
      {"field of many",
       [] { return escribecampofichasdb(0, {0, 1}, 0, "ZOE") == 2 ? 0 : -1; }},
      {"pack", [] { return packdb(0); }},
      {"sort", [] { return ordenardb(0, 0, 1); }},
      {"capitals", [] { return MinuMayu(0); }},
      {"structure",
       [] {
         return estructuradb(0, {{"NOMBRE", 'C', 12, 0, 0},
                                 {"EDAD", 'N', 3, 0, 1}});
       }},
      {"mapping", [] {
         unsigned char map[256];
         for (int b = 0; b < 256; ++b) map[b] = static_cast<unsigned char>(b);
         map['A'] = 'a';
         return mapeadb(0, map);
       }},
  };
  for (const auto& [what, command] : commands) {
    TempDir dir;
    open_with_cdx(dir, {"NOMBRE", "NOMBRE", "", 10});
    const Bytes before = read_file(dir.file("t.dbf"));
    EXPECT_EQ(command(), -1) << what;
    EXPECT_EQ(fallodb, kIndicesSinPermiso) << what;
    EXPECT_EQ(read_file(dir.file("t.dbf")), before) << what;
    EXPECT_FALSE(indicesdb(0)[0].desfasado) << what;
    aceptaindicesdb(0);
    EXPECT_FALSE(preguntaindicesdb(0, kCambioNueva)) << what;
    EXPECT_EQ(command(), 0) << what;
    // Already in capitals, the table is written back as it was.
    if (std::string(what) != "capitals") {
      EXPECT_NE(read_file(dir.file("t.dbf")), before) << what;
    }
    EXPECT_TRUE(indicesdb(0)[0].desfasado) << what;
    closedb(0);
  }
}

// Marks leave an index behind only where a key or condition reads them.
TEST(IndexGuard, MarksAskOnlyWhenAnIndexReadsThem) {
  {
    TempDir dir;
    open_with_cdx(dir, {"NOMBRE", "NOMBRE", "", 10});
    EXPECT_FALSE(preguntaindicesdb(0, kCambioMarca));
    EXPECT_EQ(deldb(0, 0), 0);
    EXPECT_EQ(nodeldb(0, 0), 0);
    EXPECT_EQ(deshacerdb(0), 0);
    EXPECT_FALSE(preguntaindicesdb(0, kCambioMarcaFichas));
    EXPECT_EQ(marcafichasdb(0, {0, 1}), 1);  // the undone unmark left 0 marked
    EXPECT_EQ(desmarcafichasdb(0, {0, 1}), 2);
    EXPECT_FALSE(indicesdb(0)[0].desfasado);
    EXPECT_TRUE(preguntaindicesdb(0, kCambioNueva));
    EXPECT_TRUE(preguntaindicesdb(0, kCambioCampoFichas));
    closedb(0);
  }
  TempDir dir;
  open_with_cdx(dir, {"VIVOS", "NOMBRE", "!deleted()", 10});
  EXPECT_TRUE(preguntaindicesdb(0, kCambioDesmarca));
  EXPECT_TRUE(preguntaindicesdb(0, kCambioMarcaFichas));
  const Bytes before = read_file(dir.file("t.dbf"));
  EXPECT_EQ(marcafichasdb(0, {0, 1}), -1);
  EXPECT_EQ(fallodb, kIndicesSinPermiso);
  EXPECT_EQ(read_file(dir.file("t.dbf")), before);
  EXPECT_EQ(deldb(1, 0), -1);
  EXPECT_EQ(fallodb, kIndicesSinPermiso);
  EXPECT_NE(verdeldb(1, 0), '*');
  aceptaindicesdb(0);
  EXPECT_EQ(deldb(1, 0), 0);
  EXPECT_TRUE(indicesdb(0)[0].desfasado);
  closedb(0);
}

// The word holds for one opening: undo and redo pass, the next opening
// asks again and starts with every index in step.
TEST(IndexGuard, TheWordLastsOneOpening) {
  TempDir dir;
  open_with_cdx(dir, {"NOMBRE", "NOMBRE", "", 10});
  aceptaindicesdb(0);
  ASSERT_EQ(appedb(0), 0);
  EXPECT_EQ(deshacerdb(0), 0);
  EXPECT_EQ(rehacerdb(0), 0);
  closedb(0);
  ASSERT_EQ(opendb(dir.file("t.dbf").c_str(), 0), 0);
  EXPECT_FALSE(indicesdb(0)[0].desfasado);
  EXPECT_TRUE(preguntaindicesdb(0, kCambioNueva));
  EXPECT_EQ(deshacerdb(0), -1);  // nothing of the last opening to undo
  closedb(0);
}

// A damaged index is one the program cannot read: any change asks, a mark
// too; a table open for reading only asks nothing.
TEST(IndexGuard, DamagedIndexAsksAndReadOnlyTableDoesNot) {
  TempDir dir;
  write_file(dir.file("t.dbf"), bytes_of(sample_table()));
  index_files::Bytes ndx = index_files::ndx({"", "NOMBRE", "", 10});
  index_files::put16(ndx, 12, 900);
  write_file(dir.file("t.ndx"), ndx);
  ASSERT_EQ(opendb(dir.file("t.dbf").c_str(), 0), 0);
  ASSERT_EQ(indicesdb(0).size(), 1u);
  EXPECT_NE(indicesdb(0)[0].defecto, "");
  EXPECT_TRUE(preguntaindicesdb(0, kCambioMarca));
  EXPECT_EQ(deldb(0, 0), -1);
  closedb(0);
  chmod(dir.file("t.dbf").c_str(), 0444);
  if (geteuid() == 0) return;  // root writes read-only files
  ASSERT_EQ(opendb(dir.file("t.dbf").c_str(), 0), 0);
  EXPECT_FALSE(preguntaindicesdb(0, kCambioNueva));
  closedb(0);
}

}  // namespace
