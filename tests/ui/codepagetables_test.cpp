// Tables in other code pages through the real windows, each read back with
// dbfread: the page a .cpg or the driver byte names, a UTF-8 table edited and
// upper-cased, the page chosen by hand and remembered, and Guardar en la
// tabla.
#include <sys/stat.h>

#include <cstdlib>

#include "codepage.h"
#include "dbaselib.h"
#include "fichavista.h"
#include "harness.h"
#include "peers.h"
#include "settings.h"

namespace {

Gtk::Window* visible_window(const std::string& name) {
  for (Gtk::Window* w : Gtk::Window::list_toplevels())
    if (w->get_visible() && w->get_name() == name) return w;
  return nullptr;
}

class CodePageTables : public UiTest {
 protected:
  void TearDown() override {
    for (const char* name : {"t.dbf", "rusa.dbf", "w.dbf"})
      settings::remove("CodigoDePagina", settings::name_for(path(name)));
    UiTest::TearDown();
  }

  // A table of one text field holding `bytes` in its first record.
  std::string write_text_table(const std::string& name,
                               const std::vector<std::string>& values,
                               unsigned char driver = 0) {
    TableLayout layout{{{"NOMBRE", 'C', 30}}};
    layout.driver = driver;
    for (const std::string& v : values)
      layout.records.push_back(record(layout, {v}));
    return write_table(name, layout);
  }

  // t.dbf holding `text` in the code page Python calls `python`, with
  // `driver` as its driver byte and `cpg` (when not null) as its .cpg,
  // opened with the boxes of its opening closed; its path.
  std::string open_text_table(const char* python, const std::string& text,
                       unsigned char driver, const char* cpg) {
    const std::string table =
        write_text_table("t.dbf", {peers::encoded(python, text)}, driver);
    std::remove(path("t.cpg").c_str());
    if (cpg) write_file(path("t.cpg"), cpg);
    load(table);
    close_all_boxes();
    return table;
  }

  std::string first_value() {
    std::string value = browser_rows().at(0).second;
    value.erase(value.find_last_not_of(' ') + 1);
    return value;
  }

  // The information's code-page line.
  std::string codepage_line() {
    activate_menu("/Informacion/Informacion");
    pump();
    const std::string text = box_text(open_boxes().at(0));
    close_all_boxes();
    const std::size_t at = text.find("CODIGO DE PAGINA ");
    if (at == std::string::npos) return "<none>";
    return text.substr(at, text.find('\n', at) - at);
  }

  // dbfread's values of each live record, one JSON list each.
  static std::vector<std::string> peer_rows(const std::string& table,
                                            const std::string& encoding) {
    const peers::Ran read = peers::codepages({"read", table, encoding});
    EXPECT_EQ(read.status, 0) << read.err;
    std::vector<std::string> rows;
    std::string line;
    for (char c : read.out) {
      if (c != '\n') {
        line += c;
        continue;
      }
      rows.push_back(line);
      line.clear();
    }
    return rows;
  }

