// The catalogue mirror API over HTTP against the real service and its database file: syncing the
// platform's dishes and seats and the POS's dishes and tables, binding, the paged and whole lists,
// refused input, the all-or-nothing sync, and a sync racing a binding.
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "admin_api_harness.h"

namespace pelora::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each sync path takes a form field named list that holds a JSON array. It answers with success,
// listing the items that were inserted, and skip, listing the items that matched a stored row and
// updated it.
constexpr const char* kSyncPlDishes = "/api/app/sync/pl/dishes";
constexpr const char* kSyncPlDevices = "/api/app/sync/pl/devices";
constexpr const char* kSyncDrDishes = "/api/app/sync/drive/dishes";
constexpr const char* kSyncDrDevices = "/api/app/sync/drive/devices";
// Each bind path takes id, the mirror row to change, and origin_id, the row of the matching drive
// table to point it at.
constexpr const char* kBindDishes = "/api/app/bind/pl/dishes";
constexpr const char* kBindDevices = "/api/app/bind/pl/devices";

class MirrorApiTest : public ::testing::Test {
 protected:
  // Sends the list as a single multipart part and returns the raw reply, so that callers can check
  // refused input themselves.
  ApiReply Sync(const char* path, const Json& list) { return service_.PostMultipart(path, {{"list", list.dump()}}); }

  // Syncs and checks that it succeeded.
  Json SyncOk(const char* path, const Json& list) {
    // EXPECT rather than ASSERT lets the test go on after a failed sync, and the body is printed
    // to show the reason.
    ApiReply reply = Sync(path, list);
    EXPECT_EQ(reply.code(), 200) << reply.body.dump();
    return reply.data();
  }

  // Both ids travel as text, so that tests can send malformed, empty or out-of-range values.
  ApiReply Bind(const char* path, const std::string& id, const std::string& origin_id) {
    return service_.PostMultipart(path, {{"id", id}, {"origin_id", origin_id}});
  }

  // Every row of a table as the whole-mirror or a page of 1000 shows it.
  Json PlDishes() { return service_.Get("/api/app/get/pl/dishes?pageSize=1000").data().at("row"); }
  Json PlDevices() { return service_.Get("/api/app/get/pl/devices?pageSize=1000").data().at("row"); }
  // The drive lists are not paged: their data is the bare array, with no total or row wrapper.
  Json DrDishes() { return service_.Get("/api/app/get/drive/dishes").data(); }
  Json DrDevices() { return service_.Get("/api/app/get/drive/devices").data(); }

  // A sum of zero across the four mirror tables shows that a request wrote nothing anywhere.
  int64_t TotalRows() {
    return service_.Count("platform_dishes") + service_.Count("devices") + service_.Count("origin_dishes") +
           service_.Count("linked_devices");
  }

  // The tests assume this service starts with empty tables, so the first row stored in each table
  // gets id 1.
  RunningService service_;
};

TEST_F(MirrorApiTest, PlatformDishSyncInsertsThenUpdatesInPlaceKeepingBindingAndNonZeroValues) {
  // The reply echoes the inserted item exactly as it was sent, under success.
  Json first = SyncOk(kSyncPlDishes, Json::parse(R"([{"id":5,"name":"宫保鸡丁","stock":3}])"));
  EXPECT_EQ(first, Json::parse(R"({"success":[{"id":5,"name":"宫保鸡丁","stock":3}],"skip":[]})"));
  Json rows = PlDishes();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["row_id"], 5);
  // An origin_id of 0 together with a null origin is how an unbound platform dish reads.
  EXPECT_EQ(rows[0]["origin_id"], 0);
  EXPECT_EQ(rows[0]["origin"], nullptr);
  // A copy is kept so that the id and created_at can be compared after the row is updated in
  // place.
  const Json created = rows[0];

  SyncOk(kSyncDrDishes, Json::parse(R"([{"realItemId":"D-1","name":"鸡丁","count":1}])"));
  // The POS dish synced above is the first row of its table, so the binding targets origin id 1.
  ASSERT_EQ(Bind(kBindDishes, std::to_string(created["id"].get<int>()), "1").code(), 200);

  // The same outside id 5 matches the stored row, so this item goes to skip and changes that row
  // instead of adding a second one.
  Json second = SyncOk(kSyncPlDishes, Json::parse(R"([{"id":5,"name":"宫保鸡丁大份","stock":0}])"));
  EXPECT_EQ(second, Json::parse(R"({"success":[],"skip":[{"id":5,"name":"宫保鸡丁大份","stock":0}]})"));
  rows = PlDishes();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["id"], created["id"]);
  EXPECT_EQ(rows[0]["name"], "宫保鸡丁大份");
  EXPECT_EQ(rows[0]["stock"], 3);  // a zero leaves the stored value
  // The update leaves the binding made above in place.
  EXPECT_EQ(rows[0]["origin_id"], 1);
  EXPECT_EQ(rows[0]["created_at"], created["created_at"]);
  // updated_at must read as a timestamp with a T separator, ending in either a numeric offset or
  // Z.
  EXPECT_THAT(rows[0]["updated_at"].get<std::string>(), ::testing::MatchesRegex(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+([+-][0-9]{2}:[0-9]{2}|Z))"));

  // An empty name leaves the stored one; a non-zero stock replaces it.
  SyncOk(kSyncPlDishes, Json::parse(R"([{"id":5,"name":"","stock":9}])"));
  rows = PlDishes();
  EXPECT_EQ(rows[0]["name"], "宫保鸡丁大份");
  EXPECT_EQ(rows[0]["stock"], 9);
}

