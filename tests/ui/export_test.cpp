// CSV export from Archivo › Exportar CSV… and from fichavista --csv, read
// back with Python's csv module and compared field by field with dbfread.
#include "export.h"

#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>

#include "codepage.h"
#include "dbaselib.h"
#include "fichavista.h"
#include "harness.h"
#include "peers.h"

namespace {

// Hidden toplevels are skipped, so a window that still exists but is no longer shown counts as
// absent and gives nullptr.
Gtk::Window* visible_window(const std::string& name) {
  for (Gtk::Window* w : Gtk::Window::list_toplevels())
    if (w->get_visible() && w->get_name() == name) return w;
  return nullptr;
}

// The literals in this source are UTF-8, so text must be encoded before it goes into a table or a
// memo block; "ñ" is two bytes here and one byte in the file.
std::string cp850(const std::string& text) {
  return peers::encoded("cp850", text);
}

// Fixture for the export tests: it adds a table of awkward values, a field-by-field comparison by
// a second reader, and one drive through the export dialog.
class Export : public UiTest {
 protected:
  // A dBase III table with memo (code page 850) holding what CSV must quote:
  // commas, quotes, line breaks in memo text, accents; one record marked.
  std::string write_awkward_table() {
    // The widths add up to 52 bytes, and the deletion flag makes each record 53 bytes long.
    TableLayout layout{{{"NOMBRE", 'C', 24},
                        {"SALDO", 'N', 9},
                        {"ALTA", 'D', 8},
                        {"SOCIO", 'L', 1},
                        {"NOTAS", 'M', 10}}};
    layout.version = 0x83;
    layout.driver = 0x02;
    const std::vector<std::string> memos = {"línea 1\r\nlínea 2, \"citada\"",
                                            "sin comas", "Muñoz;\nÁvila"};
    // Block 0 of the memo file is its header and each memo then takes one 512-byte block, so the
    // three memos are blocks 1 to 3 and the next free block is 4. The memo fields of the records
    // hold these block numbers, right-aligned in ten characters.
    std::string dbt(512, '\0');
    dbt[0] = static_cast<char>(1 + memos.size());  // next free block
    for (const std::string& memo : memos) {
      // Two 0x1A bytes end the text and NULs fill the block. The resize would cut a memo of more
      // than 510 encoded bytes together with its end marks, so the texts must stay short.
      std::string block = cp850(memo) + "\x1A\x1A";
      block.resize(512, '\0');
      dbt += block;
    }
    write_file(path("clientes.dbt"), dbt);
    // The first record has quotes in its text and its memo. The second has a comma, a negative
    // number, a blank date and a blank logical, and is the marked one. The third has blanks around
    // the name, which must survive in front and go at the end, and a blank number. The fourth has
    // an empty name, a number padded on the right, a leap day, an undecided logical and no memo.
    layout.records = {
        record(layout, {cp850("José \"Pepe\" Muñoz"), "   123.50", "20230115",
                        "T", "         1"}),
        record(layout,
               {cp850("Peña, Ana"), "       -7", "        ", " ", "         2"},
               '*'),
        record(layout, {cp850("  Ávila  "), "         ", "19991231", "F",
                        "         3"}),
        record(layout, {"", "0", "20000229", "?", "          "})};
    return write_table("clientes.dbf", layout);
  }

  // The reader decodes the table as cp850 whatever page the program was told to use, so this fits
  // tables written by write_awkward_table. The flags must describe the options of the export, or
  // the two sides differ for that reason alone.
  static void expect_same_as_dbfread(const std::string& table,
                                     const std::string& csv,
                                     const std::vector<std::string>& flags) {
    std::vector<std::string> args{"compare", table, "cp850", csv};
    args.insert(args.end(), flags.begin(), flags.end());
    const peers::Ran compared = peers::codepages(args);
    // What the comparison printed goes into the failure message, since the status alone does not
    // say which field differs.
    EXPECT_EQ(compared.status, 0) << compared.out << compared.err;
  }

