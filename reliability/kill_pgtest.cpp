// The creator program killed with SIGKILL while it creates users, each with two clusters, back
// to back and from HTTP clients: every committed user has exactly its clusters, every creation
// it logged is committed, and its standard output holds whole JSON lines but for the last.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/test_support.h"
#include "reliability/creator_process.h"
#include "reliability/served_binary.h"

namespace {

using namespace std::chrono_literals;

TEST(Kill, CommittedCreationsAreWhole) {
  testsupport::PgCluster pg;
  reliability::ApplySchema(pg);
  std::unique_ptr<testsupport::Process> creatorProcess = reliability::StartCreator(pg, "Loop-pw-");
  testsupport::Process& creator = *creatorProcess;
  const uint16_t port = reliability::CreatorPort(creator);
  ASSERT_NE(port, 0) << creator.Stderr();

  // Both clients post through the kill. PostForm gives 0 once the server is gone, which ends each
  // loop even before `stop` is set; any other status counts as an answer, whether or not a user
  // was created.
  std::atomic<bool> stop = false;
  std::atomic<int> answered = 0;
  std::vector<std::thread> clients;
  for (int i = 0; i < 2; ++i) {
    clients.emplace_back([&] {
      const std::string form = R"({"username": "form-user", "password": "Form-pw-1"})";
      while (!stop && reliability::PostForm(port, form) != 0) ++answered;
    });
  }
  // The closing quote keeps id 200 from matching as 20. The random 0 to 199 ms then lets the kill
  // land at a different point of a creation on each run.
  ASSERT_TRUE(creator.WaitForStdout("New user created: 20\"", 20s)) << creator.Stdout();
  std::this_thread::sleep_for(std::chrono::milliseconds(std::random_device()() % 200));
  creator.Signal(SIGKILL);
  EXPECT_EQ(creator.WaitExit(5s), 128 + SIGKILL);
  stop = true;
  for (std::thread& client : clients) client.join();

  // Counts loop users with any number of clusters but two, so a user committed with none or just
  // one would show.
  EXPECT_EQ(pg.Psql("SELECT count(*) FROM users u WHERE username LIKE 'loop-%' AND "
                    "(SELECT count(*) FROM cluster_configs c WHERE c.user_id = u.id) <> 2"),
            "0\n");
  // The form names no clusters, so one attached to a form user would have come from another
  // creation.
  EXPECT_EQ(pg.Psql("SELECT count(*) FROM users u WHERE username NOT LIKE 'loop-%' AND "
                    "EXISTS (SELECT 1 FROM cluster_configs c WHERE c.user_id = u.id)"),
            "0\n");
  EXPECT_EQ(pg.Psql("SELECT count(*) FROM cluster_configs c WHERE NOT EXISTS "
                    "(SELECT 1 FROM users u WHERE u.id = c.user_id)"),
            "0\n");

  const std::string out = creator.Stdout();
  const std::vector<std::string_view> lines = reliability::CompleteLines(out);
  // The id runs from the end of this text to the next quote: `New user created: 17"` gives 17, and
  // ids join as "17,18" for the SQL array below.
  constexpr std::string_view kCreated = R"("message":"New user created: )";
  std::string loggedIds;
  for (std::string_view line : lines) {
    EXPECT_TRUE(reliability::IsJsonObject(line)) << line;
    const size_t at = line.find(kCreated);
    if (at == std::string_view::npos) continue;
    std::string_view id = line.substr(at + kCreated.size());
    id = id.substr(0, id.find('"'));
    if (!loggedIds.empty()) loggedIds += ',';
    loggedIds += id;
  }
  // With no ids the query below would count 0 and pass without having checked anything.
  ASSERT_FALSE(loggedIds.empty());
  // Checked in one direction only: the kill may fall between a commit and its log line, so a
  // committed user without a line is no failure.
  EXPECT_EQ(pg.Psql("SELECT count(*) FROM unnest(ARRAY[" + loggedIds +
                    "]::bigint[]) AS l(id) WHERE NOT EXISTS (SELECT 1 FROM users u WHERE u.id = "
                    "l.id)"),
            "0\n");

  const std::string users = pg.Psql("SELECT count(*) FROM users WHERE username LIKE 'loop-%'");
  const std::string formUsers = pg.Psql("SELECT count(*) FROM users WHERE username = 'form-user'");
  // Psql's answer ends in a newline, cut off here. For the tail, "ab\ncd" gives 5 - 2 - 1 = 2
  // bytes, and output ending in a newline gives 0.
  std::cout << "held: " << users.substr(0, users.size() - 1) << " loop users with both clusters, "
            << formUsers.substr(0, formUsers.size() - 1) << " form users (" << answered
            << " answers) without any; " << lines.size() << " whole JSON lines on standard output, "
            << out.size() - out.rfind('\n') - 1 << " bytes after the last\n";
}

}  // namespace
