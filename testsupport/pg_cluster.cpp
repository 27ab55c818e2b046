/*
 * Runs a PostgreSQL server for tests through shell commands: starting, stopping and querying it
 * each build a script command line, quote the variable arguments and hand it to Run, which turns a
 * non-zero exit into an exception. The constructor settles port and folder first, because later
 * commands find the cluster by its folder.
 */
#include "testsupport/pg_cluster.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "platform/pq/config.h"
#include "testsupport/loopback.h"

namespace testsupport {
namespace {

const std::string kScript = std::string(VANTREL_SOURCE_DIR) + "/scripts/pg-cluster.sh";

}  // namespace

// Inside single quotes the shell has no escape, so a quote closes the string, adds an escaped one
// and reopens it: it's becomes 'it'\''s'. Empty text gives '', still one argument.
std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string Run(const std::string& command) {
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
  if (!pipe) throw std::runtime_error("cannot run: " + command);
  std::string output;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe.get())) > 0) output.append(buf.data(), n);
  // release() keeps the deleter from closing the pipe a second time; the deleter serves only when
  // reading throws.
  int status = pclose(pipe.release());
  if (status != 0) throw std::runtime_error(command + " failed:\n" + output);
  return output;
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the kernel choose; getsockname then writes the choice into addr, in network byte
  // order.
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(addr.sin_port);
}

PgCluster::PgCluster(PgOptions options) : options_(std::move(options)) {
  if (options_.port == 0) options_.port = FreePort();
  char folder[] = "/tmp/vantrel-pg-XXXXXX";
  if (mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = folder;
  std::string passwordFile = dir_ + ".password";
  // The temporary stream closes at the semicolon, so the password is on disk before the script
  // runs. Passing it by file keeps it out of the command, which Run repeats in its errors.
  std::ofstream(passwordFile) << options_.password;
  std::string command = kScript + " init " + ShellQuote(dir_) + " " +
                        std::to_string(options_.port) + " " + ShellQuote(passwordFile) + " " +
                        ShellQuote(options_.auth);
  // Appended piece by piece: see platform/pq/statement_cache.cpp on GCC 12 at -O3.
  for (const auto& setting : options_.settings) command.append(" ").append(ShellQuote(setting));
  // A constructor that throws gets no destructor call, so the folder is removed here.
  try {
    Run(command);
  } catch (...) {
    std::remove(passwordFile.c_str());
    Run("rm -rf " + ShellQuote(dir_));
    throw;
  }
  std::remove(passwordFile.c_str());
}

PgCluster::~PgCluster() {
  try {
    Stop();
  } catch (const std::exception&) {
    // The folder goes anyway; a server still running in it dies with its files.
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string PgCluster::ConnectionString() const {
  return "host=localhost port=" + std::to_string(options_.port) +
         " user=vantrel dbname=vantrel sslmode=disable password=" +
         platform::pq::QuoteValue(options_.password);
}

std::string PgCluster::Psql(std::string_view sql, std::string_view database) const {
  // ON_ERROR_STOP makes a failing statement exit non-zero, so Run throws.
  return Run(kScript + " psql " + ShellQuote(dir_) + " -v ON_ERROR_STOP=1 -tAq -d " +
             ShellQuote(database) + " -c " + ShellQuote(sql));
}

void PgCluster::Stop() { Run(kScript + " stop " + ShellQuote(dir_)); }

void PgCluster::Start() { Run(kScript + " start " + ShellQuote(dir_)); }

PgCluster& SharedPgCluster() {
  // Built on the first call, destroyed at normal process exit.
  static PgCluster cluster;
  return cluster;
}

}  // namespace testsupport
