// Configuration records: name/value rows of app_configs.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "models/config_records.h"
#include "support/test_env.h"

namespace pelora::models {
namespace {

using pelora::testing::TempDir;

// Each test gets a new store file in its own temporary folder, so no rows carry over between
// tests.
class ConfigRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opening a file that does not exist yet creates it with the full schema, which includes an
    // empty app_configs table.
    auto opened = Store::Open(dir_.path() / "database.db");
    ASSERT_TRUE(opened) << opened.error().text();
    store_ = *opened;
  }

  // name|data of every row, in id order.
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    // Rows are listed as "name|data" in id order, so a comparison also checks that a rewrite kept
    // its row rather than inserting a new one after the others.
    EXPECT_TRUE(store_->Query("SELECT name, data FROM app_configs ORDER BY id", {},
                              [&](const Row& row) { rows.push_back(row.Text(0) + "|" + row.Text(1)); }));
    return rows;
  }

  TempDir dir_;
  std::shared_ptr<Store> store_;
};

// A read of a name with no row succeeds and yields empty text. Rows() stays empty, which shows the
// read did not insert a placeholder.
TEST_F(ConfigRecordsTest, MissingRecordReadsEmptyAndReadingCreatesNothing) {
  auto data = GetConfigData(*store_, kDriverAppRecord);
  ASSERT_TRUE(data) << data.error().text();
  EXPECT_EQ(*data, "");
  EXPECT_TRUE(Rows().empty());
}

// Each step writes one pair, compares the whole table and then reads the name back. The steps run
// in order, so each expected table builds on the steps before it.
TEST_F(ConfigRecordsTest, SetConfigDataCases) {
  struct Step {
    const char* name;
    const char* data;
    std::vector<std::string> rows_after;
  };
  const std::vector<Step> steps = {
      {"DriverApp", "caiyin7", {"DriverApp|caiyin7"}},                                // new name creates the row
      {"DriverApp", "bssoft1", {"DriverApp|bssoft1"}},                                // second value, still one row
      {"DriverConfig_caiyin7", "{\"a\":\"天财\"}", {"DriverApp|bssoft1", "DriverConfig_caiyin7|{\"a\":\"天财\"}"}},
      {"DriverApp", "", {"DriverApp|", "DriverConfig_caiyin7|{\"a\":\"天财\"}"}},     // empty text is stored
  };
  for (const auto& step : steps) {
    // Failures are labelled "name=data", so the failing step can be told apart from the others.
    SCOPED_TRACE(std::string(step.name) + "=" + step.data);
    ASSERT_TRUE(SetConfigData(*store_, step.name, step.data));
    EXPECT_EQ(Rows(), step.rows_after);
    auto read = GetConfigData(*store_, step.name);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, step.data);
  }
}

// The table is rebuilt without the UNIQUE name, so two rows can share a name. Id 9 is inserted
// before id 3, yet "early" from id 3 must win.
TEST_F(ConfigRecordsTest, ReadingTakesTheFirstRowById) {
  // Files from older versions may lack the UNIQUE name; the lowest id wins.
  ASSERT_TRUE(store_->Exec("DROP TABLE app_configs"));
  ASSERT_TRUE(store_->Exec("CREATE TABLE app_configs (id integer PRIMARY KEY, name text, data text)"));
  ASSERT_TRUE(store_->Exec("INSERT INTO app_configs (id, name, data) VALUES (9, 'MerchantInfo', 'late'), "
                           "(3, 'MerchantInfo', 'early')"));
  auto data = GetConfigData(*store_, kMerchantInfoRecord);
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, "early");
}

// Which thread writes last is not fixed, so the test checks only that one row remains and that its
// value has the "v" prefix.
TEST_F(ConfigRecordsTest, ConcurrentFirstWritesOfOneNameAllSucceed) {
  // Two writers of the same new name at once must not fail on the UNIQUE name.
  constexpr int kThreads = 6;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value so each thread keeps its own number. failures is atomic because
    // several threads may increment it at once.
    threads.emplace_back([&, t] {
      if (!SetConfigData(*store_, "MerchantInfo", "v" + std::to_string(t))) ++failures;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].starts_with("MerchantInfo|v"));
}

TEST_F(ConfigRecordsTest, SetConfigDataAllWritesAllOrNothing) {
  // Both pairs are written together. The table then holds them in the order they were given.
  ASSERT_TRUE(SetConfigDataAll(*store_, {{"DriverApp", "caiyin7"}, {"DriverConfig_caiyin7", "{}"}}));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"DriverApp|caiyin7", "DriverConfig_caiyin7|{}"}));

  // A failing write in the middle leaves every record as it was.
  ASSERT_TRUE(store_->Exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON app_configs WHEN NEW.name = 'Broken' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  ::testing::internal::CaptureStdout();
  // The trigger aborts the second of three pairs. The first pair's change of DriverApp to
  // "bssoft1" must be rolled back, and the third pair must never be written. Stdout is captured
  // here to keep whatever the failure prints out of the test output.
  auto failed = SetConfigDataAll(*store_, {{"DriverApp", "bssoft1"}, {"Broken", "x"}, {"DriverConfig_bssoft1", "{}"}});
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(failed);
  // The error carries the text of the trigger's RAISE message.
  EXPECT_EQ(failed.error().text(), "refused");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"DriverApp|caiyin7", "DriverConfig_caiyin7|{}"}));
}

}  // namespace
}  // namespace pelora::models