  // Archivo › Exportar CSV… into `target`, with the two choices.
  void export_through_dialog(const std::string& target, bool marked, bool bom) {
    // A failed ASSERT in this helper returns from the helper and not from the test, so the caller
    // goes on to its own checks. Callers close all message boxes beforehand, because a box left
    // open would end the last wait at once.
    activate_menu("/Archivo/Exportar CSV…");
    auto* dialog = dynamic_cast<Gtk::FileChooserDialog*>(
        visible_window("dialog_exportar"));
    ASSERT_NE(dialog, nullptr);
    find<Gtk::CheckButton>(dialog, "check_marcadas")->set_active(marked);
    find<Gtk::CheckButton>(dialog, "check_bom")->set_active(bom);
    // A chooser that saves takes the folder and the name apart, as the file need not exist yet:
    // /tmp/x/clientes.csv becomes /tmp/x and clientes.csv. GLib allocates both strings, so they
    // are freed here.
    gchar* folder = g_path_get_dirname(target.c_str());
    gchar* name = g_path_get_basename(target.c_str());
    dialog->set_current_folder(folder);
    dialog->set_current_name(name);
    g_free(folder);
    g_free(name);
    // The chooser changes folder while the main loop runs, so answering before it reports the full
    // target could send the export elsewhere.
    ASSERT_TRUE(wait_until([&] { return dialog->get_filename() == target; }));
    // The chooser may look at the file before it answers.
    dialog->response(Gtk::RESPONSE_OK);
    // A box of any kind ends the wait, a complaint as well as a success, so callers compare its
    // text. The limit of one minute leaves room for the table of a million records.
    ASSERT_TRUE(wait_until([] { return !open_boxes().empty(); }, 60000));
  }
};

TEST_F(Export, TheDialogOffersTheTablesNameAndWritesWhatDbfreadReads) {
  const std::string table = write_awkward_table();
  load(table);
  // Boxes left by loading must go first, since the checks below expect the export's box to be the
  // only one.
  close_all_boxes();
  activate_menu("/Archivo/Exportar CSV…");
  auto* dialog =
      dynamic_cast<Gtk::FileChooserDialog*>(visible_window("dialog_exportar"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->get_current_name(), "clientes.csv");
  EXPECT_TRUE(wait_until([&] { return dialog->get_current_folder() == dir_; }));
  EXPECT_FALSE(find<Gtk::CheckButton>(dialog, "check_marcadas")->get_active());
  EXPECT_FALSE(find<Gtk::CheckButton>(dialog, "check_bom")->get_active());
  // Cancelling must write nothing, which the missing file shows once the pending events have run.
  dialog->response(Gtk::RESPONSE_CANCEL);
  pump();
  EXPECT_EQ(access(path("clientes.csv").c_str(), F_OK), -1);

  // The expected count is 3 without the marked record and 4 with it.
  struct Case {
    bool marked, bom;
    const char* rows;
  };
  // All four cases write to the same path and the last one has both choices on, so the file
  // compared byte by byte after the loop has the mark column and the BOM.
  for (const Case& c : {Case{false, false, "3"}, Case{true, false, "4"},
                        Case{false, true, "3"}, Case{true, true, "4"}}) {
    SCOPED_TRACE(std::string(c.marked ? "marcadas " : "") +
                 (c.bom ? "BOM" : ""));
    const std::string target = path("clientes.csv");
    std::remove(target.c_str());  // no question of replacing it
    export_through_dialog(target, c.marked, c.bom);
    ASSERT_EQ(open_boxes().size(), 1u);
    EXPECT_EQ(box_text(open_boxes()[0]),
              "Exportadas " + std::string(c.rows) + " fichas a\n" + target);
    close_all_boxes();
    std::vector<std::string> flags;
    if (c.marked) flags.push_back("--marked");
    if (c.bom) flags.push_back("--bom");
    expect_same_as_dbfread(table, target, flags);
  }
  // The last one, as it stands: every rule of the format at once.
  EXPECT_EQ(read_file(path("clientes.csv")),
            "\xEF\xBB\xBF"
            "MARCADA,NOMBRE,SALDO,ALTA,SOCIO,NOTAS\r\n"
            ",\"José \"\"Pepe\"\" Muñoz\",123.50,2023-01-15,T,"
            "\"línea 1\r\nlínea 2, \"\"citada\"\"\"\r\n"
            "*,\"Peña, Ana\",-7,,,sin comas\r\n"
            ",  Ávila,,1999-12-31,F,\"Muñoz;\nÁvila\"\r\n"
            ",,0,2000-02-29,,\r\n");
  // The table itself is only read.
  EXPECT_EQ(open_choosers().size(), 0u);
}

// A file that cannot be written leaves no half file and replaces nothing.
TEST_F(Export, AnExportThatCannotBeWrittenLeavesNothing) {
  load(write_awkward_table());
  close_all_boxes();
  // A directory that bears the target's name makes the write fail with EISDIR, and the file inside
  // it shows later that nothing was removed to make room.
  ASSERT_EQ(mkdir(path("carpeta.csv").c_str(), 0755), 0);
  write_file(path("carpeta.csv/dentro"), "lo de antes");
  const struct {
    const char* target;
    int error;
  } cases[] = {{"carpeta.csv", EISDIR}, {"no/hay/tal.csv", ENOENT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Called directly on area 0, without the dialog, so that the error number itself can be
    // checked.
    const CsvResult result = export_csv(0, path(c.target), CsvOptions());
    EXPECT_FALSE(result.done);
    EXPECT_EQ(result.error, c.error);
  }
  // The iterator gives names in no set order, so a set holds them. Comparing the whole listing
  // also catches a leftover temporary file or a created "no" directory; the listing does not go
  // into carpeta.csv, whose content is read separately.
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"carpeta.csv", "clientes.dbf",
                                          "clientes.dbt"}));
  EXPECT_EQ(read_file(path("carpeta.csv/dentro")), "lo de antes");
}

