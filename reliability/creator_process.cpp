/*
 * Helpers for tests that run the creator program against a PostgreSQL cluster. ApplySchema has to
 * come before StartCreator, whose loop inserts users at once; CreatorPort then reads the port that
 * PostForm needs.
 */
#include "reliability/creator_process.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/http/test_support.h"

namespace reliability {

namespace http = platform::http;
using namespace std::chrono_literals;

void ApplySchema(testsupport::PgCluster& pg) {
  std::ifstream file(std::string(VANTREL_SOURCE_DIR) + "/db/schema.sql");
  std::stringstream schema;
  schema << file.rdbuf();
  // SET ROLE goes ahead of the schema in the same text, so that the role owns the tables it
  // creates.
  pg.Psql("SET ROLE vantrel;\n" + schema.str());
}

std::unique_ptr<testsupport::Process> StartCreator(const testsupport::PgCluster& pg,
                                                   std::string_view loopPassword) {
  return std::make_unique<testsupport::Process>(
      VANTREL_CREATOR, std::vector<std::string>{},
      testsupport::Environment{{"VANTREL_TEST_DSN", pg.ConnectionString()},
                               {"VANTREL_TEST_LOOP_PASSWORD", std::string(loopPassword)}});
}

uint16_t CreatorPort(const testsupport::Process& creator) {
  // Waits for the newline, not just for some output, so that a port number is never read half
  // written. 0 stands for no port.
  if (!creator.WaitForStderr("\n", 10s)) return 0;
  const std::string err = creator.Stderr();
  if (!err.starts_with("port ")) return 0;
  // Skips the five characters of "port "; stoi stops at the newline.
  return static_cast<uint16_t>(std::stoi(err.substr(5)));
}

int PostForm(uint16_t port, std::string_view form) {
  const std::string request =
      "POST /users HTTP/1.1\r\nHost: test\r\nConnection: close\r\nContent-Length: " +
      std::to_string(form.size()) + "\r\n\r\n" + std::string(form);
  try {
    std::vector<http::testing::Response> responses =
        http::testing::ParseResponses(http::testing::Exchange(port, request));
    // Anything but exactly one response gives 0, which no HTTP status equals, so a caller
    // comparing with 201 counts it as a failure.
    return responses.size() == 1 ? responses[0].status : 0;
  } catch (const std::runtime_error&) {
    return 0;  // a connection refused or an answer cut short
  }
}

}  // namespace reliability
