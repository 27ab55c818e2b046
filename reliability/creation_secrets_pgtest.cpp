// No byte the creator writes, and no byte the database server logs (every statement), while it
// creates users from forms and in its loop, with the database going away and coming back in
// between, holds the database password or a plain password of a created user.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "reliability/creator_process.h"

namespace {

using namespace std::chrono_literals;

// The plain part of each secret: every escaped or quoted form of it still holds these bytes.
constexpr std::string_view kDbMark = "Cr34te-s3cret";
constexpr std::string_view kPlainMark = "Pl41nPw";

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

size_t Count(std::string_view text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Waits until the creator has logged `n` creations in all, for at most 20 s.
bool WaitForCreations(const testsupport::Process& creator, size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (Count(creator.Stdout(), "New user created: ") < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(CreationSecrets, NoPasswordInAnyOutputOrTheStatementLog) {
  testsupport::PgCluster pg(testsupport::PgOptions{.port = 0,
                                                   .password = std::string(kDbMark) + " 'q\" \\x",
                                                   .auth = "scram-sha-256",
                                                   .settings = {"log_statement = 'all'"}});
  reliability::ApplySchema(pg);
  std::unique_ptr<testsupport::Process> creator =
      reliability::StartCreator(pg, "Loop-" + std::string(kPlainMark) + "-");
  const uint16_t port = reliability::CreatorPort(*creator);
  ASSERT_NE(port, 0) << creator->Stderr();

  std::atomic<bool> stop = false;
  std::atomic<int> created = 0, failed = 0;
  std::vector<std::thread> clients;
  for (int i = 0; i < 2; ++i) {
    clients.emplace_back([&, i] {
      for (int n = 0; !stop; ++n) {
        const std::string form = R"({"username": "form-)" + std::to_string(n) +
                                 R"(", "password": "Form-)" + std::string(kPlainMark) + "-" +
                                 std::to_string(i) + "-" + std::to_string(n) + R"("})";
        const int status = reliability::PostForm(port, form);
        ++(status == 201 ? created : failed);
      }
    });
  }
  ASSERT_TRUE(WaitForCreations(*creator, 20)) << creator->Stdout();
  pg.Stop();  // failed creations write their diagnostics, with the statements' arguments
  std::this_thread::sleep_for(500ms);
  pg.Start();
  const bool more = WaitForCreations(*creator, Count(creator->Stdout(), "New user created: ") + 20);
  stop = true;
  for (std::thread& client : clients) client.join();
  creator->Signal(SIGKILL);
  creator->WaitExit(5s);
  ASSERT_TRUE(more) << creator->Stdout();

  const std::string out = creator->Stdout();
  const std::string dbLog = ReadFile(pg.LogPath());
  // The failure path ran: its diagnostic is among the lines checked.
  EXPECT_NE(out.find("internal/queries/queries.cpp:"), std::string::npos) << out;
  const std::pair<const char*, std::string> streams[] = {
      {"standard output", out},
      {"standard error", creator->Stderr()},
      {"database log", dbLog},
  };
  for (const auto& [name, bytes] : streams) {
    for (std::string_view mark : {kDbMark, kPlainMark}) {
      EXPECT_EQ(bytes.find(mark), std::string::npos) << mark << " in the " << name << ":\n"
                                                     << bytes;
    }
  }
  const std::string users = pg.Psql("SELECT count(*) FROM users");
  std::cout << "held: " << users.substr(0, users.size() - 1) << " users created (" << created
            << " form answers 201, " << failed << " other), no password in " << out.size()
            << " bytes of standard output, " << creator->Stderr().size()
            << " of standard error and " << dbLog.size() << " of database log; the log holds "
            << Count(dbLog, "$argon2id$") << " password hashes (as bound parameters in DETAIL "
            << "lines), standard output " << Count(out, "$argon2id$") << " hashes and "
            << Count(out, "<redacted>") << " redacted arguments\n";
}

}  // namespace