// A big table shows how far the export has come while it runs: a million
// records, each with its memo text to read.
TEST_F(Export, AMillionRecordsShowTheirProgress) {
  TableLayout layout{{{"NOMBRE", 'C', 20}, {"NOTAS", 'M', 10}}};
  layout.version = 0x83;
  layout.driver = 0x02;
  std::string dbt(512, '\0');
  // Block 1 holds the only memo and all the records point to it, so the next free block is 2. The
  // memo file stays at 1024 bytes while the export still has a memo to fetch for each record.
  dbt[0] = 2;
  std::string memo = cp850("Vive en Málaga") + "\x1A\x1A";
  memo.resize(512, '\0');
  write_file(path("grande.dbt"), dbt + memo);
  const std::string one = record(layout, {cp850("José Muñoz"), "         1"});
  // The layout has no records, so this gives the header with a count of 0 and the end marker. The
  // marker comes off, the count is patched, the records are appended and the marker goes back on.
  std::string bytes = table_bytes(layout);
  bytes.pop_back();  // the end marker
  constexpr unsigned kRecords = 1000000;
  // The count is stored low byte first in header bytes 4 to 7: 1000000 is 0x000F4240, written as
  // 40 42 0F 00.
  for (int i = 0; i < 4; ++i) bytes[4 + i] = char((kRecords >> (8 * i)) & 0xFF);
  bytes.reserve(bytes.size() + std::size_t{kRecords} * one.size() + 1);
  for (unsigned k = 0; k < kRecords; ++k) bytes += one;
  bytes += '\x1A';
  write_file(path("grande.dbf"), bytes);
  bytes.clear();
  load(path("grande.dbf"));
  close_all_boxes();

  // A negative value means that the progress window has not been seen, so the check for more than
  // 0 also fails if it never appeared.
  double seen = -1;
  // The timer fires from the main loop, so it sees the window only while the export lets that loop
  // run. It keeps the first fraction it meets and returns true to stay connected.
  auto watch = Glib::signal_timeout().connect(
      [&] {
        Gtk::Window* w = visible_window("window_progreso");
        if (w && seen < 0)
          seen = find<Gtk::ProgressBar>(w, "barra_progreso")->get_fraction();
        return true;
      },
      20);
  export_through_dialog(path("grande.csv"), false, false);
  // The timer refers to the local variable above, so it must be disconnected before the test ends.
  watch.disconnect();
  // A fraction strictly between 0 and 1 means the window came up after some work was done and
  // before all of it was.
  EXPECT_GT(seen, 0.0);  // as it first showed
  EXPECT_LT(seen, 1.0);
  EXPECT_EQ(visible_window("window_progreso"), nullptr);
  ASSERT_EQ(open_boxes().size(), 1u);
  EXPECT_EQ(box_text(open_boxes()[0]),
            "Exportadas 1000000 fichas a\n" + path("grande.csv"));
  close_all_boxes();
  struct stat st;
  ASSERT_EQ(stat(path("grande.csv").c_str(), &st), 0);
  // The header line is 14 bytes and each row 30 in UTF-8, where each accented letter takes two, so
  // the file must be 30000014 bytes long. Checking the size avoids comparing the whole text.
  EXPECT_EQ(st.st_size,
            std::string("NOMBRE,NOTAS\r\n").size() +
                kRecords * std::string("José Muñoz,Vive en Málaga\r\n").size());
}

// ---- fichavista --csv, with no display ----

TEST_F(Export, CsvOnTheCommandLineWritesTheSameToStandardOutput) {
  const std::string table = write_awkward_table();
  // The program and the comparison script name the same choices differently, so each case carries
  // both spellings.
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> flags;  // for the comparison
  };
  // Both ways of giving a value are covered, as a separate word and after "=". The last case names
  // the page outright and must give what the first one gives without it.
  for (const Case& c : {
           Case{{}, {}},
           Case{{"--incluir-marcadas"}, {"--marked"}},
           Case{{"--bom"}, {"--bom"}},
           Case{{"--separador", ";"}, {"--sep", ";"}},
           Case{{"--separador=tab", "--incluir-marcadas", "--bom"},
                {"--sep", "\t", "--marked", "--bom"}},
           Case{{"--codigo", "CP850"}, {}},
       }) {
    std::vector<std::string> argv{FICHAVISTA_PROGRAM, "--csv"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(table);
    // With no options the list has three items and the last is the table, so the trace is left
    // empty; otherwise it shows the first option.
    SCOPED_TRACE(argv.size() > 3 ? argv[2] : "");
    const peers::Ran ran = peers::run(argv);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    // The comparison reads a file, so the captured output is stored byte for byte, line ends and
    // BOM included.
    write_file(path("salida.csv"), ran.out);
    expect_same_as_dbfread(table, path("salida.csv"), c.flags);
  }
  // The same bytes as the dialog writes.
  load(table);
  close_all_boxes();
  export_through_dialog(path("dialogo.csv"), true, false);
  close_all_boxes();
  // The order matters here: the table is still open in this process, so the program must refuse it
  // with status 2. Once closedb has released it, the same command must succeed and match the
  // dialog's file.
  EXPECT_EQ(peers::run({FICHAVISTA_PROGRAM, "--csv", "--incluir-marcadas",
                        path("clientes.dbf")})
                .status,
            2);  // this process holds the table
  closedb(0);
  EXPECT_EQ(peers::run({FICHAVISTA_PROGRAM, "--csv", "--incluir-marcadas",
                        path("clientes.dbf")})
                .out,
            read_file(path("dialogo.csv")));
}

// Each export option by its English name gives the bytes, the status and
// the complaints of its Spanish one, on a sound table and on one whose
// count the file does not hold.
TEST_F(Export, CsvOptionsHaveTheirEnglishNames) {
  const std::string sound = write_awkward_table();
  std::string short_bytes = read_file(sound);
  short_bytes.resize(short_bytes.size() - 5);
  write_file(path("corta.dbf"), short_bytes);
  struct Case {
    std::vector<std::string> spanish;
    std::vector<std::string> english;
  };
  const Case cases[] = {
      {{"--separador", ";"}, {"--separator", ";"}},
      {{"--separador=tab"}, {"--separator=tab"}},
      {{"--incluir-marcadas"}, {"--include-marked"}},
      {{"--codigo", "CP1252"}, {"--codepage", "CP1252"}},
      {{"--codigo=UTF-8"}, {"--codepage=UTF-8"}},
      {{"--proteger-formulas"}, {"--protect-formulas"}},
      {{"--sin-proteger"}, {"--no-protect"}},
      {{"--estricto"}, {"--strict"}},
      {{"--bom", "--separador", "|", "--incluir-marcadas"},
       {"--bom", "--separator", "|", "--include-marked"}},
      // The names may be mixed; the later value wins, as with one name.
      {{"--separador", ";", "--separador", "|"},
       {"--separador", ";", "--separator", "|"}},
  };
  for (const std::string& table : {sound, path("corta.dbf")}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(table + " " + c.english.front());
      std::vector<std::string> spanish{FICHAVISTA_PROGRAM, "--csv"};
      spanish.insert(spanish.end(), c.spanish.begin(), c.spanish.end());
      spanish.push_back(table);
      std::vector<std::string> english{FICHAVISTA_PROGRAM, "--csv"};
      english.insert(english.end(), c.english.begin(), c.english.end());
      english.push_back(table);
      const peers::Ran want = peers::run(spanish);
      const peers::Ran got = peers::run(english);
      EXPECT_EQ(got.status, want.status);
      EXPECT_EQ(got.out, want.out);
      EXPECT_EQ(got.err, want.err);
    }
  }
  // Without --csv, or without their value, they are refused as the
  // Spanish ones are.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--include-marked", sound},
        std::vector<std::string>{"--csv", sound, "--codepage"}}) {
    std::vector<std::string> argv{FICHAVISTA_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(peers::run(argv).status, 2) << args.front();
  }
}

