/*
 * Tests how drivers are listed, built, stored, chosen and restored. GetDriverApp builds a driver
 * from a package name and config text, and GetDriverConfig reads a stored config record, opening
 * it if it is sealed. UseDriverApp writes the sealed config and the DriverApp record and then puts
 * the driver in the CurrentDriver slot. RestoreCurrentDriver rebuilds that slot from the same
 * records. Each store test gets its own database and key file through PELORA_KEY_FILE, and the
 * cached key is dropped so sealing uses that key. POS URLs point at a closed loopback port, so
 * drivers are built but every POS call fails.
 */
#include "drives/apps/registry.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/secrets.h"
#include "drives/apps/current_driver.h"
#include "drives/apps/driver_store.h"
#include "models/config_records.h"
#include "models/store.h"
#include "support/test_env.h"

namespace pelora::drives {
namespace {

// A loopback address where nothing listens: a POS that is down.
std::string ClosedPosUrl() {
  // The address is value-initialised, so sin_port is 0 and bind lets the kernel choose a free
  // port. getsockname reads that port back. The socket is closed without listen, so a connection
  // to that port is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// Uses the same keys as the caiyin7 template. pos_index varies the text, so drivers built with
// different indexes have different configs.
std::string Caiyin7Config(const std::string& server, const std::string& password, int pos_index = 0) {
  return nlohmann::json{{"server", server}, {"account", "admin"}, {"password", password}, {"pos_index", pos_index}}
      .dump();
}

// Uses the same keys as the bssoft1 template. The secret is the field callers vary.
std::string BssoftConfig(const std::string& server, const std::string& secret) {
  return nlohmann::json{
      {"server", server}, {"tenant_code", "t1"}, {"appid", "app"}, {"secret", secret}, {"pos_id", "9"}}
      .dump();
}

// Parsing with exceptions off gives a discarded value on bad text, which is not an object. So
// malformed or non-object text gives an empty set, and a template's shape can be checked without
// pinning its values.
std::set<std::string> JsonKeys(const std::string& text) {
  std::set<std::string> keys;
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_object()) {
    for (const auto& item : parsed.items()) keys.insert(item.key());
  }
  return keys;
}

// A fresh store file and key file per test.
class DriverStoreTest : public ::testing::Test {
 protected:
  // Points the key file at this test's folder and drops any cached key before the store opens.
  // Seal and open calls in this test then use this folder's key, not one left by an earlier test.
  void SetUp() override {
    ::setenv("PELORA_KEY_FILE", (dir_.path() / "secret.key").c_str(), 1);
    secrets::ForgetKeyForTests();
    auto opened = models::Store::Open(dir_.path() / "database.db");
    ASSERT_TRUE(opened) << opened.error().text();
    store_ = *opened;
  }
  // The store is released while the temp folder still exists, and the key setting is reset so
  // later tests do not inherit this key.
  void TearDown() override {
    store_.reset();
    ::unsetenv("PELORA_KEY_FILE");
    secrets::ForgetKeyForTests();
  }

  // Returns the raw record text without opening it. On a read error the test is marked failed and
  // "" is returned so the caller can go on.
  std::string Record(std::string_view name) {
    auto data = models::GetConfigData(*store_, name);
    EXPECT_TRUE(data) << data.error().text();
    return data ? *data : "";
  }
  // Stays -1 if the query yields no row, so any comparison with a real count fails.
  int64_t RowCount() {
    int64_t count = -1;
    auto done = store_->QueryFirst("SELECT COUNT(*) FROM app_configs", {},
                                   [&](const models::Row& row) { count = row.Int(0); });
    EXPECT_TRUE(done);
    return count;
  }
  // ASSERT in a void helper returns only from this helper, not from the test.
  void Put(const std::string& name, const std::string& data) {
    ASSERT_TRUE(models::SetConfigData(*store_, name, data));
  }
  // Every byte the store keeps on disk (the database file and its journals).
  std::string AllStoreBytes() {
    std::string bytes;
    // Every file whose name starts with database.db is read, so journal or WAL files beside the
    // database are searched as well.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (entry.path().filename().string().starts_with("database.db")) {
        std::ifstream in(entry.path(), std::ios::binary);
        bytes.append(std::istreambuf_iterator<char>(in), {});
      }
    }
    return bytes;
  }

