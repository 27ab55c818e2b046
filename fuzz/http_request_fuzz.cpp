// The HTTP request path: the bytes of one client connection go through the server's parser,
// the route table and the request log, exactly as the server runs them, over a socket pair.
// Whatever the bytes, the connection ends, everything sent back is a sequence of whole
// responses, one for each request the route table saw (and at most one more, the rejection
// that ends the connection), and the request log writes one valid JSON line for each request
// it served.
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "internal/logger/logger.h"
#include "platform/http/connection.h"
#include "platform/http/test_support.h"
#include "platform/json/decode.h"
#include "server/api/api.h"
#include "server/router/router.h"

namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

// Stands in front of the route table and notes what each request was.
class Recorder final : public platform::http::Handler {
 public:
  explicit Recorder(const platform::http::Handler& next) : next_(next) {}

  asio::awaitable<void> Serve(platform::http::ResponseWriter& w,
                              platform::http::Request& r) const override {
    seen.push_back({r.Method() == "HEAD", r.Method() == "GET" && r.RoutingPath() == "/api/users"});
    co_await next_.Serve(w, r);
  }

  struct Seen {
    bool head;
    bool logged;
  };
  // One connection at a time runs through the recorder, on one thread.
  mutable std::vector<Seen> seen;

 private:
  const platform::http::Handler& next_;
};

struct Fixture {
  std::shared_ptr<platform::http::testing::MemorySink> sink =
      std::make_shared<platform::http::testing::MemorySink>();
  api::App app{logger::New(false, sink), nullptr};
  std::unique_ptr<platform::router::Router> routes = router::New(app);
  Recorder recorder{*routes};
  platform::http::ServerSettings settings = [] {
    platform::http::ServerSettings s;
    s.readTimeout = std::chrono::seconds(2);
    s.writeTimeout = std::chrono::seconds(2);
    s.idleTimeout = std::chrono::seconds(2);
    return s;
  }();
  platform::http::detail::HeadBudget headBudget{settings.headBudget};
};

// Sends `input`, closes the sending side, and keeps all the server answers.
asio::awaitable<void> Send(platform::http::detail::Socket& client, std::string_view input) {
  boost::system::error_code ec;
  co_await asio::async_write(client, asio::buffer(input.data(), input.size()),
                             asio::redirect_error(asio::use_awaitable, ec));
  if (!ec) client.shutdown(asio::socket_base::shutdown_send, ec);
}

asio::awaitable<void> Receive(platform::http::detail::Socket& client, std::string& received) {
  boost::system::error_code ec;
  char buffer[16384];
  for (;;) {
    const size_t n = co_await client.async_read_some(asio::buffer(buffer),
                                                     asio::redirect_error(asio::use_awaitable, ec));
    received.append(buffer, n);
    if (ec) co_return;
  }
}

// The final responses in `bytes` (interim 100 answers dropped); the answer to the i-th served
// request has no body when seen[i].head.
size_t CountResponses(std::string_view bytes, const std::vector<Recorder::Seen>& seen) {
  size_t count = 0;
  while (!bytes.empty()) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.eager(true);
    parser.body_limit(boost::none);
    if (count < seen.size() && seen[count].head) parser.skip(true);
    boost::beast::error_code ec;
    const size_t used = parser.put(asio::buffer(bytes.data(), bytes.size()), ec);
    if (!ec && !parser.is_done()) parser.put_eof(ec);
    fuzz::Require(!ec, "the server sent something that is not a whole response");
    bytes.remove_prefix(used);
    if (parser.get().result_int() != 100) ++count;
  }
  return count;
}

void RequireJsonLine(std::string_view line) {
  platform::json::Decoder decoder({});
  auto progress = decoder.Feed(line);
  fuzz::Require(progress && *progress == platform::json::Decoder::Progress::kComplete &&
                    decoder.Offset() == line.size(),
                "a log line is not one JSON object");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  fixture.recorder.seen.clear();
  fixture.sink->Take();

  int fds[2];
  fuzz::Require(socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0, "socketpair failed");
  asio::io_context context;
  platform::http::detail::Socket server(context.get_executor());
  platform::http::detail::Socket client(context.get_executor());
  server.assign(asio::ip::tcp::v4(), fds[0]);
  client.assign(asio::ip::tcp::v4(), fds[1]);

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string received;
  asio::co_spawn(
      context,
      platform::http::detail::Connection::Serve(
          std::make_shared<platform::http::detail::Connection>(
              std::move(server), fixture.recorder, fixture.settings, fixture.headBudget)),
      asio::detached);
  asio::co_spawn(context, Send(client, input), asio::detached);
  asio::co_spawn(context, Receive(client, received), asio::detached);
  context.run();

  const auto& seen = fixture.recorder.seen;
  const size_t responses = CountResponses(received, seen);
  fuzz::Require(responses == seen.size() || responses == seen.size() + 1,
                "the responses do not match the requests");

  size_t logged = 0;
  for (const auto& s : seen) logged += s.logged;
  const std::string log = fixture.sink->Take();
  size_t lines = 0;
  for (size_t start = 0; start < log.size();) {
    const size_t end = log.find('\n', start);
    fuzz::Require(end != std::string::npos, "the log ends in a partial line");
    RequireJsonLine(std::string_view(log).substr(start, end - start));
    ++lines;
    start = end + 1;
  }
  fuzz::Require(lines == logged, "not one log line per request of the request log");
  return 0;
}
