// A test program for floods of unfinished request heads: a server on a free port of 127.0.0.1
// with four I/O threads that answers every request with 200 and the body "ok". Its one
// argument is the server's budget for head buffers, in bytes. Once serving, "port <port>" is
// written to standard error; it serves until killed.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/http/test_support.h"

namespace {

namespace http = platform::http;

class OkHandler final : public http::Handler {
 public:
  boost::asio::awaitable<void> Serve(http::ResponseWriter& w, http::Request&) const override {
    (void)co_await w.Write(std::string_view("ok"));
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s HEAD-BUDGET-BYTES\n", argv[0]);
    return 2;
  }
  const OkHandler handler;
  http::ServerSettings settings = http::testing::TestSettings();
  settings.threads = 4;
  settings.headBudget = std::stoull(argv[1]);
  http::testing::TestServer server(handler, settings);
  std::fprintf(stderr, "port %u\n", static_cast<unsigned>(server.Port()));
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