  pelora::testing::TempDir dir_;
  std::shared_ptr<models::Store> store_;
};

// Order is fixed: index 0 is caiyin7 and index 1 is bssoft1. The encoded entry has exactly the
// name and package keys, in that order.
TEST(DriverRegistryTest, ListsBothDriversInFixedOrder) {
  auto list = GetDriverList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "天财商龙v7");
  EXPECT_EQ(list[0].package, "caiyin7");
  EXPECT_EQ(list[1].name, "佳成云v1");
  EXPECT_EQ(list[1].package, "bssoft1");
  EXPECT_EQ(json::EncodeText(list[0]), R"({"name":"天财商龙v7","package":"caiyin7"})");
}

TEST(DriverRegistryTest, BuildsFreshPreparedInstancesEvenWhenThePosIsDown) {
  const std::string down = ClosedPosUrl();
  struct Case {
    std::string package;
    std::string config;
    std::set<std::string> template_keys;
  };
  // The cases cover an empty config (template used), a valid config with the POS down, and
  // unparsable text (kept as given). A driver must be built in every case.
  const Case cases[] = {
      {"caiyin7", "", {"server", "account", "password", "pos_index"}},
      {"caiyin7", Caiyin7Config(down, "pw"), {"server", "account", "password", "pos_index"}},
      {"caiyin7", "not json", {"server", "account", "password", "pos_index"}},
      {"bssoft1", "", {"server", "tenant_code", "appid", "secret", "pos_id"}},
      {"bssoft1", BssoftConfig(down, "s"), {"server", "tenant_code", "appid", "secret", "pos_id"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package + " " + c.config);
    auto first = GetDriverApp(c.package, c.config);
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_NE(*first, nullptr);
    EXPECT_EQ((*first)->GetDriverInfo().package, c.package);
    EXPECT_EQ((*first)->GetDriverInfo().name, c.package == "caiyin7" ? "天财商龙v7" : "佳成云v1");
    // With an empty config, GetConfig gives the template, so only its keys are compared. Any other
    // text must come back unchanged, even "not json".
    if (c.config.empty()) {
      EXPECT_EQ(JsonKeys((*first)->GetConfig()), c.template_keys);
    } else {
      EXPECT_EQ((*first)->GetConfig(), c.config);
    }
    // The POS is unreachable or unconfigured: the operations fail one by one.
    EXPECT_FALSE((*first)->GetPointList());

    auto second = GetDriverApp(c.package, c.config);
    ASSERT_TRUE(second);
    // Every GetDriverApp call builds a new instance, even for the same package and config.
    EXPECT_NE(first->get(), second->get());
  }
}

TEST(DriverRegistryTest, UnknownPackageGivesNoDriver) {
  // Matching is exact and case-sensitive, so "Caiyin7" and the prefix "bssoft" are rejected like
  // "x" and "".
  for (std::string package : {"x", "", "Caiyin7", "bssoft"}) {
    auto driver = GetDriverApp(package, "{}");
    ASSERT_FALSE(driver) << package;
    EXPECT_EQ(driver.error().text(), "unknown driver package \"" + package + "\"");
  }
}

TEST_F(DriverStoreTest, ConfigIsTheStoredTextOrTheEmptyTemplate) {
  // Nothing stored: the empty template, and no row is created by reading.
  for (std::string package : {"caiyin7", "bssoft1"}) {
    // With no record, the result is the unprepared driver's template, which is not empty. An
    // unknown package gives "" with success. Neither read creates a row, so RowCount stays 0.
    auto config = GetDriverConfig(*store_, package);
    ASSERT_TRUE(config) << config.error().text();
    EXPECT_EQ(*config, (*MakeUnpreparedDriver(package, ""))->GetConfig());
    EXPECT_FALSE(config->empty());
  }
  auto unknown = GetDriverConfig(*store_, "x");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, "");
  EXPECT_EQ(RowCount(), 0);

  // An empty record counts as absent.
  Put("DriverConfig_bssoft1", "");
  EXPECT_EQ(*GetDriverConfig(*store_, "bssoft1"), (*MakeUnpreparedDriver("bssoft1", ""))->GetConfig());

  // A plain text from an older install comes back unchanged, valid for the driver or not.
  Put("DriverConfig_caiyin7", "{\"server\":\"http://pos\",  \"password\":\"old-plain\"}");
  EXPECT_EQ(*GetDriverConfig(*store_, "caiyin7"), "{\"server\":\"http://pos\",  \"password\":\"old-plain\"}");
  Put("DriverConfig_caiyin7", "not json");
  EXPECT_EQ(*GetDriverConfig(*store_, "caiyin7"), "not json");

  // A sealed text is opened.
  Put("DriverConfig_caiyin7", *secrets::Seal("{\"password\":\"sealed\"}"));
  EXPECT_EQ(*GetDriverConfig(*store_, "caiyin7"), "{\"password\":\"sealed\"}");

  // A sealed text that does not open is an error, never handed out as it stands.
  std::string damaged = *secrets::Seal("{\"password\":\"sealed\"}");
  // Changes one middle character so the text still looks sealed but does not open. Writing B over
  // an A, and A otherwise, makes sure the character really changes.
  damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
  Put("DriverConfig_caiyin7", damaged);
  EXPECT_FALSE(GetDriverConfig(*store_, "caiyin7"));
}