TEST_F(MirrorApiTest, AnIdTwiceInOneListIsInsertedOnceThenUpdatedWithTheLaterValues) {
  // The first id-8 item inserts a row, and the second matches that new row. The reply therefore
  // splits them into success and skip, and the stored values come from the later item.
  Json reply = SyncOk(kSyncPlDishes, Json::parse(R"([{"id":8,"name":"a","stock":1},{"id":8,"name":"b","stock":2}])"));
  EXPECT_EQ(reply["success"], Json::parse(R"([{"id":8,"name":"a","stock":1}])"));
  EXPECT_EQ(reply["skip"], Json::parse(R"([{"id":8,"name":"b","stock":2}])"));
  Json rows = PlDishes();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["name"], "b");
  EXPECT_EQ(rows[0]["stock"], 2);

  // Keys are matched without regard to case; unknown keys are ignored.
  reply = SyncOk(kSyncDrDevices, Json::parse(R"([{"ID":"T1","DISPLAYNAME":"一号桌","extra":true},{"id":"T1","displayName":"1号"}])"));
  // Success echoes the item under the canonical key spellings and drops the unknown key.
  EXPECT_EQ(reply["success"], Json::parse(R"([{"id":"T1","displayName":"一号桌"}])"));
  ASSERT_EQ(DrDevices().size(), 1u);
  // The second item, despite its different key case, matched the same T1 row and renamed it.
  EXPECT_EQ(DrDevices()[0]["name"], "1号");
}

TEST_F(MirrorApiTest, DeviceNamesComeFromTheRemarkOrTheTableNumber) {
  // Device 12 has an empty remark, so its name is built from table number 7; device 13 keeps its
  // remark as its name.
  Json reply = SyncOk(kSyncPlDevices, Json::parse(R"([{"device_id":12,"status":1,"remark":"","table_number":7},
                                                     {"device_id":13,"status":1,"remark":"靠窗","table_number":8}])"));
  EXPECT_EQ(reply["success"].size(), 2u);
  Json rows = PlDevices();
  ASSERT_EQ(rows.size(), 2u);
  // The numeric device_id is stored as decimal text, so 12 becomes "12".
  EXPECT_EQ(rows[0]["raw_id"], "12");
  EXPECT_EQ(rows[0]["name"], "桌号 7");
  EXPECT_EQ(rows[0]["status"], 0);  // the item's status is not stored
  EXPECT_EQ(rows[0]["linked_id"], 0);
  EXPECT_EQ(rows[0]["linked_devices"], nullptr);
  EXPECT_EQ(rows[1]["raw_id"], "13");
  EXPECT_EQ(rows[1]["name"], "靠窗");

  // A re-sync matches by the decimal text and renames.
  reply = SyncOk(kSyncPlDevices, Json::parse(R"([{"device_id":12,"remark":"包间"}])"));
  // The re-sync item carries no table_number, but its non-empty remark still replaces the name,
  // and the row count stays at 2.
  EXPECT_EQ(reply["skip"].size(), 1u);
  EXPECT_EQ(PlDevices()[0]["name"], "包间");
  EXPECT_EQ(service_.Count("devices"), 2);
}

