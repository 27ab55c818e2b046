#pragma once

#include <string>
#include <string_view>
#include <vector>

// Throwaway PostgreSQL 15 clusters for tests that need a real server.
namespace testsupport {

struct PgOptions {
  int port = 0;                            // 0: a free port
  std::string password = "test password";  // of the role "vantrel"
  std::string auth = "scram-sha-256";      // pg_hba method: scram-sha-256, md5 or password
  std::vector<std::string> settings;       // extra postgresql.conf lines, "key = value"
};

// A cluster in a fresh temporary folder, listening on localhost, with the role and the
// database "vantrel" (the role logs in over TCP with the password). Running from construction
// until destruction, which stops it and removes the folder. Failures to set it up throw
// std::runtime_error with the scripts' output.
class PgCluster {
 public:
  explicit PgCluster(PgOptions options = {});
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  int Port() const { return options_.port; }
  const std::string& Password() const { return options_.password; }
  // A libpq connection string for the role "vantrel" on database "vantrel".
  std::string ConnectionString() const;
  // Runs `sql` as superuser on database `database` and returns psql's unaligned output
  // (tuples only). Throws when psql fails.
  std::string Psql(std::string_view sql, std::string_view database = "vantrel") const;
  // The server's log file, where log_statement output lands.
  std::string LogPath() const { return dir_ + "/log"; }

  void Stop();
  void Start();

 private:
  PgOptions options_;
  std::string dir_;
};

// The cluster shared by every test of one test binary: started on first use with the default
// options, removed when the binary exits.
PgCluster& SharedPgCluster();

// A TCP port on localhost that nothing listens on at the moment of the call.
int FreePort();

// Runs a shell command, returns its standard output (its standard error goes to the test's);
// throws with the output when the exit status is not 0.
std::string Run(const std::string& command);

// `text` as one single-quoted shell word.
std::string ShellQuote(std::string_view text);

}  // namespace testsupport