TEST_F(DriverStoreTest, UsingADriverStoresItsConfigSealedAndMakesItCurrent) {
  CurrentDriver current;
  // The password is a distinct marker, so a search of the stored bytes can show it was never
  // written in the clear.
  const std::string config = Caiyin7Config(ClosedPosUrl(), "pa55-secret-c7");
  auto driver = GetDriverApp("caiyin7", config);
  ASSERT_TRUE(driver);

  auto used = UseDriverApp(*store_, current, *driver);
  ASSERT_TRUE(used) << used.error().text();
  EXPECT_EQ(current.Get(), *driver);
  EXPECT_EQ(Record("DriverApp"), "caiyin7");
  std::string stored = Record("DriverConfig_caiyin7");
  EXPECT_TRUE(secrets::IsSealed(stored));
  EXPECT_EQ(stored.find("pa55-secret-c7"), std::string::npos);
  EXPECT_EQ(AllStoreBytes().find("pa55-secret-c7"), std::string::npos);
  EXPECT_EQ(*GetDriverConfig(*store_, "caiyin7"), config);

  // An unconfigured driver stores its empty template; choosing again replaces, never duplicates.
  auto blank = GetDriverApp("bssoft1", "");
  ASSERT_TRUE(blank);
  ASSERT_TRUE(UseDriverApp(*store_, current, *blank));
  EXPECT_EQ(current.Get(), *blank);
  EXPECT_EQ(Record("DriverApp"), "bssoft1");
  EXPECT_EQ(*GetDriverConfig(*store_, "bssoft1"), (*blank)->GetConfig());
  EXPECT_EQ(*GetDriverConfig(*store_, "caiyin7"), config);
  // Three rows: DriverApp, DriverConfig_caiyin7 and DriverConfig_bssoft1. Choosing bssoft1
  // overwrote the DriverApp row instead of adding one, and left caiyin7's config in place.
  EXPECT_EQ(RowCount(), 3);
}