TEST_F(MirrorApiTest, PosDishesAlwaysCarryStockHundredAndKeepTheirRowsAcrossSyncs) {
  // The count values of 7 and 0 have no effect on the stored stock, which is 100 in both rows.
  Json list = Json::parse(R"([{"realItemId":"A1","name":"米饭","count":7},{"realItemId":"A2","name":"汤","count":0}])");
  Json reply = SyncOk(kSyncDrDishes, list);
  EXPECT_EQ(reply["success"], list);
  EXPECT_EQ(reply["skip"], Json::array());
  Json rows = DrDishes();
  ASSERT_EQ(rows.size(), 2u);
  for (const Json& row : rows) EXPECT_EQ(row["stock"], 100);
  EXPECT_EQ(rows[0]["raw_id"], "A1");
  EXPECT_EQ(rows[0]["name"], "米饭");

  // Sending the same list again moves every item to skip and keeps both row ids.
  reply = SyncOk(kSyncDrDishes, list);
  EXPECT_EQ(reply["success"], Json::array());
  EXPECT_EQ(reply["skip"], list);
  Json again = DrDishes();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0]["id"], rows[0]["id"]);
  EXPECT_EQ(again[1]["id"], rows[1]["id"]);
  EXPECT_EQ(again[1]["stock"], 100);

  // A platform dish bound to A1 stays bound after a sync that no longer lists A1.
  SyncOk(kSyncPlDishes, Json::parse(R"([{"id":1,"name":"米饭","stock":1}])"));
  // Binds platform dish 1 to the A1 row; rows[0] still holds the ids from the first sync.
  ASSERT_EQ(Bind(kBindDishes, "1", std::to_string(rows[0]["id"].get<int>())).code(), 200);
  SyncOk(kSyncDrDishes, Json::parse(R"([{"realItemId":"A2","name":"汤"}])"));
  // A sync that no longer lists A1 leaves the A1 row stored, so the size stays at 2.
  EXPECT_EQ(DrDishes().size(), 2u);
  Json dish = PlDishes()[0];
  EXPECT_EQ(dish["origin_id"], rows[0]["id"]);
  EXPECT_EQ(dish["origin"]["raw_id"], "A1");
}

TEST_F(MirrorApiTest, PosRawIdsMatchExactlyAndAreStoredAsGiven) {
  // T1, t1, T1 with a leading space, and the empty id are all distinct raw ids, so all five items
  // are inserted.
  Json list = Json::parse(R"([{"id":"T1","displayName":"a"},{"id":"t1","displayName":"b"},
                             {"id":" T1","displayName":"c"},{"id":"","displayName":"d"},
                             {"id":"x'); DROP TABLE orders;--","displayName":"e"}])");
  Json reply = SyncOk(kSyncDrDevices, list);
  EXPECT_EQ(reply["success"].size(), 5u);
  Json rows = DrDevices();
  ASSERT_EQ(rows.size(), 5u);
  // Text that looks like SQL is stored exactly as sent, and the orders table keeps its zero rows.
  EXPECT_EQ(rows[4]["raw_id"], "x'); DROP TABLE orders;--");
  EXPECT_EQ(service_.Count("orders"), 0);

  // An empty displayName leaves the stored name; the empty id matches the empty raw_id alone.
  reply = SyncOk(kSyncDrDevices, Json::parse(R"([{"id":"T1","displayName":""},{"id":"","displayName":"D"}])"));
  EXPECT_EQ(reply["skip"].size(), 2u);
  rows = DrDevices();
  EXPECT_EQ(rows[0]["name"], "a");
  // rows[3] is the row with the empty id, and the later item renames it to D.
  EXPECT_EQ(rows[3]["name"], "D");
  EXPECT_EQ(rows[0]["status"], 0);
}

TEST_F(MirrorApiTest, EmptyAndNullListsSucceedWithTwoEmptyLists) {
  // Each of the four paths is tried with three spellings of an empty list, twelve requests in all,
  // and none of them writes a row.
  for (const char* path : {kSyncPlDishes, kSyncPlDevices, kSyncDrDishes, kSyncDrDevices}) {
    for (const char* text : {"null", "[]", " [ ] "}) {
      SCOPED_TRACE(std::string(path) + " " + text);
      ApiReply reply = service_.PostMultipart(path, {{"list", text}});
      EXPECT_EQ(reply.body, Json::parse(R"({"code":200,"data":{"success":[],"skip":[]},"status":"ok"})"));
    }
  }
  EXPECT_EQ(TotalRows(), 0);
  EXPECT_EQ(DrDishes(), Json::array());
  EXPECT_EQ(DrDevices(), Json::array());
}