// The examples of both manual pages, pasted into a shell as the page shows
// them, write what the program writes when given those very arguments.
TEST_F(Export, TheManualPagesExamplesRunAsPrinted) {
  const std::string groff = Glib::find_program_in_path("groff");
  if (groff.empty()) GTEST_SKIP() << "no groff to show the manual pages";
  const std::string table = write_awkward_table();
  struct Example {
    const char* page;
    const char* shown;  // as the rendered page prints it
    std::vector<std::string> args;
    const char* written;
  };
  const Example examples[] = {
      {"fichavista.1",
       "fichavista --csv --separator ';' clientes.dbf > clientes.csv",
       {"--csv", "--separador", ";", "clientes.dbf"}, "clientes.csv"},
      {"fichavista.1",
       "fichavista --csv --strict --no-protect clientes.dbf > data.csv",
       {"--csv", "--estricto", "--sin-proteger", "clientes.dbf"}, "data.csv"},
      {"es/fichavista.1",
       "fichavista --csv --separador ';' clientes.dbf > clientes.csv",
       {"--csv", "--separador", ";", "clientes.dbf"}, "clientes.csv"},
      {"es/fichavista.1",
       "fichavista --csv --estricto --sin-proteger clientes.dbf > datos.csv",
       {"--csv", "--estricto", "--sin-proteger", "clientes.dbf"},
       "datos.csv"},
  };
  for (const Example& e : examples) {
    SCOPED_TRACE(std::string(e.page) + ": " + e.shown);
    const peers::Ran page =
        peers::run({groff, "-t", "-k", "-man", "-Tutf8", "-P-cbou",
                    std::string(MAN_DIR) + "/" + e.page});
    ASSERT_EQ(page.status, 0) << page.err;
    ASSERT_NE(page.out.find(std::string("       ") + e.shown + "\n"),
              std::string::npos)
        << page.out.substr(page.out.rfind("\nE"));
    // The page's own line, with the built program in place of its name.
    const std::string line =
        std::string(FICHAVISTA_PROGRAM) +
        std::string(e.shown).substr(std::string("fichavista").size());
    const peers::Ran pasted =
        peers::run({"/bin/sh", "-c", "cd '" + dir_ + "' && " + line});
    EXPECT_EQ(pasted.status, 0) << pasted.err;
    EXPECT_EQ(pasted.err, "");
    std::vector<std::string> argv{FICHAVISTA_PROGRAM};
    for (const std::string& arg : e.args)
      argv.push_back(arg == "clientes.dbf" ? table : arg);
    const peers::Ran direct = peers::run(argv);
    ASSERT_EQ(direct.status, 0) << direct.err;
    EXPECT_EQ(read_file(path(e.written)), direct.out);
    std::remove(path(e.written).c_str());
  }
}

// The name is four bytes in the table and eight in the UTF-8 output. The page is accepted as a
// bare number or with the CP prefix.
TEST_F(Export, CsvOnTheCommandLineReadsThePageItIsGiven) {
  TableLayout layout{{{"NOMBRE", 'C', 12}}};
  layout.records.push_back(record(layout, {peers::encoded("cp1251", "Київ")}));
  const std::string table = write_table("t.dbf", layout);
  EXPECT_EQ(
      peers::run({FICHAVISTA_PROGRAM, "--csv", "--codigo", "1251", table}).out,
      "NOMBRE\r\nКиїв\r\n");
  EXPECT_EQ(
      peers::run({FICHAVISTA_PROGRAM, "--csv", "--codigo=CP1251", table}).out,
      "NOMBRE\r\nКиїв\r\n");
}

TEST_F(Export, CsvOnTheCommandLineRefusesWithStatusTwoAndSaysWhy) {
  write_awkward_table();
  write_file(path("roto.dbf"), "\x03\x01");
  write_file(path("nota.txt"), "hola");
  ASSERT_EQ(mkdir(path("carpeta.dbf").c_str(), 0755), 0);
  struct Case {
    std::vector<std::string> args;
    std::string complaint;
  };
  const std::string tabla = path("clientes.dbf");
  for (const Case& c : {
           Case{{"--csv", path("falta.dbf")},
                "no se puede exportar «" + path("falta.dbf") +
                    "»: No existe el fichero.\n"},
           // A name cannot drive the terminal it is shown on.
           Case{{"--csv", path("no\x1b]0;x\x07.dbf")},
                "«" + path("no\\033]0;x\\a.dbf") + "»: No existe"},
           Case{{"--csv", "--codigo", "\x1b[2J", tabla},
                "no se conoce el código de página «\\033[2J»"},
           Case{{"--csv", path("roto.dbf")}, "»: No es una tabla dBase: "},
           Case{{"--csv", path("nota.txt")},
                "«" + path("nota.txt") + "»: El fichero no es .dbf\n"},
           Case{{"--csv", path("carpeta.dbf")},
                "»: Es una carpeta, no un fichero.\n"},
           Case{{"--csv"}, "falta la tabla de --csv"},
           Case{{"--csv", "--codigo", "EBCDIC", tabla},
                "no se conoce el código de página «EBCDIC»"},
           Case{{"--csv", "--separador", "ab", tabla},
                "el separador no puede ser «ab»"},
           Case{{"--csv", "--separador", "\"", tabla},
                "el separador no puede ser «\"»"},
           Case{{"--bom", tabla}, "solo valen con --csv"},
           Case{{"--csv", tabla, "--separador"},
                "falta el valor de --separador"},
       }) {
    std::vector<std::string> argv{FICHAVISTA_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const peers::Ran ran = peers::run(argv);
    SCOPED_TRACE(ran.err);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err.rfind("fichavista: ", 0), 0u);
    EXPECT_NE(ran.err.find(c.complaint), std::string::npos);
  }
}

