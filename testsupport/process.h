#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Runs a program of this project as a child process for tests of the real binary.
namespace testsupport {

using Environment = std::vector<std::pair<std::string, std::string>>;

// A child process with standard output and standard error captured in files of a fresh
// temporary folder. Started by the constructor (which throws std::runtime_error when it cannot
// start); killed with SIGKILL and reaped by the destructor if still running.
class Process {
 public:
  // Runs `path` with `args` and the current environment, where `env` adds or replaces
  // variables.
  explicit Process(std::string path, std::vector<std::string> args = {}, Environment env = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  // Everything written so far.
  std::string Stdout() const;
  std::string Stderr() const;
  // True once `text` appears in the output; false when the time runs out or the process ends
  // without writing it.
  bool WaitForStdout(std::string_view text, std::chrono::milliseconds timeout) const;
  bool WaitForStderr(std::string_view text, std::chrono::milliseconds timeout) const;
  // The exit status (128 + the signal for a killed process), or nothing when the process is
  // still running after `timeout`.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);
  void Signal(int signal) const;

 private:
  bool waitFor(const std::string& file, std::string_view text,
               std::chrono::milliseconds timeout) const;

  std::string dir_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// True once a TCP connection to 127.0.0.1:`port` is accepted within `timeout`.
bool WaitForPort(int port, std::chrono::milliseconds timeout);

// True when a TCP connection to 127.0.0.1:`port` is accepted now.
bool PortAccepts(int port);

}  // namespace testsupport
