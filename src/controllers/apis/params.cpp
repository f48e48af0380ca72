/*
 * Parses signed decimal integers from request text, in a strict form that reports errors and a
 * lenient form that never fails. Both share Read, which tells a number, a malformed text and an
 * out-of-range number apart, and saturates the last.
 */
#include "controllers/apis/params.h"

#include <limits>
#include <string>

namespace pelora::controllers {
namespace {

enum class Reading { kNumber, kNotANumber, kOutOfRange };

// Accepts one optional sign, then one or more digits, with no spaces; "" or "+" alone is not a
// number.
Reading Read(std::string_view text, int64_t& out) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return Reading::kNotANumber;
  // accumulate as a negative number: its range holds the most negative value as well
  int64_t value = 0;
  bool overflow = false;
  for (char c : text) {
    if (c < '0' || c > '9') return Reading::kNotANumber;
    // After an overflow the remaining characters are still checked, so "99999999999999999999x" is
    // not a number rather than out of range.
    if (overflow) continue;
    if (__builtin_mul_overflow(value, int64_t{10}, &value) || __builtin_sub_overflow(value, int64_t{c - '0'}, &value)) {
      overflow = true;
    }
  }
  // "9223372036854775808" accumulates to the most negative value without overflow but cannot be
  // negated, so it saturates to the maximum; with a leading "-" it is exactly the minimum.
  if (!overflow && !negative) {
    if (value == std::numeric_limits<int64_t>::min()) {
      overflow = true;
    } else {
      value = -value;
    }
  }
  if (overflow) {
    out = negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return Reading::kOutOfRange;
  }
  out = value;
  return Reading::kNumber;
}

}  // namespace

ErrorOr<int64_t> ParseWholeInt(std::string_view text) {
  int64_t value = 0;
  switch (Read(text, value)) {
    case Reading::kNumber:
      return value;
    case Reading::kOutOfRange:
      return Fail("value out of range: \"" + std::string(text) + "\"");
    case Reading::kNotANumber:
      break;
  }
  return Fail("invalid number: \"" + std::string(text) + "\"");
}

int64_t ParseLenientInt(std::string_view text) {
  int64_t value = 0;
  // Out-of-range text yields its saturated limit, not 0.
  if (Read(text, value) == Reading::kNotANumber) return 0;
  return value;
}

}  // namespace pelora::controllers
