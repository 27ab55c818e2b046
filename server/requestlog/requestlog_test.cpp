/*
 * Tests the request log at two levels. Its size function and counting body are first called
 * directly, with an in-memory body that counts the calls reaching it. The wrapped handlers then
 * run behind test servers, where a raw request goes in and the log line is taken from a memory
 * sink and matched in parts. The expected numbers are worked out by hand from header lines and
 * body bytes, so a change in what is counted shows up here.
 */
#include "server/requestlog/requestlog.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/http/test_support.h"
#include "platform/router/router.h"
#include "server/api/api.h"
#include "server/router/middleware/middleware.h"
#include "server/router/router.h"

namespace requestlog {
namespace {

namespace http = platform::http;
using http::testing::Client;
using http::testing::Exchange;
using http::testing::MemorySink;
using http::testing::ParseResponses;
using http::testing::TestServer;

// Each line costs its name, its value and 4 bytes for the colon, space, CR and LF, and the block
// ends with 2 more. Content-Type gives 12 + 29 + 4 + 2 = 47. In the CR and LF case the value is
// trimmed to "1\r\n2", whose inner two bytes still count: 1 + 4 + 4 + 2 = 11.
TEST(HeaderSizeTest, Table) {
  struct Case {
    std::string name;
    // A list of pairs rather than a map, so that a case can repeat a name; Add then keeps both
    // values.
    std::vector<std::pair<std::string, std::string>> fields;
    int64_t want;
  } cases[] = {
      {"empty", {}, 2},
      {"JSON content type", {{"Content-Type", "application/json;charset=utf8"}}, 47},
      {"two values, two lines", {{"A", "1"}, {"A", "22"}}, 2 + 6 + 7},
      {"spaces and tabs trimmed", {{"A", " \t1 \t"}}, 2 + 6},
      {"CR and LF as spaces, trimmed at the ends", {{"A", "\r\n1\r\n2\n"}}, 2 + 4 + 3 + 2},
      {"empty value", {{"A", ""}}, 2 + 5},
  };
  for (const Case& c : cases) {
    http::Header h;
    for (const auto& [name, value] : c.fields) h.Add(name, value);
    EXPECT_EQ(headerSize(h), c.want) << c.name;
  }
}

// Hands out its pieces, then the end of the data; counts the reads that reached it.
class PiecesBody final : public http::Body {
 public:
  explicit PiecesBody(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  boost::asio::awaitable<std::expected<size_t, platform::Error>> Read(
      std::span<char> buffer) override {
    // Counted before the end is checked, so a read that only finds the end counts too.
    ++reads;
    if (next_ == pieces_.size()) co_return std::unexpected(http::EndOfStream());
    const std::string& piece = pieces_[next_++];
    // The piece is copied whole, so the caller's buffer must be at least as long as the piece.
    std::copy(piece.begin(), piece.end(), buffer.begin());
    co_return piece.size();
  }
  // Closing is only counted and doesn't stop later reads, so an error after a close must come from
  // the wrapper under test.
  std::expected<void, platform::Error> Close() override {
    ++closes;
    return {};
  }
  int reads = 0;
  int closes = 0;

 private:
  std::vector<std::string> pieces_;
  size_t next_ = 0;
};

// Runs one task to its end on an io_context of its own and returns its value. The exception
// pointer is ignored, so the tasks given here must report failure through T.
template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context ioc;
  std::optional<T> result;
  boost::asio::co_spawn(ioc, std::move(task),
                        [&](std::exception_ptr, T value) { result.emplace(std::move(value)); });
  ioc.run();
  return std::move(*result);
}

TEST(ReadCounterCloserTest, CountsAndKeepsTheFirstError) {
  PiecesBody inner({"abc", "de"});
  readCounterCloser body(inner);
  char buffer[8];
  EXPECT_EQ(run(body.Read(buffer)).value(), 3u);
  EXPECT_EQ(run(body.Read(buffer)).value(), 2u);
  EXPECT_FALSE(body.Ended());  // not known before a read reported it
  // The first pass reaches the inner body and records its end; the second is answered from that
  // record.
  for (int i = 0; i < 2; ++i) {
    auto end = run(body.Read(buffer));
    ASSERT_FALSE(end);
    EXPECT_TRUE(end.error().Is(platform::ErrorKind::kEndOfStream));
  }
  EXPECT_TRUE(body.Ended());
  EXPECT_EQ(inner.reads, 3);  // the recorded end answers the last read
  EXPECT_EQ(body.n, 5);
}

TEST(ReadCounterCloserTest, CloseRecordsTheClosedReaderError) {
  PiecesBody inner({"abc"});
  readCounterCloser body(inner);
  EXPECT_TRUE(body.Close());
  EXPECT_EQ(inner.closes, 1);
  char buffer[8];
  // Close stored its error before closing the inner body, so this read returns it without reaching
  // that body.
  auto read = run(body.Read(buffer));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Text(), "read from closed reader");
  EXPECT_FALSE(body.Ended());  // a closed body fails reads; its data did not end
  EXPECT_EQ(inner.reads, 0);
  EXPECT_EQ(body.n, 0);
}

// Handlers behind the request log, one per case.
using Serve = std::function<boost::asio::awaitable<void>(http::ResponseWriter&, http::Request&)>;

// Reads at most `limit` bytes in pieces of up to 3 and returns the count, which is smaller when
// the body ends or fails first.
boost::asio::awaitable<size_t> readUpTo(http::Request& r, size_t limit) {
  char piece[3];
  size_t total = 0;
  while (total < limit) {
    // The last piece is cut to what remains: with a limit of 5, a full read of 3 is followed by
    // one of at most 2. The bytes past the limit stay unread for the request log to drain.
    auto n = co_await r.Body().Read(std::span(piece, std::min(sizeof piece, limit - total)));
    if (!n) break;
    total += *n;
  }
  co_return total;
}

// Runs two servers over one sink: `server` has the application's route table, `custom` has one
// small handler per behaviour under /t. The members are initialised before the constructor's body,
// so `app` is ready when the handlers take its logger, and `custom` already exists when its routes
// are mounted.
class RequestLogTest : public ::testing::Test {
 protected:
  RequestLogTest() {
    auto sub = std::make_unique<platform::router::Router>();
    // This header is in the map before the wrapped handler runs, which gives the 47 bytes of
    // response header expected below.
    sub->Use(middleware::ContentTypeJSON);
    auto add = [&](std::string path, http::HandlerFunc::Function f) {
      sub->Handle("POST", std::move(path),
                  NewHandler(std::make_unique<http::HandlerFunc>(std::move(f)), app.Logger()));
    };
    add("/nothing",
        [](http::ResponseWriter&, http::Request&) -> boost::asio::awaitable<void> { co_return; });
    add("/body-first", [](http::ResponseWriter& w, http::Request&) -> boost::asio::awaitable<void> {
      (void)co_await w.Write(std::string_view("abc"));
      // The write before it has already sent status 200 and fixed the header size, so this field
      // is neither counted nor sent.
      w.Header().Set("X-Late", "not counted");
    });
    add("/201-500", [](http::ResponseWriter& w, http::Request&) -> boost::asio::awaitable<void> {
      w.WriteHeader(201);
      // The first status has been recorded, so this one is dropped and never reaches the client.
      w.WriteHeader(500);
      co_return;
    });
    add("/half", [](http::ResponseWriter&, http::Request& r) -> boost::asio::awaitable<void> {
      co_await readUpTo(r, 5);
    });
    add("/all", [](http::ResponseWriter&, http::Request& r) -> boost::asio::awaitable<void> {
      // The limit is far above the body sent, so the loop stops at the end of the data and nothing
      // is left to drain.
      co_await readUpTo(r, 1000);
    });
    // After the close the recorded error also stops the drain, so the logged body size stays 0
    // although 10 bytes were sent. The error of the read travels back to the test in a response
    // header.
    add("/close", [](http::ResponseWriter& w, http::Request& r) -> boost::asio::awaitable<void> {
      (void)r.Body().Close();
      char piece[4];
      auto read = co_await r.Body().Read(piece);
      w.Header().Set("X-Read", read ? "bytes" : read.error().Text());
    });
    add("/throw", [](http::ResponseWriter&, http::Request&) -> boost::asio::awaitable<void> {
      throw std::runtime_error("broken");
      // Never reached, but it makes the lambda a coroutine, so the exception is thrown when the
      // handler is awaited and not when it is called.
      co_return;
    });
    add("/update",
        [this](http::ResponseWriter& w, http::Request& r) { return app.HandleUpdateUser(w, r); });
    add("/delete",
        [this](http::ResponseWriter& w, http::Request& r) { return app.HandleDeleteUser(w, r); });
    root.Mount("/t", std::move(sub));
  }

