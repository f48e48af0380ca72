/*
 * Launches a program as a child process and tracks it until it has been reaped. The constructor
 * prepares the environment, arguments and output descriptors, then forks and execs. HasExited is
 * the one non-blocking reaping point that WaitForHttp, WaitExit and Terminate all poll, and it
 * records the result in reaped_ and wait_status_. Terminate, also run by the destructor, escalates
 * from SIGTERM to SIGKILL, and the captured output is read back from the files on demand.
 */
#include "support/process.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

extern char** environ;

namespace pelora::testing {
namespace {

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

ChildProcess::ChildProcess(const LaunchOptions& options) : options_(options) {
  // Build everything the child needs before fork: only async-signal-safe calls after it.
  std::map<std::string, std::string> env;
  // Copy the parent's environment into a map so that options.env entries override it by name;
  // entries without '=' are dropped.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    size_t eq = text.find('=');
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) env[name] = value;
  std::vector<std::string> env_texts;
  for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  // envp points into env_texts, which must stay alive until the execve call below.
  for (std::string& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string binary = options.binary.string();
  std::vector<char*> argv = {binary.data(), nullptr};
  std::string dir = options.working_dir.string();
  std::string out_path = options.stdout_file.string();
  std::string err_path = options.stderr_file.string();

  // O_CLOEXEC keeps these descriptors from leaking into the new program; the dup2 copies lack the
  // flag, so stdout and stderr survive exec.
  int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out_fd < 0 || err_fd < 0) throw std::runtime_error("cannot create output files for the child");

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
  if (pid == 0) {
    // Exit codes 126 and 127 let WaitExit tell a failed chdir from a failed execve.
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::dup2(out_fd, STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_fd);
  ::close(err_fd);
  pid_ = pid;
}

ChildProcess::~ChildProcess() { Terminate(); }

bool ChildProcess::HasExited() {
  // Once the child is reaped, its pid must not be waited on again, since the system may reuse it.
  if (reaped_) return true;
  int status = 0;
  pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    reaped_ = true;
    wait_status_ = status;
  }
  return reaped_;
}

bool ChildProcess::WaitForHttp(int port, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (HasExited()) return false;
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(std::chrono::seconds(1));
    // Any HTTP reply counts, whatever its status; a refused or timed-out connection yields none.
    if (auto reply = client.Get("/readiness-probe")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::optional<int> ChildProcess::WaitExit(std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!HasExited()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A child ended by a signal is reaped but yields no value.
  if (WIFEXITED(wait_status_)) return WEXITSTATUS(wait_status_);
  return std::nullopt;
}

void ChildProcess::Terminate() {
  if (pid_ <= 0 || HasExited()) return;
  ::kill(pid_, SIGTERM);
  // WaitExit gives nothing for a child that died of SIGTERM itself, so reaped_ is checked to avoid
  // signalling an already reaped pid.
  if (WaitExit(std::chrono::seconds(10)).has_value() || reaped_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  reaped_ = true;
  wait_status_ = status;
}

// Reads the whole file, so output written so far is visible while the child still runs.
std::string ChildProcess::Stdout() const { return ReadAll(options_.stdout_file); }
std::string ChildProcess::Stderr() const { return ReadAll(options_.stderr_file); }

}  // namespace pelora::testing
