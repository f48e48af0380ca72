// The operating-system seam. Every call that differs between Linux and Windows (environment,
// per-user configuration folder, private files, consoles, host name) lives behind these functions,
// so that no other file needs a POSIX-only or Windows-only call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace pelora::os {

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> GetEnv(const char* name);

// The per-user configuration folder: %APPDATA% on Windows, $XDG_CONFIG_HOME or ~/.config elsewhere.
std::filesystem::path UserConfigDir();

// Reads a whole file.
ErrorOr<std::string> ReadFile(const std::filesystem::path& path);

// Creates `path` (and its parent folders) readable and writable by the owner alone, with `bytes`
// as content. Fails when the file already exists, so two processes never overwrite each other.
Status CreatePrivateFile(const std::filesystem::path& path, std::string_view bytes);

// Whether the stream is an interactive console (for coloured output).
bool IsConsole(std::FILE* stream);

// Lets a listening socket bind its port again at once after a restart (old connections still
// closing), without letting two live listeners share it: SO_REUSEADDR on POSIX (which refuses a
// second listener), SO_EXCLUSIVEADDRUSE on Windows (where SO_REUSEADDR would allow one).
void SetListenerAddressReuse(intptr_t socket_handle);

// This machine's host name, or empty when it cannot be read.
std::string HostName();

// The offset of local time from UTC at the moment `when`, in seconds east of UTC (28800 for
// UTC+8), following the machine's time-zone settings including daylight saving. 0 when the
// conversion fails. Thread-safe.
int LocalUtcOffsetSeconds(std::time_t when);

}  // namespace pelora::os
