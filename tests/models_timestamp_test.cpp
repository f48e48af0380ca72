// Time stamps: stored text form, RFC 3339 form, reading back, and the local offset.
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "base/os.h"
#include "base/timestamp.h"

namespace pelora {
namespace {

// 2026-12-15T09:26:31Z
constexpr int64_t kInstant = 1797326791;

// One instant with different fractions and offsets. The stored form uses a space and always a
// numeric offset; the RFC 3339 form uses a T, and Z for a zero offset. Trailing zeros of the
// fraction are dropped, e.g. 123400000 ns becomes ".1234". Parsing the stored text must give back
// the same nanos and offset.
TEST(Timestamp, FormsOfOneInstant) {
  struct Case {
    uint32_t nanos;
    int32_t offset;
    const char* stored;
    const char* rfc3339;
  };
  const Case cases[] = {
      {123400000, 8 * 3600, "2026-12-15 17:26:31.1234+08:00", "2026-12-15T17:26:31.1234+08:00"},
      {0, 8 * 3600, "2026-12-15 17:26:31+08:00", "2026-12-15T17:26:31+08:00"},  // bare point dropped
      {123400000, 0, "2026-12-15 09:26:31.1234+00:00", "2026-12-15T09:26:31.1234Z"},
      {1, 0, "2026-12-15 09:26:31.000000001+00:00", "2026-12-15T09:26:31.000000001Z"},
      {999999999, -5 * 3600, "2026-12-15 04:26:31.999999999-05:00", "2026-12-15T04:26:31.999999999-05:00"},
      {500000000, 5 * 3600 + 45 * 60, "2026-12-15 15:11:31.5+05:45", "2026-12-15T15:11:31.5+05:45"},
      {0, -10 * 3600, "2026-12-14 23:26:31-10:00", "2026-12-14T23:26:31-10:00"},  // the day before
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // The clock fields come from the seconds plus the offset: 09:26:31 with +05:45 gives 15:11:31.
    Timestamp time{kInstant, c.nanos, c.offset};
    EXPECT_EQ(FormatStoredTime(time), c.stored);
    EXPECT_EQ(FormatRfc3339(time), c.rfc3339);
    auto parsed = ParseStoredTime(c.stored);
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(*parsed, time);
    EXPECT_EQ(StoredTimeToRfc3339(c.stored), c.rfc3339);
  }
}

// Text without an offset reads as offset 0, and so does Z.
TEST(Timestamp, ReadsOtherWrittenForms) {
  struct Case {
    const char* text;
    Timestamp expected;
  };
  const Case cases[] = {
      {"2026-12-15T17:26:31+08:00", {kInstant, 0, 8 * 3600}},
      {"2026-12-15T09:26:31Z", {kInstant, 0, 0}},
      {"2026-12-15 09:26:31.25Z", {kInstant, 250000000, 0}},
      {"2026-12-15 09:26:31", {kInstant, 0, 0}},
      {"1970-01-01 00:00:00+00:00", {0, 0, 0}},
      {"2024-02-29 12:00:00+00:00", {1709208000, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = ParseStoredTime(c.text);
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(*parsed, c.expected);
  }
}

TEST(Timestamp, RefusesMalformedText) {
  // These are refused: a date alone, month 13, 30 February, hour 24, a point with no digits, ten
  // fraction digits, an offset without a colon, a space before the offset, slashes, and text after
  // the offset.
  for (const char* text : {"", "2026-12-15", "2026-13-01 00:00:00+00:00", "2026-02-30 00:00:00+00:00",
                           "2026-12-15 24:00:00+00:00", "2026-12-15 17:26:31.+08:00",
                           "2026-12-15 17:26:31.1234567890+08:00", "2026-12-15 17:26:31+0800",
                           "2026-12-15 17:26:31 +08:00", "2026/12/15 17:26:31+08:00", "2026-12-15 17:26:31+08:00x"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseStoredTime(text));
  }
  // What JSON shows for a record that never had a time stamp.
  EXPECT_EQ(StoredTimeToRfc3339(""), "0001-01-01T00:00:00Z");
}

// TZ is set for each case and the old value is restored afterwards. In POSIX, "CST-8" means eight
// hours east of UTC, so the sign in TZ is the reverse of the offset.
TEST(Timestamp, NowIsLocalTimeInTheMachinesZone) {
  const char* saved = std::getenv("TZ");
  std::string saved_tz = saved ? saved : "";
  struct Case {
    const char* tz;
    int offset;
  };
  for (const Case& c : {Case{"UTC0", 0}, Case{"CST-8", 8 * 3600}, Case{"EST5", -5 * 3600}}) {
    SCOPED_TRACE(c.tz);
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    // None of these zones has daylight saving, so the offset at the fixed instant equals the
    // zone's constant offset.
    EXPECT_EQ(os::LocalUtcOffsetSeconds(static_cast<std::time_t>(kInstant)), c.offset);
    // The two clock reads bracket NowLocal, so its seconds must fall between them.
    auto before = std::time(nullptr);
    Timestamp now = NowLocal();
    auto after = std::time(nullptr);
    EXPECT_EQ(now.utc_offset_seconds, c.offset);
    EXPECT_GE(now.unix_seconds, before);
    EXPECT_LE(now.unix_seconds, after);
    // The stored text for the current time must parse and carry the zone's offset.
    std::string text = NowStoredText();
    auto parsed = ParseStoredTime(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->utc_offset_seconds, c.offset) << text;
  }
  if (saved) {
    ::setenv("TZ", saved_tz.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace pelora