TEST_F(MirrorApiTest, RefusedListsAnswerTheirMessageAndWriteNothing) {
  // Each sync path has its own empty-input message and its own item whose field has the wrong JSON
  // type.
  struct Member {
    const char* path;
    const char* empty_message;
    const char* record;
    const char* wrong_type;  // an item whose field has the wrong JSON type
  };
  const Member members[] = {
      {kSyncPlDishes, "菜单数据不得为空。", "DishItem", R"([{"id":"5","name":"x"}])"},
      {kSyncPlDevices, "设备数据不得为空。", "DeviceInfo", R"([{"device_id":12,"remark":7}])"},
      {kSyncDrDishes, "菜单数据不得为空。", "DishesData", R"([{"realItemId":42,"name":"x"}])"},
      {kSyncDrDevices, "设备数据不得为空。", "PointInfo", R"([{"id":"T1","displayName":["a"]}])"},
  };
  std::string huge = "[\"" + std::string(10 << 20, 'x') + "\"]";  // 10 MB: a list of one string
  for (const Member& m : members) {
    SCOPED_TRACE(m.path);
    // When exact is false, only the start of the message is checked, because the rest quotes input
    // that varies.
    struct Case {
      Form form;
      std::string message_start;  // the whole message when exact
      bool exact;
    };
    // No form, an empty list, or only another key all give the empty message. Malformed text gives
    // invalid JSON. Valid JSON that is not an array of objects gives a message starting json:
    // cannot unmarshal. Dropping the last two characters of huge leaves its string unterminated.
    // The 100000-deep nesting is only required to fail with a short message.
    const Case cases[] = {
        {{}, m.empty_message, true},
        {{{"list", ""}}, m.empty_message, true},
        {{{"other", "[]"}}, m.empty_message, true},
        {{{"list", "not json"}}, "invalid JSON", false},
        {{{"list", "[{\"id\":1"}}, "invalid JSON", false},
        {{{"list", R"({"id":1,"name":"x"})"}}, "json: cannot unmarshal object into", false},
        {{{"list", "[1,2,3]"}}, "json: cannot unmarshal number 1 into", false},
        {{{"list", "[[]]"}}, "json: cannot unmarshal array into", false},
        {{{"list", "\"[]\""}}, "json: cannot unmarshal string into", false},
        {{{"list", m.wrong_type}}, std::string("json: cannot unmarshal"), false},
        {{{"list", huge}}, "json: cannot unmarshal string into", false},
        {{{"list", huge.substr(0, huge.size() - 2)}}, "invalid JSON", false},  // unterminated
        {{{"list", "[" + std::string(100000, '[') + std::string(100000, ']') + "]"}}, "", false},
    };
    for (const Case& c : cases) {
      // Only the first 40 characters of the value are traced, so the 10 MB case stays readable.
      SCOPED_TRACE(c.form.empty() ? "(no form)" : c.form[0].second.substr(0, 40));
      for (bool multipart : {true, false}) {
        if (multipart && c.form.empty()) continue;  // a multipart body needs a part
        // Every case is sent once as form-encoded and once as multipart, except where the form is
        // empty.
        ApiReply reply = multipart ? service_.PostMultipart(m.path, c.form) : service_.PostForm(m.path, c.form);
        EXPECT_EQ(reply.code(), 400);
        EXPECT_EQ(reply.body["status"], "fail");
        EXPECT_EQ(reply.body["data"], nullptr);
        if (c.exact) {
          EXPECT_EQ(reply.msg(), c.message_start);
        } else {
          EXPECT_THAT(reply.msg(), StartsWith(c.message_start));
          EXPECT_FALSE(reply.msg().empty());
          EXPECT_LT(reply.msg().size(), 400u);  // the reader quotes the bad token; the reply stays short
        }
      }
    }
    // A POST reads its form body only, never the URL query.
    auto client = service_.Client();
    // %5B%5D is the query text [], sent with an empty body; the reply is still the empty-list
    // message.
    auto result = client.Post(std::string(m.path) + "?list=%5B%5D", "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(result);
    EXPECT_EQ(Json::parse(result->body)["msg"], m.empty_message);
  }
  // None of the 4 × 13 refused requests wrote a row.
  EXPECT_EQ(TotalRows(), 0);
  EXPECT_EQ(service_.Get("/api/app/get/pl/dishes").code(), 200);  // still serving
}

TEST_F(MirrorApiTest, TheFirstValueOfARepeatedKeyCountsInBothEncodings) {
  const Form form = {{"list", R"([{"realItemId":"first","name":"1"}])"}, {"list", R"([{"realItemId":"second","name":"2"}])"}};
  // In the form-encoded body the first list value is used, so only "first" is stored.
  ASSERT_EQ(service_.PostForm(kSyncDrDishes, form).code(), 200);
  // In the multipart body the first list value is used as well; the "garbage" part is never read,
  // which is why the reply is 200.
  ASSERT_EQ(service_.PostMultipart(kSyncDrDishes, {{"list", R"([{"realItemId":"third"}])"}, {"list", "garbage"}}).code(), 200);
  Json rows = DrDishes();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["raw_id"], "first");
  EXPECT_EQ(rows[1]["raw_id"], "third");

  // Bindings read their ids the same way.
  SyncOk(kSyncPlDishes, Json::parse(R"([{"id":1,"name":"a"}])"));
  // Drive dish 2 is the "third" row, so the first origin_id value, 2, is the one bound.
  ASSERT_EQ(service_.PostForm(kBindDishes, {{"id", "1"}, {"origin_id", "2"}, {"origin_id", "1"}}).code(), 200);
  EXPECT_EQ(PlDishes()[0]["origin_id"], 2);
  // In the multipart body the first origin_id, 1, is taken and the x is never read.
  ASSERT_EQ(service_.PostMultipart(kBindDishes, {{"id", "1"}, {"origin_id", "1"}, {"origin_id", "x"}}).code(), 200);
  EXPECT_EQ(PlDishes()[0]["origin_id"], 1);
}