// --filtro keeps the records dbfread's reading keeps under the same
// conditions, in the file's order, marked ones still left out.
TEST_F(Export, CsvOnTheCommandLineWritesOnlyTheFilteredRecords) {
  const std::string table = write_awkward_table();
  struct Case {
    std::vector<std::string> filters;
    std::vector<std::string> conditions;  // for the peer
  };
  for (const Case& c : {
           Case{{"NOMBRE contiene avila"}, {"NOMBRE|contiene|avila"}},
           Case{{"nombre EMPIEZA POR  jose"}, {"NOMBRE|empieza|jose"}},
           Case{{"SALDO mayor que 0"}, {"SALDO|mayor|0"}},
           Case{{"SALDO menor que 0,5"}, {"SALDO|menor|0.5"}},
           Case{{"ALTA menor que 1/1/2000"}, {"ALTA|menor|1/1/2000"}},
           Case{{"ALTA es igual a 29/02/2000"}, {"ALTA|igual|29/02/2000"}},
           Case{{"SALDO está vacío"}, {"SALDO|vacio|"}},
           Case{{"SALDO no esta vacio", "ALTA mayor que 31/12/2010"},
                {"SALDO|novacio|", "ALTA|mayor|31/12/2010"}},
           Case{{"Todos contiene MUÑOZ"}, {"Todos|contiene|muñoz"}},
       }) {
    std::vector<std::string> argv{FICHAVISTA_PROGRAM, "--csv"};
    for (const std::string& f : c.filters) argv.push_back("--filtro=" + f);
    argv.push_back(table);
    SCOPED_TRACE(c.filters[0]);
    const peers::Ran ran = peers::run(argv);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    write_file(path("filtrado.csv"), ran.out);
    std::vector<std::string> compare{"/usr/bin/python3",
                                     PEERS_DIR "/filter_csv.py", table, "cp850",
                                     path("filtrado.csv")};
    compare.insert(compare.end(), c.conditions.begin(), c.conditions.end());
    const peers::Ran compared = peers::run(compare);
    EXPECT_EQ(compared.status, 0) << compared.out << compared.err;
  }
}

// A wrong --filtro writes nothing, ends with status 2 and says why in
// Spanish; an unknown field's names the table's fields.
TEST_F(Export, AWrongFilterOnTheCommandLineEndsWithStatusTwo) {
  const std::string table = write_awkward_table();
  struct Case {
    std::string filter;
    std::string complaint;
  };
  for (const Case& c : {
           Case{"CIUDAD contiene malaga",
                "«CIUDAD» no es un campo de la tabla; sus campos son: NOMBRE, "
                "SALDO, ALTA, SOCIO, NOTAS (o Todos)"},
           Case{"NOMBRE parece ana", "«parece ana» no empieza por ninguna "
                                     "condición; las condiciones son: contiene"},
           Case{"NOMBRE contiene", "falta el valor de la condición «contiene»"},
           Case{"SALDO está vacío 3", "no lleva valor: sobra «3»"},
           Case{"ALTA mayor que 31/02/2024", "31/02/2024"},
           Case{"SALDO menor que mucho", "mucho"},
           Case{"", "no es un campo de la tabla"},
       }) {
    SCOPED_TRACE(c.filter);
    const peers::Ran ran =
        peers::run({FICHAVISTA_PROGRAM, "--csv", "--filtro", c.filter, table});
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.out, "");
    EXPECT_NE(ran.err.find(c.complaint), std::string::npos) << ran.err;
  }
  const peers::Ran alone =
      peers::run({FICHAVISTA_PROGRAM, "--filtro", "NOMBRE contiene a", table});
  EXPECT_EQ(alone.status, 2);
  EXPECT_NE(alone.err.find("--filtro solo vale con --csv"), std::string::npos);
}

