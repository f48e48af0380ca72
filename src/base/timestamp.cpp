/*
 * Converts between Timestamp values and their two text forms, and reads the clock. Format splits
 * the instant plus its offset into a civil date and a second of day with std::chrono calendar
 * types, then appends the fraction and the zone. ParseStoredTime reverses this: it checks a fixed
 * 19-character date-time prefix, then an optional fraction and zone, and subtracts the offset to
 * recover the instant. FloorDiv is used wherever a value may be negative, so times before 1970
 * still split cleanly.
 */
#include "base/timestamp.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "base/os.h"

namespace pelora {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Division rounded toward negative infinity, unlike the truncating built-in operator: FloorDiv(-1,
// 86400) is -1, not 0, so one second before the epoch falls on the previous day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Wall-clock fields of the instant shown at its offset, then the fraction and the offset.
std::string Format(const Timestamp& time, char separator, bool z_for_utc) {
  // Adding the offset gives wall-clock seconds: unix_seconds 0 at offset 28800 gives day 0 and
  // second of day 28800, printed "1970-01-01 08:00:00".
  int64_t local = time.unix_seconds + time.utc_offset_seconds;
  int64_t days = FloorDiv(local, kSecondsPerDay);
  int64_t second_of_day = local - days * kSecondsPerDay;
  std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};

  char buffer[64];
  int n = std::snprintf(buffer, sizeof(buffer), "%04d-%02u-%02u%c%02d:%02d:%02d", int(date.year()),
                        unsigned(date.month()), unsigned(date.day()), separator,
                        int(second_of_day / 3600), int(second_of_day / 60 % 60), int(second_of_day % 60));
  std::string text(buffer, n);

  if (time.nanos != 0) {
    // The fraction is printed as nine digits and its trailing zeros are dropped, so nanos
    // 123400000 gives ".1234"; with nanos 0 no point is written.
    std::snprintf(buffer, sizeof(buffer), "%09u", time.nanos % 1000000000u);
    std::string fraction(buffer);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    text += '.';
    text += fraction;
  }

  if (z_for_utc && time.utc_offset_seconds == 0) return text + "Z";
  int offset_minutes = time.utc_offset_seconds / 60;
  char sign = offset_minutes < 0 ? '-' : '+';
  if (offset_minutes < 0) offset_minutes = -offset_minutes;
  // An offset of -19800 seconds is -330 minutes and prints "-05:30".
  std::snprintf(buffer, sizeof(buffer), "%c%02d:%02d", sign, offset_minutes / 60, offset_minutes % 60);
  return text + buffer;
}

// Reads exactly `width` decimal digits at text[pos].
bool ReadDigits(std::string_view text, size_t pos, size_t width, int& out) {
  if (pos + width > text.size()) return false;
  out = 0;
  for (size_t i = 0; i < width; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

}  // namespace

Timestamp NowLocal() {
  auto now = std::chrono::system_clock::now();
  auto nanos_since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  Timestamp time;
  // FloorDiv keeps nanos within 0..999999999 even when the clock is before the epoch.
  time.unix_seconds = FloorDiv(nanos_since_epoch, 1000000000);
  time.nanos = static_cast<uint32_t>(nanos_since_epoch - time.unix_seconds * 1000000000);
  time.utc_offset_seconds = os::LocalUtcOffsetSeconds(static_cast<std::time_t>(time.unix_seconds));
  return time;
}

std::string FormatStoredTime(const Timestamp& time) { return Format(time, ' ', false); }

std::string FormatRfc3339(const Timestamp& time) { return Format(time, 'T', true); }

ErrorOr<Timestamp> ParseStoredTime(std::string_view text) {
  auto bad = [&] { return Fail("cannot read time stamp \"" + std::string(text) + "\""); };
  int year, month, day, hour, minute, second;
  // ReadDigits checks its own bounds, so the first call is safe on a short text; after the size
  // check, every fixed index up to 18 is in range.
  if (!ReadDigits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
      !ReadDigits(text, 5, 2, month) || text[7] != '-' || !ReadDigits(text, 8, 2, day) ||
      (text[10] != ' ' && text[10] != 'T') || !ReadDigits(text, 11, 2, hour) || text[13] != ':' ||
      !ReadDigits(text, 14, 2, minute) || text[16] != ':' || !ReadDigits(text, 17, 2, second)) {
    return bad();
  }
  std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{unsigned(month)},
                                   std::chrono::day{unsigned(day)}};
  // date.ok() refuses impossible dates such as February 30; a second of 60 is refused as well.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return bad();

  size_t pos = 19;
  uint32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // A tenth fraction digit would go below nanoseconds, so it fails instead of being rounded.
      if (digits == 9) return bad();
      nanos = nanos * 10 + uint32_t(text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return bad();
    // ".5" reads 5 from one digit and is scaled eight times to 500000000 nanoseconds.
    for (; digits < 9; ++digits) nanos *= 10;
  }

  int offset = 0;
  if (pos == text.size()) {
    // No zone: read as UTC.
  } else if (text[pos] == 'Z' && pos + 1 == text.size()) {
    // UTC.
  } else if ((text[pos] == '+' || text[pos] == '-') && pos + 6 == text.size() && text[pos + 3] == ':') {
    int hours, minutes;
    if (!ReadDigits(text, pos + 1, 2, hours) || !ReadDigits(text, pos + 4, 2, minutes) || hours > 23 ||
        minutes > 59) {
      return bad();
    }
    offset = (hours * 60 + minutes) * 60;
    if (text[pos] == '-') offset = -offset;
  } else {
    return bad();
  }

  int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
  Timestamp time;
  // The offset is subtracted to turn wall-clock time back into the instant: "1970-01-01
  // 08:00:00+08:00" gives 28800 - 28800 = 0.
  time.unix_seconds = days * kSecondsPerDay + hour * 3600 + minute * 60 + second - offset;
  time.nanos = nanos;
  time.utc_offset_seconds = offset;
  return time;
}

std::string NowStoredText() { return FormatStoredTime(NowLocal()); }

std::string StoredTimeToRfc3339(std::string_view stored) {
  auto time = ParseStoredTime(stored);
  // Any text ParseStoredTime refuses, including an empty one, gives the zero time, so a JSON reply
  // never fails because of a stored value.
  if (!time) return "0001-01-01T00:00:00Z";
  return FormatRfc3339(*time);
}

}  // namespace pelora
