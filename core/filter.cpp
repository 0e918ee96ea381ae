#include "filter.h"

#include <glib.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cerrno>
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <map>
#include <mutex>
#include <thread>
#include <system_error>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>
#include <cstdlib>
#include <string>

#include "codepage.h"
#include "dbaselib.h"
#include "i18n.h"

namespace {

enum Kind { kAsText, kAsNumber, kAsDate, kAsLogical };

Kind kind_of(int slot, int field) {
  switch (clasecampo(slot, field)) {
    case kNumero:
    case kEntero:
    case kDoble:
    case kMoneda:
    case kAutonum:
      return kAsNumber;
    case kFecha:
      return kAsDate;
    case kLogico:
      return kAsLogical;
    default:
      return kAsText;
  }
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A number as typed or stored: a comma is taken for the decimal point.
std::optional<double> number_of(std::string text) {
  text = trimmed(text);
  if (text.empty()) return std::nullopt;
  for (char& c : text)
    if (c == ',') c = '.';
  char* end = nullptr;
  const double value = g_ascii_strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

bool all_digits(const std::string& text) {
  return !text.empty() &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

// DD/MM/AAAA (a day or month of one digit too) as YYYYMMDD.
std::optional<std::string> date_of(const std::string& typed) {
  const std::string text = trimmed(typed);
  const auto first = text.find('/');
  const auto second = text.find('/', first + 1);
  if (first == std::string::npos || second == std::string::npos) return {};
  const std::string day = text.substr(0, first);
  const std::string month = text.substr(first + 1, second - first - 1);
  const std::string year = text.substr(second + 1);
  if (!all_digits(day) || !all_digits(month) || !all_digits(year) ||
      day.size() > 2 || month.size() > 2 || year.size() != 4)
    return {};
  const int d = std::stoi(day), m = std::stoi(month), y = std::stoi(year);
  if (!g_date_valid_dmy(static_cast<GDateDay>(d), static_cast<GDateMonth>(m),
                        static_cast<GDateYear>(y)))
    return {};
  char key[9];
  g_snprintf(key, sizeof key, "%04d%02d%02d", y, m, d);
  return std::string(key);
}

// A logical as typed or stored: S, T, Y true; N, F false.
std::optional<bool> truth_of(const std::string& text) {
  const std::string letter = trimmed(text);
  if (letter.size() != 1) return std::nullopt;
  switch (g_ascii_toupper(letter[0])) {
    case 'S':
    case 'T':
    case 'Y':
      return true;
    case 'N':
    case 'F':
      return false;
    default:
      return std::nullopt;
  }
}

bool compares_order(FilterOperator op) {
  return op == FilterOperator::kGreater || op == FilterOperator::kLess;
}

bool needs_value(FilterOperator op) {
  return op != FilterOperator::kEmpty && op != FilterOperator::kNotEmpty;
}

// Whether `sign` (the stored value against the typed one: <0, 0, >0) meets
// an operator that compares by order or equality.
bool meets(FilterOperator op, int sign) {
  switch (op) {
    case FilterOperator::kGreater:
      return sign > 0;
    case FilterOperator::kLess:
      return sign < 0;
    default:
      return sign == 0;
  }
}

template <typename T>
int sign_of(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

bool text_meets(FilterOperator op, std::string_view value, std::string_view wanted) {
  switch (op) {
    case FilterOperator::kContains:
      return value.find(wanted) != std::string_view::npos;
    case FilterOperator::kStartsWith:
      return value.substr(0, wanted.size()) == wanted;
    default:
      return meets(op, value.compare(wanted));
  }
}

// The part for one field, or the reason the typed value does not fit it.
std::optional<FilterMatcher::Part> part_for(int slot, int field,
                                            const FilterCondition& condition,
                                            Glib::ustring* error) {
  FilterMatcher::Part part;
  part.field = field;
  part.offset = 1;
  for (int f = 0; f < field; ++f) part.offset += tamareg[f * 2 + slot];
  part.length = tamareg[field * 2 + slot];
  part.kind = kind_of(slot, field);
  switch (clasecampo(slot, field)) {
    case kTexto:
    case kNumero:
    case kLogico:
      part.shown_as = FilterMatcher::kShownAsStored;
      break;
    case kFecha:
      part.shown_as = part.length >= 8 ? FilterMatcher::kShownAsDate
                                       : FilterMatcher::kShownByLibrary;
      break;
    default:
      part.shown_as = FilterMatcher::kShownByLibrary;
  }
  part.op = condition.op;
  part.text = folded_text(condition.value);
  if (!needs_value(condition.op)) return part;
  const std::string typed = condition.value.raw();
  const Glib::ustring name = decode_text(nombrecampo(slot, field), table_codepage(slot));
  // Contiene and empieza por look at a number or a date as it is shown.
  const bool as_shown = condition.op == FilterOperator::kContains ||
                        condition.op == FilterOperator::kStartsWith;
  switch (part.kind) {
    case kAsNumber:
      if (as_shown) break;
      if (const auto number = number_of(typed)) {
        part.number = *number;
        break;
      }
      *error = i18n::compose(_("«%1» no es un número, y el campo %2 guarda números."),
                             condition.value, name);
      return std::nullopt;
    case kAsDate:
      if (as_shown) break;
      if (const auto date = date_of(typed)) {
        part.date = *date;
        break;
      }
      *error = i18n::compose(
          _("«%1» no es una fecha válida (DD/MM/AAAA) para el campo %2."),
          condition.value, name);
      return std::nullopt;
    case kAsLogical:
      if (compares_order(condition.op)) {
        *error = i18n::compose(
            _("El campo lógico %1 no admite «mayor que» ni «menor que»."),
            name);
        return std::nullopt;
      }
      if (const auto truth = truth_of(typed)) {
        part.truth = *truth;
        break;
      }
      *error = i18n::compose(
          _("«%1» no es un valor lógico (S, N, T, F o Y) para el campo %2."),
          condition.value, name);
      return std::nullopt;
    default:
      break;
  }
  return part;
}

}  // namespace

std::vector<Glib::ustring> filter_operator_names() {
  return {_("contiene"),    _("es igual a"), _("empieza por"),
          _("mayor que"),   _("menor que"),  _("está vacío"),
          _("no está vacío")};
}

Glib::ustring folded_text(const Glib::ustring& text) {
  Glib::ustring kept;
  for (gunichar c : text.casefold().normalize(Glib::NORMALIZE_NFD))
    if (!g_unichar_ismark(c)) kept.push_back(c);
  return kept;
}

std::optional<FilterMatcher> FilterMatcher::make(
    int slot, const FilterCondition& condition, Glib::ustring* error) {
  std::vector<Part> parts;
  if (condition.field != kAnyField) {
    auto part = part_for(slot, condition.field, condition, error);
    if (!part) return std::nullopt;
    parts.push_back(std::move(*part));
  } else {
    // Any field: those the value does not fit are left out.
    Glib::ustring refusal;
    for (int field = 0; field < static_cast<int>(totalcampos[slot]); ++field) {
      if (clasecampo(slot, field) == kNulos) continue;
      if (auto part = part_for(slot, field, condition, &refusal))
        parts.push_back(std::move(*part));
    }
    if (parts.empty() && totalcampos[slot] > 0) {
      *error = i18n::compose(
          _("«%1» no sirve para ningún campo de la tabla."), condition.value);
      return std::nullopt;
    }
  }
  FilterMatcher matcher(slot, std::move(parts));
  matcher.codepage_ = table_codepage(slot);
  matcher.folding_ = folding_for(matcher.codepage_);
  if (matcher.folding_)
    for (Part& part : matcher.parts_) {
      const std::string& wanted = part.text.raw();
      const bool plain_ascii =
          !wanted.empty() && wanted.front() != ' ' && wanted.back() != ' ' &&
          std::all_of(wanted.begin(), wanted.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x80 && c != '\0';
          });
      part.ascii_prefix =
          plain_ascii &&
          ((part.op == FilterOperator::kStartsWith && part.kind != kAsLogical &&
            (part.shown_as == kShownAsStored ||
             (part.shown_as == kShownAsDate &&
              wanted.find_first_not_of(" /") != std::string::npos))) ||
           (part.op == FilterOperator::kEquals && part.kind == kAsText &&
            part.shown_as == kShownAsStored));
      part.ascii_contains =
          part.op == FilterOperator::kContains && part.kind != kAsLogical &&
          plain_ascii &&
          (part.shown_as == kShownAsStored ||
           (part.shown_as == kShownAsDate &&
            wanted.find_first_not_of(" /") != std::string::npos));
    }
  matcher.plan_scan();
  return matcher;
}

bool FilterMatcher::matches(const unsigned char* record) const {
  for (const Part& part : parts_)
    if (part_matches(part, record)) return true;
  return false;
}

bool FilterMatcher::thread_safe() const {
  if (!folding_) return false;  // the converter is the code page's one
  for (const Part& part : parts_)
    if (part.shown_as == kShownByLibrary) return false;  // memo files too
  return true;
}

int FilterMatcher::matching_field(const unsigned char* record) const {
  for (const Part& part : parts_)
    if (part_matches(part, record)) return part.field;
  return -1;
}

namespace {

std::string_view trimmed_view(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Digits with an optional sign and decimals, as a number field stores
// them: the mantissa over a power of ten, both exact, so the quotient is
// rounded as strtod rounds the text. False for any other form.
bool plain_decimal(std::string_view text, double* value) {
  static constexpr double kTens[] = {1,    1e1,  1e2,  1e3,  1e4,  1e5,
                                     1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15};
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative || (!text.empty() && text[0] == '+')) ++i;
  std::uint64_t mantissa = 0;
  int digits = 0, decimals = -1;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
      ++digits;
      if (decimals >= 0) ++decimals;
    } else if ((c == '.' || c == ',') && decimals < 0) {
      decimals = 0;
    } else {
      return false;
    }
  }
  if (digits == 0 || digits > 15) return false;
  const double whole = static_cast<double>(mantissa);
  *value = decimals > 0 ? whole / kTens[decimals] : whole;
  if (negative) *value = -*value;
  return true;
}

// A number as number_of reads it, without a copy on the heap.
std::optional<double> number_in(std::string_view text) {
  double plain = 0;
  if (plain_decimal(text, &plain)) return plain;
  char digits[64];
  if (text.empty() || text.size() >= sizeof digits) {
    return text.empty() ? std::nullopt : number_of(std::string(text));
  }
  for (std::size_t i = 0; i < text.size(); ++i)
    digits[i] = text[i] == ',' ? '.' : text[i];
  digits[text.size()] = '\0';
  // The common form at once; anything else as number_of reads it.
  double quick = 0;
  const char* last = digits + text.size();
  const auto [at, failed] = std::from_chars(digits, last, quick);
  if (failed == std::errc() && at == last && std::isfinite(quick)) return quick;
  char* end = nullptr;
  const double value = g_ascii_strtod(digits, &end);
  if (end != digits + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

// Each byte of a code page of one byte a character as the filter compares
// it: the whole table's text is folded through it, with no conversion.
struct FilterMatcher::Folding {
  std::array<std::string, 256> text;
  std::array<char, 256> single{};  // the folded byte, when it is one
  // A byte that folds to several letters of which some are ASCII (ß to
  // ss): a value holding one is folded whole.
  std::array<bool, 256> spreads{};
};

std::shared_ptr<const FilterMatcher::Folding> FilterMatcher::folding_for(
    const char* codepage) {
  if (is_multibyte(codepage)) return nullptr;
  // Made once a code page: it takes 255 conversions.
  static std::mutex made_lock;
  static std::map<std::string, std::shared_ptr<const Folding>> made;
  std::lock_guard<std::mutex> hold(made_lock);
  std::shared_ptr<const Folding>& kept = made[codepage];
  if (kept) return kept;
  auto folding = std::make_shared<Folding>();
  for (int b = 1; b < 256; ++b) {
    folding->text[b] =
        folded_text(decode_text(std::string(1, static_cast<char>(b)), codepage)).raw();
    const std::string& folded = folding->text[b];
    if (folded.size() == 1) folding->single[b] = folded[0];
    folding->spreads[b] =
        folded.empty() ||
        (folded.size() > 1 &&
         std::any_of(folded.begin(), folded.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  }
  kept = folding;
  return kept;
}

// The value as shown: the stored bytes up to a NUL, a date as DD/MM/AAAA
// made in `date`; false for the fields whose shown form the library makes.
bool FilterMatcher::shown_form(const Part& part, const unsigned char* bytes,
                               char (&date)[10], std::string_view* shown) {
  const char* stored = reinterpret_cast<const char*>(bytes);
  const void* nul = std::memchr(bytes, 0, part.length);
  const std::size_t end = nul ? static_cast<const unsigned char*>(nul) - bytes : part.length;
  switch (part.shown_as) {
    case kShownAsStored:
      *shown = std::string_view(stored, end);
      return true;
    case kShownAsDate:
      if (end < 8) return false;
      date[0] = stored[6], date[1] = stored[7], date[2] = '/';
      date[3] = stored[4], date[4] = stored[5], date[5] = '/';
      std::memcpy(date + 6, stored, 4);
      *shown = std::string_view(date, sizeof date);
      return true;
    default:
      return false;
  }
}

// Contiene with a text of ASCII letters, no blank at either end, over a
// stored value: its bytes compared one by one through the folding, with
// no copy. nullopt when the value must be folded whole.
std::optional<bool> FilterMatcher::contains_ascii(const Part& part,
                                                  const unsigned char* bytes,
                                                  std::size_t n) const {
  const std::string& wanted = part.text.raw();
  const std::size_t m = wanted.size();
  if (m > n) return false;
  const char first = wanted[0];
  for (std::size_t i = 0; i + m <= n; ++i) {
    const unsigned char b = bytes[i];
    if (folding_->spreads[b]) return std::nullopt;
    if (folding_->single[b] != first) continue;
    std::size_t j = 1;
    while (j < m && folding_->single[bytes[i + j]] == wanted[j]) ++j;
    if (j == m)  // a value ends at its first NUL
      return std::memchr(bytes, 0, i + m) == nullptr;
  }
  // Past the last start: a byte there could still spread into a match.
  for (std::size_t i = n + 1 > m ? n + 1 - m : 0; i < n; ++i)
    if (folding_->spreads[bytes[i]]) return std::nullopt;
  return false;
}

// Empieza por (or, with `part.op` es igual a, the whole value) with a text
// of ASCII, no blank at either end, over a stored value: its bytes after
// the leading blanks compared one by one through the folding, with no copy.
// nullopt when the value must be folded whole.
std::optional<bool> FilterMatcher::prefix_ascii(const Part& part,
                                                const unsigned char* bytes,
                                                std::size_t n) const {
  const std::string& wanted = part.text.raw();
  std::size_t at = 0;
  while (at < n && bytes[at] == ' ') ++at;
  for (const char w : wanted) {
    if (at == n || bytes[at] == 0) return false;  // a value ends at its first NUL
    const unsigned char b = bytes[at++];
    if (folding_->spreads[b]) return std::nullopt;
    if (folding_->single[b] != w) return false;
  }
  if (part.op == FilterOperator::kStartsWith) return true;
  // Equal: nothing after the text but blanks up to the value's end.
  for (; at < n && bytes[at] != 0; ++at) {
    if (folding_->spreads[bytes[at]]) return std::nullopt;
    if (bytes[at] != ' ') return false;
  }
  return true;
}

bool FilterMatcher::part_matches(const Part& part,
                                 const unsigned char* record) const {
  const unsigned char* bytes = record + part.offset;
  char date[10];
  if (part.ascii_prefix) {
    std::string_view shown;
    if (part.shown_as == kShownAsStored) {
      if (const auto found = prefix_ascii(part, bytes, part.length)) return *found;
    } else if (shown_form(part, bytes, date, &shown)) {
      // As for contiene: a text with more than blanks and slashes never
      // matches a date that shows only those.
      if (const auto found = prefix_ascii(
              part, reinterpret_cast<const unsigned char*>(shown.data()), shown.size()))
        return *found;
    }
  }
  if (part.ascii_contains) {
    std::string_view shown;
    if (part.shown_as == kShownAsStored) {
      if (const auto found = contains_ascii(part, bytes, part.length)) return *found;
    } else if (shown_form(part, bytes, date, &shown)) {
      // A date with no digits shows only blanks and slashes, which a text
      // of something else never matches.
      if (const auto found = contains_ascii(
              part, reinterpret_cast<const unsigned char*>(shown.data()), shown.size()))
        return *found;
    }
  }
  std::string_view shown;
  std::string made;
  if (!shown_form(part, bytes, date, &shown)) {
    made = formacampo(slot_, part.field, bytes);
    shown = made;
  }
  shown = trimmed_view(shown);
  if (part.kind == kAsDate && shown.find_first_not_of(" /") == std::string_view::npos)
    shown = {};
  const std::optional<bool> truth =
      part.kind == kAsLogical ? truth_of(std::string(shown)) : std::nullopt;
  const bool empty = part.kind == kAsLogical ? !truth : shown.empty();
  if (part.op == FilterOperator::kEmpty) return empty;
  if (part.op == FilterOperator::kNotEmpty) return !empty;
  if (empty) return false;
  const bool as_shown = part.op == FilterOperator::kContains ||
                        part.op == FilterOperator::kStartsWith;
  switch (part.kind) {
    case kAsNumber:
      if (as_shown) break;
      if (const auto number = number_in(shown))
        return meets(part.op, sign_of(*number, part.number));
      return false;
    case kAsDate:
      if (as_shown) break;
      return meets(part.op, std::memcmp(bytes, part.date.data(), 8));
    case kAsLogical:
      return *truth == part.truth;
    default:
      break;
  }
  if (!folding_)
    return text_meets(part.op, folded_text(decode_text(std::string(shown), codepage_)).raw(),
                      part.text.raw());
  // One buffer a thread, as every record is folded into it.
  thread_local std::string folded;
  folded.clear();
  for (const char c : shown) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (const char single = folding_->single[b])
      folded.push_back(single);
    else
      folded += folding_->text[b];
  }
  return text_meets(part.op, folded, part.text.raw());
}

namespace {

#ifdef __SSE2__
struct Wide {  // a byte in each of the 16 places
  __m128i bytes;
};

// The bits of the 16 bytes at `at` that are one of `bytes` (each spread
// over a whole register).
unsigned any_of_bytes(const unsigned char* at, const std::vector<Wide>& bytes) {
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  __m128i found = _mm_setzero_si128();
  for (const Wide& b : bytes) found = _mm_or_si128(found, _mm_cmpeq_epi8(chunk, b.bytes));
  return static_cast<unsigned>(_mm_movemask_epi8(found));
}

std::vector<Wide> spread(const std::vector<unsigned char>& bytes) {
  std::vector<Wide> spread;
  for (unsigned char b : bytes) spread.push_back({_mm_set1_epi8(static_cast<char>(b))});
  return spread;
}
#endif

}  // namespace

// Contiene with a text of ASCII over the fields shown as stored: the whole
// block's bytes looked through at once for the places where the text could
// start, instead of one pass a field. Two letters of the text (those with
// the fewest bytes that fold to them) must both be where the text would put
// them; a byte that folds to several letters or a NUL marks its record too.
// Only the records so marked are matched field by field.
class FilterMatcher::Scan {
 public:
  static std::shared_ptr<const Scan> plan(const Folding& folding,
                                          const std::vector<Part>& parts,
                                          const std::string& wanted,
                                          std::uint32_t length);
  // For each record of the block, whether the text may occur in it.
  void mark(const unsigned char* block, std::uint32_t count, std::uint32_t length,
            std::vector<char>* marked) const;

 private:
  using Bytes = std::vector<unsigned char>;
  std::size_t size_ = 0;            // of the text
  std::size_t first_ = 0, second_ = 0;  // its two letters looked for
  Bytes first_bytes_, second_bytes_, flagged_bytes_;
  std::array<bool, 256> is_first_{}, is_second_{}, is_flagged_{};
  std::vector<char> starts_;   // a record's offsets where the text may start
  std::vector<char> scanned_;  // a record's offsets in a field scanned
#ifdef __SSE2__
  std::vector<Wide> first_wide_, second_wide_, flagged_wide_;
#endif
};

std::shared_ptr<const FilterMatcher::Scan> FilterMatcher::Scan::plan(
    const Folding& folding, const std::vector<Part>& parts,
    const std::string& wanted, std::uint32_t length) {
  auto scan = std::make_shared<Scan>();
  scan->size_ = wanted.size();
  std::vector<Bytes> folding_to(wanted.size());
  for (int b = 1; b < 256; ++b) {
    if (folding.spreads[b]) scan->flagged_bytes_.push_back(static_cast<unsigned char>(b));
    for (std::size_t k = 0; k < wanted.size(); ++k)
      if (folding.single[b] == wanted[k])
        folding_to[k].push_back(static_cast<unsigned char>(b));
  }
  scan->flagged_bytes_.push_back(0);
  std::vector<std::size_t> by_rarity(wanted.size());
  for (std::size_t k = 0; k < by_rarity.size(); ++k) by_rarity[k] = k;
  std::stable_sort(by_rarity.begin(), by_rarity.end(), [&](std::size_t a, std::size_t b) {
    return folding_to[a].size() < folding_to[b].size();
  });
  scan->first_ = by_rarity[0];
  scan->second_ = by_rarity.size() > 1 ? by_rarity[1] : by_rarity[0];
  scan->first_bytes_ = folding_to[scan->first_];
  scan->second_bytes_ = folding_to[scan->second_];
  // Past some bytes a place the comparisons cost more than they save.
  constexpr std::size_t kMostBytes = 24;
  if (scan->first_bytes_.size() + scan->second_bytes_.size() +
          scan->flagged_bytes_.size() > kMostBytes)
    return nullptr;
  for (unsigned char b : scan->first_bytes_) scan->is_first_[b] = true;
  for (unsigned char b : scan->second_bytes_) scan->is_second_[b] = true;
  for (unsigned char b : scan->flagged_bytes_) scan->is_flagged_[b] = true;
#ifdef __SSE2__
  scan->first_wide_ = spread(scan->first_bytes_);
  scan->second_wide_ = spread(scan->second_bytes_);
  scan->flagged_wide_ = spread(scan->flagged_bytes_);
#endif
  scan->starts_.assign(length, 0);
  scan->scanned_.assign(length, 0);
  for (const Part& part : parts) {
    if (!part.scanned) continue;
    for (std::uint32_t o = part.offset; o < part.offset + part.length; ++o) {
      scan->scanned_[o] = 1;
      scan->starts_[o] = o + wanted.size() <= part.offset + part.length;
    }
  }
  return scan;
}


void FilterMatcher::Scan::mark(const unsigned char* block, std::uint32_t count,
                               std::uint32_t length, std::vector<char>* marked) const {
  marked->assign(count, 0);
  const std::size_t total = std::size_t{count} * length;
  const auto mark_at = [&](std::size_t at, const std::vector<char>& where) {
    const std::size_t record = at / length;
    if (where[at - record * length]) (*marked)[record] = 1;
  };
  std::size_t at = 0;
  const std::size_t reach = std::max(first_, second_) + 16;
#ifdef __SSE2__
  for (; at + reach <= total; at += 16) {
    unsigned starts = any_of_bytes(block + at + first_, first_wide_);
    if (starts) starts &= any_of_bytes(block + at + second_, second_wide_);
    for (; starts; starts &= starts - 1) mark_at(at + __builtin_ctz(starts), starts_);
    for (unsigned flagged = any_of_bytes(block + at, flagged_wide_); flagged;
         flagged &= flagged - 1)
      mark_at(at + __builtin_ctz(flagged), scanned_);
  }
#endif
  for (; at < total; ++at) {
    if (at + size_ <= total && is_first_[block[at + first_]] &&
        is_second_[block[at + second_]])
      mark_at(at, starts_);
    if (is_flagged_[block[at]]) mark_at(at, scanned_);
  }
}

void FilterMatcher::plan_scan() {
  if (!folding_ || parts_.empty()) return;
  const std::string& wanted = parts_.front().text.raw();
  bool any = false;
  for (Part& part : parts_) {
    // A date is shown rearranged: only a text with no slash lies in one of
    // its pieces, as the stored bytes hold them.
    part.scanned = part.ascii_contains &&
                   (part.shown_as == kShownAsStored ||
                    (part.shown_as == kShownAsDate &&
                     wanted.find('/') == std::string::npos));
    any = any || part.scanned;
  }
  if (any) scan_ = Scan::plan(*folding_, parts_, wanted, tamaregs[slot_]);
  if (!scan_)
    for (Part& part : parts_) part.scanned = false;
}

void FilterMatcher::refine(const unsigned char* block, std::uint32_t count,
                           std::uint32_t length, std::vector<char>* meets) const {
  thread_local std::vector<char> marked;
  if (scan_) scan_->mark(block, count, length, &marked);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!(*meets)[i]) continue;
    const unsigned char* record = block + std::size_t{i} * length;
    bool met = false;
    for (const Part& part : parts_) {
      if (part.scanned && !marked[i]) continue;
      if ((met = part_matches(part, record))) break;
    }
    (*meets)[i] = met;
  }
}

namespace {

// The records of `block` that every matcher keeps.
void keep_matching(const std::vector<FilterMatcher>& matchers, std::uint32_t first,
                   const unsigned char* block, std::uint32_t count,
                   std::uint32_t length, std::vector<std::uint32_t>* kept) {
  thread_local std::vector<char> meets;
  meets.assign(count, 1);
  for (const FilterMatcher& matcher : matchers)
    matcher.refine(block, count, length, &meets);
  for (std::uint32_t i = 0; i < count; ++i)
    if (meets[i]) kept->push_back(first + i);
}

// Blocks read and matched by several threads at once: each block's records
// kept apart, put in order at the end; the blocks' memory used again.
class ParallelFilter {
 public:
  ParallelFilter(const std::vector<FilterMatcher>& matchers, std::uint32_t length)
      : matchers_(matchers), length_(length) {}

  unsigned char* place(std::uint32_t count) {
    std::lock_guard<std::mutex> hold(lock_);
    std::unique_ptr<std::vector<unsigned char>> block;
    if (!free_.empty()) {
      block = std::move(free_.back());
      free_.pop_back();
    } else {
      block = std::make_unique<std::vector<unsigned char>>();
    }
    block->resize(std::size_t{count} * length_);
    unsigned char* data = block->data();
    in_use_[data] = std::move(block);
    return data;
  }

  void visit(std::uint32_t first, const unsigned char* records, std::uint32_t count) {
    std::vector<std::uint32_t> kept;
    keep_matching(matchers_, first, records, count, length_, &kept);
    std::lock_guard<std::mutex> hold(lock_);
    found_[first] = std::move(kept);
    const auto used = in_use_.find(const_cast<unsigned char*>(records));
    if (used != in_use_.end()) {
      free_.push_back(std::move(used->second));
      in_use_.erase(used);
    }
  }

  void gather(std::vector<std::uint32_t>* records) {
    std::size_t total = 0;
    for (const auto& block : found_) total += block.second.size();
    records->reserve(total);
    for (auto& block : found_) {
      records->insert(records->end(), block.second.begin(), block.second.end());
      std::vector<std::uint32_t>().swap(block.second);
    }
  }

 private:
  const std::vector<FilterMatcher>& matchers_;
  std::uint32_t length_;
  std::mutex lock_;
  std::vector<std::unique_ptr<std::vector<unsigned char>>> free_;
  std::map<unsigned char*, std::unique_ptr<std::vector<unsigned char>>> in_use_;
  std::map<std::uint32_t, std::vector<std::uint32_t>> found_;
};

unsigned filter_threads() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

}  // namespace

bool filter_records(int slot, const std::vector<FilterCondition>& conditions,
                    std::vector<std::uint32_t>* records, Glib::ustring* error,
                    const std::function<bool()>& stop) {
  std::vector<FilterMatcher> matchers;
  for (const FilterCondition& condition : conditions) {
    auto matcher = FilterMatcher::make(slot, condition, error);
    if (!matcher) return false;
    matchers.push_back(std::move(*matcher));
  }
  records->clear();
  error->clear();
  // Another program's table in its place would be filtered as this one.
  if (vigentedb(slot) != 0) return false;
  const std::uint32_t length = tamaregs[slot];
  std::atomic<bool> stopped{false};
  const auto stopping = [&] {
    if (stop && stop()) stopped = true;
    return stopped.load();
  };
  // Threads pay for themselves only over a table of some size.
  constexpr std::uint64_t kWorthThreads = 16 << 20;
  const bool parallel =
      filter_threads() > 1 && std::uint64_t{numreg[slot]} * length > kWorthThreads &&
      std::all_of(matchers.begin(), matchers.end(),
                  [](const FilterMatcher& m) { return m.thread_safe(); });
  int read;
  if (parallel) {
    ParallelFilter work(matchers, length);
    read = recorredb(
        slot, filter_threads(),
        [&](std::uint32_t count) { return work.place(count); },
        [&](std::uint32_t first, const unsigned char* block, std::uint32_t count) {
          if (stopping()) return false;
          work.visit(first, block, count);
          return true;
        });
    if (read == 0) work.gather(records);
  } else {
    read = recorredb(slot, [&](std::uint32_t first, const unsigned char* block,
                               std::uint32_t count) {
      if (stopping()) return false;
      keep_matching(matchers, first, block, count, length, records);
      return true;
    });
  }
  if (stopped) fallodb = ECANCELED;
  // Changed while it was read: what was read is not this table's.
  const bool done = read == 0 && vigentedb(slot) == 0;
  if (!done) records->clear();
  return done;
}

int find_folded(int slot, std::uint32_t start, int field,
                const Glib::ustring& text, int* found_field) {
  fallodb = 0;
  Glib::ustring refusal;
  const auto matcher =
      FilterMatcher::make(slot, {field, FilterOperator::kContains, text}, &refusal);
  if (!matcher || !pfdb[slot] || start >= numreg[slot]) return -1;
  const std::uint32_t length = tamaregs[slot];
  int found = -1;
  // The records before `start` are read too, and passed over.
  recorredb(slot, [&](std::uint32_t first, const unsigned char* block,
                      std::uint32_t count) {
    for (std::uint32_t i = first < start ? start - first : 0; i < count; ++i) {
      const int in = matcher->matching_field(block + std::size_t{i} * length);
      if (in >= 0) {
        found = static_cast<int>(first + i);
        *found_field = in;
        return false;
      }
    }
    return true;
  });
  if (found >= 0) fallodb = 0;  // stopped at the hit, not by a failure
  return found;
}
