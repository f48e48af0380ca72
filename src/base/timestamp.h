// Time stamps: the current local time and its two text forms.
//
// Stored form (the text kept in datetime columns):
//   "2026-12-15 17:26:31.1234+08:00" — up to nine fraction digits, trailing zeros and a bare point
//   dropped, the zone offset always as +hh:mm or -hh:mm (also "+00:00").
// RFC 3339 form (JSON replies): "2026-12-15T17:26:31.1234+08:00", and "Z" for a zero offset.
// All functions are thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace pelora {

// An instant together with the zone offset it is shown in.
struct Timestamp {
  int64_t unix_seconds = 0;       // seconds since 1970-01-01T00:00:00Z
  uint32_t nanos = 0;             // 0..999999999
  int32_t utc_offset_seconds = 0; // east of UTC, e.g. 28800 for +08:00

  bool operator==(const Timestamp&) const = default;
};

// The current time in the machine's local zone.
Timestamp NowLocal();

// "2026-12-15 17:26:31.1234+08:00"
std::string FormatStoredTime(const Timestamp& time);

// "2026-12-15T17:26:31.1234+08:00", or "...Z" when the offset is zero.
std::string FormatRfc3339(const Timestamp& time);

// Reads the stored form back. Also accepts "T" instead of the space, no fraction, "Z" for the
// offset, and no offset at all (read as UTC). Fails on anything else.
ErrorOr<Timestamp> ParseStoredTime(std::string_view text);

// The stored form of the current local time (what inserts and updates write).
std::string NowStoredText();

// A stored time stamp in RFC 3339 form for JSON. An empty or unreadable text gives the zero time
// "0001-01-01T00:00:00Z", which is what a record that never had a time stamp shows.
std::string StoredTimeToRfc3339(std::string_view stored);

}  // namespace pelora
