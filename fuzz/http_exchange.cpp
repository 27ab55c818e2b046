/*
 * Plays one fuzz input as a client against the server's connection code over a local socket pair,
 * and reduces the bytes that come back to statuses and counts. The server side, the sender and the
 * receiver are three coroutines on one io_context, run to their end on the calling thread. The
 * requests noted on the way in are needed afterwards to split the answers, because an answer to
 * HEAD carries no body. The fixture outlives each call, so its notes and log are emptied before
 * the next exchange.
 */
#include "fuzz/http_exchange.h"

#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <memory>

#include "fuzz/check.h"
#include "internal/logger/logger.h"
#include "platform/http/connection.h"
#include "platform/http/connection_set.h"
#include "platform/http/test_support.h"
#include "server/api/api.h"
#include "server/router/router.h"

namespace fuzz {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

// Stands in front of the route table and notes what each request was.
class Recorder final : public platform::http::Handler {
 public:
  explicit Recorder(const platform::http::Handler& next) : next_(next) {}

  asio::awaitable<void> Serve(platform::http::ResponseWriter& w,
                              platform::http::Request& r) const override {
    // Noted before the handler is awaited, so the entry exists even if the handler throws. A HEAD
    // for /api/users gives head true and logged false.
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

// Members are built in the order they are declared, and later ones use earlier ones: the app takes
// the sink, the recorder refers to the routes, the budget reads the settings. Reordering them
// would read members not yet built.
struct Fixture {
  std::shared_ptr<platform::http::testing::MemorySink> sink =
      std::make_shared<platform::http::testing::MemorySink>();
  api::App app{logger::New(false, sink), nullptr};
  std::unique_ptr<platform::router::Router> routes = router::New(app);
  Recorder recorder{*routes};
  platform::http::ServerSettings settings = [] {
    platform::http::ServerSettings s = platform::http::testing::TestSettings();
    s.readTimeout = std::chrono::seconds(2);
    s.writeTimeout = std::chrono::seconds(2);
    s.idleTimeout = std::chrono::seconds(2);
    return s;
  }();
  platform::http::detail::HeadBudget headBudget{settings.headBudget};
  // One I/O thread's, never drained.
  platform::http::detail::ConnectionSet connections{1, [] {}};
};

// Sends `input`, then closes the sending side.
asio::awaitable<void> Send(platform::http::detail::Socket& client, std::string_view input) {
  boost::system::error_code ec;
  co_await asio::async_write(client, asio::buffer(input.data(), input.size()),
                             asio::redirect_error(asio::use_awaitable, ec));
  // Closes only the sending half, so the answers can still be received.
  if (!ec) client.shutdown(asio::socket_base::shutdown_send, ec);
}

// Keeps everything the server sends until it closes the connection.
asio::awaitable<void> Receive(platform::http::detail::Socket& client, std::string& received) {
  boost::system::error_code ec;
  char buffer[16384];
  for (;;) {
    const size_t n = co_await client.async_read_some(asio::buffer(buffer),
                                                     asio::redirect_error(asio::use_awaitable, ec));
    // At the end of the stream the error lands in ec and n is 0, so this append adds nothing.
    received.append(buffer, n);
    if (ec) co_return;
  }
}

// Splits `bytes` into responses; the answer to the i-th served request has no body when
// seen[i].head.
void ReadResponses(std::string_view bytes, const std::vector<Recorder::Seen>& seen,
                   HttpExchange& out) {
  while (!bytes.empty()) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.eager(true);
    parser.body_limit(boost::none);
    // Interim 100 answers are not in statuses, so they leave the index unchanged: a 100 and the
    // final answer after it both look at seen[0].
    const size_t index = out.statuses.size();
    if (index < seen.size() && seen[index].head) parser.skip(true);
    boost::beast::error_code ec;
    const size_t used = parser.put(asio::buffer(bytes.data(), bytes.size()), ec);
    // A response without a stated length ends where the bytes end; one cut short of its stated
    // length becomes an error here.
    if (!ec && !parser.is_done()) parser.put_eof(ec);
    if (ec) {
      out.wholeResponses = false;
      return;
    }
    bytes.remove_prefix(used);
    if (parser.get().result_int() != 100) out.statuses.push_back(parser.get().result_int());
  }
}

}  // namespace

HttpExchange RunHttpConnection(std::string_view input) {
  static Fixture fixture;
  fixture.recorder.seen.clear();
  fixture.sink->Take();

  int fds[2];
  Require(socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0, "socketpair failed");
  asio::io_context context;
  platform::http::detail::Socket server(context.get_executor());
  platform::http::detail::Socket client(context.get_executor());
  // The descriptors are Unix stream sockets under a TCP socket type; reads and writes work the
  // same, and the sockets now own and close them.
  server.assign(asio::ip::tcp::v4(), fds[0]);
  client.assign(asio::ip::tcp::v4(), fds[1]);

  std::string received;
  asio::co_spawn(
      context,
      platform::http::detail::Connection::Serve(
          std::make_shared<platform::http::detail::Connection>(
              std::move(server), fixture.recorder, fixture.settings, fixture.headBudget,
              fixture.connections, 0)),
      asio::detached);
  asio::co_spawn(context, Send(client, input), asio::detached);
  asio::co_spawn(context, Receive(client, received), asio::detached);
  // Returns once all three coroutines have finished, so input and received outlive their use, and
  // seen is complete before it is read.
  context.run();

  HttpExchange out;
  const auto& seen = fixture.recorder.seen;
  ReadResponses(received, seen, out);
  out.served = seen.size();
  for (const auto& s : seen) out.logged += s.logged;
  out.log = fixture.sink->Take();
  return out;
}

}  // namespace fuzz
