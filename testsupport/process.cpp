/*
 * Starts a child process with its output going to files, then watches it by polling: the files for
 * text, waitpid for its end, and a port for a listener. WaitExit records the end in `status_`, and
 * the other methods take a set `status_` to mean that the child is already reaped and its pid must
 * not be used again.
 */
#include "testsupport/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testsupport/loopback.h"

extern char** environ;

namespace testsupport {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

// Reads the whole file afresh on each call; a file that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The current environment with `env` laid over it, as "NAME=value" texts.
std::vector<std::string> environment(const Environment& env) {
  std::vector<std::string> result;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    // An entry without "=" counts as a name in full, since find then returns npos.
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : env) replaced = replaced || key == name;
    // Inherited entries that `env` names are dropped, so no name appears twice on their account:
    // PATH=/bin with an `env` of PATH and /x leaves just PATH=/x, added below.
    if (!replaced) result.emplace_back(entry);
  }
  for (const auto& [key, value] : env) result.push_back(key + "=" + value);
  return result;
}

// The result points into `texts`, which must stay alive and unchanged while it is used. The null
// at the end is how exec finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& t : texts) result.push_back(t.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

Process::Process(std::string path, std::vector<std::string> args, Environment env) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "vantrel-process-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string out = dir_ + "/stdout";
  std::string err = dir_ + "/stderr";
  // With /dev/null as its input, a child that reads gets end of file at once and does not wait on
  // the terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // By convention the first argument is the program's own path, so `args` begins at index 1.
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp = environment(env);
  auto argvPointers = pointers(argv);
  auto envPointers = pointers(envp);
  // posix_spawn returns the error number itself, which is why strerror gets `rc` and not errno. It
  // takes `path` as given, without a search through PATH.
  int rc =
      posix_spawn(&pid_, path.c_str(), &actions, nullptr, argvPointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // No destructor follows a throwing constructor, so the folder is removed here.
    std::filesystem::remove_all(dir_);
    throw std::runtime_error("cannot start " + path + ": " + std::strerror(rc));
  }
}

Process::~Process() {
  // A reaped pid may already belong to another process, so the kill is for a child not yet waited
  // for.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be caught, so a blocking wait is enough, and it leaves no zombie.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // The overload with an error code reports failures without throwing, as a destructor needs.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string Process::Stdout() const { return readFile(dir_ + "/stdout"); }
std::string Process::Stderr() const { return readFile(dir_ + "/stderr"); }

bool Process::waitFor(const std::string& file, std::string_view text,
                      std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The search comes before the deadline test, so text already written is found even with a
    // timeout of zero.
    if (readFile(file).find(text) != std::string::npos) return true;
    // `status_` is set by WaitExit alone. Once it is there the child writes nothing more, so the
    // look just taken settles the answer.
    if (status_ || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool Process::WaitForStdout(std::string_view text, std::chrono::milliseconds timeout) const {
  return waitFor(dir_ + "/stdout", text, timeout);
}

bool Process::WaitForStderr(std::string_view text, std::chrono::milliseconds timeout) const {
  return waitFor(dir_ + "/stderr", text, timeout);
}

std::optional<int> Process::WaitExit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int status = 0;
    // WNOHANG returns 0 while the child runs. A child can be reaped once, so later calls answer
    // from `status_`.
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // An exit with 3 gives 3; death by SIGKILL, signal 9, gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
  return status_;
}

void Process::Signal(int signal) const {
  if (!status_) ::kill(pid_, signal);
}

bool PortAccepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const sockaddr_in address = Loopback(port);
  // The probe is a real connection, closed at once, so the server under test sees a client that
  // sends nothing.
  bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return accepted;
}

bool WaitForPort(int port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // At least one attempt is made, even with a timeout of zero.
  while (!PortAccepts(port)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

}  // namespace testsupport
