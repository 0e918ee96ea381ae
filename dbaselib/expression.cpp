// The key expression evaluator: a tokenizer, a recursive-descent parser that
// checks types as it builds the tree, and a walk of the tree per record.
// Function names may be cut to their first four letters, as dBase allows.
#include "expression.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace dbase_internal {

// The operation a tree node performs. The parser gives each node one of these while it checks
// types, and evaluate_node later switches on it. RTRIM has no value of its own because it shares
// kTrim, and a new function needs an entry here, a row in kFunctions, a case in typed_call and one
// in call_value.
enum class Op {
  kLiteral, kField, kDeleted, kRecno,
  kAdd, kSubtract, kMultiply, kDivide, kNegate,
  kAnd, kOr, kNot, kCompare, kContains,
  kUpper, kLower, kTrim, kLtrim, kAlltrim, kLeft, kRight, kSubstr,
  kStr, kVal, kDtos, kDtoc, kCtod, kIif, kYear, kMonth, kDay, kInt, kAbs,
};

// One step of the parsed expression, which owns its operands through args. Which members matter
// depends on op: literal for kLiteral, field for kField, comparison for kCompare, and args for
// operators and calls, in the order they were written.
struct KeyExpression::Node {
  Op op = Op::kLiteral;
  KeyType type = KeyType::kCharacter;
  // The longest text this node can yield, fixed at parse time from the operands' widths. It stays
  // 0 for numbers, dates and logicals.
  std::uint32_t width = 0;
  KeyValue literal;
  KeyField field;
  std::string comparison;  // "=", "==", "<>", "<", ">", "<=", ">="
  std::vector<std::unique_ptr<Node>> args;
};

using Node = KeyExpression::Node;
using NodePtr = std::unique_ptr<Node>;

// Counts days in the Gregorian calendar so that dates can be compared and added to as plain
// numbers. The year is shifted to begin in March, which puts the leap day at its end: 1 January
// 2000 becomes month 10 of year 6799 and gives 2451545.
long julian_day(int year, int month, int day) {
  const int a = (14 - month) / 12;
  const long y = year + 4800L - a;
  const int m = month + 12 * a - 3;
  return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 -
         32045;
}

// The inverse of julian_day: it peels off centuries (b), then years (d), then March-based months
// (m), and shifts back to a January start. For 2451545 this gives b = 67, d = 99, m = 10, hence 1
// January 2000. The divisions truncate, so it relies on a positive day number; callers test for
// that first.
void civil_date(long julian, int* year, int* month, int* day) {
  const long a = julian + 32044;
  const long b = (4 * a + 3) / 146097;
  const long c = a - 146097 * b / 4;
  const long d = (4 * c + 3) / 1461;
  const long e = c - 1461 * d / 4;
  const long m = (5 * e + 2) / 153;
  *day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
  *month = static_cast<int>(m + 3 - 12 * (m / 10));
  *year = static_cast<int>(100 * b + d - 4800 + m / 10);
}

// Describes the fields of an open table in the form the parser looks names up in. A slot that is
// not open gives an empty list, so any expression that names a field then fails to parse.
std::vector<KeyField> key_fields(int slot) {
  std::vector<KeyField> fields;
  if (!is_open(slot)) return fields;
  const Layout& layout = layouts[slot];
  for (std::size_t i = 0; i < layout.fields.size(); ++i) {
    KeyField field;
    field.name = nombrecampo(slot, static_cast<int>(i));
    // Counted from the first field, not from the start of the record: field_value adds one for the
    // deletion flag.
    field.offset = layout.fields[i].offset;
    field.length = layout.fields[i].length;
    switch (layout.fields[i].kind) {
      case kTexto: field.type = 'C'; break;
      case kNumero: field.type = 'N'; break;
      case kFecha: field.type = 'D'; break;
      case kLogico: field.type = 'L'; break;
      // A kind that cannot be part of a key still gets an entry, and Parser::field refuses it when
      // an expression names it.
      default: field.type = '?'; break;
    }
    field.decimals = decimalescampo(slot, static_cast<int>(i));
    fields.push_back(field);
  }
  return fields;
}

namespace {

// The cast to unsigned char is required: toupper is undefined for negative values, which bytes
// from 0x80 up would be where char is signed.
std::string upper_ascii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// ---- Values from record bytes and between types.

double number_of(const char* text, std::size_t length) {
  std::size_t i = 0;
  while (i < length && text[i] == ' ') ++i;
  std::string digits;
  if (i < length && (text[i] == '-' || text[i] == '+')) digits += text[i++];
  bool point = false;
  for (; i < length; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c == '.' && !point) {
      point = true;
      digits += c;
    } else {
      break;
    }
  }
  // A lone sign or point reaches strtod, which finds no number there and returns 0 as well.
  return digits.empty() ? 0 : std::strtod(digits.c_str(), nullptr);
}

bool digits_only(const char* text, std::size_t length) {
  return std::all_of(text, text + length,
                     [](char c) { return c >= '0' && c <= '9'; });
}

// A date YYYYMMDD; 0 for a blank or impossible one.
long date_of(const char* text) {
  // Blanks are not digits, so an empty date field ends here. The 0 it gives is the blank date
  // throughout the evaluator, and dtos turns it back into blanks.
  if (!digits_only(text, 8)) return 0;
  const int year = std::atoi(std::string(text, 4).c_str());
  const int month = std::atoi(std::string(text + 4, 2).c_str());
  const int day = std::atoi(std::string(text + 6, 2).c_str());
  if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
  return julian_day(year, month, day);
}

