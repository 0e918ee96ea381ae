// Files the library writes beside a table by name (escribeficherodb: the CSV
// export's), the records a short count hides counted in for a reader, and
// names made safe to print.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "fixture.h"

using namespace fixture;

namespace {

TEST(TerminalText, ControlCharactersAreEscapedAsLsShowsThem) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"clientes.dbf", "clientes.dbf"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {"\a\b\v\f", "\\a\\b\\v\\f"},
      {"\x1b]0;hola\x07", "\\033]0;hola\\a"},  // retitles a terminal
      {std::string("\0z", 2), "\\000z"},
      {"\x7f", "\\177"},
      {"c:\\datos", "c:\\\\datos"},
      {"Muñoz Ávila", "Muñoz Ávila"},
      {"\xc2\x9b"
       "2J",
       "\\302\\2332J"},  // U+009B, CSI
      {"\x9b"
       "2J",
       "\\2332J"},                // the eight-bit CSI alone
      {"\xc2\xa0", "\xc2\xa0"},   // U+00A0 is no control
      {"\xc4\x99", "\xc4\x99"},   // ę: 0x99 as a continuation
      {"caf\xe9", "caf\xe9"},     // Latin-1 stays as it is
      {"\xe2\x80", "\xe2\\200"},  // cut short: each byte alone
      {"\xc0\x9b", "\xc0\\233"},  // overlong: no sequence
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_text(c.text), c.shown);
  // Lines shown as lines keep their tabs and line ends, not a lone CR.
  EXPECT_EQ(terminal_text("a\tb\r\nc\rd\x1b\n", true), "a\tb\r\nc\\rd\\033\n");
}

// The table's name on opening and a removed leftover's, on standard output.
TEST(TerminalText, LogLinesShowNamesEscaped) {
  TempDir dir;
  const std::string name = "a\x1b[2Jb\x07.dbf";
  write_file(dir.file(name), bytes_of(sample_table()));
  write_file(dir.file("." + name + ".fichavista-AbC123"), {1});
  const std::string out = capture_stdout([&] {
    ASSERT_EQ(opendb(dir.file(name).c_str(), 0), 0);
    closedb(0);
  });
  EXPECT_EQ(out.find_first_of("\x1b\x07"), std::string::npos) << out;
  EXPECT_NE(out.find(terminal_text(dir.file(name)).substr(0, 40) + "\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Borrado el temporal abandonado " + dir.path() +
                     "/.a\\033[2Jb\\a.dbf.fichavista-AbC123\n"),
            std::string::npos)
      << out;
}

