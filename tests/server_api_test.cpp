// The Admin API's shared pieces: the reply envelope, paging parameters and the page window, the
// integer readings of request parameters.
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "controllers/apis/page_option.h"
#include "controllers/apis/params.h"
#include "controllers/apis/reply.h"

namespace pelora::controllers {
namespace {

// The limits at which page options and integer readings saturate.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// request and response are declared before context, so they already exist when context is built
// over them.
struct Reply {
  httplib::Request request;
  httplib::Response response;
  server::Context context{request, response};
};

// Success and failure replies are both sent with HTTP 200, and the body's code field carries 200
// or 400. In the bodies below, the keys come out in the order code, data, msg, status.
TEST(ReplyEnvelope, SuccessFailAndRowKeepKeyOrderStatusAndContentType) {
  {
    Reply r;
    OrderedJson record = OrderedJson::object();
    // Ordered JSON keeps insertion order, so zeta stays before alpha.
    record["zeta"] = 1;  // a record's own key order survives
    record["alpha"] = "a";
    ReplySuccess(r.context, record);
    EXPECT_EQ(r.response.status, 200);
    EXPECT_EQ(r.response.get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.response.body, R"({"code":200,"data":{"zeta":1,"alpha":"a"},"status":"ok"})");
    EXPECT_TRUE(r.context.errors().empty());
  }
  {
    Reply r;
    ReplyFail(r.context, "菜品不存在。");
    // A failure still goes out with HTTP status 200; only the body's code is 400.
    EXPECT_EQ(r.response.status, 200);
    EXPECT_EQ(r.response.get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.response.body, R"({"code":400,"data":null,"msg":"菜品不存在。","status":"fail"})");
    ASSERT_EQ(r.context.errors().size(), 1u);  // the request log shows why it failed
    EXPECT_EQ(r.context.errors()[0], "菜品不存在。");
  }
  {
    Reply r;
    // A page reply nests the rows and the total under data.
    ReplySuccessRow(r.context, OrderedJson::array({OrderedJson{{"id", 3}}}), 41);
    EXPECT_EQ(r.response.body, R"({"code":200,"data":{"row":[{"id":3}],"total":41},"status":"ok"})");
  }
  {
    Reply r;  // an empty page is [] even when the caller hands over nothing
    // The total kMax is printed in full, with no loss of precision.
    ReplySuccessRow(r.context, nullptr, kMax);
    EXPECT_EQ(r.response.body, R"({"code":200,"data":{"row":[],"total":9223372036854775807},"status":"ok"})");
  }
  {
    Reply r;  // success with no payload keeps data as null
    ReplySuccess(r.context, nullptr);
    EXPECT_EQ(r.response.body, R"({"code":200,"data":null,"status":"ok"})");
  }
}

// The reply must still parse as JSON; only the ASCII prefix of the message is checked.
TEST(ReplyEnvelope, TextThatIsNotUtf8StillGivesAValidReply) {
  Reply r;
  ReplyFail(r.context, std::string("POS said: \xb2\xe2\xca\xd4"));  // GBK bytes
  auto parsed = nlohmann::json::parse(r.response.body);
  EXPECT_EQ(parsed["code"], 400);
  EXPECT_TRUE(parsed["msg"].get<std::string>().starts_with("POS said: "));
}

// The defaults are page size 10, current 1, no order and ascending. Fields are read in the order
// pageSize, current, order, desc, and the first bad value stops reading. Fields not reached stay
// zero or empty, and a zero page size or current then becomes 10 or 1. For example,
// "pageSize=5&current=x&order=name&desc=true" gives 5, 1, "" and false.
TEST(PageOptions, ReadingFollowsTheTable) {
  struct Case {
    const char* query;
    int64_t page_size;
    int64_t current;
    std::string order;
    bool desc;
  };
  // desc is true only for 1, t, T, TRUE, True and true. Other text, such as "tRuE" or "yes", reads
  // as false without stopping anything, since desc is read last.
  const Case cases[] = {
      {"", 10, 1, "", false},
      {"current=2", 10, 2, "", false},
      {"pageSize=5&current=3", 5, 3, "", false},
      {"pageSize=abc&current=3", 10, 1, "", false},          // reading stopped at pageSize
      {"pageSize=5&current=x", 5, 1, "", false},             // current and after stay zero
      {"pageSize=5&current=2&order=name&desc=maybe", 5, 2, "name", false},
      {"pageSize=5&current=x&order=name&desc=true", 5, 1, "", false},
      {"pageSize=-1", -1, 1, "", false},
      {"current=-3", 10, -3, "", false},
      {"pageSize=0&current=0", 10, 1, "", false},
      {"pageSize=&current=", 10, 1, "", false},              // empty reads as 0
      {"pageSize=%2B7", 7, 1, "", false},                    // "+7"
      {"pageSize=9223372036854775807", kMax, 1, "", false},
      {"pageSize=-9223372036854775808", kMin, 1, "", false},
      {"pageSize=9223372036854775808&current=4", 10, 1, "", false},  // out of range stops reading
      {"pageSize=1.5", 10, 1, "", false},
      {"pageSize=%201", 10, 1, "", false},                   // " 1" is not a number
      {"pageSize=3&pageSize=8", 3, 1, "", false},            // first value counts
      {"desc=1", 10, 1, "", true},
      {"desc=t", 10, 1, "", true},
      {"desc=T", 10, 1, "", true},
      {"desc=TRUE", 10, 1, "", true},
      {"desc=True", 10, 1, "", true},
      {"desc=true&desc=false", 10, 1, "", true},
      {"desc=tRuE", 10, 1, "", false},
      {"desc=yes", 10, 1, "", false},
      {"order=id&desc=F", 10, 1, "id", false},
      {"order=a%20b", 10, 1, "a b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // ParseUrlEncoded decodes percent escapes, so "%2B7" reaches the reader as "+7" and "%201" as
    // " 1".
    PageOption option = GetPageOption(server::ParseUrlEncoded(c.query));
    EXPECT_EQ(option.PageSize, c.page_size);
    EXPECT_EQ(option.Current, c.current);
    EXPECT_EQ(option.Order, c.order);
    EXPECT_EQ(option.Desc, c.desc);
  }
}

// Only the URL query counts; the form body's pageSize=99 is ignored.
TEST(PageOptions, ReadFromTheRequestQueryOnly) {
  httplib::Request request;
  request.method = "GET";
  request.target = "/api/app/get/pl/orders?pageSize=20&current=2";
  request.set_header("Content-Type", "application/x-www-form-urlencoded");
  request.body = "pageSize=99";
  httplib::Response response;
  server::Context context(request, response);
  PageOption option = GetPageOption(context);
  EXPECT_EQ(option.PageSize, 20);
  EXPECT_EQ(option.Current, 2);
}

// The limit is the page size, and the offset is (current - 1) × page size, clamped at 0 and
// saturated at kMax. For example, -1/-1 gives (-2) × (-1) = 2, and 10/-3 gives -40, which becomes
// 0.
TEST(PageWindows, LimitAndOffsetForSql) {
  struct Case {
    int64_t page_size, current;
    int64_t sql_limit, sql_offset;
  };
  // A negative page size means no limit and comes out as -1; the -2 case is also reported as -1.
  const Case cases[] = {
      {10, 1, 10, 0},
      {10, 2, 10, 10},
      {20, 2, 20, 20},
      {5, 1, 5, 0},
      {-1, 1, -1, 0},          // no limit, no offset: every row
      {-1, 5, -1, 0},          // offset -4: none
      {-1, -1, -1, 2},         // offset 2 without a limit: skips two rows
      {10, -3, 10, 0},         // offset -40: the first page
      {kMax, 3, kMax, kMax},   // saturates instead of wrapping round
      {kMax, kMin, kMax, 0},   // hugely negative: the first page
      {-2, kMin, -1, kMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.page_size) + "/" + std::to_string(c.current));
    PageWindow window = ToPageWindow(PageOption{c.page_size, c.current, "", false});
    EXPECT_EQ(window.SqlLimit(), c.sql_limit);
    EXPECT_EQ(window.SqlOffset(), c.sql_offset);
  }
}

// The strict reading accepts an optional sign followed by decimal digits and fails with a message
// otherwise. The lenient reading gives 0 for the same malformed text, but saturates an
// out-of-range number to kMax or kMin instead of failing.
TEST(IntegerParams, StrictAndLenientReadings) {
  struct Case {
    const char* text;
    bool strict_ok;
    int64_t strict;
    int64_t lenient;
  };
  const Case cases[] = {
      {"42", true, 42, 42},
      {"+7", true, 7, 7},
      {"-3", true, -3, -3},
      {"0", true, 0, 0},
      {"007", true, 7, 7},
      {"9223372036854775807", true, kMax, kMax},
      {"-9223372036854775808", true, kMin, kMin},
      {"9223372036854775808", false, 0, kMax},
      {"-9223372036854775809", false, 0, kMin},
      {"123456789012345678901234567890", false, 0, kMax},
      {"", false, 0, 0},
      {"-", false, 0, 0},
      {"+", false, 0, 0},
      {"1x", false, 0, 0},
      {" 1", false, 0, 0},
      {"1 ", false, 0, 0},
      {"1.0", false, 0, 0},
      {"0x10", false, 0, 0},
      {"1_000", false, 0, 0},
      {"--1", false, 0, 0},
      {"99999999999999999999x", false, 0, 0},  // not a number at all, though long
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto strict = ParseWholeInt(c.text);
    EXPECT_EQ(strict.has_value(), c.strict_ok);
    if (strict) {
      EXPECT_EQ(*strict, c.strict);
    } else {
      EXPECT_FALSE(strict.error().text().empty());
    }
    // Saturation applies only to well-formed digits: the long text ending in x is malformed and
    // reads as 0, not kMax.
    EXPECT_EQ(ParseLenientInt(c.text), c.lenient);
  }
}

}  // namespace
}  // namespace pelora::controllers
