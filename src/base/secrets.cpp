/*
 * Seals secrets with libsodium's XChaCha20-Poly1305 under one key per process, kept in a per-user
 * key file that is filled with random bytes on first use. CurrentKey reads or creates that key
 * once under a mutex and caches it; Seal and Open take a copy, use it and wipe it. A sealed text
 * is kSealedPrefix followed by base64 of nonce, ciphertext and tag, and Open returns any text
 * without the prefix unchanged. ForgetKeyForTests wipes the cache, so the next call reads the file
 * again.
 */
#include "base/secrets.h"

#include <sodium.h>

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/os.h"

namespace pelora::secrets {

namespace {

using Key = std::array<unsigned char, crypto_aead_xchacha20poly1305_ietf_KEYBYTES>;

constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

// Another process may have created the key file a moment ago and still be writing it: a short
// file is read again a few times before it counts as damaged.
constexpr int kShortFileRereads = 25;
constexpr auto kShortFilePause = std::chrono::milliseconds(20);

std::mutex key_mutex;
std::optional<Key> loaded_key;  // guarded by key_mutex

std::string KeyFileError(const std::filesystem::path& path, std::string_view reason) {
  return fmt::format("secret key file {}: {}", path.string(), reason);
}

ErrorOr<Key> ReadOrCreateKey(const std::filesystem::path& path) {
  // Each pass either returns or retries; attempt counts the retries against kShortFileRereads.
  for (int attempt = 0;; ++attempt) {
    std::error_code ec;
    bool exists = std::filesystem::exists(path, ec);
    if (ec) return Fail(KeyFileError(path, ec.message()));
    if (exists) {
      if (!std::filesystem::is_regular_file(path, ec)) return Fail(KeyFileError(path, "not a file"));
      auto bytes = os::ReadFile(path);
      if (!bytes) return Fail(KeyFileError(path, bytes.error().text()));
      // Only a file of exactly the key's length is accepted, and the read buffer is wiped once the
      // key is copied out.
      if (bytes->size() == Key{}.size()) {
        Key key;
        std::copy(bytes->begin(), bytes->end(), key.begin());
        sodium_memzero(bytes->data(), bytes->size());
        return key;
      }
      // A short file is read again after 20 ms, at most 25 times, or about half a second; a file
      // that is too long fails at once.
      if (bytes->size() < Key{}.size() && attempt < kShortFileRereads) {
        std::this_thread::sleep_for(kShortFilePause);
        continue;
      }
      return Fail(KeyFileError(
          path, fmt::format("holds {} bytes, a key is {} bytes", bytes->size(), Key{}.size())));
    }
    Key key;
    randombytes_buf(key.data(), key.size());
    // Creation is exclusive, so when two processes race only one key reaches the disk; the loser
    // wipes its own key.
    auto created = os::CreatePrivateFile(
        path, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    if (created) return key;
    sodium_memzero(key.data(), key.size());
    // Lost the race to another process: read the key it wrote.
    if (std::filesystem::exists(path, ec) && attempt < kShortFileRereads) continue;
    return Fail(KeyFileError(path, created.error().text()));
  }
}

// The key in force, read or created on first use.
ErrorOr<Key> CurrentKey() {
  std::lock_guard lock(key_mutex);
  // The cached key is returned as a copy, and sodium_init runs before the first randombytes call.
  if (loaded_key) return *loaded_key;
  if (sodium_init() < 0) return Fail("cannot initialise libsodium");
  // On failure loaded_key stays empty, so the next call tries again.
  loaded_key = TRY(ReadOrCreateKey(KeyFilePath()));
  return *loaded_key;
}

}  // namespace

std::filesystem::path KeyFilePath() {
  // A set and non-empty PELORA_KEY_FILE overrides the default place.
  if (auto configured = os::GetEnv("PELORA_KEY_FILE"); configured && !configured->empty()) {
    return *configured;
  }
  return os::UserConfigDir() / "pelora" / "secret.key";
}

bool IsSealed(std::string_view stored) { return stored.starts_with(kSealedPrefix); }

ErrorOr<std::string> Seal(std::string_view plain) {
  Key key = TRY(CurrentKey());
  // Layout: nonce, then ciphertext of the plain length, then tag; 10 plain bytes give 24 + 10 + 16
  // = 50 bytes.
  std::string box(kNonceBytes + plain.size() + kTagBytes, '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(box.data());
  randombytes_buf(nonce, kNonceBytes);
  unsigned long long cipher_bytes = 0;
  // No associated data is bound; ciphertext and tag are written right after the nonce.
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      nonce + kNonceBytes, &cipher_bytes, reinterpret_cast<const unsigned char*>(plain.data()),
      plain.size(), nullptr, 0, nullptr, nonce, key.data());
  sodium_memzero(key.data(), key.size());

  const int variant = sodium_base64_VARIANT_ORIGINAL;
  std::string encoded(sodium_base64_ENCODED_LEN(box.size(), variant), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(box.data()),
                    box.size(), variant);
  // sodium_base64_ENCODED_LEN counts a terminating NUL, which is cut off here.
  encoded.resize(encoded.size() - 1);  // the terminating NUL
  return std::string(kSealedPrefix) + encoded;
}

ErrorOr<std::string> Open(std::string_view stored) {
  if (!IsSealed(stored)) return std::string(stored);
  std::string_view encoded = stored.substr(kSealedPrefix.size());
  const std::string damaged = "cannot open a sealed secret: the text is damaged or the key differs";

  // Base64 decodes to fewer bytes than its text length, so a buffer of the text's size is enough.
  std::string box(encoded.size(), '\0');
  size_t box_bytes = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(box.data()), box.size(), encoded.data(),
                        encoded.size(), nullptr, &box_bytes, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      box_bytes < kNonceBytes + kTagBytes) {
    // Bad base64 and a box too short to hold nonce and tag give the same text as a wrong key.
    return Fail(damaged);
  }
  Key key = TRY(CurrentKey());
  const auto* nonce = reinterpret_cast<const unsigned char*>(box.data());
  // The plain length is the box minus nonce and tag.
  std::string plain(box_bytes - kNonceBytes - kTagBytes, '\0');
  unsigned long long plain_bytes = 0;
  int result = crypto_aead_xchacha20poly1305_ietf_decrypt(
      reinterpret_cast<unsigned char*>(plain.data()), &plain_bytes, nullptr, nonce + kNonceBytes,
      box_bytes - kNonceBytes, nullptr, 0, nonce, key.data());
  sodium_memzero(key.data(), key.size());
  // A tag that fails to verify, whether from another key or altered text, gives the same damaged
  // text.
  if (result != 0) return Fail(damaged);
  plain.resize(plain_bytes);
  return plain;
}

void ForgetKeyForTests() {
  std::lock_guard lock(key_mutex);
  // The cached key is wiped before it is dropped.
  if (loaded_key) sodium_memzero(loaded_key->data(), loaded_key->size());
  loaded_key.reset();
}

}  // namespace pelora::secrets