// Where the window would warn, --csv exports what the file holds and says
// what differs on standard error; --estricto refuses it instead. The table
// is only read.
TEST_F(Export, CsvOnTheCommandLineSaysWhatItLeavesOut) {
  TableLayout people{{{"NOMBRE", 'C', 8}}};
  for (const char* who : {"Ana", "Luis", "Marta"})
    people.records.push_back(record(people, {who}));
  people.count = 1;
  write_table("corta.dbf", people);
  people.count = 5;
  write_table("larga.dbf", people);
  TableLayout memo{{{"NOMBRE", 'C', 8}, {"NOTAS", 'M', 10}}};
  memo.version = 0x83;
  memo.records.push_back(record(memo, {"Ana", "         1"}));
  write_table("notas.dbf", memo);  // and no notas.dbt
  // A memo that leads out of the folder is not read without asking, and
  // the command line has nobody to ask.
  write_table("enlace.dbf", memo);
  ASSERT_EQ(mkdir(path("otra").c_str(), 0755), 0);
  write_file(path("otra/secreto"), "de otra carpeta");
  ASSERT_EQ(symlink(path("otra/secreto").c_str(), path("enlace.dbt").c_str()),
            0);

  const std::string all = "NOMBRE\r\nAna\r\nLuis\r\nMarta\r\n";
  struct Case {
    const char* table;
    std::string out, fact, instead;
  };
  for (const Case& c : {
           Case{"corta.dbf", all,
                "el fichero tiene 3 fichas y la cabecera solo cuenta 1",
                "se exportan todas"},
           Case{"larga.dbf", all,
                "la cabecera cuenta 5 fichas y el fichero solo tiene 3 "
                "completas",
                "se exportan las que tiene"},
           Case{
               "notas.dbf", "NOMBRE,NOTAS\r\nAna,\r\n",
               "no se encuentra el fichero de memo «" + path("notas.dbt") + "»",
               "los memos salen vacíos"},
           Case{"enlace.dbf", "NOMBRE,NOTAS\r\nAna,\r\n",
                "el fichero de memo «" + path("enlace.dbt") +
                    "» lleva fuera de la carpeta de la tabla, a «" +
                    path("otra/secreto") + "», y no se lee",
                "los memos salen vacíos"},
       }) {
    SCOPED_TRACE(c.table);
    const std::string table = path(c.table);
    const std::string before = read_file(table);
    const peers::Ran warned = peers::run({FICHAVISTA_PROGRAM, "--csv", table});
    EXPECT_EQ(warned.status, 0);
    EXPECT_EQ(warned.out, c.out);
    EXPECT_EQ(warned.err, "fichavista: aviso: «" + table + "»: " + c.fact +
                              "; " + c.instead + ".\n");
    const peers::Ran strict =
        peers::run({FICHAVISTA_PROGRAM, "--csv", "--estricto", table});
    EXPECT_EQ(strict.status, 2);
    EXPECT_EQ(strict.out, "");
    EXPECT_EQ(strict.err, "fichavista: no se puede exportar «" + table +
                              "»: " + c.fact + ".\n");
    EXPECT_EQ(read_file(table), before);
  }
  // A sound table passes --estricto as it is.
  people.count.reset();
  const std::string sound = write_table("sana.dbf", people);
  const peers::Ran ran =
      peers::run({FICHAVISTA_PROGRAM, "--csv", "--estricto", sound});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, all);
  EXPECT_EQ(ran.err, "");
}

// What the program writes on a terminal of its own, the terminal passing
// every byte as it comes.
std::string on_a_terminal(const std::vector<std::string>& args) {
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    struct termios raw;
    tcgetattr(STDOUT_FILENO, &raw);
    cfmakeraw(&raw);
    tcsetattr(STDOUT_FILENO, TCSANOW, &raw);
    std::vector<char*> argv;
    for (const std::string& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string shown;
  char chunk[512];
  for (ssize_t n; (n = read(terminal, chunk, sizeof chunk)) > 0;)
    shown.append(chunk, n);
  close(terminal);
  waitpid(pid, nullptr, 0);
  return shown;
}

// A table's values cannot drive the terminal the CSV is shown on: their
// control characters come out escaped, as names do, but for the tabs and
// line ends the rows need. A pipe gets the bytes as they are.
TEST_F(Export, CsvOnATerminalShowsControlCharactersEscaped) {
  TableLayout layout{{{"NOMBRE", 'C', 16}}};
  for (const char* value : {"Ana\x1b]0;x\x07", "a\rb", "ok\ty", "Mu\xa4oz"})
    layout.records.push_back(record(layout, {value}));
  layout.driver = 0x02;  // CP850
  const std::string table = write_table("control.dbf", layout);
  EXPECT_EQ(on_a_terminal({FICHAVISTA_PROGRAM, "--csv", table}),
            "NOMBRE\r\nAna\\033]0;x\\a\r\n\"a\\rb\"\r\nok\ty\r\nMuñoz\r\n");
  EXPECT_EQ(peers::run({FICHAVISTA_PROGRAM, "--csv", table}).out,
            "NOMBRE\r\nAna\x1b]0;x\x07\r\n\"a\rb\"\r\nok\ty\r\nMuñoz\r\n");
}

// Cells a spreadsheet would run get a ' first, in the dialog (unless
// unticked) and on the command line (unless --sin-proteger); plain numbers,
// in any field, stay numbers.
TEST_F(Export, FormulasAreGuardedUnlessAskedNotTo) {
  TableLayout layout{{{"+NOTA", 'C', 24}, {"SALDO", 'N', 9}}};
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"=1+2", "      -12"},       {"=HIPERVINCULO(\"x\")", "     +3.5"},
      {"@SUMA(A1)", " -1.5E+03"},  {"+34 600 123 456", "       12"},
      {"-", "      - 1"},          {"-12", "     =2+3"},
      {"\tpestaña", "        0"},  {"\rretorno", "         "},
      {"  =con blancos", "  +.5"},
  };
  for (const auto& [text, number] : rows)
    layout.records.push_back(
        record(layout, {peers::encoded("cp850", text), number}));
  const std::string table = write_table("formulas.dbf", layout);
  const std::string guarded =
      "'+NOTA,SALDO\r\n"
      "'=1+2,-12\r\n"
      "\"'=HIPERVINCULO(\"\"x\"\")\",+3.5\r\n"
      "'@SUMA(A1),-1.5E+03\r\n"
      "'+34 600 123 456,12\r\n"
      "'-,'- 1\r\n"
      "-12,'=2+3\r\n"
      "'\tpestaña,0\r\n"
      "\"'\rretorno\",\r\n"
      "  =con blancos,+.5\r\n";
  const std::string raw =
      "+NOTA,SALDO\r\n"
      "=1+2,-12\r\n"
      "\"=HIPERVINCULO(\"\"x\"\")\",+3.5\r\n"
      "@SUMA(A1),-1.5E+03\r\n"
      "+34 600 123 456,12\r\n"
      "-,- 1\r\n"
      "-12,=2+3\r\n"
      "\tpestaña,0\r\n"
      "\"\rretorno\",\r\n"
      "  =con blancos,+.5\r\n";
  struct Case {
    std::vector<std::string> options;
    const std::string& csv;
  };
  for (const Case& c :
       {Case{{}, guarded}, Case{{"--proteger-formulas"}, guarded},
        Case{{"--sin-proteger"}, raw}}) {
    std::vector<std::string> argv{FICHAVISTA_PROGRAM, "--csv"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(table);
    SCOPED_TRACE(argv[2]);
    const peers::Ran ran = peers::run(argv);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, c.csv);
  }

  load(table);
  close_all_boxes();
  activate_menu("/Archivo/Exportar CSV…");
  Gtk::Window* dialog = visible_window("dialog_exportar");
  ASSERT_NE(dialog, nullptr);
  auto* protect = find<Gtk::CheckButton>(dialog, "check_formulas");
  EXPECT_EQ(protect->get_label(), "Proteger fórmulas");
  EXPECT_TRUE(protect->get_active());
  dynamic_cast<Gtk::Dialog*>(dialog)->response(Gtk::RESPONSE_CANCEL);
  pump();
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "ticked" : "unticked");
    const std::string target = path(on ? "con.csv" : "sin.csv");
    activate_menu("/Archivo/Exportar CSV…");
    auto* chooser = dynamic_cast<Gtk::FileChooserDialog*>(
        visible_window("dialog_exportar"));
    ASSERT_NE(chooser, nullptr);
    find<Gtk::CheckButton>(chooser, "check_formulas")->set_active(on);
    chooser->set_current_name(Glib::path_get_basename(target));
    ASSERT_TRUE(wait_until([&] { return chooser->get_filename() == target; }));
    chooser->response(Gtk::RESPONSE_OK);
    ASSERT_TRUE(wait_until([] { return !open_boxes().empty(); }, 60000));
    close_all_boxes();
    EXPECT_EQ(read_file(target), on ? guarded : raw);
  }
}

