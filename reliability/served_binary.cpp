/*
 * Starts the server binary and its database for tests, then reads what the process leaves behind:
 * memory figures, files, log lines and HTTP answers. Each start first waits for port 8080, and the
 * redirected form is only a bash command handed to the general one. StartServing also brings up
 * the shared cluster first, whereas the other starters leave that to the caller. The parsing
 * helpers keep no state and work on bytes the caller holds.
 */
#include "reliability/served_binary.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/json/decode.h"

namespace reliability {

using namespace std::chrono_literals;

bool WaitUntilFree(int port) {
  const auto deadline = std::chrono::steady_clock::now() + 10min;
  while (testsupport::PortAccepts(port)) {
    // The port is probed before the deadline is looked at, so a free port returns at once.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2s);
  }
  return true;
}

testsupport::PgCluster& Database() {
  // The wait runs inside the initializer, so it happens once and before the cluster is built. If
  // it throws, the static stays uninitialized and the next call tries again.
  static testsupport::PgCluster& cluster = []() -> testsupport::PgCluster& {
    if (!WaitUntilFree(kDbPort)) throw std::runtime_error("port 5400 stays taken");
    static testsupport::PgCluster pg({.port = kDbPort,
                                      .password = std::string(kDbPassword),
                                      .auth = "scram-sha-256",
                                      .settings = {"log_statement = 'all'"}});
    return pg;
  }();
  return cluster;
}

std::unique_ptr<testsupport::Process> StartServer(std::string_view password) {
  if (!WaitUntilFree(kHttpPort)) throw std::runtime_error("port 8080 stays taken");
  return std::make_unique<testsupport::Process>(
      VANTREL_SERVER, std::vector<std::string>{},
      testsupport::Environment{{"VANTREL_DB_PASSWORD", std::string(password)}});
}

std::unique_ptr<testsupport::Process> StartServerRedirected(std::string_view redirections) {
  // The redirections are pasted in as shell text, so process substitutions work as well as plain
  // ones.
  return StartServerCommand("exec \"$0\" " + std::string(redirections));
}

std::unique_ptr<testsupport::Process> StartServerCommand(std::string_view command) {
  if (!WaitUntilFree(kHttpPort)) throw std::runtime_error("port 8080 stays taken");
  return std::make_unique<testsupport::Process>(
      "/bin/bash", std::vector<std::string>{"-c", std::string(command), VANTREL_SERVER},
      testsupport::Environment{{"VANTREL_DB_PASSWORD", std::string(kDbPassword)}});
}

std::unique_ptr<testsupport::Process> StartServing() {
  Database();
  auto server = StartServer();
  // A failed expectation does not return early: the caller still gets the process, even if the
  // port never opened.
  EXPECT_TRUE(testsupport::WaitForPort(kHttpPort, 20s)) << server->Stdout() << server->Stderr();
  return server;
}

uint64_t RaiseFileLimit(uint64_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = std::min<rlim_t>(wanted, limit.rlim_max);
    // After a refused change `limit` holds a value that never took effect, so it is read again.
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur;
}

namespace {

// A memory figure of /proc/PID/status (given in kB), in bytes; 0 when it cannot be read.
uint64_t statusBytes(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // stoull skips the blanks after the field name and stops at the unit: "VmRSS:   2048 kB" gives
    // 2048 * 1024 = 2097152.
    if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
  }
  return 0;
}

}  // namespace

uint64_t PeakResidentBytes(pid_t pid) { return statusBytes(pid, "VmHWM:"); }

uint64_t ResidentBytes(pid_t pid) { return statusBytes(pid, "VmRSS:"); }
uint64_t AddressSpaceBytes(pid_t pid) { return statusBytes(pid, "VmSize:"); }

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

size_t CountOf(std::string_view text, std::string_view part) {
  size_t count = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string_view::npos; at += part.size()) {
    ++count;
  }
  return count;
}

// The views point into the caller's buffer, which must outlive them. "a\n\nb" gives "a" and an
// empty line.
std::vector<std::string_view> CompleteLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t end; (end = text.find('\n')) != std::string_view::npos;) {
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool IsJsonObject(std::string_view line) {
  if (!line.starts_with('{')) return false;
  platform::json::Decoder decoder({});
  auto progress = decoder.Feed(line);
  // Comparing the offset with the length rejects a line with bytes after the object.
  return progress && *progress == platform::json::Decoder::Progress::kComplete &&
         decoder.Offset() == line.size();
}

size_t ParseUsersAnswer(std::string_view bytes, bool& ok) {
  const size_t headEnd = bytes.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return 0;
  // Keeps the line end of the last header, so a status line without headers still matches below.
  const std::string_view head = bytes.substr(0, headEnd + 2);
  constexpr std::string_view kLength = "\r\nContent-Length: ";
  const size_t at = head.find(kLength);
  size_t length = 0;
  if (at != std::string_view::npos) {
    const char* digits = head.data() + at + kLength.size();
    std::from_chars(digits, head.data() + head.size(), length);
  }
  // With "HTTP/1.1 200 OK", "Content-Length: 2" and the body "{}", headEnd is 34 and the total 34
  // + 4 + 2 = 40. Without a length header the answer ends at its head and `ok` becomes false. `ok`
  // is left untouched whenever 0 is returned.
  const size_t total = headEnd + 4 + length;
  if (bytes.size() < total) return 0;
  ok = head.starts_with("HTTP/1.1 200 OK\r\n") && at != std::string_view::npos &&
       bytes.substr(headEnd + 4, length) == "{}";
  return total;
}

}  // namespace reliability
