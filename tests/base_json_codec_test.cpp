/*
 * Checks the schema-driven JSON decoder and encoder on two small structs, and the path picker and
 * loose scalar readers that work on a parsed Json value. Each JsonSchema specialization below
 * gives a struct a display name and an ordered tuple of Field bindings. The decoder uses those
 * names in its error texts, and the encoder writes fields in tuple order. The specializations have
 * to be visible before any test instantiates Decode or EncodeText for these types.
 */
#include "base/json_codec.h"
#include "base/json_pick.h"

#include <gtest/gtest.h>

namespace {

// Nested struct reached through Line's optional field, so its keys and errors are checked one
// level down.
struct Pivot {
  int64_t count = 0;
};
struct Line {
  int64_t id = 0;
  std::string name;
  uint64_t stock = 0;
  bool hot = false;
  // Absent or null leaves this disengaged, and EncodeText writes a disengaged value as null.
  std::optional<Pivot> pivot;
  std::vector<std::string> tags;
};

}  // namespace

template <>
struct pelora::json::JsonSchema<Pivot> {
  // The decoder uses this name in its error texts, as in "Line.id" or "of type Pivot".
  static constexpr std::string_view kName = "Pivot";
  static constexpr auto kFields = std::make_tuple(Field("count", &Pivot::count));
};
template <>
struct pelora::json::JsonSchema<Line> {
  static constexpr std::string_view kName = "Line";
  // Tuple order is the key order EncodeText writes, so id comes first and tags comes last.
  static constexpr auto kFields =
      std::make_tuple(Field("id", &Line::id), Field("name", &Line::name), Field("stock", &Line::stock),
                      Field("hot", &Line::hot), Field("pivot", &Line::pivot), Field("tags", &Line::tags));
};

namespace pelora::json {
namespace {

TEST(JsonCodec, KeysMatchWithoutCaseUnknownIgnoredMissingZero) {
  // The keys differ from the schema names only in case, "extra" is unknown and nested, and stock
  // and tags are absent, yet all of this decodes without error.
  auto line = Decode<Line>(R"({"ID":7,"Name":"鱼","extra":{"x":1},"PIVOT":{"Count":3}})");
  ASSERT_TRUE(line) << line.error().text();
  EXPECT_EQ(line->id, 7);
  EXPECT_EQ(line->name, "鱼");
  EXPECT_EQ(line->stock, 0u);
  ASSERT_TRUE(line->pivot);
  EXPECT_EQ(line->pivot->count, 3);
  EXPECT_TRUE(line->tags.empty());
}

TEST(JsonCodec, ExactKeyWinsOverFoldedKey) {
  // The folded key comes first in the text, but the exact key still decides the value.
  auto line = Decode<Line>(R"({"NAME":"folded","name":"exact"})");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->name, "exact");
}

TEST(JsonCodec, NullsLeaveZeroAndEmpty) {
  // A top-level null decodes to an empty vector instead of failing.
  auto list = Decode<std::vector<Line>>("null");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  auto line = Decode<Line>(R"({"id":null,"name":null,"pivot":null,"tags":null})");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->id, 0);
  EXPECT_FALSE(line->pivot);
}

