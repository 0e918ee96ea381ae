#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "dbaselib.h"
#include "fichavista.h"
#include "harness.h"

namespace {

class Browser : public UiTest {
 protected:
  // A table of n records whose one field holds "r" and the record number.
  std::string numbered(int n, const std::string& name = "t.dbf") {
    TableLayout layout{{{"NUM", 'C', 4}}};
    for (int i = 1; i <= n; ++i)
      layout.records.push_back(record(layout, {"r" + std::to_string(i)}));
    return write_table(name, layout);
  }

  std::string shown_value() {
    auto rows = browser_rows();
    return rows.empty() ? "<empty>" : rows[0].second;
  }

  void type_record_number(const std::string& text) {
    entry2->set_text(text);
    entry2->activate();
  }

  // Everything but the date of last change, which the first change stamps.
  static std::string undated(std::string bytes) {
    return bytes.replace(1, 3, 3, '\0');
  }
};

TEST_F(Browser, NavigationStopsAtTheFirstAndLastRecord) {
  load(numbered(25));
  const struct {
    const char* control;
    const char* number;
  } steps[] = {
      {"button1", "1"},   // "<" on the first record stays there
      {"button2", "2"},   // ">"
      {"button4", "12"},  // ">>"
      {"button4", "22"}, {"button4", "25"},  // capped
      {"button2", "25"},  // ">" on the last record stays there
      {"button3", "15"},  // "<<"
      {"button5", "1"},   // "Inicio"
      {"button6", "25"},  // "Fin"
      {"button3", "15"}, {"button3", "5"},  {"button3", "1"},  // floored
  };
  for (const auto& step : steps) {
    click(step.control);
    EXPECT_EQ(entry_text("entry2"), step.number) << step.control;
    EXPECT_EQ(shown_value(), "r" + std::string(step.number) +
                                 std::string(3 - std::strlen(step.number), ' '))
        << step.control;
    EXPECT_EQ(entry_text("entry1"), "25");
  }
  type_record_number("20");
  click("button4");
  EXPECT_EQ(entry_text("entry2"), "25");
}

TEST_F(Browser, RecordNumberEntryReadsLeadingDigitsAndClamps) {
  load(numbered(25));
  const struct {
    const char* typed;
    const char* shown;
  } cases[] = {
      {"7", "7"},
      {"  7x", "7"},
      {"+4", "4"},
      {"0", "1"},
      {"-3", "1"},
      {"uno", "1"},
      {"", "1"},
      {"999", "25"},
      {"25", "25"},
      {"99999999999999999999", "25"},
      {"-99999999999999999999", "1"},
  };
  for (const auto& c : cases) {
    type_record_number(c.typed);
    EXPECT_EQ(entry_text("entry2"), c.shown) << "typed '" << c.typed << "'";
  }
}

TEST_F(Browser, EmptyTableShowsRecordZeroOrOne) {
  load(numbered(0));
  EXPECT_EQ(entry_text("entry1"), "0");
  const struct {
    const char* control;
    const char* number;
  } steps[] = {{"button2", "0"}, {"button1", "1"}, {"button4", "0"},
               {"button3", "1"}, {"button6", "0"}, {"button5", "1"}};
  for (const auto& step : steps) {
    click(step.control);
    EXPECT_EQ(entry_text("entry2"), step.number) << step.control;
    EXPECT_EQ(entry_text("entry6"), "-------");
  }
  type_record_number("5");
  EXPECT_EQ(entry_text("entry2"), "1");
  EXPECT_TRUE(browser_rows().empty());
}

TEST_F(Browser, WithNoTableTheControlsChangeNoFileAndShowNoError) {
  click("button1");
  EXPECT_TRUE(browser_rows().empty());
  EXPECT_EQ(entry_text("entry2"), "1");
  EXPECT_EQ(entry_text("entry1"), "0");
  EXPECT_EQ(entry_text("entry6"), "-------");
  for (const char* control : {"button23", "button24", "button21", "button22"})
    click(control);
  pump();
  EXPECT_TRUE(open_boxes().empty());
  EXPECT_EQ(pfdb[0], nullptr);
  EXPECT_EQ(entry_text("entry1"), "0");
}

TEST_F(Browser, MarcarAndDesmarcarWriteTheFlagAndShowIt) {
  const std::string file = numbered(3);
  load(file);
  const std::string before = read_file(file);
  click("button2");
  click("button23");
  EXPECT_EQ(entry_text("entry6"), "MARCADA");
  std::string marked = before;
  marked[primercampo[0] - 1 + tamaregs[0]] = '*';
  EXPECT_EQ(undated(read_file(file)), undated(marked));

  click("button2");
  EXPECT_EQ(entry_text("entry6"), "-------");
  click("button1");
  EXPECT_EQ(entry_text("entry6"), "MARCADA");
  click("button24");
  EXPECT_EQ(entry_text("entry6"), "-------");
  EXPECT_EQ(undated(read_file(file)), undated(before));
}

TEST_F(Browser, ValuesShowInDisplayFormAndTableCodePage) {
  TableLayout layout{{{"NOMBRE", 'C', 8},
                  {"A\xA5O", 'N', 4},
                  {"ALTA", 'D', 8},
                  {"SOCIO", 'L', 1},
                  {"VACIO", 'C', 3}}};
  std::string accented = record(layout, {"Mu\xA4oz", "1999", "20240315", "T"});
  accented.replace(accented.size() - 3, 3, std::string("a\0b", 3));
  layout.records = {accented};
  layout.filler = true;
  load(write_table("t.dbf", layout));
  using Rows = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(browser_rows(), (Rows{{"NOMBRE", "Muñoz   "},
                                  {"AÑO", "1999"},
                                  {"ALTA", "15/03/2024"},
                                  {"SOCIO", "T"},
                                  {"VACIO", "a"}}));

  TableLayout windows{{{"NOMBRE", 'C', 6}}};
  windows.driver = 0x03;  // CP1252
  windows.records = {record(windows, {"Pe\xF1"
                                      "a\x81"})};
  load(write_table("w.dbf", windows));
  EXPECT_EQ(browser_rows(), (Rows{{"NOMBRE", "Peña\u0081 "}}));
}

TEST_F(Browser, NuevaAppendsAndShowsTheNewRecord) {
  const std::string file = numbered(10);
  load(file);
  const std::string before = read_file(file);
  click("button21");
  EXPECT_EQ(entry_text("entry2"), "11");
  EXPECT_EQ(entry_text("entry1"), "11");
  EXPECT_EQ(shown_value(), "    ");
  const std::string after = read_file(file);
  ASSERT_EQ(after.size(), before.size() + tamaregs[0]);
  EXPECT_EQ(after.substr(before.size() - 1), "     \x1A");
  EXPECT_EQ(after[4], '\x0B');
  EXPECT_TRUE(open_boxes().empty());
}

// Peers reject a table with a record of zero bytes: the record Nueva leaves
// behind when the editor is cancelled is all blanks, and shows as nothing.
TEST_F(Browser, NuevaThenCancelLeavesARecordOfBlanks) {
  TableLayout layout{{{"NOMBRE", 'C', 6},
                      {"EDAD", 'N', 3},
                      {"ALTA", 'D', 8},
                      {"ACTIVO", 'L', 1}}};
  layout.records = {record(layout, {"uno", "  1", "20240101", "T"})};
  const std::string file = write_table("t.dbf", layout);
  load(file);
  const std::string before = read_file(file);
  click("button21");
  ASSERT_NE(window3, nullptr);
  click(find_widget(window3, "button26"));
  pump();
  EXPECT_EQ(window3, nullptr);
  EXPECT_TRUE(open_boxes().empty());
  const std::string after = read_file(file);
  const std::string blank(tamaregs[0], ' ');
  EXPECT_EQ(after.substr(after.size() - 1 - tamaregs[0]), blank + "\x1A");
  EXPECT_EQ(after.substr(4, 4), std::string("\x02\0\0\0", 4));
  EXPECT_EQ(after.substr(before.size() - 1 - tamaregs[0], tamaregs[0]),
            before.substr(before.size() - 1 - tamaregs[0], tamaregs[0]));
  using Rows = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(browser_rows(), (Rows{{"NOMBRE", "      "},
                                  {"EDAD", "   "},
                                  {"ALTA", ""},
                                  {"ACTIVO", " "}}));
}

// Counts are 32 bits: the 65536th record goes in like any other.
TEST_F(Browser, NuevaPast65535RecordsAppends) {
  TableLayout layout{{{"X", 'C', 1}}};
  layout.records.assign(65535, record(layout, {"x"}));
  const std::string file = write_table("big.dbf", layout);
  load(file);
  const std::size_t size = read_file(file).size();
  click("button21");
  EXPECT_TRUE(open_boxes().empty());
  EXPECT_EQ(entry_text("entry1"), "65536");
  EXPECT_EQ(entry_text("entry2"), "65536");
  const std::string after = read_file(file);
  ASSERT_EQ(after.size(), size + 2);
  EXPECT_EQ(after.substr(4, 4), std::string("\0\0\x01\0", 4));
  EXPECT_EQ(after.substr(size - 3), " x  \x1A");
  on_button26_clicked();  // the editor Nueva opened
}

// The largest count there is, in a sparse file: nothing is appended.
TEST_F(Browser, NuevaOnAFullTableAppendsNothingAndSaysSo) {
  TableLayout layout{{{"X", 'C', 1}}};
  layout.count = kMaxRegistros;
  layout.records = {record(layout, {"x"})};
  std::string bytes = table_bytes(layout);
  bytes.pop_back();  // the end marker goes after the last record
  const std::string file = path("full.dbf");
  write_file(file, bytes);
  const off_t size = static_cast<off_t>(bytes.size()) +
                     off_t{2} * (kMaxRegistros - 1) + 1;
  ASSERT_EQ(truncate(file.c_str(), size - 1), 0);
  std::FILE* end = std::fopen(file.c_str(), "ab");
  ASSERT_NE(end, nullptr);
  std::fputc(0x1A, end);
  std::fclose(end);
  load(file);
  ASSERT_TRUE(open_boxes().empty()) << box_text(open_boxes().front());
  const std::string header = bytes.substr(0, 32);
  click("button21");
  ASSERT_EQ(open_boxes().size(), 1u);
  EXPECT_EQ(box_text(open_boxes().front()),
            "La tabla ya tiene 2147483647 fichas\nNo se puede añadir otra");
  EXPECT_EQ(entry_text("entry2"), "1");
  EXPECT_EQ(entry_text("entry1"), "2147483647");
  EXPECT_EQ(shown_value(), "x");
  EXPECT_EQ(window3, nullptr);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, size);
  char now[32];
  std::FILE* f = std::fopen(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fread(now, 1, sizeof now, f), sizeof now);
  std::fclose(f);
  EXPECT_EQ(std::string(now, sizeof now), header);
}

