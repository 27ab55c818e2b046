#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/http/server.h"
#include "platform/io/sink.h"

// Helpers for tests that talk to a server over a real socket.
namespace platform::http::testing {

using platform::io::MemorySink;

// A body with no data.
class EmptyBody final : public Body {
 public:
  boost::asio::awaitable<std::expected<size_t, platform::Error>> Read(std::span<char>) override {
    co_return std::unexpected(EndOfStream());
  }
  std::expected<void, platform::Error> Close() override { return {}; }
};

// Settings for servers under test: time-outs of 30 s to read and to write a request, 120 s
// idle, a head budget of 256 MiB, I/O threads as the server chooses. Tests that are about one
// of them set their own.
ServerSettings TestSettings();

// A server on a free port of 127.0.0.1 with `handler`, serving on its own thread from
// construction until destruction or the end of a drain. The address of `settings` is replaced;
// no threads is two.
class TestServer {
 public:
  explicit TestServer(const Handler& handler, ServerSettings settings = TestSettings());
  ~TestServer();
  uint16_t Port() const { return port_; }
  void Drain() { server_.Drain(); }
  // True once serving has ended within `timeout`.
  bool EndsWithin(std::chrono::milliseconds timeout);

 private:
  Server server_;
  uint16_t port_ = 0;
  std::promise<void> served_;
  std::future<void> ended_ = served_.get_future();
  std::thread thread_;
};

// A blocking client connection to 127.0.0.1.
class Client {
 public:
  explicit Client(uint16_t port);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void Send(std::string_view bytes);
  // Closes the sending side: the server reads the end of the data after what was sent.
  void CloseWrite();
  // Everything the server sends until it closes the connection or `timeout` passes.
  std::string ReadAll(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Reads until `text` has arrived (true) or the connection closed or `timeout` passed; what
  // was read is appended to `received`.
  bool ReadUntil(std::string_view text, std::string& received,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // True when the server closes the connection within `timeout`, dropping what it sends.
  bool ClosedWithin(std::chrono::milliseconds timeout);
  // How the server's side of a connection ended.
  enum class End { kOrderly, kReset, kNotInTime };
  // Reads what the server sends into `received` until its side ends or `timeout` passes, and
  // tells which came: an orderly end of the data, a reset, or neither.
  End ReadToEnd(std::string& received, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  friend void PrintTo(End end, std::ostream* out) {
    *out << (end == End::kOrderly ? "orderly end" : end == End::kReset ? "reset" : "not in time");
  }

 private:
  int fd_ = -1;
};

// Sends `request`, closes the sending side and returns all the server answered.
std::string Exchange(uint16_t port, std::string_view request);

struct Response {
  int status = 0;
  std::string reason;
  std::multimap<std::string, std::string> fields;  // names as sent
  std::string body;                                // chunked coding removed
  bool Has(const std::string& name) const { return fields.count(name) > 0; }
  std::string Field(const std::string& name) const;
};

// The responses in `bytes`, in order; the responses to HEAD requests (their positions in
// `headAt`) have no body whatever their framing says. Throws std::runtime_error on bytes that
// are not whole responses.
std::vector<Response> ParseResponses(std::string_view bytes, std::vector<size_t> headAt = {});

}  // namespace platform::http::testing