TEST(JsonCodec, WrongTypesFailWithReadableText) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Each expected text only has to appear as a substring. So the out-of-range integer case fixes
  // only the prefix, and the empty and unclosed-brace inputs check only the parse error wording.
  const Case cases[] = {
      {R"({"id":"5"})", "json: cannot unmarshal string into Line.id of type int64"},
      {R"({"id":1.5})", "json: cannot unmarshal number 1.5 into Line.id of type int64"},
      {R"({"stock":-1})", "json: cannot unmarshal number -1 into Line.stock of type uint64"},
      {R"({"id":99999999999999999999})", "json: cannot unmarshal number"},
      {R"({"name":5})", "json: cannot unmarshal number 5 into Line.name of type string"},
      {R"({"hot":1})", "json: cannot unmarshal number 1 into Line.hot of type bool"},
      {R"({"tags":{}})", "json: cannot unmarshal object into Line.tags of type []string"},
      {R"({"pivot":[]})", "json: cannot unmarshal array into Line.pivot of type Pivot"},
      {R"([1])", "json: cannot unmarshal array into Line of type Line"},
      {"", "unexpected end of JSON input"},
      {"{", "invalid JSON: "},
  };
  for (const auto& c : cases) {
    auto line = Decode<Line>(c.text);
    ASSERT_FALSE(line) << c.text;
    EXPECT_NE(line.error().text().find(c.expected), std::string::npos) << c.text << " -> " << line.error().text();
  }
  // A vector target names itself as []Line in both slots of the message.
  auto not_list = Decode<std::vector<Line>>(R"({"id":1})");
  ASSERT_FALSE(not_list);
  EXPECT_EQ(not_list.error().text(), "json: cannot unmarshal object into []Line of type []Line");
}

TEST(JsonCodec, EncodesInSchemaOrderCompactly) {
  Line line;
  line.id = 1;
  line.name = "a\"b";
  line.tags = {"x"};
  // The output is compact: the quote inside name is escaped, the default stock and hot are still
  // written, and the empty optional appears as null.
  EXPECT_EQ(EncodeText(line), R"({"id":1,"name":"a\"b","stock":0,"hot":false,"pivot":null,"tags":["x"]})");
}

TEST(JsonPick, PathsYieldStringContentOrJsonTextOrEmpty) {
  // ParseLoose lets a non-JSON reply, such as the HTML at the end, still give a value that
  // PickText can walk to empty text.
  Json reply = ParseLoose(R"({"data":{"s":"text","n":12,"o":{"a":[1,2]},"z":null,"list":[{"id":"p1"}]}})");
  // A string leaf gives its content without quotes, and any other leaf gives its compact JSON
  // text.
  EXPECT_EQ(PickText(reply, {"data", "s"}), "text");
  EXPECT_EQ(PickText(reply, {"data", "n"}), "12");
  EXPECT_EQ(PickText(reply, {"data", "o"}), R"({"a":[1,2]})");
  // Null, a missing key, an index past the end and a negative index all give empty text instead of
  // an error.
  EXPECT_EQ(PickText(reply, {"data", "z"}), "");
  EXPECT_EQ(PickText(reply, {"data", "missing"}), "");
  // Steps written as int64_t index into arrays. Plain strings are object keys.
  EXPECT_EQ(PickText(reply, {"data", "list", int64_t{0}, "id"}), "p1");
  EXPECT_EQ(PickText(reply, {"data", "list", int64_t{1}}), "");
  EXPECT_EQ(PickText(reply, {"data", "list", int64_t{-1}}), "");
  EXPECT_EQ(PickText(ParseLoose("<html>"), {"data"}), "");
}

TEST(JsonPick, LooseIntegersAndBooleans) {
  struct Case {
    const char* json;
    int64_t as_int;
    bool as_bool;
  };
  // Strings are read by their leading digits, so "12abc" gives 12 and "abc" gives 0, and 2.7 gives
  // 2. For LooseBool, "0", a space-only string, 0, null, false and [] are false, while "abc" is
  // true even though its integer is 0.
  const Case cases[] = {
      {"1", 1, true},        {"\"1\"", 1, true},      {"\"12abc\"", 12, true}, {"true", 1, true},
      {"false", 0, false},   {"null", 0, false},      {"\"0\"", 0, false},     {"\" \"", 0, false},
      {"0", 0, false},       {"2.7", 2, true},        {"\"-3\"", -3, true},    {"\"abc\"", 0, true},
      {"[]", 0, false},
  };
  for (const auto& c : cases) {
    Json value = Json::parse(c.json);
    EXPECT_EQ(LooseInt(value), c.as_int) << c.json;
    EXPECT_EQ(LooseBool(value), c.as_bool) << c.json;
  }
}

}  // namespace
}  // namespace pelora::json