// A re-export replaces the file as the library replaces a table: through a
// hidden temporary, keeping the file's mode; a killed one's temporary goes
// with the next export.
TEST_F(Export, AReExportKeepsTheFilesModeAndLeavesNoTemporary) {
  load(write_awkward_table());
  close_all_boxes();
  const std::string target = path("clientes.csv");
  write_file(target, "lo de antes\r\n");
  ASSERT_EQ(chmod(target.c_str(), 0660), 0);
  const std::string left = path(".clientes.csv.fichavista-Kill12");
  write_file(left, "a medias");
  const CsvResult result = export_csv(0, target, CsvOptions());
  EXPECT_TRUE(result.done) << result.error;
  EXPECT_FALSE(result.unsynced);
  EXPECT_EQ(read_file(target).rfind("NOMBRE,SALDO,ALTA,SOCIO,NOTAS\r\n", 0),
            0u);
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find(".fichavista-"),
              std::string::npos)
        << e.path();
}

// Every byte of every code page of one byte a character, and of UTF-8, in
// values short and longer than 64 bytes, after blanks and before a NUL, as
// text and as a number, with separators that are blanks, letters and
// digits too, through a table small enough for one thread and one that is
// not: each value is what the code page layer decodes of its bytes up to
// the NUL, without the blanks the format drops, after a ' when it would
// start a formula, quoted when it holds the separator, a quote or a line
// break.
TEST_F(Export, EveryByteOfEveryCodePageComesOutAsTheCodePageLayerShowsIt) {
  TableLayout layout{{{"C1", 'C', 1},
                      {"C40", 'C', 40},
                      {"C90", 'C', 90},
                      {"N12", 'N', 12},
                      {"C20", 'C', 20}}};
  std::vector<std::vector<std::string>> values;
  for (int b = 1; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    values.push_back({one, "  " + one + "ab" + std::string(18, b) + "z" + one,
                      std::string(70, 'q') + one + "tail" + one,
                      "   " + one + "5",
                      std::string(17, 'w') + one + '\0' + "z"});
    layout.records.push_back(record(layout, values.back()));
  }
  const std::size_t copies[] = {1, 64};  // 64 copies make over 2 MiB
  std::vector<std::string> tables;
  for (std::size_t n : copies) {
    TableLayout big = layout;
    big.records.clear();
    for (std::size_t k = 0; k < n; ++k)
      big.records.insert(big.records.end(), layout.records.begin(),
                         layout.records.end());
    tables.push_back(write_table("bytes" + std::to_string(n) + ".dbf", big));
  }
  ASSERT_GT(std::filesystem::file_size(tables[1]), std::uintmax_t{2} << 20);

  const std::regex plain_number(
      "[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?");
  std::vector<std::string> pages{"UTF-8"};
  for (const CodePage& page : known_codepages())
    if (!is_multibyte(page.name)) pages.push_back(page.name);
  for (const std::string& page : pages) {
    // The decoded values, cut as the format cuts them.
    std::vector<std::vector<std::string>> shown;
    for (const auto& row : values) {
      shown.emplace_back();
      for (std::size_t i = 0; i < row.size(); ++i) {
        std::string bytes = row[i].substr(0, row[i].find('\0'));
        bytes.erase(bytes.find_last_not_of(' ') + 1);
        if (layout.fields[i].type == 'N')
          bytes.erase(0, bytes.find_first_not_of(' '));
        shown.back().push_back(decode_text(bytes, page.c_str()).raw());
      }
    }
    for (char separator : {',', ';', '\t', ' ', 'a', '5'}) {
      SCOPED_TRACE(page + " separator " + std::string(1, separator));
      const auto csv_value = [&](std::string utf8) {
        if (!utf8.empty() && std::strchr("=+-@\t\r", utf8[0]) &&
            !std::regex_match(utf8, plain_number))
          utf8.insert(0, "'");
        if (utf8.find_first_of(std::string("\"\r\n") + separator) ==
            std::string::npos)
          return utf8;
        std::string quoted = "\"";
        for (char c : utf8) {
          if (c == '"') quoted += '"';
          quoted += c;
        }
        return quoted + "\"";
      };
      std::string rows;
      for (const auto& row : shown) {
        for (std::size_t i = 0; i < row.size(); ++i)
          rows += (i ? std::string(1, separator) : "") + csv_value(row[i]);
        rows += "\r\n";
      }
      std::string names;
      for (std::size_t i = 0; i < layout.fields.size(); ++i)
        names += (i ? std::string(1, separator) : "") + layout.fields[i].name;
      for (std::size_t t = 0; t < tables.size(); ++t) {
        SCOPED_TRACE(tables[t]);
        ASSERT_EQ(opendb(tables[t].c_str(), 0), 0);
        CsvOptions options;
        options.separator = separator;
        options.codepage = page.c_str();
        std::FILE* out = std::tmpfile();
        const CsvResult result = write_csv(0, out, options);
        closedb(0);
        EXPECT_TRUE(result.done);
        EXPECT_EQ(result.rows, values.size() * copies[t]);
        std::string csv(std::ftell(out), '\0');
        std::rewind(out);
        ASSERT_EQ(std::fread(csv.data(), 1, csv.size(), out), csv.size());
        std::fclose(out);
        std::string expected = names + "\r\n";
        for (std::size_t k = 0; k < copies[t]; ++k) expected += rows;
        // The first row that differs, not megabytes of both.
        std::size_t row = 0, at = 0;
        while (at < csv.size() && at < expected.size()) {
          const std::size_t end = expected.find("\r\n", at);
          if (csv.compare(at, end + 2 - at, expected, at, end + 2 - at) != 0)
            break;
          at = end + 2;
          ++row;
        }
        EXPECT_EQ(csv.size(), expected.size());
        if (at < expected.size()) {
          EXPECT_EQ(csv.substr(at, expected.find("\r\n", at) + 2 - at),
                    expected.substr(at, expected.find("\r\n", at) + 2 - at))
              << "row " << row;
        }
      }
    }
  }
}

