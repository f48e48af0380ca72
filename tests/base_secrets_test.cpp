/*
 * Checks sealing and opening of secret strings under a 32-byte key file chosen through
 * PELORA_KEY_FILE. SecretsTest points that variable at a fresh temp folder and drops the
 * in-process key around each test, so every test starts with no key loaded and the first Seal
 * creates the file. Sealed texts start with "enc1:", and anything without that exact prefix passes
 * through Open unchanged. The last two tests race threads and forked processes to create the key
 * at the same moment. All of their results must then open under the key that was left on disk.
 */
#include "base/secrets.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/os.h"
#include "support/test_env.h"

namespace pelora::secrets {
namespace {

// Creates any missing parent folders and replaces an existing file, so tests can plant a key file
// or a result file at any depth.
void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Points the key file at a fresh temporary folder for each test.
class SecretsTest : public ::testing::Test {
 protected:
  // None of these folders exist yet, so the first Seal has to create them as well as the key file.
  void SetUp() override { UseKeyFile(dir_.path() / "conf" / "pelora" / "secret.key"); }
  void TearDown() override {
    ::unsetenv("PELORA_KEY_FILE");
    // Both the environment variable and the cached key are process-wide, so each one is cleared to
    // keep tests apart.
    ForgetKeyForTests();
  }
  void UseKeyFile(const std::filesystem::path& path) {
    key_file_ = path;
    ::setenv("PELORA_KEY_FILE", path.c_str(), 1);
    // Forgetting the cached key makes the next Seal or Open load from the new path instead of
    // reusing a key read from the old one.
    ForgetKeyForTests();
  }