  // Picks `codepage` in the Código de página window and presses `button`.
  void choose(const std::string& codepage, const std::string& button) {
    activate_menu("/Informacion/Código de página…");
    Gtk::Window* w = visible_window("window_codigo");
    ASSERT_NE(w, nullptr);
    auto* list = find<Gtk::TreeView>(w, "list_codigo");
    ASSERT_NE(list, nullptr);
    bool found = false;
    for (const auto& row : list->get_model()->children()) {
      Glib::ustring name;
      row.get_value(0, name);
      if (name != codepage) continue;
      list->get_selection()->select(row);
      found = true;
    }
    ASSERT_TRUE(found) << codepage;
    click(find_widget(w, button));
    pump();
  }
};

// Each .cpg form and driver byte against dbfread told the encoding it names.
TEST_F(CodePageTables, TablesShowTheTextOfTheCodePageTheirCpgOrDriverNames) {
  struct Case {
    const char* cpg;  // nullptr: no .cpg
    unsigned char driver;
    const char* python;  // the codec dbfread is given
    const char* text;
    const char* line;
  };
  const Case cases[] = {
      {"UTF-8", 0, "utf-8", "Málaga, José Muñoz",
       "CODIGO DE PAGINA UTF-8 (fichero t.cpg: «UTF-8»)"},
      {"utf8\n", 0, "utf-8", "Zoë Łódź 北京",
       "CODIGO DE PAGINA UTF-8 (fichero t.cpg: «utf8»)"},
      {"65001", 0x57, "utf-8", "€ Москва",
       "CODIGO DE PAGINA UTF-8 (fichero t.cpg: «65001»)"},
      {"1252", 0, "cp1252", "José Muñoz €",
       "CODIGO DE PAGINA CP1252 (fichero t.cpg: «1252»)"},
      {"ANSI 1252", 0, "cp1252", "Ñandú",
       "CODIGO DE PAGINA CP1252 (fichero t.cpg: «ANSI 1252»)"},
      {"88591", 0, "latin-1", "Cañón ¿sí?",
       "CODIGO DE PAGINA ISO-8859-1 (fichero t.cpg: «88591»)"},
      {"885915", 0, "iso8859-15", "5 € œuvre",
       "CODIGO DE PAGINA ISO-8859-15 (fichero t.cpg: «885915»)"},
      {"ISO-8859-5", 0, "iso8859-5", "Москва",
       "CODIGO DE PAGINA ISO-8859-5 (fichero t.cpg: «ISO-8859-5»)"},
      {"OEM 850", 0x03, "cp850", "Ávila",
       "CODIGO DE PAGINA CP850 (fichero t.cpg: «OEM 850»)"},
      {"866", 0, "cp866", "Москва",
       "CODIGO DE PAGINA CP866 (fichero t.cpg: «866»)"},
      {"1251", 0, "cp1251", "Київ",
       "CODIGO DE PAGINA CP1251 (fichero t.cpg: «1251»)"},
      {nullptr, 0x26, "cp866", "Москва",
       "CODIGO DE PAGINA CP866 (byte de idioma 0x26)"},
      {nullptr, 0x65, "cp866", "Санкт-Петербург",
       "CODIGO DE PAGINA CP866 (byte de idioma 0x65)"},
      {nullptr, 0xC9, "cp1251", "Москва",
       "CODIGO DE PAGINA CP1251 (byte de idioma 0xC9)"},
      {nullptr, 0x87, "cp852", "Łódź",
       "CODIGO DE PAGINA CP852 (byte de idioma 0x87)"},
      {nullptr, 0xC8, "cp1250", "Łódź",
       "CODIGO DE PAGINA CP1250 (byte de idioma 0xC8)"},
      {nullptr, 0x4D, "gbk", "北京",
       "CODIGO DE PAGINA CP936 (byte de idioma 0x4D)"},
      {nullptr, 0x7B, "cp932", "東京",
       "CODIGO DE PAGINA CP932 (byte de idioma 0x7B)"},
      {nullptr, 0x57, "cp1252", "José",
       "CODIGO DE PAGINA CP1252 (byte de idioma 0x57)"},
      // Nothing names a page: the text tells.
      {nullptr, 0x00, "cp850", "José Muñoz", "CODIGO DE PAGINA CP850 (adivinado)"},
      {nullptr, 0x00, "utf-8", "Vänern, Québec",
       "CODIGO DE PAGINA UTF-8 (adivinado)"},
      {nullptr, 0x00, "cp1252", "São Geraldo",
       "CODIGO DE PAGINA CP1252 (adivinado)"},
      {"", 0x00, "utf-8", "Tarapacá",
       "CODIGO DE PAGINA UTF-8 (adivinado; el fichero t.cpg está vacío)"},
      {"nada", 0x00, "cp1252", "Québec",
       "CODIGO DE PAGINA CP1252 (adivinado; no se entiende el fichero t.cpg: "
       "«nada»)"},
      {nullptr, 0x00, "cp850", "Madrid",
       "CODIGO DE PAGINA CP850 (por omisión: la tabla no nombra ninguno)"},
      {"nada", 0x26, "cp866", "Москва",
       "CODIGO DE PAGINA CP866 (byte de idioma 0x26; no se entiende el "
       "fichero t.cpg: «nada»)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string table =
        open_text_table(c.python, c.text, c.driver, c.cpg);
    EXPECT_EQ(first_value(), c.text);
    EXPECT_EQ(codepage_line(), c.line);
    // Only a guess is worth a word on opening, and no box for it.
    const bool guessed = std::string(c.line).find("(adivinado") != std::string::npos;
    EXPECT_EQ(std::string(info_bar_text()).find(
                  "adivinado por su texto. Se puede elegir otro") !=
                  std::string::npos,
              guessed)
        << info_bar_text();
    const auto rows = peer_rows(table, c.python);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], "[\"" + std::string(c.text) + "\"]");
    closedb(0);
  }
}

