#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/pg_cluster.h"
#include "testsupport/process.h"

// The real binary on its product ports, for load, fault and secrets tests. Other test runs on
// the machine may hold ports 8080 and 5400 for a while: these helpers wait for them to come
// free instead of failing.
namespace reliability {

inline constexpr int kHttpPort = 8080;
inline constexpr int kDbPort = 5400;
// A password with characters that need quoting in a connection string and in SQL.
inline constexpr std::string_view kDbPassword = "Db-s3cret 'q\" \\x";

// Built with a sanitizer, whose shadow memory and quarantine make memory figures meaningless.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// Waits (up to ten minutes) until nothing listens on `port`; false when it stays taken.
bool WaitUntilFree(int port);

// The cluster on port 5400 with `kDbPassword`, logging every statement; started on first use.
testsupport::PgCluster& Database();

// The binary started with `password` as its database password, once port 8080 is free.
std::unique_ptr<testsupport::Process> StartServer(std::string_view password = kDbPassword);

// The binary started as StartServer starts it, with its standard streams changed by the bash
// redirections `redirections` (for example "<&- >&-"). Bash execs the binary, so the Process
// is the binary itself.
std::unique_ptr<testsupport::Process> StartServerRedirected(std::string_view redirections);

// The binary started as StartServer starts it, by the bash command `command`, in which "$0" is
// the binary's path (for example "ulimit -n 32; exec \"$0\""). A command that execs the
// binary makes the Process the binary itself.
std::unique_ptr<testsupport::Process> StartServerCommand(std::string_view command);

// Starts the binary and waits until it accepts on port 8080; fails the test otherwise.
std::unique_ptr<testsupport::Process> StartServing();

// Raises this process's open-file limit (which children inherit) to at most `wanted`, within
// the hard limit; returns the limit now in force.
uint64_t RaiseFileLimit(uint64_t wanted);

// The peak resident memory of process `pid` (VmHWM), in bytes.
uint64_t PeakResidentBytes(pid_t pid);
// The address space of process `pid` now (VmSize), in bytes.
uint64_t AddressSpaceBytes(pid_t pid);
// The resident memory of process `pid` now (VmRSS), in bytes.
uint64_t ResidentBytes(pid_t pid);

// The contents of the file at `path`; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// How often `part` stands in `text`, without overlaps.
size_t CountOf(std::string_view text, std::string_view part);

// The complete lines of `text` (without their line feed); a last line without one is left out.
std::vector<std::string_view> CompleteLines(std::string_view text);

// True when `line` is one JSON object and nothing else.
bool IsJsonObject(std::string_view line);

// The "GET /api/users" request a client sends to check an answer.
inline constexpr std::string_view kGetUsers = "GET /api/users HTTP/1.1\r\nHost: t\r\n\r\n";

// How far `bytes` holds a whole answer to kGetUsers: 0 while more is needed, else its length.
// `ok` tells whether it is the expected 200 with the body "{}".
size_t ParseUsersAnswer(std::string_view bytes, bool& ok);

}  // namespace reliability