// A sync is all or nothing: a store failure on any row (an insert or an update the file refuses)
// leaves every mirror table exactly as before the request.
TEST_F(MirrorApiTest, ASyncThatFailsPartWayLeavesTheMirrorAsItWas) {
  struct Case {
    const char* path;
    const char* table;
    const char* seed;     // one stored row, matched by the first item below
    const char* list;     // the first item updates, then three inserts
    const char* trigger;  // refuses the third insert, or the update
  };
  // In the first four cases the seed row is updated, 2 and 3 are inserted, and the trigger refuses
  // 4. platform_dishes compares raw_id as a number, while the other tables compare it as text. In
  // the last two cases the refused update comes after an insert, so that insert must be rolled
  // back too.
  const Case cases[] = {
      {kSyncPlDishes, "platform_dishes", R"([{"id":1,"name":"old","stock":1}])",
       R"([{"id":1,"name":"new","stock":2},{"id":2,"name":"b"},{"id":3,"name":"c"},{"id":4,"name":"d"}])",
       "BEFORE INSERT ON platform_dishes WHEN NEW.raw_id = 4"},
      {kSyncPlDevices, "devices", R"([{"device_id":1,"remark":"old"}])",
       R"([{"device_id":1,"remark":"new"},{"device_id":2},{"device_id":3},{"device_id":4}])",
       "BEFORE INSERT ON devices WHEN NEW.raw_id = '4'"},
      {kSyncDrDishes, "origin_dishes", R"([{"realItemId":"1","name":"old"}])",
       R"([{"realItemId":"1","name":"new"},{"realItemId":"2"},{"realItemId":"3"},{"realItemId":"4"}])",
       "BEFORE INSERT ON origin_dishes WHEN NEW.raw_id = '4'"},
      {kSyncDrDevices, "linked_devices", R"([{"id":"1","displayName":"old"}])",
       R"([{"id":"1","displayName":"new"},{"id":"2"},{"id":"3"},{"id":"4"}])",
       "BEFORE INSERT ON linked_devices WHEN NEW.raw_id = '4'"},
      // the update of the stored row is refused: reported, and the inserts after it are undone too
      {kSyncPlDishes, "platform_dishes", R"([{"id":1,"name":"old","stock":1}])",
       R"([{"id":9,"name":"z"},{"id":1,"name":"new","stock":2},{"id":2,"name":"b"}])",
       "BEFORE UPDATE ON platform_dishes"},
      {kSyncDrDevices, "linked_devices", R"([{"id":"1","displayName":"old"}])",
       R"([{"id":"0"},{"id":"1","displayName":"new"}])", "BEFORE UPDATE ON linked_devices"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " / " + c.trigger);
    // Each case has its own service, so one case's trigger and rows never reach another.
    RunningService service;
    ASSERT_EQ(service.PostMultipart(c.path, {{"list", c.seed}}).code(), 200);
    // Writes every column of every row, ordered by id, as text, so that any changed value, count
    // or id changes the result.
    auto dump = [&] {
      auto db = service.Sql();
      SQLite::Statement query(db, std::string("SELECT * FROM ") + c.table + " ORDER BY id");
      std::string out;
      while (query.executeStep()) {
        for (int i = 0; i < query.getColumnCount(); ++i) out += query.getColumn(i).getString() + "|";
        out += "\n";
      }
      return out;
    };
    const std::string before = dump();
    // RAISE(ABORT) fails the statement with this message, and the reply must carry that text.
    service.Sql().exec(std::string("CREATE TRIGGER refuse ") + c.trigger +
                       " BEGIN SELECT RAISE(ABORT, 'row refused by test trigger'); END");

    ApiReply reply = service.PostMultipart(c.path, {{"list", c.list}});
    EXPECT_EQ(reply.code(), 400);
    EXPECT_THAT(reply.msg(), HasSubstr("row refused by test trigger"));
    EXPECT_EQ(dump(), before);

    // Once the file accepts the rows again the same request goes through whole.
    service.Sql().exec("DROP TRIGGER refuse");
    ApiReply retried = service.PostMultipart(c.path, {{"list", c.list}});
    EXPECT_EQ(retried.code(), 200) << retried.body.dump();
    // The retry must actually change the table, which shows that the trigger was the only
    // obstacle.
    EXPECT_NE(dump(), before);
  }
}

