/*
 * Each function picks a Windows or POSIX branch at compile time, so callers see one interface for
 * environment lookup, the per-user configuration folder, reading files, creating a file
 * exclusively, console detection, socket reuse, the host name and the UTC offset. Failures come
 * back either as error texts that name the path or as neutral values such as an empty host name or
 * a zero offset. The functions keep no state between calls.
 */
#include "base/os.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <io.h>
#include <winsock2.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pelora::os {

std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::filesystem::path UserConfigDir() {
#ifdef _WIN32
  // A variable that is set but empty counts as unset; with neither source the system temporary
  // folder is the fallback.
  if (auto appdata = GetEnv("APPDATA"); appdata && !appdata->empty()) return *appdata;
  return std::filesystem::temp_directory_path();
#else
  if (auto xdg = GetEnv("XDG_CONFIG_HOME"); xdg && !xdg->empty()) return *xdg;
  if (auto home = GetEnv("HOME"); home && !home->empty()) return std::filesystem::path(*home) / ".config";
  return std::filesystem::temp_directory_path();
#endif
}

ErrorOr<std::string> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // errno is read straight after the failed open, so the text carries the system's reason.
  if (!in) return Fail("cannot open " + path.string() + ": " + std::strerror(errno));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return Fail("cannot read " + path.string());
  return content.str();
}

Status CreatePrivateFile(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  // Folders that already exist are not an error; only a real failure sets ec.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return Fail("cannot create folder " + path.parent_path().string() + ": " + ec.message());
#ifdef _WIN32
  // The file lands in the user's own profile folder, whose access list already excludes others.
  HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail("cannot create " + path.string());
  DWORD written = 0;
  BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  // A short write on Windows counts as a failure.
  if (!ok || written != bytes.size()) return Fail("cannot write " + path.string());
  return {};
#else
  // O_EXCL makes the call fail when the file exists, so an existing file is never overwritten;
  // mode 0600 leaves no permissions for group or others.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Fail("cannot create " + path.string() + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    // write may accept fewer bytes than asked, so the loop continues from the offset; an
    // interrupted call is retried.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return Fail("cannot write " + path.string() + ": " + std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
  // fsync runs before close, so success means the content has reached the disk.
  if (::fsync(fd) != 0 || ::close(fd) != 0) return Fail("cannot write " + path.string());
  return {};
#endif
}

bool IsConsole(std::FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return ::isatty(::fileno(stream)) != 0;
#endif
}

void SetListenerAddressReuse(intptr_t socket_handle) {
  int yes = 1;
#ifdef _WIN32
  ::setsockopt(static_cast<SOCKET>(socket_handle), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&yes), sizeof(yes));
#else
  ::setsockopt(static_cast<int>(socket_handle), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
#endif
}

std::string HostName() {
  char name[256] = {};
#ifdef _WIN32
  DWORD size = sizeof(name);
  if (!GetComputerNameA(name, &size)) return {};
#else
  // Passing one byte less than the buffer keeps its last byte zero from the initialiser, so a
  // truncated name still ends in NUL.
  if (::gethostname(name, sizeof(name) - 1) != 0) return {};
#endif
  return name;
}

int LocalUtcOffsetSeconds(std::time_t when) {
  std::tm local{};
#ifdef _WIN32
  if (localtime_s(&local, &when) != 0) return 0;
  // The local wall-clock fields read back as if they were UTC, minus the real instant.
  std::time_t as_utc = _mkgmtime(&local);
  if (as_utc == static_cast<std::time_t>(-1)) return 0;
  // For UTC+8 the local 08:00 read as UTC lies 8 hours after the real instant, giving 28800.
  return static_cast<int>(as_utc - when);
#else
  if (::localtime_r(&when, &local) == nullptr) return 0;
  // tm_gmtoff already holds seconds east of UTC.
  return static_cast<int>(local.tm_gmtoff);
#endif
}

}  // namespace pelora::os
