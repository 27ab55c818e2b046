#include "platform/http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>
#include <vector>

#include "platform/http/test_support.h"

namespace platform::http {
namespace {

using namespace std::chrono_literals;

// The sanitized build: address and undefined-behaviour sanitizers together.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
using testing::Client;
using testing::Exchange;
using testing::ParseResponses;
using testing::TestServer;
using testing::TestSettings;

// Answers with what it was handed: the request line, the host, the header map and the body,
// read in small pieces.
class EchoHandler final : public Handler {
 public:
  boost::asio::awaitable<void> Serve(ResponseWriter& w, Request& r) const override {
    std::string text = std::string(r.Method()) + " " + std::string(r.RequestURI()) + " " +
                       std::string(r.Proto()) + " host=" + std::string(r.Host()) + "\n";
    for (const auto& field : r.Header()) {
      for (const auto& value : field.values) text += field.name + ": " + value + "\n";
    }
    std::string body;
    char piece[7];
    for (;;) {
      auto n = co_await r.Body().Read(piece);
      if (!n) {
        if (!n.error().Is(ErrorKind::kEndOfStream)) body += "<" + n.error().Text() + ">";
        break;
      }
      body.append(piece, *n);
    }
    text += "body=" + body;
    w.Header().Set("X-Test", "yes");
    (void)co_await w.Write(text);
  }
};

class ServerTest : public ::testing::Test {
 protected:
  EchoHandler echo;
};

TEST_F(ServerTest, HandsOnTheRequestAsParsed) {
  struct Case {
    std::string name, request, want;
  } cases[] = {
      {"no Host in the map, canonical names, case of the method kept",
       "get /p?q=1 HTTP/1.1\r\nHost: h\r\nuser-agent: probe\r\nACCEPT: a\r\naccept: b\r\n\r\n",
       "get /p?q=1 HTTP/1.1 host=h\nUser-Agent: probe\nAccept: a\nAccept: b\nbody="},
      {"content-length body", "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n0123456789",
       "POST /p HTTP/1.1 host=h\nContent-Length: 10\nbody=0123456789"},
      {"chunked: coding removed, framing fields dropped",
       "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTrailer: X-T\r\n\r\n"
       "4\r\nabcd\r\na;ext=1\r\n0123456789\r\n0\r\nX-T: v\r\n\r\n",
       "POST /p HTTP/1.1 host=h\nbody=abcd0123456789"},
      {"HTTP/1.0 without Host", "GET /p HTTP/1.0\r\n\r\n", "GET /p HTTP/1.0 host=\nbody="},
      {"field value over 64 KiB",
       "GET /p HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(70000, 'v') + "\r\n\r\n",
       "GET /p HTTP/1.1 host=h\nX-Big: " + std::string(70000, 'v') + "\nbody="},
  };
  TestServer server(echo);
  for (const Case& c : cases) {
    auto responses = ParseResponses(Exchange(server.Port(), c.request));
    ASSERT_EQ(responses.size(), 1u) << c.name;
    EXPECT_EQ(responses[0].status, 200) << c.name;
    EXPECT_EQ(responses[0].body, c.want) << c.name;
  }
}

TEST_F(ServerTest, RejectsMalformedRequestsAndGoesOn) {
  struct Case {
    std::string name, request;
    int status;
  } cases[] = {
      {"bad request line", "GET\r\n\r\n", 400},
      {"bad version", "GET / HTTP/2\r\nHost: h\r\n\r\n", 400},
      {"major version 2", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", 505},
      {"bad Host", "GET / HTTP/1.1\r\nHost: a@b\r\n\r\n", 400},
      {"HTTP/1.0 with a coding, then a request of its body's bytes",
       "GET / HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
       "1b\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n\r\n0\r\n\r\n"
       "GET / HTTP/1.1\r\nHost: h\r\n\r\n",
       400},
      {"bad field", "GET / HTTP/1.1\r\nHost: h\r\nBad Name: x\r\n\r\n", 400},
      {"invalid escape", "GET /a%zz HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"missing Host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"unknown coding", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
      {"unknown coding before chunked",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {"doubled chunked",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", 400},
      {"two coding fields",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
       "chunked\r\n\r\n",
       400},
      {"length and chunked",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
       400},
      {"chunked and length",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
       400},
      {"conflicting lengths",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400},
      {"bad length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", 400},
      {"header over 1 MiB",
       "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(1 << 20, 'v') + "\r\n\r\n", 431},
      {"target over 1 MiB", "GET /" + std::string(1 << 20, 't') + " HTTP/1.1\r\nHost: h\r\n\r\n",
       414},
  };
  TestServer server(echo);
  for (const Case& c : cases) {
    Client client(server.Port());
    client.Send(c.request);
    // The answer comes and the connection closes without the client closing its side.
    std::string answer = client.ReadAll(2s);
    auto responses = ParseResponses(answer);
    ASSERT_EQ(responses.size(), 1u) << c.name << ": " << answer;
    EXPECT_EQ(responses[0].status, c.status) << c.name;
    EXPECT_EQ(responses[0].Field("Connection"), "close") << c.name;
    EXPECT_TRUE(responses[0].Has("Date")) << c.name;
    // The server still serves.
    auto after = ParseResponses(Exchange(server.Port(), "GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_EQ(after.size(), 1u) << c.name;
    EXPECT_EQ(after[0].status, 200) << c.name;
  }
}

TEST_F(ServerTest, ADrainEndsWaitingConnectionsAndAnswersBegunRequestsWithTheirEnd) {
  // The connections go to the threads in turn: the acceptor's thread serves the idle one only,
  // and serving must go on there after it has ended.
  ServerSettings settings = TestSettings();
  settings.threads = 4;
  TestServer server(echo, settings);
  Client idle(server.Port());
  idle.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string received;
  ASSERT_TRUE(idle.ReadUntil("body=", received));
  Client silent(server.Port());
  Client reading(server.Port());
  reading.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 6\r\n");
  std::this_thread::sleep_for(100ms);

  server.Drain();
  for (Client* waiting : {&idle, &silent}) {
    received.clear();
    EXPECT_EQ(waiting->ReadToEnd(received), Client::End::kOrderly);
    EXPECT_EQ(received, "");
  }
  EXPECT_FALSE(server.EndsWithin(100ms)) << "ended with a request in progress";
  reading.Send("\r\nabcdef");
  received.clear();
  EXPECT_EQ(reading.ReadToEnd(received), Client::End::kOrderly);
  auto responses = ParseResponses(received);
  ASSERT_EQ(responses.size(), 1u) << received;
  EXPECT_TRUE(responses[0].body.ends_with("body=abcdef")) << responses[0].body;
  EXPECT_EQ(responses[0].Field("Connection"), "close");
  EXPECT_TRUE(server.EndsWithin(1s));
}

TEST_F(ServerTest, KeepAliveAndPipelining) {
  TestServer server(echo);
  std::string answer = Exchange(server.Port(),
                                "GET /1 HTTP/1.1\r\nHost: h\r\n\r\n"
                                "POST /2 HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nab"
                                "HEAD /3 HTTP/1.1\r\nHost: h\r\n\r\n"
                                "GET /4 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"
                                "GET /never HTTP/1.1\r\nHost: h\r\n\r\n");
  auto responses = ParseResponses(answer, {2});
  ASSERT_EQ(responses.size(), 4u) << answer;
  EXPECT_EQ(responses[0].body, "GET /1 HTTP/1.1 host=h\nbody=");
  EXPECT_EQ(responses[1].body, "POST /2 HTTP/1.1 host=h\nContent-Length: 2\nbody=ab");
  // HEAD: the length of the body a GET would get, and no body.
  EXPECT_EQ(responses[2].Field("Content-Length"), "29");
  EXPECT_EQ(responses[2].body, "");
  EXPECT_EQ(responses[3].Field("Connection"), "close");
  EXPECT_EQ(answer.find("/never"), std::string::npos);
  for (const auto& r : responses) {
    EXPECT_TRUE(r.Has("Date"));
    EXPECT_EQ(r.Field("X-Test"), "yes");
  }
}

// Between requests a connection reads with a small buffer, and tries that read itself before it
// waits for one. Two requests sent together after an answer are split wherever that read ends:
// the sizes here put its end before, inside, exactly at and after the end of the first.
TEST_F(ServerTest, RequestsSentTogetherBetweenAnswersAreAnsweredWhereverTheReadsSplitThem) {
  TestServer server(echo);
  const std::string prefix = "GET /1 HTTP/1.1\r\nHost: h\r\nX-Pad: ";
  const std::string second = "GET /2 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  for (size_t size = 100; size <= 160; ++size) {
    SCOPED_TRACE("first request of " + std::to_string(size) + " bytes");
    std::string pad(size - prefix.size() - 4, 'x');
    std::string first = prefix + pad + "\r\n\r\n";
    Client client(server.Port());
    client.Send("GET /0 HTTP/1.1\r\nHost: h\r\n\r\n");
    std::string received;
    ASSERT_TRUE(client.ReadUntil("body=", received));
    client.Send(first + second);
    auto responses = ParseResponses(client.ReadAll());
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(responses[0].body, "GET /1 HTTP/1.1 host=h\nX-Pad: " + pad + "\nbody=");
    EXPECT_EQ(responses[1].body, "GET /2 HTTP/1.1 host=h\nConnection: close\nbody=");
  }
}

TEST_F(ServerTest, Http10KeepsAliveOnlyWhenAsked) {
  TestServer server(echo);
  std::string answer = Exchange(server.Port(),
                                "GET /1 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
                                "GET /2 HTTP/1.0\r\n\r\n"
                                "GET /3 HTTP/1.0\r\n\r\n");
  auto responses = ParseResponses(answer);
  ASSERT_EQ(responses.size(), 2u) << answer;
  EXPECT_TRUE(answer.starts_with("HTTP/1.0 200 OK\r\n"));
  EXPECT_EQ(responses[0].Field("Connection"), "keep-alive");
  EXPECT_FALSE(responses[1].Has("Connection"));
}

TEST_F(ServerTest, ALaterMinorVersionIsServedAsHttp11) {
  TestServer server(echo);
  std::string answer = Exchange(server.Port(),
                                "GET /1 HTTP/1.2\r\nHost: h\r\n\r\n"
                                "GET /2 HTTP/1.2\r\nHost: h\r\n\r\n");
  // Kept alive without asking, answered in HTTP/1.1; the handler sees the version as sent.
  auto responses = ParseResponses(answer);
  ASSERT_EQ(responses.size(), 2u) << answer;
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_EQ(responses[1].body, "GET /2 HTTP/1.2 host=h\nbody=");
}

// Writes `size` bytes in pieces of `piece`, then `tail` status attempts.
class BigHandler final : public Handler {
 public:
  boost::asio::awaitable<void> Serve(ResponseWriter& w, Request&) const override {
    std::string piece(1000, 'x');
    for (int i = 0; i < 10; ++i) {
      piece[0] = static_cast<char>('0' + i);
      auto n = co_await w.Write(piece);
      if (!n || *n != piece.size()) throw std::runtime_error("short write");
    }
  }
};

TEST(ServerFramingTest, LargeBodiesAreChunkedOrCloseDelimited) {
  BigHandler big;
  TestServer server(big);
  std::string want;
  for (int i = 0; i < 10; ++i) want += static_cast<char>('0' + i) + std::string(999, 'x');

  auto chunked = ParseResponses(Exchange(server.Port(), "GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_EQ(chunked.size(), 1u);
  EXPECT_EQ(chunked[0].Field("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(chunked[0].Has("Content-Length"));
  EXPECT_EQ(chunked[0].body, want);

  Client client(server.Port());
  client.Send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  auto delimited = ParseResponses(client.ReadAll(2s));
  ASSERT_EQ(delimited.size(), 1u);
  EXPECT_FALSE(delimited[0].Has("Transfer-Encoding"));
  EXPECT_EQ(delimited[0].body, want);
}

// Writes kSize bytes in pieces of 64 KiB, each piece of its own byte: far more than the socket
// buffers hold, so most of it waits for the client to read.
class FloodHandler final : public Handler {
 public:
  static constexpr size_t kPiece = 64 * 1024;
  static constexpr size_t kSize = 64 * kPiece;

  static std::string Piece(size_t i) {
    return std::string(kPiece, static_cast<char>('a' + i % 26));
  }

  boost::asio::awaitable<void> Serve(ResponseWriter& w, Request&) const override {
    for (size_t i = 0; i < kSize / kPiece; ++i) {
      std::string piece = Piece(i);
      auto n = co_await w.Write(piece);
      if (!n || *n != piece.size()) throw std::runtime_error("short write");
    }
  }
};

TEST(ServerFramingTest, AResponseLargerThanTheSocketBuffersArrivesWholeAndInOrder) {
  FloodHandler flood;
  TestServer server(flood);
  Client client(server.Port());
  client.Send("GET / HTTP/1.0\r\n\r\n");
  // The client reads nothing for a while: the server's writes fill the socket and must wait.
  std::this_thread::sleep_for(200ms);
  auto responses = ParseResponses(client.ReadAll(10s));
  ASSERT_EQ(responses.size(), 1u);
  ASSERT_EQ(responses[0].body.size(), FloodHandler::kSize);
  for (size_t i = 0; i < FloodHandler::kSize / FloodHandler::kPiece; ++i) {
    ASSERT_EQ(responses[0].body.substr(i * FloodHandler::kPiece, FloodHandler::kPiece),
              FloodHandler::Piece(i))
        << "piece " << i;
  }
}

// Answers with the request target and padding: a body held back and sent with its head.
class PaddedHandler final : public Handler {
 public:
  static std::string Body(std::string_view target) {
    return std::string(target) + std::string(3000, 'x');
  }

  boost::asio::awaitable<void> Serve(ResponseWriter& w, Request& r) const override {
    (void)co_await w.Write(Body(r.RequestURI()));
  }
};

TEST(ServerFramingTest, AnswersToAClientThatReadsLateArriveWholeAndInOrder) {
  PaddedHandler padded;
  TestServer server(padded);
  Client client(server.Port());
  // Megabytes of answers to pipelined requests: the socket fills, and the answers that it does
  // not take at once are sent when the client reads.
  constexpr int kRequests = 2000;
  std::string requests;
  for (int i = 0; i < kRequests; ++i)
    requests += "GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: h\r\n\r\n";
  std::thread sender([&] {
    client.Send(requests);
    client.CloseWrite();
  });
  std::this_thread::sleep_for(200ms);
  std::string answer = client.ReadAll(20s);
  sender.join();
  auto responses = ParseResponses(answer);
  ASSERT_EQ(responses.size(), size_t{kRequests});
  for (int i = 0; i < kRequests; ++i) {
    std::string path = "/";  // appended: see platform/pq/statement_cache.cpp on GCC 12 at -O3
    path += std::to_string(i);
    ASSERT_EQ(responses[i].body, PaddedHandler::Body(path)) << i;
  }
}

// Reads the body to its end or its failure when the target starts with "/read" and answers with
// the count of bytes read ("/read/large": and a padding that is sent as it is written); answers
// "unread" without touching the body otherwise.
class ReadWhenAskedHandler final : public Handler {
 public:
  // More than the server holds back to send with the head.
  static std::string Padding() { return std::string(10000, 'p'); }

  boost::asio::awaitable<void> Serve(ResponseWriter& w, Request& r) const override {
    if (!r.RequestURI().starts_with("/read")) {
      (void)co_await w.Write(std::string_view("unread"));
      co_return;
    }
    size_t count = 0;
    char piece[4096];
    for (;;) {
      auto n = co_await r.Body().Read(piece);
      if (!n) break;
      count += *n;
    }
    (void)co_await w.Write("read " + std::to_string(count));
    if (r.RequestURI() == "/read/large") (void)co_await w.Write(Padding());
  }
};

// Whenever the server ends a connection while the client may still be sending, the head says
// so, and the client's bytes are let in until the client has read the response: bytes left
// unread at the close would be answered with a reset, which can destroy the response.
TEST(ServerClosingTest, AConnectionThatEndsWhileTheClientSendsEndsWithoutAReset) {
  const std::string bytes(20000, 'b');
  struct Case {
    std::string name, request, body, connection;
  } cases[] = {
      {"close asked, body unread",
       "POST /unread HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 20000\r\n\r\n" +
           bytes,
       "unread", "close"},
      {"HTTP/1.0, body unread", "POST /unread HTTP/1.0\r\nContent-Length: 20000\r\n\r\n" + bytes,
       "unread", ""},
      {"unread body too large to drop",
       "POST /unread HTTP/1.1\r\nHost: h\r\nContent-Length: 1000000\r\n\r\n" + bytes, "unread",
       "close"},
      {"body unread after asking for 100 Continue",
       "POST /unread HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: "
       "20000\r\n\r\n" +
           bytes,
       "unread", "close"},
      {"malformed chunked body",
       "POST /read HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\nzz\r\n" +
           bytes,
       "read 4", "close"},
      {"malformed chunked body, answer sent as written",
       "POST /read/large HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + bytes,
       "read 0" + ReadWhenAskedHandler::Padding(), "close"},
      {"trailers over the limit",
       "POST /read HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\nX: " +
           std::string(100000, 'v'),
       "read 4", "close"},
  };
  ReadWhenAskedHandler handler;
  TestServer server(handler);
  for (const Case& c : cases) {
    Client client(server.Port());
    client.Send(c.request);
    std::string received;
    EXPECT_EQ(client.ReadToEnd(received), Client::End::kOrderly) << c.name;
    auto responses = ParseResponses(received);
    ASSERT_EQ(responses.size(), 1u) << c.name << ": " << received;
    EXPECT_EQ(responses[0].body, c.body) << c.name;
    EXPECT_EQ(responses[0].Field("Connection"), c.connection) << c.name;
  }
}

class ThrowingHandler final : public Handler {
 public:
  boost::asio::awaitable<void> Serve(ResponseWriter& w, Request& r) const override {
    if (r.RequestURI() == "/throw") throw std::runtime_error("handler broke");
    if (r.RequestURI() == "/status") w.WriteHeader(42);
    (void)co_await w.Write(std::string_view("fine"));
  }
};

TEST(ServerFailureTest, AThrowingHandlerLosesOnlyItsConnection) {
  ThrowingHandler handler;
  TestServer server(handler);
  for (std::string_view path : {"/throw", "/status"}) {
    ::testing::internal::CaptureStderr();
    Client broken(server.Port());
    broken.Send("GET " + std::string(path) + " HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(broken.ReadAll(2s), "") << path;
    std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("http: panic serving GET " + std::string(path)), std::string::npos)
        << report;
    EXPECT_EQ(report.back(), '\n');
    auto after = ParseResponses(Exchange(server.Port(), "GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].body, "fine");
  }
}

// The process's sockets bound to `port` on this side, whatever their state.
std::vector<int> SocketsOnPort(uint16_t port) {
  std::vector<int> fds;
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) continue;
    uint16_t local = 0;
    if (address.ss_family == AF_INET) {
      local = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    } else if (address.ss_family == AF_INET6) {
      local = ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    }
    if (local == port) fds.push_back(fd);
  }
  return fds;
}

TEST(ServerAcceptTest, ListeningAndAcceptedSocketsAreCloseOnExec) {
  ThrowingHandler handler;
  TestServer server(handler);
  Client client(server.Port());
  client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string received;
  ASSERT_TRUE(client.ReadUntil("fine", received, 2s));
  std::vector<int> fds = SocketsOnPort(server.Port());
  ASSERT_EQ(fds.size(), 2u);  // the listening socket and the accepted connection
  for (int fd : fds) EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
}

TEST(ServerAcceptTest, ABurstOfConnectionsIsAcceptedWholeOverEveryThread) {
  ThrowingHandler handler;
  ServerSettings settings = TestSettings();
  settings.threads = 3;
  TestServer server(handler, settings);
  // Connected faster than one accept a turn takes them: most are accepted in batches.
  constexpr size_t kClients = 200;
  std::vector<std::unique_ptr<Client>> clients;
  for (size_t i = 0; i < kClients; ++i) clients.push_back(std::make_unique<Client>(server.Port()));
  for (auto& client : clients) client->Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  for (auto& client : clients) {
    std::string received;
    EXPECT_TRUE(client->ReadUntil("fine", received)) << received;
  }
  std::vector<int> fds = SocketsOnPort(server.Port());
  EXPECT_EQ(fds.size(), kClients + 1);
  for (int fd : fds) EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
}

TEST(ServerAcceptTest, AFailedAcceptIsReportedAndRetried) {
  if (kSanitized) {
    // The undefined-behaviour sanitizer checks a virtual call it has not seen before through a
    // pipe; with no descriptor left it takes the call for one on a broken object and stops.
    GTEST_SKIP() << "needs every descriptor, which the sanitizer's own checks need too";
  }
  ThrowingHandler handler;
  TestServer server(handler);
  ::testing::internal::CaptureStderr();
  // With no descriptor left (but the one the client takes) the server cannot accept; the
  // client's connection waits in the backlog until descriptors are there again.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) filler.push_back(fd);
  ASSERT_FALSE(filler.empty());
  ::close(filler.back());
  filler.pop_back();
  Client waiting(server.Port());
  waiting.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  std::this_thread::sleep_for(100ms);
  for (int fd : filler) ::close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  std::string received;
  EXPECT_TRUE(waiting.ReadUntil("fine", received)) << received;
  std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("http: Accept error: "), std::string::npos) << report;
  EXPECT_NE(report.find("; retrying in "), std::string::npos) << report;
}

// Sleeps for the time in the target ("/sleep/300" is 300 ms), then answers.
class SleepyHandler final : public Handler {
 public:
  boost::asio::awaitable<void> Serve(ResponseWriter& w, Request& r) const override {
    std::string_view target = r.RequestURI();
    if (target.starts_with("/sleep/")) {
      boost::asio::steady_timer timer(
          co_await boost::asio::this_coro::executor,
          std::chrono::milliseconds(std::stoi(std::string(target.substr(7)))));
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    std::string body;
    char piece[64];
    for (;;) {
      auto n = co_await r.Body().Read(piece);
      if (!n) break;
      body.append(piece, *n);
    }
    (void)co_await w.Write(std::string("read ") + std::to_string(body.size()));
  }
};

class TimeoutTest : public ::testing::Test {
 protected:
  static ServerSettings settings() {
    ServerSettings s = TestSettings();
    s.readTimeout = 300ms;
    s.writeTimeout = 400ms;
    s.idleTimeout = 600ms;
    return s;
  }
  SleepyHandler handler;
  TestServer server{handler, settings()};
};

TEST_F(TimeoutTest, ASilentClientIsDroppedAfterTheReadTimeout) {
  Client client(server.Port());
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(client.ClosedWithin(2s));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 1s);
}

TEST_F(TimeoutTest, AFirstRequestThatComesLateWithinTheReadTimeoutIsAnswered) {
  Client client(server.Port());
  // Long after the connection's first turns have found nothing.
  std::this_thread::sleep_for(150ms);
  client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string received;
  EXPECT_TRUE(client.ReadUntil("read 0", received)) << received;
}

TEST_F(TimeoutTest, ProgressDoesNotExtendTheReadTimeout) {
  std::string emptyLines;
  for (int i = 0; i < 20; ++i) emptyLines += "\r\n";
  // Sent byte by byte: a head that does not end, and empty lines that no request line follows.
  for (const std::string& request :
       {"GET / HTTP/1.1\r\nHost: h\r\nX-Slow: " + std::string(20, 'x'), emptyLines}) {
    Client client(server.Port());
    auto start = std::chrono::steady_clock::now();
    bool closed = false;
    for (char c : request) {
      client.Send(std::string(1, c));
      if (client.ClosedWithin(30ms)) {
        closed = true;
        break;
      }
    }
    if (!closed) closed = client.ClosedWithin(1s);
    EXPECT_TRUE(closed) << ::testing::PrintToString(request);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << ::testing::PrintToString(request);
  }
}

TEST_F(TimeoutTest, AnIdleKeepAliveConnectionIsClosedAfterTheIdleTimeout) {
  Client client(server.Port());
  client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string received;
  ASSERT_TRUE(client.ReadUntil("read 0", received));
  // Longer than the read timeout, shorter than the idle one: still open, and serving.
  std::this_thread::sleep_for(450ms);
  client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  received.clear();
  ASSERT_TRUE(client.ReadUntil("read 0", received));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(client.ClosedWithin(2s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 550ms);
}

TEST_F(TimeoutTest, AHandlerSlowerThanTheWriteTimeoutDeliversNothing) {
  std::string answer = Exchange(server.Port(), "GET /sleep/600 HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(answer, "");
  // Within the time-out the answer comes.
  auto fast = ParseResponses(Exchange(server.Port(), "GET /sleep/100 HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_EQ(fast.size(), 1u);
  EXPECT_EQ(fast[0].body, "read 0");
}

TEST_F(TimeoutTest, ABodyThatDoesNotArriveInTimeFailsTheRead) {
  Client client(server.Port());
  client.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc");
  // The read of the body fails at the read deadline; the handler answers what it got, and the
  // connection cannot go on.
  auto responses = ParseResponses(client.ReadAll(2s));
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].body, "read 3");
}

TEST_F(TimeoutTest, ExpectContinueIsAnsweredWhenTheBodyIsRead) {
  Client client(server.Port());
  client.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  std::string received;
  ASSERT_TRUE(client.ReadUntil("HTTP/1.1 100 Continue\r\n\r\n", received));
  client.Send("abcd");
  ASSERT_TRUE(client.ReadUntil("read 4", received));
}

TEST_F(TimeoutTest, AnUnreadBodyIsDroppedAndTheConnectionGoesOn) {
  // A handler that does not read: the server reads the small body away.
  Client client(server.Port());
  client.Send(
      "POST /sleep/1 HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nabcde"
      "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  client.CloseWrite();
  auto responses = ParseResponses(client.ReadAll(2s));
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[0].body, "read 5");
  EXPECT_EQ(responses[1].body, "read 0");
}

}  // namespace
}  // namespace platform::http