TEST_F(MirrorApiTest, BindingsSetReplaceAndShareTargets) {
  // The platform dishes get ids 1 to 3 for outside ids 101 to 103, and the POS dishes get ids 1
  // and 2.
  SyncOk(kSyncPlDishes, Json::parse(R"([{"id":101,"name":"a"},{"id":102,"name":"b"},{"id":103,"name":"c"}])"));
  SyncOk(kSyncDrDishes, Json::parse(R"([{"realItemId":"P1","name":"x"},{"realItemId":"P2","name":"y"}])"));

  // The reply is the platform row after binding, with the target POS row embedded under origin.
  ApiReply bound = Bind(kBindDishes, "3", "1");
  ASSERT_EQ(bound.code(), 200) << bound.body.dump();
  EXPECT_EQ(bound.data()["id"], 3);
  EXPECT_EQ(bound.data()["row_id"], 103);
  EXPECT_EQ(bound.data()["origin_id"], 1);
  EXPECT_EQ(bound.data()["origin"]["raw_id"], "P1");
  EXPECT_EQ(bound.data()["origin"]["stock"], 100);

  // Binding again replaces the target rather than adding a second one.
  bound = Bind(kBindDishes, "3", "2");
  EXPECT_EQ(bound.data()["origin_id"], 2);
  EXPECT_EQ(bound.data()["origin"]["raw_id"], "P2");
  ASSERT_EQ(Bind(kBindDishes, "1", "2").code(), 200);  // two platform dishes, one POS dish

  // Without page parameters, the default page holds all three rows. Rows 1 and 3 share the P2
  // target, and row 2 was never bound.
  ApiReply page = service_.Get("/api/app/get/pl/dishes");
  EXPECT_EQ(page.data()["total"], 3);
  Json rows = page.data()["row"];
  EXPECT_EQ(rows[0]["origin"]["raw_id"], "P2");
  EXPECT_EQ(rows[1]["origin"], nullptr);
  EXPECT_EQ(rows[1]["origin_id"], 0);
  EXPECT_EQ(rows[2]["origin"]["raw_id"], "P2");
  // Binding never adds POS rows.
  EXPECT_EQ(service_.Count("origin_dishes"), 2);

  // Devices bind to POS tables the same way.
  SyncOk(kSyncPlDevices, Json::parse(R"([{"device_id":7,"table_number":7}])"));
  SyncOk(kSyncDrDevices, Json::parse(R"([{"id":"Z9","displayName":"九号"}])"));
  // The device binding fills linked_id and embeds the table row under linked_devices, as the dish
  // binding does with origin.
  bound = Bind(kBindDevices, "1", "1");
  ASSERT_EQ(bound.code(), 200);
  EXPECT_EQ(bound.data()["linked_id"], 1);
  EXPECT_EQ(bound.data()["linked_devices"]["raw_id"], "Z9");
  EXPECT_EQ(PlDevices()[0]["linked_devices"]["name"], "九号");
}

