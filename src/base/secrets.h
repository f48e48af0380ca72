// Secrets at rest: credentials kept in the store (merchant app secret and token, POS passwords and
// app secrets) are sealed with libsodium (XChaCha20-Poly1305) under a 32-byte key kept outside the
// database, in the file named by PELORA_KEY_FILE, by default "pelora/secret.key" in the user's
// configuration folder. The key file is created (owner-only) on first use when missing.
//
// A sealed text is "enc1:" followed by base64 of nonce and cipher text. Texts without that prefix are
// plain texts written by older installs and are accepted unchanged on read.
//
// When the key file exists but cannot be read, or holds anything but 32 bytes, every operation fails
// loudly: nothing is ever written in the clear as a fallback.
// Thread-safe: the key is loaded once, under a lock.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace pelora::secrets {

inline constexpr std::string_view kSealedPrefix = "enc1:";

// The key file in force: PELORA_KEY_FILE, or the default in the user's configuration folder.
std::filesystem::path KeyFilePath();

// Seals a text for storage.
ErrorOr<std::string> Seal(std::string_view plain);

// Opens a stored text: sealed texts are decrypted, plain texts returned unchanged.
ErrorOr<std::string> Open(std::string_view stored);

bool IsSealed(std::string_view stored);

// Forgets the loaded key, so that the next call reads KeyFilePath() again (tests change it).
void ForgetKeyForTests();

}  // namespace pelora::secrets