TEST_F(DriverStoreTest, FailedUseLeavesThePreviousDriverAndRecords) {
  CurrentDriver current;
  auto previous = GetDriverApp("caiyin7", Caiyin7Config(ClosedPosUrl(), "first"));
  ASSERT_TRUE(previous);
  ASSERT_TRUE(UseDriverApp(*store_, current, *previous));
  const std::string stored_config = Record("DriverConfig_caiyin7");

  // The store refuses the second record: the first must not stay written either.
  ASSERT_TRUE(store_->Exec(
      "CREATE TRIGGER refuse_driver_app BEFORE UPDATE ON app_configs WHEN NEW.name = 'DriverApp' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  auto next = GetDriverApp("caiyin7", Caiyin7Config(ClosedPosUrl(), "second"));
  ASSERT_TRUE(next);
  // The trigger aborts only the DriverApp update. The config record still equals the first one and
  // the slot keeps the previous driver, so the config write in the same call was undone too.
  EXPECT_FALSE(UseDriverApp(*store_, current, *next));
  EXPECT_EQ(current.Get(), *previous);
  EXPECT_EQ(Record("DriverApp"), "caiyin7");
  EXPECT_EQ(Record("DriverConfig_caiyin7"), stored_config);
  ASSERT_TRUE(store_->Exec("DROP TRIGGER refuse_driver_app"));

  // The key cannot be read: nothing is stored in the clear, the previous driver stays.
  std::ofstream(dir_.path() / "short.key", std::ios::binary) << "short";
  ::setenv("PELORA_KEY_FILE", (dir_.path() / "short.key").c_str(), 1);
  // The key file now holds five bytes. With the cached key dropped, the next seal must read this
  // file and fails.
  secrets::ForgetKeyForTests();
  auto other = GetDriverApp("bssoft1", BssoftConfig(ClosedPosUrl(), "bs-secret"));
  ASSERT_TRUE(other);
  EXPECT_FALSE(UseDriverApp(*store_, current, *other));
  EXPECT_EQ(current.Get(), *previous);
  EXPECT_EQ(Record("DriverApp"), "caiyin7");
  // The failed call wrote no bssoft1 record, so its raw text reads as "".
  EXPECT_EQ(Record("DriverConfig_bssoft1"), "");
  EXPECT_EQ(AllStoreBytes().find("bs-secret"), std::string::npos);

  // A null driver is refused and leaves the slot as it was.
  EXPECT_FALSE(UseDriverApp(*store_, current, nullptr));
  EXPECT_EQ(current.Get(), *previous);
}

TEST_F(DriverStoreTest, RestoreAtStart) {
  const std::string down = ClosedPosUrl();
  const std::string c7_config = Caiyin7Config(down, "restore-pw");
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> records;  // plain; "seal:" seals the rest
    std::string want_package;                                  // "" = no current driver
    std::string want_config;
  };
  // An empty DriverApp and an unknown package both restore successfully with no driver set. A
  // plain config is accepted, and a missing config gives the template.
  const Case cases[] = {
      {"nothing stored", {}, "", ""},
      {"empty choice", {{"DriverApp", ""}, {"DriverConfig_caiyin7", "seal:" + c7_config}}, "", ""},
      {"unknown package", {{"DriverApp", "x"}}, "", ""},
      {"sealed config, POS down", {{"DriverApp", "caiyin7"}, {"DriverConfig_caiyin7", "seal:" + c7_config}},
       "caiyin7", c7_config},
      {"plain config from an older install",
       {{"DriverApp", "caiyin7"}, {"DriverConfig_caiyin7", c7_config}}, "caiyin7", c7_config},
      {"no config stored", {{"DriverApp", "bssoft1"}}, "bssoft1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one store, so the records are cleared before each case.
    ASSERT_TRUE(store_->Exec("DELETE FROM app_configs"));
    for (const auto& [name, data] : c.records) {
      // 5 is the length of "seal:". The rest of the text is sealed with this test's key.
      Put(name, data.starts_with("seal:") ? *secrets::Seal(data.substr(5)) : data);
    }
    CurrentDriver current;
    auto restored = RestoreCurrentDriver(*store_, current);
    ASSERT_TRUE(restored) << restored.error().text();
    if (c.want_package.empty()) {
      EXPECT_FALSE(current.IsSet());
      continue;
    }
    ASSERT_TRUE(current.IsSet());
    auto driver = current.Get();
    EXPECT_EQ(driver->GetDriverInfo().package, c.want_package);
    // An empty want_config means the template is expected.
    std::string want_config =
        c.want_config.empty() ? (*MakeUnpreparedDriver(c.want_package, ""))->GetConfig() : c.want_config;
    EXPECT_EQ(driver->GetConfig(), want_config);
    // Both records rewritten; a plain text is sealed from now on.
    EXPECT_EQ(Record("DriverApp"), c.want_package);
    std::string stored = Record("DriverConfig_" + c.want_package);
    // After a restore the config record is sealed, even if it was stored plain before.
    EXPECT_TRUE(secrets::IsSealed(stored));
    EXPECT_EQ(*GetDriverConfig(*store_, c.want_package), want_config);
  }
}

TEST_F(DriverStoreTest, RestoreKeepsADriverAlreadyCurrentAndFailsOnUnopenableConfig) {
  Put("DriverApp", "caiyin7");
  Put("DriverConfig_caiyin7", *secrets::Seal(Caiyin7Config(ClosedPosUrl(), "pw")));

  CurrentDriver current;
  auto chosen = GetDriverApp("bssoft1", "");
  ASSERT_TRUE(chosen);
  current.Replace(*chosen);
  // The slot already holds bssoft1, while the records name caiyin7. The restore succeeds and
  // leaves the slot untouched.
  ASSERT_TRUE(RestoreCurrentDriver(*store_, current));
  EXPECT_EQ(current.Get(), *chosen);

  // Sealed under another key: no driver is built from a text that cannot be read.
  ::setenv("PELORA_KEY_FILE", (dir_.path() / "other.key").c_str(), 1);
  // The stored text was sealed under the first key, and other.key is now named with the cache
  // dropped, so it cannot be opened. Restore fails and the new slot stays empty.
  secrets::ForgetKeyForTests();
  CurrentDriver fresh;
  EXPECT_FALSE(RestoreCurrentDriver(*store_, fresh));
  EXPECT_FALSE(fresh.IsSet());
}

TEST_F(DriverStoreTest, ConcurrentReadersAndChoosersSeeWholeDrivers) {
  CurrentDriver current;
  const std::string down = ClosedPosUrl();
  std::vector<std::shared_ptr<DriverApp>> drivers;
  for (int i = 0; i < 8; ++i) {
    // Even indexes build caiyin7 and odd indexes build bssoft1, each with a distinct config.
    drivers.push_back(i % 2 == 0 ? *MakeUnpreparedDriver("caiyin7", Caiyin7Config(down, "pw", i))
                                 : *MakeUnpreparedDriver("bssoft1", BssoftConfig(down, std::to_string(i))));
  }
  ASSERT_TRUE(UseDriverApp(*store_, current, drivers[0]));

  std::atomic<bool> stop{false};
  std::atomic<int> bad_reads{0};
  std::atomic<int> failed_uses{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    // A reader counts a bad read for a null driver, an unknown package or an empty config. Any of
    // these would mean it saw a driver that was not whole.
    readers.emplace_back([&] {
      while (!stop.load()) {
        auto driver = current.Get();
        if (driver == nullptr) {
          ++bad_reads;
          continue;
        }
        std::string package = driver->GetDriverInfo().package;
        if (package != "caiyin7" && package != "bssoft1") ++bad_reads;
        if (driver->GetConfig().empty()) ++bad_reads;
      }
    });
  }
  std::vector<std::thread> choosers;
  for (int w = 0; w < 4; ++w) {
    choosers.emplace_back([&, w] {
      for (int i = 0; i < 10; ++i) {
        // (w + i) % 8 spreads the choices over all eight drivers. Even steps only swap the slot,
        // and odd steps also write the records.
        auto& driver = drivers[(w + i) % drivers.size()];
        if (i % 2 == 0) {
          current.Replace(driver);
        } else if (!UseDriverApp(*store_, current, driver)) {
          ++failed_uses;
        }
      }
    });
  }
  for (auto& thread : choosers) thread.join();
  // The last choice through UseDriverApp decides: stored records and slot agree.
  ASSERT_TRUE(UseDriverApp(*store_, current, drivers[3]));
  stop = true;
  for (auto& thread : readers) thread.join();

  EXPECT_EQ(bad_reads.load(), 0);
  EXPECT_EQ(failed_uses.load(), 0);
  EXPECT_EQ(current.Get(), drivers[3]);
  EXPECT_EQ(Record("DriverApp"), "bssoft1");
  EXPECT_EQ(*GetDriverConfig(*store_, "bssoft1"), drivers[3]->GetConfig());
}

TEST_F(DriverStoreTest, ConcurrentUsesLeaveRecordsNamingTheCurrentDriver) {
  CurrentDriver current;
  const std::string down = ClosedPosUrl();
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        // The config index t * 10 + i is unique per call; for example, thread 3 call 4 gives 34.
        // After all threads finish, the records must match whichever driver ended up in the slot.
        auto driver = t % 2 == 0 ? MakeUnpreparedDriver("caiyin7", Caiyin7Config(down, "pw", t * 10 + i))
                                 : MakeUnpreparedDriver("bssoft1", BssoftConfig(down, std::to_string(t * 10 + i)));
        if (!driver || !UseDriverApp(*store_, current, *driver)) ++failed;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
  auto driver = current.Get();
  ASSERT_NE(driver, nullptr);
  std::string package = driver->GetDriverInfo().package;
  EXPECT_EQ(Record("DriverApp"), package);
  EXPECT_EQ(*GetDriverConfig(*store_, package), driver->GetConfig());
}

}  // namespace
}  // namespace pelora::drives