// A value at its field's byte limit, typed, saved, searched and upper-cased:
// the table stays strict UTF-8 for dbfread throughout.
TEST_F(CodePageTables, AUtf8TableIsEditedToItsByteLimitAndUpperCasedWhole) {
  TableLayout layout{{{"NOMBRE", 'C', 10}, {"CIUDAD", 'C', 12}}};
  layout.records.push_back(record(layout, {"josé", "Málaga"}));
  layout.records.push_back(record(layout, {"Peña", "León"}));
  const std::string table = write_table("w.dbf", layout);
  write_file(path("w.cpg"), "UTF-8");
  load(table);
  close_all_boxes();
  ASSERT_EQ(first_value(), "josé");

  click("button20");  // Editar
  ASSERT_EQ(entryval.size(), 2u);
  // Ten bytes hold five of these two-byte letters, and no half of a sixth.
  entryval[0]->set_text("ñáéíóú");
  EXPECT_EQ(entryval[0]->get_text(), "ñáéíó");
  int at = entryval[0]->get_text().size();
  entryval[0]->insert_text("x", 1, at);
  EXPECT_EQ(entryval[0]->get_text(), "ñáéíó");
  entryval[1]->set_text("Ñuñoa €");
  click(find_widget(window3, "button25"));  // OK
  pump();
  EXPECT_TRUE(open_boxes().empty());
  const std::string after = read_file(table);
  const std::size_t first = 32 + 2 * 32 + 1 + 1;
  EXPECT_EQ(after.substr(first, 10), "ñáéíó");
  EXPECT_EQ(after.substr(first + 10, 12), "Ñuñoa € ");
  EXPECT_EQ(peer_rows(table, "utf-8"),
            (std::vector<std::string>{"[\"ñáéíó\", \"Ñuñoa €\"]",
                                      "[\"Peña\", \"León\"]"}));

  // Search matches the text as the table stores it.
  entry3->set_text("León");
  click("button7");
  pump();
  EXPECT_TRUE(open_boxes().empty());
  EXPECT_EQ(yy, 1);

  activate_menu("/Editar/Minusculas->Mayuscula");
  pump();
  EXPECT_TRUE(open_boxes().empty());
  EXPECT_EQ(peer_rows(table, "utf-8"),
            (std::vector<std::string>{"[\"ÑAEIO\", \"ÑUÑOA €\"]",
                                      "[\"PEÑA\", \"LEON\"]"}));
  EXPECT_EQ(browser_rows().at(1).second, "LEON        ");
}