// Varbinary in hexadecimal, as the panel shows it, and date-times of years
// that have no ISO form empty.
TEST_F(Export, BinaryValuesComeOutAsThePanelShowsThem) {
  TableLayout layout{{{"DATOS", 'Q', 4}, {"CUANDO", 'T', 8}}};
  layout.version = 0x30;
  const auto little = [](std::uint32_t v) {
    std::string b;
    for (int i = 0; i < 4; ++i) b += static_cast<char>(v >> (8 * i) & 0xFF);
    return b;
  };
  layout.records = {
      std::string(" \x01\x02\x03\xAB", 5) + little(2460375) + little(1000),
      std::string(" \0\0\0\0", 5) + little(1) + little(0),  // 4714 BC
      std::string(" \x00\x10\x00\x00", 5) + little(5373485) + little(0),
  };
  const std::string table = write_table("binarios.dbf", layout);
  const peers::Ran ran = peers::run({FICHAVISTA_PROGRAM, "--csv", table});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out,
            "DATOS,CUANDO\r\n0x010203AB,2024-03-05 00:00:01\r\n,\r\n"
            "0x00100000,\r\n");
  load(table);
  close_all_boxes();
  EXPECT_EQ(browser_rows().at(0).second, "0x010203AB");
  click("button2");
  EXPECT_EQ(browser_rows().at(1).second, "25/11/-4713 00:00:00");
}

// Without a window there is nothing to keep open: --csv short of memory
// (ulimit -v) ends with status 8 and says why. The limit is the least
// under which a table of three records exports, which a table of 200,000
// does not fit in.
TEST_F(Export, TheCommandLineShortOfMemoryEndsWithStatusEight) {
  TableLayout layout{{{"NOMBRE", 'C', 70}, {"CODIGO", 'N', 9}}};
  layout.records = {record(layout, {"uno", "1"}), record(layout, {"dos", "2"}),
                    record(layout, {"tres", "3"})};
  const std::string tiny = write_table("pocas.dbf", layout);
  layout.records.assign(200000, record(layout, {"nombre", "7"}));
  const std::string big = write_table("muchas.dbf", layout);
  auto limited = [](int kb, const std::string& table) {
    return peers::run({"/bin/sh", "-c",
                       "ulimit -v " + std::to_string(kb) +
                           " && exec \"$0\" "
                           "--csv \"$1\"",
                       FICHAVISTA_PROGRAM, table});
  };
  int kb = 20000;
  while (kb < 400000 && limited(kb, tiny).status != 0) kb += 2000;
  ASSERT_LT(kb, 400000) << "the program never started under a limit";
  const peers::Ran ran = limited(kb, big);
  EXPECT_EQ(ran.status, 8) << ran.err;
  EXPECT_NE(ran.err.find("no hay memoria suficiente"), std::string::npos)
      << ran.err;
  // With room, the same table exports.
  EXPECT_EQ(peers::run({FICHAVISTA_PROGRAM, "--csv", big}).status, 0);
}

}  // namespace