  // The order of the members matters: each uses those above it, and destruction in reverse takes
  // the servers down before the routers, the App and the sink. The App has no database, so
  // HandleCreateUser, which dereferences it, can't be served here.
  std::shared_ptr<MemorySink> sink = std::make_shared<MemorySink>();
  const api::App app = api::New(logger::New(true, sink), nullptr);
  std::unique_ptr<platform::router::Router> routes = router::New(app);
  platform::router::Router root;
  TestServer server{*routes};
  TestServer custom{root};
};

struct LogCase {
  std::string name, request;
  std::vector<std::string> want;  // parts of the log line
};

// Exactly one newline means one log line per request. The parts are searched for separately
// because the time and the latency differ on every run.
void expectLine(const std::string& line, const LogCase& c) {
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << c.name << ": " << line;
  for (const std::string& part : c.want) {
    EXPECT_NE(line.find(part), std::string::npos) << c.name << ": " << part << " in " << line;
  }
}

TEST_F(RequestLogTest, TheRouteTableLogsSizesAsTheClientSentThem) {
  const LogCase cases[] = {
      {"only Host",
       "GET /api/users HTTP/1.1\r\nHost: h\r\n\r\n",
       {"{\"level\":\"info\",\"received_time\":\"",
        "\"method\":\"GET\",\"url\":\"/api/users\","
        "\"header_size\":2,\"body_size\":0,\"agent\":\"\",\"referer\":\"\","
        "\"proto\":\"HTTP/1.1\",\"status\":200,\"resp_header_size\":47,\"resp_body_size\":2,"
        "\"latency\":"}},
      {"agent and accept",
       "GET /api/users HTTP/1.1\r\nHost: h\r\nUser-Agent: probe/1.0\r\nAccept: */*\r\n\r\n",
       {"\"header_size\":38,", "\"agent\":\"probe/1.0\""}},
      {"unread body",
       "GET /api/users HTTP/1.1\r\nHost: h\r\nUser-Agent: probe/1.0\r\nAccept: */*\r\n"
       "Content-Length: 10\r\n\r\n0123456789",
       {"\"header_size\":58,\"body_size\":10,"}},
      {"chunked body",
       "GET /api/users HTTP/1.1\r\nHost: h\r\nUser-Agent: probe/1.0\r\nAccept: */*\r\n"
       "Transfer-Encoding: chunked\r\n\r\n4\r\n0123\r\n6\r\n456789\r\n0\r\n\r\n",
       {"\"header_size\":38,\"body_size\":10,"}},
      {"query and referer",
       "GET /api/users?limit=5 HTTP/1.0\r\nReferer: r\r\n\r\n",
       {"\"url\":\"/api/users?limit=5\",\"header_size\":14,", "\"referer\":\"r\"",
        "\"proto\":\"HTTP/1.0\""}},
  };
  for (const LogCase& c : cases) {
    auto responses = ParseResponses(Exchange(server.Port(), c.request));
    ASSERT_EQ(responses.size(), 1u) << c.name;
    EXPECT_EQ(responses[0].body, "{}") << c.name;
    expectLine(sink->Take(), c);
  }
}

TEST_F(RequestLogTest, WhatTheWrappedHandlerDidIsLogged) {
  auto post = [](std::string path, std::string body) {
    return "POST /t" + path +
           " HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
  };
  // Reading half and reading all log the same 10 bytes, since the rest is drained after the
  // handler returns. A handler that writes nothing is logged as 200, with the header map measured
  // as it stands at the end.
  const LogCase cases[] = {
      {"writes nothing",
       post("/nothing", ""),
       {"\"status\":200,\"resp_header_size\":47,\"resp_body_size\":0,"}},
      {"body first",
       post("/body-first", ""),
       {"\"status\":200,\"resp_header_size\":47,\"resp_body_size\":3,"}},
      {"201 then 500", post("/201-500", ""), {"\"status\":201,", "\"resp_body_size\":0,"}},
      {"reads half", post("/half", "0123456789"), {"\"body_size\":10,"}},
      {"reads all", post("/all", "0123456789"), {"\"body_size\":10,"}},
      {"closes the body", post("/close", "0123456789"), {"\"body_size\":0,"}},
      {"update", post("/update", ""), {"\"status\":202,", "\"resp_body_size\":0,"}},
      {"delete", post("/delete", ""), {"\"status\":202,", "\"resp_body_size\":0,"}},
  };
  for (const LogCase& c : cases) {
    auto responses = ParseResponses(Exchange(custom.Port(), c.request));
    ASSERT_EQ(responses.size(), 1u) << c.name;
    expectLine(sink->Take(), c);
    // These three cases also look at the response itself, so that the log is compared with what
    // the client received.
    if (c.name == "201 then 500") {
      EXPECT_EQ(responses[0].status, 201);
    }
    if (c.name == "body first") {
      EXPECT_FALSE(responses[0].Has("X-Late"));
    }
    if (c.name == "closes the body") {
      EXPECT_EQ(responses[0].Field("X-Read"), "read from closed reader");
    }
  }
}

// The exception leaves Serve before the line is written, so the sink stays empty. The client gets
// no bytes, and the exception's text shows up on stderr, which is why the exchange is captured.
TEST_F(RequestLogTest, AThrowingHandlerIsNotLogged) {
  ::testing::internal::CaptureStderr();
  std::string answer = Exchange(custom.Port(), "POST /t/throw HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, "");
  EXPECT_NE(report.find("broken"), std::string::npos);
  EXPECT_EQ(sink->Take(), "");
}

}  // namespace
}  // namespace requestlog
