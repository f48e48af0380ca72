// Starting the real service binary from a test: a child process with its own working folder and
// environment, its standard output and error captured to files. POSIX only (tests may be).
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pelora::testing {

struct LaunchOptions {
  std::filesystem::path binary;
  std::filesystem::path working_dir;
  std::map<std::string, std::string> env;  // added to (or replacing in) the test's environment
  std::filesystem::path stdout_file;
  std::filesystem::path stderr_file;
};

class ChildProcess {
 public:
  // Starts the binary; throws std::runtime_error when it cannot be started.
  explicit ChildProcess(const LaunchOptions& options);
  ~ChildProcess();  // terminates the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Polls until the HTTP port on 127.0.0.1 answers any request, or the child ends, or `limit`
  // passes. True when the port answered.
  bool WaitForHttp(int port, std::chrono::seconds limit = std::chrono::seconds(60));

  // Waits for the child to end (at most `limit`); its exit status, or nothing if it still runs or
  // ended by a signal.
  std::optional<int> WaitExit(std::chrono::seconds limit = std::chrono::seconds(60));

  // Whether the child has ended (reaps it when it has).
  bool HasExited();

  // SIGTERM, then SIGKILL if it does not end soon; reaps the child.
  void Terminate();

  // What the child has written so far.
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  int pid_ = -1;
  bool reaped_ = false;
  int wait_status_ = 0;
  LaunchOptions options_;
};

}  // namespace pelora::testing