// Keeps the last two digits and a leading zero, so 1999 gives "99" and 5 gives "05".
std::string two_digits(int n) {
  char out[8];
  std::snprintf(out, sizeof out, "%02d", n % 100);
  return out;
}

// Year first and with fixed digits, so that the texts sort in date order: 2451545 gives
// "20000101". A blank date gives eight blanks, which keeps the length and sorts ahead of the
// digits.
std::string dtos(long julian) {
  if (julian <= 0) return std::string(8, ' ');
  int year, month, day;
  civil_date(julian, &year, &month, &day);
  char out[16];
  std::snprintf(out, sizeof out, "%04d%02d%02d", year % 10000, month, day);
  return out;
}

// dBase's default: SET DATE AMERICAN, SET CENTURY OFF.
std::string dtoc(long julian) {
  if (julian <= 0) return "  /  /  ";
  int year, month, day;
  civil_date(julian, &year, &month, &day);
  return two_digits(month) + "/" + two_digits(day) + "/" + two_digits(year);
}

// Reads month/day/year, and gives the blank date 0 when the three numbers are not there or the
// month or day is out of range.
long ctod(const std::string& text) {
  int month = 0, day = 0, year = 0, used = 0;
  if (std::sscanf(text.c_str(), " %d/%d/%d%n", &month, &day, &year, &used) != 3)
    return 0;
  const std::size_t slash = text.rfind('/');
  std::size_t year_digits = 0;
  for (std::size_t i = slash + 1; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
    ++year_digits;
  // The century is decided by how many digits were written, not by the value: "01/02/99" means
  // 1999, while "01/02/0099" keeps the year 99.
  if (year_digits <= 2) year += 1900;
  if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
  return julian_day(year, month, day);
}

// STR(n, length, decimals): right-aligned, rounded half away from zero,
// asterisks when it does not fit.
std::string str(double n, int length, int decimals) {
  if (length <= 0) return std::string();
  // Leaves room for at least one digit and the point: a length of 5 allows three decimals at most,
  // and lengths 1 and 2 allow none.
  decimals = std::max(0, std::min(decimals, length > 1 ? length - 2 : 0));
  const double scale = std::pow(10.0, decimals);
  // Rounding is done here because printf would round the exact binary value, with ties going to
  // even in the usual mode: 2.5 with no decimals has to give 3.
  double rounded = std::round(n * scale) / scale;
  if (rounded == 0) rounded = 0;  // no "-0"
  char out[400];
  std::snprintf(out, sizeof out, "%*.*f", length, decimals, rounded);
  std::string text = out;
  // The length given to printf is only a minimum, so a longer number comes out whole and is caught
  // here: 123 in a length of 2 gives "**".
  if (text.size() > static_cast<std::size_t>(length))
    return std::string(length, '*');
  return text;
}

// Orders texts by unsigned byte value, with the shorter one treated as if filled with blanks. "AB"
// and "AB  " therefore compare as 0, and bytes from 0x80 up sort after ASCII.
int compare_texts(const std::string& a, const std::string& b) {
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? a[i] : ' ';
    const unsigned char y = i < b.size() ? b[i] : ' ';
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Turns an ordering into the answer for one operator. Equality comes in separately because for
// texts = is a prefix test, which order alone cannot express.
bool compared(const std::string& how, int order, bool equal) {
  if (how == "=" || how == "==") return equal;
  if (how == "<>") return !equal;
  if (how == "<") return order < 0;
  if (how == ">") return order > 0;
  if (how == "<=") return order <= 0;
  return order >= 0;  // ">="
}

// ---- Tokens.

enum class Token { kEnd, kName, kNumber, kString, kOperator, kBad };

// Holds one token of lookahead: the constructor reads the first, and next() replaces it. The text
// is kept by reference and must outlive this object.
class Tokens {
 public:
  explicit Tokens(const std::string& text) : text_(text) { next(); }
  Token kind() const { return kind_; }
  const std::string& text() const { return token_; }
  // Checks the kind as well as the text, so that a quoted string such as "+" is not taken for the
  // operator.
  bool is(const char* op) const {
    return kind_ == Token::kOperator && token_ == op;
  }
  void next();

 private:
  const std::string& text_;
  std::size_t at_ = 0;
  Token kind_ = Token::kEnd;
  std::string token_;
};

// Reads the token at at_ and moves past it. The order of the tests matters, since a point can
// begin a number or a dotted word, and some operators begin with another one.
void Tokens::next() {
  while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
  token_.clear();
  if (at_ >= text_.size()) {
    kind_ = Token::kEnd;
    return;
  }
  const char c = text_[at_];
  auto is_name = [](char x) {
    return std::isalnum(static_cast<unsigned char>(x)) || x == '_';
  };
  if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
    while (at_ < text_.size() && is_name(text_[at_])) token_ += text_[at_++];
    kind_ = Token::kName;
    // Names are stored in capitals, which is what lets function_named and Parser::field ignore the
    // case they were typed in.
    token_ = upper_ascii(token_);
    return;
  }
  // A point begins a number only if a digit follows, so .5 is a number while .T. goes on to the
  // dotted words below.
  if (std::isdigit(static_cast<unsigned char>(c)) ||
      (c == '.' && at_ + 1 < text_.size() &&
       std::isdigit(static_cast<unsigned char>(text_[at_ + 1])))) {
    // Takes points freely, so "1.2.3" becomes a single token; Parser::primary rejects it when
    // strtod stops early.
    while (at_ < text_.size() &&
           (std::isdigit(static_cast<unsigned char>(text_[at_])) ||
            text_[at_] == '.'))
      token_ += text_[at_++];
    kind_ = Token::kNumber;
    return;
  }
  // Three ways to quote a string. There is no escape: the text runs to the first closing mark, and
  // a string without one is bad.
  if (c == '\'' || c == '"' || c == '[') {
    const char close = c == '[' ? ']' : c;
    const std::size_t end = text_.find(close, at_ + 1);
    if (end == std::string::npos) {
      kind_ = Token::kBad;
      return;
    }
    token_ = text_.substr(at_ + 1, end - at_ - 1);
    at_ = end + 1;
    kind_ = Token::kString;
    return;
  }
  if (c == '.') {
    // .AND. .OR. .NOT. .T. .F.
    const std::size_t end = text_.find('.', at_ + 1);
    if (end != std::string::npos) {
      const std::string word = upper_ascii(text_.substr(at_, end - at_ + 1));
      if (word == ".AND." || word == ".OR." || word == ".NOT." ||
          word == ".T." || word == ".F." || word == ".Y." || word == ".N.") {
        // The points stay in the token, so the parser asks for ".AND." and cannot mistake a field
        // called AND for the operator.
        token_ = word;
        at_ = end + 1;
        kind_ = Token::kOperator;
        return;
      }
    }
    kind_ = Token::kBad;
    return;
  }
  // Tried before the single characters, or "<=" would be read as "<" followed by "=".
  static const char* const kTwo[] = {"==", "<>", "<=", ">=", "!=", "->"};
  for (const char* two : kTwo)
    if (text_.compare(at_, 2, two) == 0) {
      token_ = two;
      at_ += 2;
      kind_ = Token::kOperator;
      if (token_ == "!=") token_ = "<>";
      if (token_ == "->") kind_ = Token::kBad;  // aliases: another table
      return;
    }
  if (std::strchr("+-*/()<>=#!,$", c)) {
    // Both # and != become "<>", leaving the parser and the evaluator one spelling of "not equal"
    // to handle.
    token_ = c == '#' ? "<>" : std::string(1, c);
    ++at_;
    kind_ = Token::kOperator;
    return;
  }
  kind_ = Token::kBad;
}

// ---- Parser.

NodePtr make(Op op, KeyType type, std::uint32_t width = 0) {
  NodePtr node(new Node);
  node->op = op;
  node->type = type;
  node->width = width;
  return node;
}

// Finds out whether a node is a number known at parse time, looking through minus signs so that -3
// counts. *value is written only on success, which lets callers preset a default. Other arithmetic
// is not folded: 2+1 is not a constant here.
bool constant(const Node& node, double* value) {
  if (node.op == Op::kLiteral && node.type == KeyType::kNumeric) {
    *value = node.literal.number;
    return true;
  }
  if (node.op == Op::kNegate && constant(*node.args[0], value)) {
    *value = -*value;
    return true;
  }
  return false;
}

// One callable name, with the argument counts that call() enforces before typed_call indexes the
// arguments.
struct Function {
  const char* name;
  Op op;
  std::size_t least, most;  // arguments
};

const Function kFunctions[] = {
    {"UPPER", Op::kUpper, 1, 1},    {"LOWER", Op::kLower, 1, 1},
    {"TRIM", Op::kTrim, 1, 1},      {"RTRIM", Op::kTrim, 1, 1},
    {"LTRIM", Op::kLtrim, 1, 1},    {"ALLTRIM", Op::kAlltrim, 1, 1},
    {"LEFT", Op::kLeft, 2, 2},      {"RIGHT", Op::kRight, 2, 2},
    {"SUBSTR", Op::kSubstr, 2, 3},  {"STR", Op::kStr, 1, 3},
    {"VAL", Op::kVal, 1, 1},        {"DTOS", Op::kDtos, 1, 1},
    {"DTOC", Op::kDtoc, 1, 1},      {"CTOD", Op::kCtod, 1, 1},
    {"IIF", Op::kIif, 3, 3},        {"DELETED", Op::kDeleted, 0, 0},
    {"RECNO", Op::kRecno, 0, 0},    {"YEAR", Op::kYear, 1, 1},
    {"MONTH", Op::kMonth, 1, 1},    {"DAY", Op::kDay, 1, 1},
    {"INT", Op::kInt, 1, 1},        {"ABS", Op::kAbs, 1, 1},
};

// The whole name, or its first four letters or more.
const Function* function_named(const std::string& name) {
  for (const Function& f : kFunctions) {
    const std::size_t full = std::strlen(f.name);
    if (name == f.name ||
        (name.size() >= 4 && name.size() < full &&
         std::strncmp(f.name, name.c_str(), name.size()) == 0))
      return &f;
  }
  return nullptr;
}

// One method for each level of precedence, from .OR. at the loosest down to primary(). Each calls
// the next tighter level for its operands and returns null on a syntax or type error, which its
// callers pass up. The text and the fields are held by reference, so both must outlive the parser.
class Parser {
 public:
  Parser(const std::string& text, const std::vector<KeyField>& fields)
      : tokens_(text), fields_(fields) {}

  NodePtr whole() {
    NodePtr node = disjunction();
    // Tokens left over are an error: without this test "NAME) + 1" would be accepted as just NAME.
    if (!node || tokens_.kind() != Token::kEnd) return nullptr;
    return node;
  }

 private:
  NodePtr disjunction();
  NodePtr conjunction();
  NodePtr negation();
  NodePtr comparison();
  NodePtr sum();
  NodePtr product();
  NodePtr unary();
  NodePtr primary();
  NodePtr call(const Function& f);
  NodePtr field(const std::string& name);
  NodePtr logical_pair(Op op, NodePtr a, NodePtr b);
  NodePtr typed_call(Op op, std::vector<NodePtr> args);

  Tokens tokens_;
  const std::vector<KeyField>& fields_;
};

// Joins two operands of .AND. or .OR., both of which must be logical. It accepts null operands and
// returns null for them, so the loops that call it need no check of their own.
NodePtr Parser::logical_pair(Op op, NodePtr a, NodePtr b) {
  if (!a || !b || a->type != KeyType::kLogical ||
      b->type != KeyType::kLogical)
    return nullptr;
  NodePtr node = make(op, KeyType::kLogical);
  node->args.push_back(std::move(a));
  node->args.push_back(std::move(b));
  return node;
}

// Grows the tree to the left. Since operands come from conjunction(), .AND. binds tighter: A .OR.
// B .AND. C is A .OR. (B .AND. C).
NodePtr Parser::disjunction() {
  NodePtr left = conjunction();
  while (left && tokens_.is(".OR.")) {
    tokens_.next();
    left = logical_pair(Op::kOr, std::move(left), conjunction());
  }
  return left;
}

NodePtr Parser::conjunction() {
  NodePtr left = negation();
  while (left && tokens_.is(".AND.")) {
    tokens_.next();
    left = logical_pair(Op::kAnd, std::move(left), negation());
  }
  return left;
}

// Sits above comparison(), so .NOT. A = B negates the whole comparison. The recursion allows
// several negations in a row.
NodePtr Parser::negation() {
  if (tokens_.is(".NOT.") || tokens_.is("!")) {
    tokens_.next();
    NodePtr inner = negation();
    if (!inner || inner->type != KeyType::kLogical) return nullptr;
    NodePtr node = make(Op::kNot, KeyType::kLogical);
    node->args.push_back(std::move(inner));
    return node;
  }
  return comparison();
}

// Takes at most one comparison, without looping: in A = B = C the second = stays unread and makes
// the parse fail. Both sides must have the same type.
NodePtr Parser::comparison() {
  NodePtr left = sum();
  if (!left) return nullptr;
  static const char* const kComparisons[] = {"=", "==", "<>", "<",
                                             ">", "<=", ">=", "$"};
  for (const char* how : kComparisons) {
    if (!tokens_.is(how)) continue;
    tokens_.next();
    NodePtr right = sum();
    if (!right || right->type != left->type) return nullptr;
    const bool contains = std::strcmp(how, "$") == 0;
    if (contains && left->type != KeyType::kCharacter) return nullptr;
    // Logical values have no order, so only tests of equality pass. comparison_value relies on
    // this when it hands over an order of 0.
    if (left->type == KeyType::kLogical && std::strcmp(how, "=") != 0 &&
        std::strcmp(how, "==") != 0 && std::strcmp(how, "<>") != 0)
      return nullptr;
    NodePtr node = make(contains ? Op::kContains : Op::kCompare,
                        KeyType::kLogical);
    node->comparison = how;
    node->args.push_back(std::move(left));
    node->args.push_back(std::move(right));
    return node;
  }
  return left;
}

// Settles the result type of + and - from both operands. A date plus or minus a number is a date,
// a number plus a date is too, and a date minus a date is a number of days. For texts the widths
// add up under either sign, because - moves blanks rather than dropping them.
NodePtr Parser::sum() {
  NodePtr left = product();
  while (left && (tokens_.is("+") || tokens_.is("-"))) {
    const bool add = tokens_.is("+");
    tokens_.next();
    NodePtr right = product();
    if (!right) return nullptr;
    const KeyType a = left->type, b = right->type;
    NodePtr node;
    if (a == KeyType::kCharacter && b == KeyType::kCharacter)
      node = make(add ? Op::kAdd : Op::kSubtract, KeyType::kCharacter,
                  left->width + right->width);
    else if (a == KeyType::kNumeric && b == KeyType::kNumeric)
      node = make(add ? Op::kAdd : Op::kSubtract, KeyType::kNumeric);
    else if (a == KeyType::kDate && b == KeyType::kNumeric)
      node = make(add ? Op::kAdd : Op::kSubtract, KeyType::kDate);
    else if (add && a == KeyType::kNumeric && b == KeyType::kDate)
      node = make(Op::kAdd, KeyType::kDate);
    else if (!add && a == KeyType::kDate && b == KeyType::kDate)
      node = make(Op::kSubtract, KeyType::kNumeric);
    else
      return nullptr;
    node->args.push_back(std::move(left));
    node->args.push_back(std::move(right));
    left = std::move(node);
  }
  return left;
}

NodePtr Parser::product() {
  NodePtr left = unary();
  while (left && (tokens_.is("*") || tokens_.is("/"))) {
    const Op op = tokens_.is("*") ? Op::kMultiply : Op::kDivide;
    tokens_.next();
    NodePtr right = unary();
    if (!right || left->type != KeyType::kNumeric ||
        right->type != KeyType::kNumeric)
      return nullptr;
    NodePtr node = make(op, KeyType::kNumeric);
    node->args.push_back(std::move(left));
    node->args.push_back(std::move(right));
    left = std::move(node);
  }
  return left;
}

// A sign binds tighter than * and /, and signs may be repeated. A plus adds no node, it only
// insists on a number.
NodePtr Parser::unary() {
  if (tokens_.is("-") || tokens_.is("+")) {
    const bool negate = tokens_.is("-");
    tokens_.next();
    NodePtr inner = unary();
    if (!inner || inner->type != KeyType::kNumeric) return nullptr;
    if (!negate) return inner;
    NodePtr node = make(Op::kNegate, KeyType::kNumeric);
    node->args.push_back(std::move(inner));
    return node;
  }
  return primary();
}

NodePtr Parser::primary() {
  const Token kind = tokens_.kind();
  // Copied, because the next() calls below overwrite the tokenizer's own string.
  const std::string text = tokens_.text();
  if (kind == Token::kNumber) {
    tokens_.next();
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (*end) return nullptr;
    NodePtr node = make(Op::kLiteral, KeyType::kNumeric);
    node->literal.type = KeyType::kNumeric;
    node->literal.number = value;
    return node;
  }
  if (kind == Token::kString) {
    tokens_.next();
    NodePtr node = make(Op::kLiteral, KeyType::kCharacter,
                        static_cast<std::uint32_t>(text.size()));
    node->literal.text = text;
    return node;
  }
  if (kind == Token::kOperator && text == "(") {
    tokens_.next();
    // Parentheses start again at the loosest level, so any expression may stand inside them.
    NodePtr inner = disjunction();
    if (!inner || !tokens_.is(")")) return nullptr;
    tokens_.next();
    return inner;
  }
  if (kind == Token::kOperator && (text == ".T." || text == ".F." ||
                                   text == ".Y." || text == ".N.")) {
    tokens_.next();
    NodePtr node = make(Op::kLiteral, KeyType::kLogical);
    node->literal.type = KeyType::kLogical;
    node->literal.logical = text == ".T." || text == ".Y.";
    return node;
  }
  if (kind != Token::kName) return nullptr;
  tokens_.next();
  // Only the parenthesis tells a function from a field, so a field named LEFT can still be used by
  // its bare name.
  if (tokens_.is("(")) {
    const Function* f = function_named(text);
    return f ? call(*f) : nullptr;
  }
  return field(text);
}

// Finds a field by name without regard to case and takes its type and width from the table's
// description.
NodePtr Parser::field(const std::string& name) {
  for (const KeyField& f : fields_) {
    if (upper_ascii(f.name) != name) continue;
    KeyType type;
    switch (f.type) {
      case 'C': type = KeyType::kCharacter; break;
      case 'N': type = KeyType::kNumeric; break;
      case 'D': type = KeyType::kDate; break;
      case 'L': type = KeyType::kLogical; break;
      default: return nullptr;
    }
    NodePtr node = make(Op::kField, type,
                        type == KeyType::kCharacter ? f.length : 0);
    // The description is copied into the node, so the caller's list of fields is not needed once
    // parsing is over.
    node->field = f;
    return node;
  }
  return nullptr;
}

// Begins with the opening parenthesis as the current token. An empty list is allowed for DELETED()
// and RECNO(), but a comma must be followed by another argument.
NodePtr Parser::call(const Function& f) {
  tokens_.next();  // (
  std::vector<NodePtr> args;
  if (!tokens_.is(")")) {
    for (;;) {
      NodePtr arg = disjunction();
      if (!arg) return nullptr;
      args.push_back(std::move(arg));
      if (tokens_.is(")")) break;
      if (!tokens_.is(",")) return nullptr;
      tokens_.next();
    }
  }
  tokens_.next();  // )
  // typed_call reads args[0], args[1] and args[2] without checking the count, so the count has to
  // be right before it is called.
  if (args.size() < f.least || args.size() > f.most) return nullptr;
  return typed_call(f.op, std::move(args));
}

// The call's type and width from its arguments', or null when they do not
// fit it.
NodePtr Parser::typed_call(Op op, std::vector<NodePtr> args) {
  auto is = [&](std::size_t i, KeyType type) {
    return args[i]->type == type;
  };
  auto numbers_from = [&](std::size_t first) {
    for (std::size_t i = first; i < args.size(); ++i)
      if (!is(i, KeyType::kNumeric)) return false;
    return true;
  };
  NodePtr node;
  double n = 0;
  switch (op) {
    case Op::kDeleted:
      node = make(op, KeyType::kLogical);
      break;
    case Op::kRecno:
      node = make(op, KeyType::kNumeric);
      break;
    case Op::kUpper:
    case Op::kLower:
    case Op::kTrim:
    case Op::kLtrim:
    case Op::kAlltrim:
      if (!is(0, KeyType::kCharacter)) return nullptr;
      // Trimming may shorten the value, but by how much is known only for each record, so the
      // width stays that of the argument.
      node = make(op, KeyType::kCharacter, args[0]->width);
      break;
    case Op::kLeft:
    case Op::kRight: {
      if (!is(0, KeyType::kCharacter) || !numbers_from(1)) return nullptr;
      std::uint32_t width = args[0]->width;
      // A constant count narrows the key, limited to 0 and the argument's width: LEFT of a 10-byte
      // field with 3 has width 3, and with 20 has width 10. A count that varies by record keeps
      // the full width.
      if (constant(*args[1], &n))
        width = static_cast<std::uint32_t>(
            std::max(0.0, std::min<double>(n, width)));
      node = make(op, KeyType::kCharacter, width);
      break;
    }
    case Op::kSubstr: {
      if (!is(0, KeyType::kCharacter) || !numbers_from(1)) return nullptr;
      const double whole = args[0]->width;
      double width = whole, start = 1;
      // What remains from the start position on: for a 10-byte field, a start of 4 leaves 10 - 4 +
      // 1 = 7, and a constant count of 2 then lowers that to 2. Starts below 1 count as 1, as they
      // do in substring().
      if (constant(*args[1], &start)) width = whole - std::max(start, 1.0) + 1;
      if (args.size() == 3 && constant(*args[2], &n))
        width = std::min(width, n);
      node = make(op, KeyType::kCharacter,
                  static_cast<std::uint32_t>(std::max(0.0, width)));
      break;
    }
    case Op::kStr: {
      if (!numbers_from(0)) return nullptr;
      double length = 10;
      // The length must be a constant because it becomes the width of the key, which cannot differ
      // between records. Without one it is 10.
      if (args.size() >= 2 && !constant(*args[1], &length)) return nullptr;
      double decimals = 0;
      if (args.size() == 3 && !constant(*args[2], &decimals)) return nullptr;
      if (length < 1 || length > 255) return nullptr;
      node = make(op, KeyType::kCharacter, static_cast<std::uint32_t>(length));
      break;
    }
    case Op::kVal:
      if (!is(0, KeyType::kCharacter)) return nullptr;
      node = make(op, KeyType::kNumeric);
      break;
    case Op::kDtos:
    case Op::kDtoc:
      if (!is(0, KeyType::kDate)) return nullptr;
      node = make(op, KeyType::kCharacter, 8);
      break;
    case Op::kCtod:
      if (!is(0, KeyType::kCharacter)) return nullptr;
      node = make(op, KeyType::kDate);
      break;
    case Op::kIif:
      // Either branch may be chosen for a record, so they must agree on type, and the wider one
      // sets the width.
      if (!is(0, KeyType::kLogical) || args[1]->type != args[2]->type)
        return nullptr;
      node = make(op, args[1]->type,
                  std::max(args[1]->width, args[2]->width));
      break;
    case Op::kYear:
    case Op::kMonth:
    case Op::kDay:
      if (!is(0, KeyType::kDate)) return nullptr;
      node = make(op, KeyType::kNumeric);
      break;
    case Op::kInt:
    case Op::kAbs:
      if (!numbers_from(0)) return nullptr;
      node = make(op, KeyType::kNumeric);
      break;
    default:
      return nullptr;
  }
  // Moved only now, since the cases above still read the arguments' types and widths.
  node->args = std::move(args);
  return node;
}

// ---- Evaluation.

struct Context {
  const unsigned char* record;
  std::uint32_t number;
  const unsigned char* upper;
  const unsigned char* lower;
  bool page_maps;
  bool* unsure;
};

KeyValue evaluate_node(const Node& node, const Context& at);

KeyValue of_text(std::string text) {
  KeyValue v;
  v.type = KeyType::kCharacter;
  v.text = std::move(text);
  return v;
}

KeyValue of_number(KeyType type, double number) {
  KeyValue v;
  v.type = type;
  v.number = number;
  return v;
}

KeyValue of_logical(bool logical) {
  KeyValue v;
  v.type = KeyType::kLogical;
  v.logical = logical;
  return v;
}

KeyValue field_value(const KeyField& f, const Context& at) {
  // The first byte of a record is its deletion flag, which the field offsets leave out.
  const char* bytes = reinterpret_cast<const char*>(at.record + 1 + f.offset);
  switch (f.type) {
    case 'N':
      return of_number(KeyType::kNumeric, number_of(bytes, f.length));
    case 'D':
      // date_of reads eight bytes whatever the field's length, so any other length is treated as a
      // blank date.
      return of_number(KeyType::kDate, f.length == 8 ? date_of(bytes) : 0);
    case 'L':
      // strchr also finds the zero byte that ends its list, so without the second test a zero in
      // the field would count as true.
      return of_logical(f.length > 0 && std::strchr("TtYy", bytes[0]) &&
                        bytes[0] != 0);
    default:
      return of_text(std::string(bytes, f.length));
  }
}

std::string trimmed_end(std::string s) {
  // For a text of blanks alone, find_last_not_of gives npos, and adding 1 wraps it to 0, so
  // everything is erased.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::string trimmed_start(const std::string& s) {
  const std::size_t first = s.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : s.substr(first);
}

// Works out the binary operators + - * /. The node's type, settled in Parser::sum or product,
// chooses between joining texts, shifting a date and plain numbers; a date minus a date is numeric
// and takes the last path.
KeyValue arithmetic(const Node& node, const KeyValue& a, const KeyValue& b) {
  if (node.type == KeyType::kCharacter) {
    if (node.op == Op::kAdd) return of_text(a.text + b.text);
    // The left value's trailing blanks move to the end.
    const std::string left = trimmed_end(a.text);
    return of_text(left + b.text +
                   std::string(a.text.size() - left.size(), ' '));
  }
  if (node.type == KeyType::kDate) {
    // The date may stand on either side of a plus, so it is picked out by type.
    const double date = a.type == KeyType::kDate ? a.number : b.number;
    const double days = a.type == KeyType::kDate ? b.number : a.number;
    // A blank date stays blank. Adding days to its 0 would make it a real day in the distant past.
    if (date <= 0) return of_number(KeyType::kDate, 0);
    return of_number(KeyType::kDate, node.op == Op::kAdd ? date + days
                                                         : date - days);
  }
  switch (node.op) {
    case Op::kAdd: return of_number(KeyType::kNumeric, a.number + b.number);
    case Op::kSubtract:
      return of_number(KeyType::kNumeric, a.number - b.number);
    case Op::kMultiply:
      return of_number(KeyType::kNumeric, a.number * b.number);
    // Division. A divisor of 0 gives 0, so that no infinity or NaN comes out of it.
    default:
      return of_number(KeyType::kNumeric,
                       b.number == 0 ? 0 : a.number / b.number);
  }
}

KeyValue comparison_value(const Node& node, const KeyValue& a,
                          const KeyValue& b) {
  const std::string& how = node.comparison;
  // $ asks whether the left text occurs in the right one, and an empty left text occurs in any.
  if (node.op == Op::kContains)
    return of_logical(a.text.empty() || b.text.find(a.text) != std::string::npos);
  if (a.type == KeyType::kCharacter) {
    // Exact, trailing blanks included: "AB" == "AB  " is false, although compare_texts calls the
    // two equal.
    if (how == "==") return of_logical(a.text == b.text);
    // Unless SET EXACT is on, = holds when the left side starts with the
    // right one.
    const bool equal = a.text.compare(0, b.text.size(), b.text) == 0;
    return of_logical(compared(how, compare_texts(a.text, b.text), equal));
  }
  if (a.type == KeyType::kLogical)
    return of_logical(compared(how, 0, a.logical == b.logical));
  const int order = a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
  return of_logical(compared(how, order, order == 0));
}

// Bytes from 0x80 up mean different letters in different code pages, so their capitals cannot be
// known without the page's maps.
bool beyond_ascii(const std::string& text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

std::string mapped(std::string text, const unsigned char* map) {
  for (char& c : text)
    c = static_cast<char>(map[static_cast<unsigned char>(c)]);
  return text;
}

// Reduces LEFT, RIGHT and SUBSTR to a start counted from 1 and a count. RIGHT of "ABCDE" with 2
// gives count 2 and start 5 - 2 + 1 = 4, hence "DE".
KeyValue substring(const Node& node, const std::vector<KeyValue>& v) {
  const std::string& s = v[0].text;
  const long size = static_cast<long>(s.size());
  long start = static_cast<long>(v[1].number);
  if (start < 1) start = 1;
  long count = v.size() == 3 ? static_cast<long>(v[2].number) : size;
  if (node.op == Op::kLeft) {
    start = 1;
    count = static_cast<long>(v[1].number);
  } else if (node.op == Op::kRight) {
    count = std::min(static_cast<long>(v[1].number), size);
    start = size - count + 1;
  }
  // Has to come before substr, which throws when its start lies past the end. A count that runs
  // past the end needs no such care, as substr cuts it short.
  if (count <= 0 || start > size) return of_text(std::string());
  return of_text(s.substr(start - 1, count));
}

// Works out the functions from arguments already evaluated. The parser has checked their number
// and types, so v is indexed without tests.
KeyValue call_value(const Node& node, const std::vector<KeyValue>& v,
                    const Context& at) {
  int year = 0, month = 0, day = 0;
  switch (node.op) {
    case Op::kDeleted: return of_logical(at.record[0] == '*');
    case Op::kRecno: return of_number(KeyType::kNumeric, at.number);
    case Op::kUpper:
    case Op::kLower:
      // Reports that the result depends on a code page nobody supplied. The flag is only ever set
      // here, not cleared, so the caller must start it at false.
      if (!at.page_maps && at.unsure && beyond_ascii(v[0].text))
        *at.unsure = true;
      return of_text(
          mapped(v[0].text, node.op == Op::kUpper ? at.upper : at.lower));
    case Op::kTrim: return of_text(trimmed_end(v[0].text));
    case Op::kLtrim: return of_text(trimmed_start(v[0].text));
    case Op::kAlltrim: return of_text(trimmed_start(trimmed_end(v[0].text)));
    case Op::kLeft:
    case Op::kRight:
    case Op::kSubstr: return substring(node, v);
    case Op::kStr:
      // The length comes from the node's width, where typed_call stored it, or 10 when none was
      // written.
      return of_text(str(v[0].number, static_cast<int>(node.width),
                         v.size() == 3 ? static_cast<int>(v[2].number) : 0));
    case Op::kVal:
      return of_number(KeyType::kNumeric,
                       number_of(v[0].text.data(), v[0].text.size()));
    case Op::kDtos: return of_text(dtos(static_cast<long>(v[0].number)));
    case Op::kDtoc: return of_text(dtoc(static_cast<long>(v[0].number)));
    case Op::kCtod: return of_number(KeyType::kDate, ctod(v[0].text));
    case Op::kYear:
    case Op::kMonth:
    case Op::kDay:
      // For a blank date the three parts keep their initial 0, so YEAR, MONTH and DAY all give 0.
      if (v[0].number > 0)
        civil_date(static_cast<long>(v[0].number), &year, &month, &day);
      return of_number(KeyType::kNumeric, node.op == Op::kYear    ? year
                                          : node.op == Op::kMonth ? month
                                                                  : day);
    // Cuts toward zero: INT(-2.7) is -2, not -3.
    case Op::kInt: return of_number(KeyType::kNumeric, std::trunc(v[0].number));
    case Op::kAbs: return of_number(KeyType::kNumeric, std::fabs(v[0].number));
    default: return KeyValue();
  }
}

// Walks the tree in two stages. The first handles leaves and the operators that need not evaluate
// every operand; the second evaluates all arguments from left to right and passes them on by kind.
KeyValue evaluate_node(const Node& node, const Context& at) {
  switch (node.op) {
    case Op::kLiteral: return node.literal;
    case Op::kField: return field_value(node.field, at);
    case Op::kIif:
      // Only the chosen branch is evaluated, so an UPPER in the other one cannot set unsure for
      // this record. .AND. and .OR. stop early in the same way.
      return evaluate_node(
          *node.args[evaluate_node(*node.args[0], at).logical ? 1 : 2], at);
    case Op::kAnd:
      return of_logical(evaluate_node(*node.args[0], at).logical &&
                        evaluate_node(*node.args[1], at).logical);
    case Op::kOr:
      return of_logical(evaluate_node(*node.args[0], at).logical ||
                        evaluate_node(*node.args[1], at).logical);
    case Op::kNot: return of_logical(!evaluate_node(*node.args[0], at).logical);
    case Op::kNegate:
      return of_number(KeyType::kNumeric,
                       -evaluate_node(*node.args[0], at).number);
    default:
      break;
  }
  std::vector<KeyValue> v;
  for (const NodePtr& arg : node.args) v.push_back(evaluate_node(*arg, at));
  switch (node.op) {
    case Op::kAdd:
    case Op::kSubtract:
    case Op::kMultiply:
    case Op::kDivide: return arithmetic(node, v[0], v[1]);
    case Op::kCompare:
    case Op::kContains: return comparison_value(node, v[0], v[1]);
    default: return call_value(node, v, at);
  }
}

}  // namespace

// Starts with maps that change ASCII letters only and leave every other byte alone, for use until
// parse() is given the maps of a code page.
KeyExpression::KeyExpression() {
  for (int b = 0; b < 256; ++b) {
    upper_[b] = static_cast<unsigned char>(b >= 'a' && b <= 'z' ? b - 32 : b);
    lower_[b] = static_cast<unsigned char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
  }
}
// Defined here rather than in the header because destroying the tree needs the full definition of
// Node, which only this source has. The move operations follow for the same reason.
KeyExpression::~KeyExpression() = default;
KeyExpression::KeyExpression(KeyExpression&&) noexcept = default;
KeyExpression& KeyExpression::operator=(KeyExpression&&) noexcept = default;

// Builds the tree for a key expression and returns false if the text is not valid for these
// fields. Each map given must hold 256 bytes; they are copied, so they need not outlive the call.
bool KeyExpression::parse(const std::string& text,
                          const std::vector<KeyField>& fields,
                          const unsigned char* upper,
                          const unsigned char* lower) {
  if (upper) std::memcpy(upper_, upper, 256);
  if (lower) std::memcpy(lower_, lower, 256);
  // Both maps are needed before the results of UPPER and LOWER count as certain. With one missing,
  // bytes beyond ASCII still set unsure.
  page_maps_ = upper && lower;
  // Deeply nested text would take the stack: no key is that long.
  if (text.size() > 1024) return false;
  Parser parser(text, fields);
  // Replaces any earlier tree, and leaves none if the text does not parse.
  root_ = parser.whole();
  return root_ != nullptr;
}

KeyType KeyExpression::type() const {
  return root_ ? root_->type : KeyType::kCharacter;
}

// The length of every character key from this expression. It is 0 for the other types and when
// nothing has been parsed.
std::uint32_t KeyExpression::width() const { return root_ ? root_->width : 0; }

// Works out the key for one record, which must begin at its deletion flag and hold all the fields
// the expression names.
KeyValue KeyExpression::evaluate(const unsigned char* record,
                                 std::uint32_t number, bool* unsure) const {
  if (!root_) return KeyValue();
  const Context at{record, number, upper_, lower_, page_maps_, unsure};
  KeyValue value = evaluate_node(*root_, at);
  // Fills up with blanks only here, at the root, so inner results keep their real length. TRIM(A)
  // + B with A "AB   " and B "CD" first gives "ABCD" and then three blanks, for the full width of
  // 7.
  if (value.type == KeyType::kCharacter) value.text.resize(root_->width, ' ');
  return value;
}

}  // namespace dbase_internal
