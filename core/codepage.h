// Table text and the toolkit's UTF-8: every stored byte shown on screen goes
// through decode_text, every text typed for a table through encode_text, in
// the code page the table is read in (table_codepage).
#pragma once

#include <glibmm/ustring.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A code page tables can be read and written in.
struct CodePage {
  const char* name;         // as the converter knows it: "CP850", "UTF-8"
  const char* description;  // for the list the user chooses from
  unsigned char driver;     // the language-driver byte that names it; 0 none
  const char* cpg;          // what a .cpg says for it: "850", "88591"
  bool common;              // offered first
};

// The code pages this system can convert: the common ones first, in the
// order the user is offered them.
const std::vector<CodePage>& known_codepages();
// The code page a name or a .cpg's text names, in any letter case and with
// blanks around: "CP850", "UTF-8", "UTF8", "65001", "1252", "ANSI 1252",
// "OEM 850", "88591", "ISO-8859-15"...; nullptr for none.
const CodePage* find_codepage(const std::string& text);
// The code page a language-driver byte (header offset 29) names; nullptr
// for a byte that names none.
const CodePage* codepage_of_driver(unsigned char driver);
// Its name, or CP850 (the one the upper-casing command assumes) for none.
const char* codepage_for_driver(unsigned char driver);

// Where the code page of a table comes from, the first that says one.
enum class CodePageSource {
  kChosen,   // the user's choice for this file, remembered
  kCpg,      // a .cpg of the same name beside it
  kDriver,   // the header's language-driver byte
  kGuessed,  // guessed from the table's text: nothing names a page
  kDefault,  // CP850
};
struct TableCodePage {
  const CodePage* page = nullptr;
  CodePageSource source = CodePageSource::kDefault;
  std::string cpg;     // the .cpg beside the table, or ""
  std::string reason;  // where it came from, for the information window
  // What to ask before reading a .cpg that was passed over as not safe to
  // read unasked (a link out of the folder, another user's file); "" none.
  std::string cpg_question;
};

// The code page of `table` (its path) whose header has driver byte
// `driver`; `chosen` the user's choice, if any; `guess` asked only when
// nothing else names a page (nullptr from it: no guess).
// With `trust_cpg` a .cpg is read even when it would be passed over.
using CodePageGuesser = std::function<const CodePage*()>;
TableCodePage resolve_codepage(const std::string& table, unsigned char driver,
                               const CodePage* chosen,
                               const CodePageGuesser& guess = nullptr,
                               bool trust_cpg = false);
// The .cpg beside a table (same name, .cpg in any letter case), or "".
std::string cpg_of(const std::string& table);
// The remembered choice for a table file; nullptr when there is none.
const CodePage* remembered_codepage(const std::string& table);

// The code page of the table open in `slot`, looked up once per opening;
// CP850 when the slot is closed.
const TableCodePage& table_codepage_info(int slot);
const char* table_codepage(int slot);
// Reads slot 0's table in `page` from now on and remembers the choice for
// its file; nullptr, or the page the table names itself, forgets it. False
// when the settings file could not be written: the choice holds until the
// table is closed.
bool choose_codepage(const CodePage* page);
// Forgets what was looked up for slot 0, so that the next look reads the
// table's header and .cpg again.
void reread_codepage();
// Reads slot 0's .cpg from now on although it was passed over as not safe
// to read unasked: the user answered its question.
void trust_cpg();

// Which page text that names none is in, from its values: UTF-8 when its
// bytes above 0x7F are, nearly all, well-formed UTF-8; otherwise the one of
// CP850, CP437 and CP1252 that turns them into letters of words best. None
// (nullptr) for text of plain ASCII, or that none of them makes words of.
class CodePageGuess {
 public:
  void add(const unsigned char* value, std::size_t length);
  const CodePage* page() const;

 private:
  std::size_t utf8_sequences_ = 0;  // well-formed, of more than one byte
  std::size_t utf8_broken_ = 0;
  long scores_[3] = {0, 0, 0};  // CP850, CP437, CP1252
};
// The guess for the table open in `slot`, from a sample of its text of at
// most a few MiB.
const CodePage* guess_codepage(int slot);

// The length of the well-formed UTF-8 character at `p` (`left` bytes on),
// or 0 when none starts there.
std::size_t utf8_char_length(const unsigned char* p, std::size_t left);

// Whether a character may take more than one byte.
bool is_multibyte(const char* codepage);

// Every byte value decodes to exactly one character and encodes back to the
// same byte. A byte the code page leaves undefined stands for itself as the
// Latin-1 character of the same number, or a private-use one (U+F700 plus
// the byte) if that character belongs to the code page; in a code page of
// several bytes a character, a byte that starts no character is always the
// private-use one.
Glib::ustring decode_text(const std::string& bytes, const char* codepage);

// nullopt when some character has no bytes in the code page.
std::optional<std::string> encode_text(const Glib::ustring& text,
                                       const char* codepage);

// The bytes `text` takes in the code page; a character it lacks counts one.
std::size_t encoded_size(const Glib::ustring& text, const char* codepage);
// The longest start of `text`, in whole characters, that fits in `bytes`.
Glib::ustring fitting_start(const Glib::ustring& text, const char* codepage,
                            std::size_t bytes);

// Appends table bytes decoded to UTF-8, as decode_text does, fast enough for
// a whole table: the export's inner loop.
class TextDecoder {
 public:
  // The most UTF-8 bytes one table byte becomes.
  static constexpr std::size_t kGrowth = 4;
  explicit TextDecoder(const char* codepage);
  void append(const unsigned char* bytes, std::size_t size,
              std::string* utf8) const;
  // Whether every byte below 0x80 is that ASCII character.
  bool ascii_same() const;
  // Whether several threads may decode at once (no converter state).
  bool thread_safe() const;
  // Into `utf8`, which has room for kGrowth bytes a byte; how many it wrote.
  std::size_t decode(const unsigned char* bytes, std::size_t size,
                     char* utf8) const;

 private:
  const void* decoder_;
};

// decode_text with the code page of the table in slot 0.
Glib::ustring shown(const std::string& bytes);

// The names of slot 0's fields as the lists show them; none when closed.
std::vector<Glib::ustring> shown_field_names();

// Upper-casing (capitals.cpp): a-z to A-Z, the five vowels with an acute
// accent (small or capital) to plain capitals, ñ to Ñ, and every other small
// letter to its capital when the same page has it (ä to Ä, ç to Ç, Cyrillic
// and Greek in their pages); every other character stays as it is.
//
// The byte table of it for a code page of one byte a character.
std::array<unsigned char, 256> capitals_map(const char* codepage);
// The same capitals, character by character, for a value of `length` bytes
// in any code page: a value that gets shorter is filled with blanks, so it
// stays whole characters, and a capital that would not fit stays small.
// False, with the value as it was, when what it would become is not text of
// the page (the value holds a byte that is no character there).
bool capitals_in_place(unsigned char* value, std::size_t length,
                       const char* codepage);
// Whether the bytes are characters of the code page, every one.
bool is_text_of(const unsigned char* value, std::size_t length,
                const char* codepage);
// Upper-cases the data of the table in `slot` in its code page: the
// library's result (0 done, -1 unchanged) and, when a value would not have
// been text of the page, which one, with nothing written.
struct UpperCasing {
  int result = -1;
  bool refused = false;
  std::uint32_t record = 0;
  int field = 0;
};
UpperCasing upper_case_table(int slot);