// Chosen by hand, the page is used at once, kept for the file in the user's
// configuration, and used again the next time, by the real program too.
TEST_F(CodePageTables, TheChosenCodePageIsRememberedAcrossARestart) {
  const std::string before = read_file(
      write_text_table("rusa.dbf", {peers::encoded("cp866", "Москва")}));
  const std::string table = path("rusa.dbf");
  load(table);
  close_all_boxes();
  ASSERT_NE(first_value(), "Москва");  // read as CP850 at first

  choose("CP866", "button_codigo_ok");
  EXPECT_EQ(visible_window("window_codigo"), nullptr);
  EXPECT_EQ(first_value(), "Москва");
  EXPECT_EQ(codepage_line(), "CODIGO DE PAGINA CP866 (elegido por el usuario)");
  EXPECT_EQ(read_file(table), before);  // choosing writes nothing there
  EXPECT_NE(read_file(settings::file_path()).find("=CP866"), std::string::npos);

  // Opened again in this program, and in a new one with the same settings
  // (once this one has let go of the table).
  closedb(0);
  load(table);
  EXPECT_EQ(first_value(), "Москва");
  closedb(0);
  const std::string config = Glib::getenv("XDG_CONFIG_HOME");
  const peers::Ran restarted =
      peers::run({FICHAVISTA_PROGRAM, "--csv", table},
                 peers::environment({"XDG_CONFIG_HOME=" + config}));
  EXPECT_EQ(restarted.status, 0) << restarted.err;
  EXPECT_EQ(restarted.out, "NOMBRE\r\nМосква\r\n");
  // Another user's settings know nothing of it.
  ASSERT_EQ(mkdir(path("otra").c_str(), 0700), 0);
  const peers::Ran elsewhere =
      peers::run({FICHAVISTA_PROGRAM, "--csv", table},
                 peers::environment({"XDG_CONFIG_HOME=" + path("otra")}));
  EXPECT_EQ(elsewhere.out.find("Москва"), std::string::npos);

  // Choosing the page the table names itself forgets the choice.
  load(table);
  choose("CP850", "button_codigo_ok");
  EXPECT_EQ(codepage_line(),
            "CODIGO DE PAGINA CP850 (por omisión: la tabla no nombra ninguno)");
  EXPECT_EQ(read_file(settings::file_path()).find("=CP866"), std::string::npos);
}

TEST_F(CodePageTables,
       GuardarEnLaTablaWritesTheDriverByteOrTheCpgAndNothingElse) {
  const std::string moscow = peers::encoded("cp866", "Москва");
  // Into the driver byte: one byte changes, and dbfread then finds the
  // page by itself.
  {
    const std::string table = write_text_table("t.dbf", {moscow});
    std::string expected = read_file(table);
    load(table);
    close_all_boxes();
    choose("CP866", "button_codigo_guardar");
    EXPECT_TRUE(open_boxes().empty());
    EXPECT_EQ(visible_window("window_codigo"), nullptr);
    expected[29] = '\x65';
    EXPECT_EQ(read_file(table), expected);
    EXPECT_EQ(codepage_line(), "CODIGO DE PAGINA CP866 (byte de idioma 0x65)");
    EXPECT_EQ(first_value(), "Москва");
    EXPECT_EQ(peer_rows(table, "-"), std::vector<std::string>{"[\"Москва\"]"});
    EXPECT_EQ(remembered_codepage(table), nullptr);
    closedb(0);
  }
  // Into the .cpg, when there is one: the table keeps every byte.
  {
    const std::string table = write_text_table("t.dbf", {moscow});
    const std::string expected = read_file(table);
    write_file(path("t.cpg"), "1252");
    load(table);
    close_all_boxes();
    choose("CP866", "button_codigo_guardar");
    EXPECT_TRUE(open_boxes().empty());
    EXPECT_EQ(read_file(path("t.cpg")), "866\n");
    EXPECT_EQ(read_file(table), expected);
    EXPECT_EQ(codepage_line(), "CODIGO DE PAGINA CP866 (fichero t.cpg: «866»)");
    closedb(0);
    std::remove(path("t.cpg").c_str());
  }
  // Refused, with the reason, for a page no driver byte names and for a
  // table open only for reading; the window stays for another try.
  struct Refusal {
    const char* codepage;
    bool read_only;
    const char* reason;
  };
  for (const Refusal& r :
       {Refusal{"UTF-8", false,
                "Ningún byte de idioma de la cabecera nombra "
                "UTF-8, y la tabla no tiene fichero .cpg"},
        Refusal{"CP866", true, "La tabla está abierta solo para leer"}}) {
    SCOPED_TRACE(r.codepage);
    std::string bytes = read_file(
        write_text_table("t.dbf", {peers::encoded("utf-8", "Málaga")}));
    if (r.read_only) bytes[10] = 99;  // a record length no field list has
    write_file(path("t.dbf"), bytes);
    load(path("t.dbf"));
    close_all_boxes();
    choose(r.codepage, "button_codigo_guardar");
    ASSERT_EQ(open_boxes().size(), 1u);
    EXPECT_NE(box_text(open_boxes()[0]).find(r.reason), std::string::npos)
        << box_text(open_boxes()[0]);
    EXPECT_NE(box_text(open_boxes()[0])
                  .find("No se ha guardado el código de página en la tabla."),
              std::string::npos);
    close_all_boxes();
    EXPECT_EQ(read_file(path("t.dbf")), bytes);
    EXPECT_NE(visible_window("window_codigo"), nullptr);
    click(find_widget(visible_window("window_codigo"), "button_codigo_cancel"));
    pump();
    EXPECT_EQ(codepage_line(), "CODIGO DE PAGINA UTF-8 (adivinado)");
    closedb(0);
  }
}

