// Table text and the toolkit's UTF-8: every stored byte shown on screen goes
// through decode_text, every text typed for a table through encode_text.
#pragma once

#include <glibmm/ustring.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

// The code page named by a language-driver byte (header offset 29); CP850,
// the one the upper-casing command assumes, for any byte that names none.
const char* codepage_for_driver(unsigned char driver);

// The code page of the table open in `slot`; CP850 when the slot is closed.
const char* table_codepage(int slot);

// Every byte value decodes to exactly one character and encodes back to the
// same byte. A byte the code page leaves undefined stands for itself as the
// Latin-1 character of the same number (a private-use one if that character
// belongs to the code page).
Glib::ustring decode_text(const std::string& bytes, const char* codepage);

// nullopt when some character has no byte in the code page.
std::optional<std::string> encode_text(const Glib::ustring& text,
                                       const char* codepage);

// decode_text with the code page of the table in slot 0.
Glib::ustring shown(const std::string& bytes);

// The names of slot 0's fields as the lists show them; none when closed.
std::vector<Glib::ustring> shown_field_names();

// The byte table that upper-cases a table's data in `codepage`: a-z to A-Z,
// the five accented vowels (small or capital) to plain capitals, small n with
// tilde to its capital; every other byte, and any letter whose result the
// code page lacks, stays as it is.
std::array<unsigned char, 256> capitals_map(const char* codepage);