TEST(CountedIn, RecordsPastAShortCountAreReadWithoutWritingTheFile) {
  struct Case {
    const char* what;
    int count;
    std::string after;  // bytes after the records, end marker included
    std::uint32_t counted_in;
  };
  const Case cases[] = {
      {"short by two", 1, "\x1a", 2},
      {"right", 3, "\x1a", 0},
      {"beyond the file", 9, "\x1a", 0},
      // Bytes after the records that are no record stop the count.
      {"short, then no record", 1, "#garbage-that-is-no-record\x1a", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Table t = sample_table();
    t.count = c.count;
    t.end_marker = false;
    Bytes bytes = bytes_of(t);
    bytes.insert(bytes.end(), c.after.begin(), c.after.end());
    write_file(dir.file("t.dbf"), bytes);
    capture_stdout([&] { ASSERT_EQ(opendb(dir.file("t.dbf").c_str(), 0), 0); });
    EXPECT_EQ(cuentafichasdb(0), c.counted_in);
    EXPECT_EQ(numreg[0], static_cast<std::uint32_t>(c.count) + c.counted_in);
    std::uint32_t visited = 0;
    EXPECT_EQ(recorredb(0, [&](std::uint32_t, const unsigned char*,
                               std::uint32_t n) { return visited += n, true; }),
              0);
    EXPECT_EQ(visited, std::min<std::uint32_t>(numreg[0], 3));
    closedb(0);
    EXPECT_EQ(read_file(dir.file("t.dbf")), bytes);
  }
}

std::string text_of(const std::string& path) {
  const Bytes bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> temporaries(const TempDir& dir) {
  std::vector<std::string> found;
  for (const std::string& name : dir.entries())
    if (name.find(".fichavista-") != std::string::npos) found.push_back(name);
  return found;
}

auto writes(const std::string& text) {
  return [text](std::FILE* out) {
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
  };
}

TEST(FileBesideTable, ReplacesKeepingModeGroupAndAttributes) {
  TempDir dir;
  const std::string csv = dir.file("t.csv");
  ASSERT_EQ(escribeficherodb(csv.c_str(), writes("uno\r\n")), 0);
  EXPECT_EQ(text_of(csv), "uno\r\n");
  const mode_t mask = umask(0);
  umask(mask);
  struct stat st {};
  ASSERT_EQ(stat(csv.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);

  ASSERT_EQ(chmod(csv.c_str(), 0660), 0);
  const bool attributes = setxattr(csv.c_str(), "user.nota", "x", 1, 0) == 0;
  const gid_t group = geteuid() == 0 ? 1 : getegid();  // daemon, as root
  ASSERT_EQ(chown(csv.c_str(), -1, group), 0);
  ASSERT_EQ(escribeficherodb(csv.c_str(), writes("dos\r\n")), 0);
  EXPECT_EQ(fallodb, 0);
  EXPECT_EQ(text_of(csv), "dos\r\n");
  ASSERT_EQ(stat(csv.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_gid, group);
  if (attributes) {
    char value[4] = {};
    EXPECT_EQ(getxattr(csv.c_str(), "user.nota", value, sizeof value), 1);
  }
  EXPECT_EQ(temporaries(dir), std::vector<std::string>());
}

TEST(FileBesideTable, AFailureReplacesNothingAndLeavesNothing) {
  TempDir dir;
  const std::string csv = dir.file("t.csv");
  write_file(csv, {'v', 'i', 'e', 'j', 'o'});
  // The content cannot be written.
  EXPECT_EQ(escribeficherodb(csv.c_str(),
                             [](std::FILE* out) {
                               std::fputs("a medias", out);
                               return false;
                             }),
            -1);
  EXPECT_EQ(text_of(csv), "viejo");
  // The name is a table held open: never replaced.
  const std::string table = dir.file("t.dbf");
  write_file(table, bytes_of(sample_table()));
  capture_stdout([&] { ASSERT_EQ(opendb(table.c_str(), 0), 0); });
  EXPECT_EQ(escribeficherodb(table.c_str(), writes("NOMBRE\r\n")), -1);
  EXPECT_EQ(fallodb, EWOULDBLOCK);
  closedb(0);
  EXPECT_EQ(read_file(table), bytes_of(sample_table()));
  EXPECT_EQ(temporaries(dir), std::vector<std::string>());
}

// A user's own file whose group the user is not in: the new file would get
// the user's group instead, so it is not written.
TEST(FileBesideTable, AGroupThatCannotBeKeptReplacesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make the case";
  TempDir dir;
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const std::string csv = dir.file("t.csv");
  write_file(csv, {'v', 'i', 'e', 'j', 'o'});
  ASSERT_EQ(chown(csv.c_str(), kNobody, 1), 0);  // group daemon
  ASSERT_EQ(chmod(csv.c_str(), 0640), 0);
  const ChildResult child = in_child([&] {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 ||
        setuid(kNobody) != 0)
      _exit(90);
    const int done = escribeficherodb(csv.c_str(), writes("nuevo"));
    _exit(done == -1 && fallodb == kDuenoAjeno ? 0 : 91);
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(text_of(csv), "viejo");
  EXPECT_EQ(temporaries(dir), std::vector<std::string>());
}

// What a killed export left goes at the next write of that name, and at the
// next opening of the table for the name the export offers; one still being
// written is locked and stays.
TEST(FileBesideTable, LeftoversGoAtTheNextWriteAndOpening) {
  TempDir dir;
  const std::string table = dir.file("t.dbf");
  write_file(table, bytes_of(sample_table()));
  const std::string left = dir.file(".t.csv.fichavista-AbC123");
  const std::string held = dir.file(".t.csv.fichavista-Held12");
  write_file(held, {1});
  const int holder = open(held.c_str(), O_RDONLY);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);

  write_file(left, {1});
  const std::string out =
      capture_stdout([&] { ASSERT_EQ(opendb(table.c_str(), 0), 0); });
  closedb(0);
  EXPECT_NE(out.find("Borrado el temporal abandonado " + left + "\n"),
            std::string::npos)
      << out;
  EXPECT_FALSE(std::filesystem::exists(left));

  write_file(left, {1});
  capture_stdout([&] {
    ASSERT_EQ(escribeficherodb(dir.file("t.csv").c_str(), writes("a")), 0);
  });
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(std::filesystem::exists(held));
  close(holder);
}

}  // namespace