// A .cpg that is no regular file is passed over at once, never waited on;
// one that leads out of the table's folder is read only when the user says
// so at the opening.
TEST_F(CodePageTables, ACpgNotSafeToReadIsPassedOverOrAskedAbout) {
  char outside[] = "/tmp/fichavista-fuera-XXXXXX";
  ASSERT_NE(mkdtemp(outside), nullptr);
  const std::string elsewhere = std::string(outside) + "/x.cpg";
  write_file(elsewhere, "866");
  const struct {
    const char* what;
    std::function<void()> make;
    bool asked;
    const char* answer;  // the button, when asked
    const char* line;
  } cases[] = {
      {"fifo", [&] { ASSERT_EQ(mkfifo(path("t.cpg").c_str(), 0600), 0); },
       false, nullptr,
       "CODIGO DE PAGINA CP866 (byte de idioma 0x65; el fichero t.cpg no es "
       "un fichero normal)"},
      {"/dev/zero",
       [&] { ASSERT_EQ(symlink("/dev/zero", path("t.cpg").c_str()), 0); },
       true, "button_si",
       "CODIGO DE PAGINA CP866 (byte de idioma 0x65; el fichero t.cpg no es "
       "un fichero normal)"},
      {"outside, no",
       [&] { ASSERT_EQ(symlink(elsewhere.c_str(), path("t.cpg").c_str()), 0); },
       true, "button_no",
       "CODIGO DE PAGINA CP866 (byte de idioma 0x65; no se lee el fichero "
       "t.cpg: es un enlace que lleva fuera de la carpeta de la tabla)"},
      {"outside, sí",
       [&] { ASSERT_EQ(symlink(elsewhere.c_str(), path("t.cpg").c_str()), 0); },
       true, "button_si", "CODIGO DE PAGINA CP866 (fichero t.cpg: «866»)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string table = write_text_table(
        "t.dbf", {peers::encoded("cp866", "Москва")}, 0x65);
    std::remove(path("t.cpg").c_str());
    c.make();
    load(table);
    pump();
    std::vector<Gtk::Dialog*> questions;
    for (Gtk::Dialog* box : open_boxes())
      if (box->get_name() == "CuadroPregunta") questions.push_back(box);
    ASSERT_EQ(questions.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_NE(box_text(questions[0]).find("es un enlace que lleva fuera de "
                                            "la carpeta de la tabla"),
                std::string::npos);
      click(find_widget(questions[0], c.answer));
      pump();
    }
    close_all_boxes();
    EXPECT_EQ(first_value(), "Москва");
    EXPECT_EQ(codepage_line(), c.line);
    closedb(0);
  }
  std::remove(path("t.cpg").c_str());
  EXPECT_EQ(std::system(("rm -rf '" + std::string(outside) + "'").c_str()), 0);
}