TEST_F(MirrorApiTest, RefusedBindingsAnswerTheirMessageAndLeaveTheBinding) {
  // These syncs leave platform dish 2 with raw_id 0, POS dish 2 and POS table 2 with empty raw
  // ids, and two devices for the SQL update below.
  SyncOk(kSyncPlDishes, Json::parse(R"([{"id":101,"name":"a"},{"id":0,"name":"no outside id"}])"));
  SyncOk(kSyncDrDishes, Json::parse(R"([{"realItemId":"P1"},{"realItemId":""}])"));
  SyncOk(kSyncPlDevices, Json::parse(R"([{"device_id":7},{"device_id":8}])"));
  SyncOk(kSyncDrDevices, Json::parse(R"([{"id":"Z9"},{"id":""}])"));
  ASSERT_EQ(Bind(kBindDishes, "1", "1").code(), 200);
  ASSERT_EQ(Bind(kBindDevices, "1", "1").code(), 200);
  service_.Sql().exec("UPDATE devices SET raw_id = '' WHERE id = 2");  // a row without a seat id

  struct Case {
    const char* path;
    std::string id, origin_id;
    const char* message;
  };
  // Ids that are not plain decimal 64-bit integers give the parameter message. This covers a
  // leading space, a decimal point, trailing text and 2^63 or more. Well-formed ids that match no
  // row, or only a row with a zero or empty raw id, give the message for the missing side.
  const Case cases[] = {
      {kBindDishes, "1", "0", "绑定菜品不存在。"},
      {kBindDishes, "1", "99", "绑定菜品不存在。"},
      {kBindDishes, "1", "2", "绑定菜品不存在。"},  // the POS row with an empty raw_id
      {kBindDishes, "1", "-1", "绑定菜品不存在。"},
      {kBindDishes, "99", "1", "菜品不存在。"},
      {kBindDishes, "0", "1", "菜品不存在。"},
      {kBindDishes, "-1", "1", "菜品不存在。"},
      {kBindDishes, "2", "1", "菜品不存在。"},  // the platform row with raw_id 0
      {kBindDishes, "abc", "1", "参数异常。"},
      {kBindDishes, "1", "1x", "参数异常。"},
      {kBindDishes, "", "1", "参数异常。"},
      {kBindDishes, "1", "", "参数异常。"},
      {kBindDishes, "1.0", "1", "参数异常。"},
      {kBindDishes, " 1", "1", "参数异常。"},
      {kBindDishes, "99999999999999999999", "1", "参数异常。"},
      {kBindDishes, "1", "1 OR 1=1", "参数异常。"},
      {kBindDevices, "1", "0", "绑定桌台不存在。"},
      {kBindDevices, "1", "2", "绑定桌台不存在。"},
      {kBindDevices, "1", "50", "绑定桌台不存在。"},
      {kBindDevices, "5", "1", "设备不存在。"},
      {kBindDevices, "2", "1", "设备不存在。"},  // raw_id emptied above
      {kBindDevices, "x", "1", "参数异常。"},
      {kBindDevices, "1", "-9223372036854775809", "参数异常。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " id=" + c.id + " origin_id=" + c.origin_id);
    ApiReply reply = Bind(c.path, c.id, c.origin_id);
    // The whole body is compared, so that code, status and a null data are checked along with the
    // message.
    EXPECT_EQ(reply.body, (Json{{"code", 400}, {"data", nullptr}, {"msg", c.message}, {"status", "fail"}}));
  }
  // A missing key reads as empty.
  EXPECT_EQ(service_.PostForm(kBindDishes, {{"id", "1"}}).msg(), "参数异常。");
  EXPECT_EQ(service_.PostForm(kBindDevices, {}).msg(), "参数异常。");

  // After all the refusals, the bindings made above and the unbound rows are unchanged.
  Json dishes = PlDishes();
  EXPECT_EQ(dishes[0]["origin_id"], 1);
  EXPECT_EQ(dishes[1]["origin_id"], 0);
  Json devices = PlDevices();
  EXPECT_EQ(devices[0]["linked_id"], 1);
  EXPECT_EQ(devices[1]["linked_id"], 0);
}

TEST_F(MirrorApiTest, PagedListsFollowThePageParameters) {
  Json list = Json::array();
  // Rows get ids 1 to 25 in the order they are listed, for both dishes and devices.
  for (int i = 1; i <= 25; ++i) list.push_back({{"id", 1000 + i}, {"name", "d" + std::to_string(i)}, {"stock", i}});
  SyncOk(kSyncPlDishes, list);
  Json devices = Json::array();
  for (int i = 1; i <= 25; ++i) devices.push_back({{"device_id", i}, {"table_number", i}});
  SyncOk(kSyncPlDevices, devices);

  struct Case {
    const char* query;
    int first_id;  // 0: the page is empty
    int count;
  };
  // The defaults are pageSize 10 and current 1, and non-numeric values fall back to them. The
  // expected rows match an offset of (current − 1) × pageSize with a negative offset counted as
  // zero. For example, current=-1 with pageSize=-1 gives (−2)×(−1)=2, so ids 3 to 25. current=3
  // with pageSize=-1 gives −2, which counts as 0, so all 25 rows. order and desc have no effect on
  // the ascending id order.
  const Case cases[] = {
      {"", 1, 10},
      {"?current=2", 11, 10},
      {"?pageSize=abc&current=3", 1, 10},
      {"?pageSize=5&current=x", 1, 5},
      {"?pageSize=-1", 1, 25},
      {"?pageSize=-1&current=3", 1, 25},
      {"?pageSize=-1&current=-1", 3, 23},
      {"?current=-3&pageSize=10", 1, 10},
      {"?current=3", 21, 5},
      {"?current=4", 0, 0},
      {"?pageSize=20&current=2", 21, 5},
      {"?order=name&desc=true", 1, 10},
      {"?order=id; DROP TABLE devices&desc=1&current=2", 11, 10},
      {"?pageSize=9223372036854775807&current=9223372036854775807", 0, 0},
  };
  // The same cases apply to dishes and devices, since both hold 25 rows with ids 1 to 25.
  for (const char* base : {"/api/app/get/pl/dishes", "/api/app/get/pl/devices"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(base) + c.query);
      ApiReply reply = service_.Get(std::string(base) + c.query);
      ASSERT_EQ(reply.code(), 200) << reply.body.dump();
      EXPECT_EQ(reply.data()["total"], 25);
      const Json& rows = reply.data()["row"];
      ASSERT_TRUE(rows.is_array());
      ASSERT_EQ(rows.size(), static_cast<size_t>(c.count));
      for (int i = 0; i < c.count; ++i) EXPECT_EQ(rows[i]["id"], c.first_id + i);
    }
  }
  // The SQL-like order value was not run: all 25 devices remain.
  EXPECT_EQ(service_.Count("devices"), 25);
}