TEST_F(Browser, NuevaThatCannotWriteSaysWhyAndChangesNoByte) {
  const std::string file = numbered(2);
  load(file);
  wait_for_recent_save(file);
  const std::string before = read_file(file);
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limit = saved;
  limit.rlim_cur = before.size();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  click("button21");
  setrlimit(RLIMIT_FSIZE, &saved);
  ASSERT_EQ(open_boxes().size(), 1u);
  EXPECT_EQ(box_text(open_boxes().front()),
            "No se ha añadido la ficha: la tabla no ha cambiado.\n"
            "El fichero sería demasiado grande.");
  EXPECT_EQ(read_file(file), before);  // the end marker and the date too
  EXPECT_EQ(entry_text("entry1"), "2");
  EXPECT_EQ(entry_text("entry2"), "1");
}

// After the pack the panel shows the record now at its number, or the last
// one, and Marcar marks that record: the one in view.
TEST_F(Browser, AfterBorrarMarcadasThePanelShowsTheRecordMarcarMarks) {
  struct Case {
    const char* what;
    std::vector<int> marked;  // record numbers, from 1
    int shown;                // before the pack
    int number;               // after it
    const char* value;        // of the record then shown and marked
    int count;
  };
  const Case cases[] = {
      {"the same number", {2, 4}, 3, 3, "r5  ", 3},
      {"the last, the table shorter", {2, 5}, 5, 3, "r4  ", 3},
      {"the first", {1}, 1, 1, "r2  ", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = numbered(5, "t.dbf");
    load(file);
    for (int number : c.marked) {
      type_record_number(std::to_string(number));
      click("button23");
    }
    type_record_number(std::to_string(c.shown));
    click("button22");
    EXPECT_EQ(entry_text("entry1"), std::to_string(c.count));
    EXPECT_EQ(entry_text("entry2"), std::to_string(c.number));
    EXPECT_EQ(shown_value(), c.value);
    EXPECT_EQ(entry_text("entry6"), "-------");
    click("button23");
    EXPECT_EQ(entry_text("entry6"), "MARCADA");
    const std::string bytes = read_file(file);
    const std::size_t flag = primercampo[0] - 1 + (c.number - 1) * tamaregs[0];
    EXPECT_EQ(bytes[flag], '*');
    EXPECT_EQ(bytes.substr(flag + 1, 4), c.value);
    closedb(0);
  }
}

}  // namespace