// Each page's small letters to their capitals, read back strictly by
// dbfread in that page: the accented vowels lose their accent as always,
// every other letter with a capital in the page gets it.
TEST_F(CodePageTables, UpperCasingTurnsEveryLetterOfThePageIntoItsCapital) {
  const struct {
    const char* cpg;
    unsigned char driver;
    const char* python;
    const char* text;
    const char* upper;
  } cases[] = {
      {"UTF-8", 0, "utf-8", "Vänern çà Tarapacá", "VÄNERN ÇÀ TARAPACA"},
      {"UTF-8", 0, "utf-8", "Київ αθήνα straße", "КИЇВ ΑΘΉΝΑ STRAßE"},
      {nullptr, 0x03, "cp1252", "São œuvre ÿ ñ", "SÃO ŒUVRE Ÿ Ñ"},
      {nullptr, 0x02, "cp850", "müller æø ç ìé", "MÜLLER ÆØ Ç ÌE"},
      {nullptr, 0x26, "cp866", "москва ёж", "МОСКВА ЁЖ"},
      {nullptr, 0xCB, "cp1253", "αθήνα µ", "ΑΘΉΝΑ Μ"},
      {"1250", 0, "cp1250", "łódź", "ŁODŹ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string table =
        open_text_table(c.python, c.text, c.driver, c.cpg);
    ASSERT_EQ(first_value(), c.text);
    activate_menu("/Editar/Minusculas->Mayuscula");
    pump();
    EXPECT_TRUE(open_boxes().empty());
    close_all_boxes();
    EXPECT_EQ(first_value(), c.upper);
    EXPECT_EQ(peer_rows(table, c.python),
              std::vector<std::string>{"[\"" + std::string(c.upper) + "\"]"});
    closedb(0);
  }
}

// On a page that is only a guess the command asks first, naming it; No
// writes nothing, Sí upper-cases in that page.
TEST_F(CodePageTables, UpperCasingOnAGuessedPageAsksFirst) {
  const std::string table =
      write_text_table("t.dbf", {peers::encoded("utf-8", "Vänern")});
  const std::string before = read_file(table);
  load(table);
  close_all_boxes();
  ASSERT_EQ(first_value(), "Vänern");
  auto question = [] {
    activate_menu("/Editar/Minusculas->Mayuscula");
    pump();
    const auto boxes = open_boxes();
    return boxes.size() == 1 && boxes[0]->get_name() == "CuadroPregunta"
               ? boxes[0]
               : nullptr;
  };
  Gtk::Dialog* box = question();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box_text(box),
            "La tabla no dice en qué código de página está; se ha supuesto "
            "UTF-8. ¿Pasar a mayúsculas con ese código?");
  click(find_widget(box, "button_no"));
  pump();
  EXPECT_TRUE(open_boxes().empty());
  // Neither the guess nor the question wrote anything: no byte, no .cpg.
  EXPECT_EQ(read_file(table), before);
  struct stat st;
  EXPECT_NE(stat(path("t.cpg").c_str(), &st), 0);

  box = question();
  ASSERT_NE(box, nullptr);
  click(find_widget(box, "button_si"));
  pump();
  EXPECT_TRUE(open_boxes().empty());
  EXPECT_EQ(first_value(), "VÄNERN");
  EXPECT_EQ(peer_rows(table, "utf-8"), std::vector<std::string>{"[\"VÄNERN\"]"});

  // A guess the user confirmed by hand is a choice: no question then.
  choose("UTF-8", "button_codigo_ok");
  EXPECT_EQ(codepage_line(), "CODIGO DE PAGINA UTF-8 (elegido por el usuario)");
  activate_menu("/Editar/Minusculas->Mayuscula");
  pump();
  EXPECT_TRUE(open_boxes().empty());
}

}  // namespace