  pelora::testing::TempDir dir_;
  // Kept so tests can compare it with KeyFilePath() and stat the file directly.
  std::filesystem::path key_file_;
};

TEST_F(SecretsTest, SealedTextsOpenToThePlainAndHideIt) {
  // Covers the empty text, multibyte UTF-8, a 10,000-byte text and JSON with quotes, and each one
  // must round-trip exactly.
  const std::string texts[] = {
      "pa55word",
      "",
      "中文密码 with spaces & symbols =+/",
      std::string(10000, 'k'),
      R"({"password":"hunter2","appsecret":"s3cr3t"})",
  };
  std::set<std::string> sealed_seen;
  for (const auto& plain : texts) {
    auto sealed = Seal(plain);
    ASSERT_TRUE(sealed) << sealed.error().text();
    EXPECT_TRUE(IsSealed(*sealed));
    EXPECT_TRUE(sealed->starts_with("enc1:"));
    // A very short plain text could turn up in the encoded output by chance, so the hiding check
    // only runs for texts of four bytes or more.
    if (plain.size() >= 4) {
      EXPECT_EQ(sealed->find(plain), std::string::npos);
    }
    auto opened = Open(*sealed);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(*opened, plain);
    sealed_seen.insert(*sealed);
  }
  // A fresh nonce per seal: the same text never seals to the same bytes twice.
  auto again = Seal(texts[0]);
  ASSERT_TRUE(again);
  EXPECT_FALSE(sealed_seen.contains(*again));
}

TEST_F(SecretsTest, KeyFileIsCreatedPrivateAndReusedAfterReload) {
  auto sealed = Seal("pa55word");
  ASSERT_TRUE(sealed) << sealed.error().text();
  EXPECT_EQ(KeyFilePath(), key_file_);

  // The key file must be readable and writable by the owner only (mode 0600) and exactly 32 bytes
  // long.
  struct stat info{};
  ASSERT_EQ(::stat(key_file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  EXPECT_EQ(info.st_size, 32);

  ForgetKeyForTests();  // as a restarted process would
  auto opened = Open(*sealed);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(*opened, "pa55word");
}

TEST_F(SecretsTest, DefaultKeyFileLivesInTheUserConfigFolder) {
  ::unsetenv("PELORA_KEY_FILE");
  EXPECT_EQ(KeyFilePath(), os::UserConfigDir() / "pelora" / "secret.key");
}

TEST_F(SecretsTest, PlainTextsFromOlderInstallsPassUnchanged) {
  // Even with a broken key: plain texts need no key.
  WriteBytes(key_file_, "short");
  ForgetKeyForTests();
  // Only the exact lowercase "enc1:" at the very start marks a sealed text. "enc1" without a
  // colon, upper case and a leading space all count as plain, and Open returns them unchanged.
  for (std::string plain : {"", "pa55word", "enc1", "ENC1:abc", " enc1:abc"}) {
    EXPECT_FALSE(IsSealed(plain));
    auto opened = Open(plain);
    ASSERT_TRUE(opened) << plain;
    EXPECT_EQ(*opened, plain);
  }
}

TEST_F(SecretsTest, BrokenKeyFileFailsSealAndOpenLoudly) {
  // This text is sealed under a good key before any case breaks the key, so the loop can also
  // check that Open fails once the key is broken.
  auto sealed = Seal("pa55word");
  ASSERT_TRUE(sealed);

  struct Case {
    const char* name;
    std::function<std::filesystem::path(const std::filesystem::path& dir)> make;
  };
  // Keys of 16 and 33 bytes are both refused. So are a folder in the key's place and a path whose
  // parent is a regular file, which makes creation impossible.
  const Case cases[] = {
      {"too short", [](const auto& dir) { WriteBytes(dir / "k1", std::string(16, 'a')); return dir / "k1"; }},
      {"too long", [](const auto& dir) { WriteBytes(dir / "k2", std::string(33, 'a')); return dir / "k2"; }},
      {"a folder", [](const auto& dir) { std::filesystem::create_directories(dir / "k3"); return dir / "k3"; }},
      {"cannot be created",
       [](const auto& dir) { WriteBytes(dir / "plainfile", "x"); return dir / "plainfile" / "secret.key"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = c.make(dir_.path());
    UseKeyFile(path);
    auto sealed_again = Seal("pa55word");
    ASSERT_FALSE(sealed_again) << *sealed_again;
    // The error must name the key path but never the plain text that was being sealed.
    EXPECT_NE(sealed_again.error().text().find(path.string()), std::string::npos)
        << sealed_again.error().text();
    EXPECT_EQ(sealed_again.error().text().find("pa55word"), std::string::npos);
    auto opened = Open(*sealed);
    ASSERT_FALSE(opened);
  }
}

TEST_F(SecretsTest, DamagedOrForeignSealedTextsFail) {
  auto sealed = Seal("pa55word");
  ASSERT_TRUE(sealed);
  std::string flipped = *sealed;
  // Changes one character in the middle of the encoded body. Switching between 'A' and 'B'
  // guarantees the character really differs, so opening must fail authentication.
  char& middle = flipped[flipped.size() / 2];
  middle = middle == 'A' ? 'B' : 'A';

  // Covers a changed character, a cut-off tail, an empty body, a body that is not base64, and a
  // well-formed body of 40 'A' characters that was never sealed.
  const std::string damaged[] = {
      flipped,
      sealed->substr(0, sealed->size() - 8),
      "enc1:",
      "enc1:not base64 at all!",
      "enc1:" + std::string(40, 'A'),
  };
  for (const auto& text : damaged) {
    auto opened = Open(text);
    EXPECT_FALSE(opened) << text;
  }

  // Sealed under another key.
  UseKeyFile(dir_.path() / "other.key");
  EXPECT_FALSE(Open(*sealed));
}

// All eight threads start with no key loaded and no key file, so they race to create it. A thread
// whose Seal fails stores "", which Open returns as plain text and which then fails the
// comparison.
TEST_F(SecretsTest, ThreadsCreatingTheKeyAtOnceAgree) {
  constexpr int kThreads = 8;
  std::vector<std::string> sealed(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto result = Seal("thread-" + std::to_string(i));
      sealed[i] = result ? *result : "";
    });
  }
  for (auto& thread : threads) thread.join();

  // Dropping the cached key makes Open read the file, showing that every thread sealed under the
  // key that was saved.
  ForgetKeyForTests();
  for (int i = 0; i < kThreads; ++i) {
    auto opened = Open(sealed[i]);
    ASSERT_TRUE(opened) << i;
    EXPECT_EQ(*opened, "thread-" + std::to_string(i));
  }
}

TEST_F(SecretsTest, ProcessesCreatingTheKeyAtOnceAgree) {
  constexpr int kProcesses = 6;
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    // Memory is not shared after fork, so each child writes its sealed text to a file for the
    // parent to read back.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child ends with _exit, so it never runs the rest of the test or the framework's
    // shutdown. Its exit code tells whether Seal worked.
    if (pid == 0) {
      auto result = Seal("process-" + std::to_string(i));
      if (result) WriteBytes(dir_.path() / ("out-" + std::to_string(i)), *result);
      ::_exit(result ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The parent never loaded a key, so Open here reads the file that the children created.
  for (int i = 0; i < kProcesses; ++i) {
    auto stored = os::ReadFile(dir_.path() / ("out-" + std::to_string(i)));
    ASSERT_TRUE(stored) << i;
    auto opened = Open(*stored);
    ASSERT_TRUE(opened) << i;
    EXPECT_EQ(*opened, "process-" + std::to_string(i));
  }
}

}  // namespace
}  // namespace pelora::secrets
