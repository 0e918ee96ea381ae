// Sort keys: how a field's bytes compare, and each key's leading part as
// a number ordered like the key.
#pragma once

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "internal.h"

namespace dbase_internal::sorting {

inline bool is_c_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// How a sort key's bytes are compared.
enum class KeyKind {
  kBytes,     // byte by byte
  kDecimal,   // a number written as text
  kInt32,     // binary, low byte first
  kDouble,    // IEEE double, low byte first
  kInt64,     // currency: ten-thousandths
  kDateTime,  // Julian day, then milliseconds
};

KeyKind key_kind(int slot, int field);

inline std::uint64_t little(const unsigned char* b, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | b[i];
  return value;
}

// A double as an unsigned number in the same order; -0 is 0.
inline std::uint64_t ordered(double value) {
  if (value == 0) value = 0;
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// The whole value of a number written as text: blanks, an optional sign,
// digits with a decimal point, an exponent. Text that starts with no number
// counts as 0, like a blank.
inline double decimal_value(const unsigned char* text, std::size_t length) {
  std::size_t i = 0;
  while (i < length && is_c_space(text[i])) ++i;
  const std::size_t start = i;
  const bool negative = i < length && text[i] == '-';
  if (i < length && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0, decimals = 0;
  std::uint64_t mantissa = 0;  // exact while digits <= 15
  auto digit = [&] { return i < length && text[i] >= '0' && text[i] <= '9'; };
  for (; digit(); ++i, ++digits) mantissa = mantissa * 10 + (text[i] - '0');
  if (i < length && text[i] == '.') {
    ++i;
    for (; digit(); ++i, ++digits, ++decimals)
      mantissa = mantissa * 10 + (text[i] - '0');
  }
  if (digits == 0) return 0;
  bool exponent = false;
  if (i < length && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < length && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < length && text[j] >= '0' && text[j] <= '9') {
      while (j < length && text[j] >= '0' && text[j] <= '9') ++j;
      i = j;
      exponent = true;
    }
  }
  // An exact mantissa over an exact power of ten, divided once, is the
  // correctly rounded value that from_chars gives, and far cheaper.
  static constexpr double kTens[] = {
      1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (!exponent && digits <= 15 && decimals <= 22) {
    const double value = static_cast<double>(mantissa) / kTens[decimals];
    return negative ? -value : value;
  }
  // Not strtod: the interface's locale may write decimals with a comma.
  const char* from = reinterpret_cast<const char*>(text) + start;
  if (*from == '+') ++from;
  double value = 0;
  const auto result =
      std::from_chars(from, reinterpret_cast<const char*>(text) + i, value);
  if (result.ec == std::errc::result_out_of_range) {
    const std::string_view written(
        from, i - (from - reinterpret_cast<const char*>(text)));
    const bool tiny = written.find("e-") != std::string_view::npos ||
                      written.find("E-") != std::string_view::npos;
    if (tiny) return 0;
    return *from == '-' ? -HUGE_VAL : HUGE_VAL;
  }
  return value;
}

// The leading part of a key as a number ordered like the key.
inline __attribute__((always_inline)) std::uint64_t key_head(
    const unsigned char* key, std::uint32_t length, KeyKind kind) {
  switch (kind) {
    case KeyKind::kDecimal:
      return ordered(decimal_value(key, length));
    case KeyKind::kInt32:
      return ordered(static_cast<std::int32_t>(little(key, 4)));
    case KeyKind::kDouble: {
      const std::uint64_t bits = little(key, 8);
      double value;
      std::memcpy(&value, &bits, sizeof value);
      return value != value ? ~std::uint64_t{0} : ordered(value);  // NaN last
    }
    case KeyKind::kInt64:
      return little(key, 8) ^ (std::uint64_t{1} << 63);
    case KeyKind::kDateTime:
      return little(key, 4) << 32 | little(key + 4, 4);
    case KeyKind::kBytes:
      break;
  }
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (length >= 8) {
    std::uint64_t head;
    std::memcpy(&head, key, sizeof head);
    return __builtin_bswap64(head);  // the first byte most significant
  }
#endif
  std::uint64_t head = 0;
  for (std::uint32_t b = 0; b < 8; ++b)
    head = head << 8 | (b < length ? key[b] : 0);
  return head;
}

// Hands a key to a visitor; false when the visitor wants no more.
template <typename F>
bool hand(F& f, std::uint32_t record, const unsigned char* key) {
  if constexpr (std::is_same_v<decltype(f(record, key)), bool>) {
    return f(record, key);
  } else {
    f(record, key);
    return true;
  }
}

// A key of up to 16 bytes as two words: overlapping loads from its two
// ends, which tell keys of one length apart as well as the bytes do.
struct Words {
  std::uint64_t a = 0, b = 0;
  bool operator==(const Words& o) const { return a == o.a && b == o.b; }
};
inline Words short_key(const unsigned char* key, std::uint32_t length) {
  Words w;
  if (length >= 8) {
    std::memcpy(&w.a, key, 8);
    std::memcpy(&w.b, key + length - 8, 8);
  } else if (length >= 4) {
    std::uint32_t low, high;
    std::memcpy(&low, key, 4);
    std::memcpy(&high, key + length - 4, 4);
    w.a = low | std::uint64_t{high} << 32;
  } else {
    for (std::uint32_t i = 0; i < length; ++i) w.a |= std::uint64_t{key[i]} << 8 * i;
  }
  return w;
}

// A longer key's words hashed.
inline Words long_key(const unsigned char* key, std::uint32_t length) {
  std::uint64_t h = length;
  std::uint32_t b = 0;
  for (; b + 8 <= length; b += 8) {
    std::uint64_t word;
    std::memcpy(&word, key + b, sizeof word);
    h = (h ^ word) * 0x9E3779B97F4A7C15u;
    h ^= h >> 29;
  }
  std::uint64_t word;
  std::memcpy(&word, key + length - 8, sizeof word);
  return {h, word};
}

}  // namespace dbase_internal::sorting