TEST_F(MirrorApiTest, ListsWhoseReadFailsAnswerFailWithTheStoreText) {
  // platform_dishes keeps its name, yet its list is expected to fail as well, since its rows embed
  // rows of origin_dishes.
  service_.Sql().exec(
      "ALTER TABLE origin_dishes RENAME TO origin_dishes_gone;"
      "ALTER TABLE linked_devices RENAME TO linked_devices_gone;"
      "ALTER TABLE devices RENAME TO devices_gone;");
  for (const char* path : {"/api/app/get/drive/dishes", "/api/app/get/drive/devices", "/api/app/get/pl/devices",
                           "/api/app/get/pl/dishes"}) {
    SCOPED_TRACE(path);
    ApiReply reply = service_.Get(path);
    EXPECT_EQ(reply.code(), 400);
    EXPECT_THAT(reply.msg(), HasSubstr("no such table"));
  }
}

// A sync writes only its update columns and a binding only its binding column, so running both
// at once never undoes the other's write.
TEST_F(MirrorApiTest, ConcurrentSyncsAndBindingsKeepEachOthersColumns) {
  SyncOk(kSyncPlDishes, Json::parse(R"([{"id":1,"name":"start","stock":1}])"));
  SyncOk(kSyncDrDishes, Json::parse(R"([{"realItemId":"A"},{"realItemId":"B"}])"));
  SyncOk(kSyncPlDevices, Json::parse(R"([{"device_id":1,"remark":"start"}])"));
  SyncOk(kSyncDrDevices, Json::parse(R"([{"id":"A"},{"id":"B"}])"));

  // With 40 rounds the binder's last round is even, so it ends on target 2.
  constexpr int kRounds = 40;
  std::thread syncer([&] {
    for (int i = 1; i <= kRounds; ++i) {
      std::string n = std::to_string(i);
      // The sync sends only the name and stock, both carrying the round number; the binding column
      // is not in the list.
      EXPECT_EQ(service_.PostForm(kSyncPlDishes, {{"list", R"([{"id":1,"name":"name-)" + n + R"(","stock":)" + n + "}]"}}).code(), 200);
      EXPECT_EQ(service_.PostForm(kSyncPlDevices, {{"list", R"([{"device_id":1,"remark":"name-)" + n + R"("}])"}}).code(), 200);
    }
  });
  std::thread binder([&] {
    for (int i = 1; i <= kRounds; ++i) {
      // Odd rounds bind to row 1 and even rounds to row 2.
      std::string target = i % 2 == 0 ? "2" : "1";
      EXPECT_EQ(service_.PostMultipart(kBindDishes, {{"id", "1"}, {"origin_id", target}}).code(), 200);
      EXPECT_EQ(service_.PostMultipart(kBindDevices, {{"id", "1"}, {"origin_id", target}}).code(), 200);
    }
  });
  syncer.join();
  binder.join();

  Json dish = PlDishes()[0];
  // After both threads join, the last sync, round 40, must have set name-40 and stock 40.
  EXPECT_EQ(dish["name"], "name-" + std::to_string(kRounds));
  EXPECT_EQ(dish["stock"], kRounds);
  EXPECT_EQ(dish["origin_id"], 2);  // the binder's last choice
  Json device = PlDevices()[0];
  EXPECT_EQ(device["name"], "name-" + std::to_string(kRounds));
  EXPECT_EQ(device["linked_id"], 2);
  // Every sync matched the one stored row, so no duplicates were created.
  EXPECT_EQ(service_.Count("platform_dishes"), 1);
  EXPECT_EQ(service_.Count("devices"), 1);
}

}  // namespace
}  // namespace pelora::testing
