// Starting the real binary: the store file, the first redirect, the start-up listing and the two
// failed starts (port taken, store not openable).
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "support/process.h"
#include "support/test_env.h"

namespace pelora::testing {
namespace {

using ::testing::HasSubstr;

// Options for running the binary in its own work folder, with the key file kept outside it. The
// base URL points at port 1 on loopback, so no request can leave the machine.
LaunchOptions ServiceIn(const TempDir& dir, int port) {
  LaunchOptions options;
  options.binary = PELORA_BINARY;
  options.working_dir = dir.path() / "work";
  std::filesystem::create_directories(options.working_dir);
  options.env["PELORA_LISTEN"] = "127.0.0.1:" + std::to_string(port);
  options.env["PELORA_KEY_FILE"] = (dir.path() / "keys" / "secret.key").string();
  options.env["PELORA_BASE_URL"] = "http://127.0.0.1:1";  // never the real platform
  options.stdout_file = dir.path() / "stdout.txt";
  options.stderr_file = dir.path() / "stderr.txt";
  return options;
}

// A first start creates database.db in the working folder, and the root redirects to install.
// Stdout holds the route listing, including the HEAD routes for static files, the listen line and
// the request log.
TEST(ServiceStartup, FreshFolderCreatesTheStoreAndRedirectsToInstall) {
  TempDir dir;
  int port = FreePort();
  LaunchOptions options = ServiceIn(dir, port);
  ChildProcess service(options);
  ASSERT_TRUE(service.WaitForHttp(port)) << service.Stdout() << service.Stderr();

  EXPECT_TRUE(std::filesystem::is_regular_file(options.working_dir / "database.db"));
  httplib::Client client("127.0.0.1", port);
  auto reply = client.Get("/");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 302);
  EXPECT_EQ(reply->get_header_value("Location"), "/install");
  auto install = client.Get("/install");
  ASSERT_TRUE(install);
  EXPECT_EQ(install->status, 200);

  std::string out = service.Stdout();
  EXPECT_THAT(out, ::testing::ContainsRegex("GET +/ +--> IndexController.Index"));
  EXPECT_THAT(out, ::testing::ContainsRegex("POST +/api/drive/apps/use +--> ApiController.DrUseApps"));
  EXPECT_THAT(out, ::testing::ContainsRegex("HEAD +/static/\\*filepath"));
  EXPECT_THAT(out, HasSubstr("Listening and serving HTTP on 127.0.0.1:" + std::to_string(port)));
  EXPECT_THAT(out, HasSubstr("\"/install\""));  // the request log
  service.Terminate();
}

// A second process must bind the same port straight away even though the first ended with a
// keep-alive connection open, and it must read back the dish the first one stored.
TEST(ServiceStartup, RestartBindsTheSamePortAtOnceAndKeepsTheStore) {
  TempDir dir;
  int port = FreePort();
  LaunchOptions options = ServiceIn(dir, port);
  {
    ChildProcess first(options);
    ASSERT_TRUE(first.WaitForHttp(port)) << first.Stdout() << first.Stderr();
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);  // a connection still open when the process ends leaves TIME_WAIT behind
    // The form body is list=[{"id":5,"name":"fish"}] in URL-encoded form.
    auto synced = client.Post("/api/app/sync/pl/dishes", "list=%5B%7B%22id%22%3A5%2C%22name%22%3A%22fish%22%7D%5D",
                              "application/x-www-form-urlencoded");
    ASSERT_TRUE(synced);
    ASSERT_THAT(synced->body, HasSubstr("\"code\":200"));
    first.Terminate();
  }
  ChildProcess second(options);
  ASSERT_TRUE(second.WaitForHttp(port)) << second.Stdout() << second.Stderr();
  httplib::Client client("127.0.0.1", port);
  auto listed = client.Get("/api/app/get/pl/dishes");
  ASSERT_TRUE(listed);
  // The dish's id 5 is mirrored as its row_id.
  EXPECT_THAT(listed->body, HasSubstr("\"row_id\":5,\"name\":\"fish\""));
  second.Terminate();
}

TEST(ServiceStartup, PortTakenEndsWithTheListenErrorAndStatusOne) {
  TempDir dir;
  // The holder keeps the port occupied for the whole test, so the service's bind fails.
  httplib::Server holder;
  holder.set_tcp_nodelay(true);
  int port = holder.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);

  ChildProcess service(ServiceIn(dir, port));
  auto status = service.WaitExit();
  ASSERT_TRUE(status.has_value()) << service.Stdout();
  // Exit status 1 marks a listen failure; the store failures below use 2.
  EXPECT_EQ(*status, 1);
  EXPECT_THAT(service.Stdout(),
              HasSubstr("[ERROR] listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: address already in use"));
}

TEST(ServiceStartup, StoreThatCannotBeOpenedEndsWithStatusTwo) {
  TempDir dir;
  int port = FreePort();
  LaunchOptions options = ServiceIn(dir, port);
  // a folder where the store file should be: cannot be opened, whoever runs the test
  std::filesystem::create_directories(options.working_dir / "database.db");
  ChildProcess service(options);
  auto status = service.WaitExit();
  ASSERT_TRUE(status.has_value()) << service.Stdout();
  EXPECT_EQ(*status, 2);
  EXPECT_THAT(service.Stdout(), HasSubstr("failed to connect database"));
  EXPECT_THAT(service.Stdout(), ::testing::Not(HasSubstr("Listening")));
}

TEST(ServiceStartup, ReadOnlyFolderEndsWithStatusTwo) {
  // Root ignores folder permissions and could create the store anyway, which would defeat the
  // test.
  if (::geteuid() == 0) GTEST_SKIP() << "folder permissions do not bind the root user";
  TempDir dir;
  int port = FreePort();
  LaunchOptions options = ServiceIn(dir, port);
  // Read and search only: the store file cannot be created inside the folder.
  std::filesystem::permissions(options.working_dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  ChildProcess service(options);
  auto status = service.WaitExit();
  // Write permission is restored before any assertion can return early, so the temp folder can
  // still be removed.
  std::filesystem::permissions(options.working_dir, std::filesystem::perms::owner_all);
  ASSERT_TRUE(status.has_value()) << service.Stdout();
  EXPECT_EQ(*status, 2);
  EXPECT_THAT(service.Stdout(), HasSubstr("failed to connect database"));
}

}  // namespace
}  // namespace pelora::testing
