/*
 * Runs a server on a background thread and drives it over blocking loopback sockets, then parses
 * the raw bytes that come back. A test builds a server object, which is listening by the time its
 * constructor returns, and passes its port to a client or to the one-shot exchange function. Reads
 * on the client poll against a fixed deadline, so a silent server ends a read instead of hanging
 * the test. The collected bytes can then be split into responses.
 */
#include "platform/http/test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace platform::http::testing {
namespace {

namespace bhttp = boost::beast::http;

// Waits up to `timeout` for bytes; appends them. False at the end of the data or on timeout.
bool readSome(int fd, std::string& into, std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Rounding down makes 0.9 ms left count as 0. Stopping here also keeps a negative time from
  // poll, which would take it as no limit.
  if (left.count() <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buffer[16384];
  ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  // End of data (0) and an error (-1) look the same to callers; ReadToEnd has its own loop to tell
  // them apart.
  if (n <= 0) return false;
  into.append(buffer, static_cast<size_t>(n));
  return true;
}

}  // namespace

ServerSettings TestSettings() {
  ServerSettings settings;
  settings.readTimeout = std::chrono::seconds(30);
  settings.writeTimeout = std::chrono::seconds(30);
  settings.idleTimeout = std::chrono::seconds(120);
  settings.headBudget = size_t{256} << 20;
  return settings;
}

TestServer::TestServer(const Handler& handler, ServerSettings settings)
    : server_(([&] {
                settings.address = "127.0.0.1:0";
                if (settings.threads == 0) settings.threads = 2;
                return settings;
              })(),
              handler) {
  // Port 0 leaves the choice to the kernel, so the port is read only after listening has
  // succeeded. A throw here comes before the thread starts, leaving none to join.
  if (auto listening = server_.Listen(); !listening) {
    throw std::runtime_error(listening.error().Text());
  }
  port_ = server_.Port();
  thread_ = std::thread([this] {
    (void)server_.Serve();
    // Set whatever Serve returned: EndsWithin reports that serving ended, not that it went well.
    served_.set_value();
  });
}

bool TestServer::EndsWithin(std::chrono::milliseconds timeout) {
  return ended_.wait_for(timeout) == std::future_status::ready;
}

TestServer::~TestServer() {
  // Stop comes before the join, which waits for Serve to return. The thread uses server_ and
  // served_, so it must be finished before the members are destroyed.
  server_.Stop();
  thread_.join();
}

Client::Client(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
}

Client::~Client() { ::close(fd_); }

void Client::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would by default
    // kill the test process. A short send loops with the remainder.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void Client::CloseWrite() { ::shutdown(fd_, SHUT_WR); }

std::string Client::ReadAll(std::chrono::milliseconds timeout) {
  std::string received;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (readSome(fd_, received, deadline)) {
  }
  return received;
}

bool Client::ReadUntil(std::string_view text, std::string& received,
                       std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Searches all of `received`, so text left from an earlier call returns true without reading,
  // and text split across two reads is still found. Bytes after the text may be in `received` too.
  while (received.find(text) == std::string::npos) {
    if (!readSome(fd_, received, deadline)) return false;
  }
  return true;
}

bool Client::ClosedWithin(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string dropped;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    // A reset counts as closed here, just like an orderly end.
    if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
  }
}

Client::End Client::ReadToEnd(std::string& received, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      return End::kNotInTime;
    }
    char buffer[16384];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n == 0) return End::kOrderly;
    if (n < 0 && errno == ECONNRESET) return End::kReset;
    if (n < 0) throw std::runtime_error("recv failed: " + std::string(std::strerror(errno)));
    received.append(buffer, static_cast<size_t>(n));
  }
}

std::string Exchange(uint16_t port, std::string_view request) {
  Client client(port);
  client.Send(request);
  client.CloseWrite();
  return client.ReadAll();
}

std::string Response::Field(const std::string& name) const {
  auto it = fields.find(name);
  // The lookup is case-sensitive. A missing field and an empty one both give an empty string; Has
  // tells them apart.
  return it == fields.end() ? std::string() : it->second;
}

std::vector<Response> ParseResponses(std::string_view bytes, std::vector<size_t> headAt) {
  std::vector<Response> responses;
  while (!bytes.empty()) {
    bhttp::response_parser<bhttp::string_body> parser;
    // Without eager parsing, put would stop after the header and leave the body unread.
    parser.eager(true);
    parser.body_limit(boost::none);
    // Positions count from zero: with {1}, the second response is parsed without a body, so the
    // bytes after its head start the third.
    if (std::find(headAt.begin(), headAt.end(), responses.size()) != headAt.end()) {
      parser.skip(true);
    }
    boost::beast::error_code ec;
    size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    // A body with neither length nor chunks is complete only at the end of the data. For a
    // response cut short, put_eof sets the error thrown below.
    if (!ec && !parser.is_done()) parser.put_eof(ec);
    if (ec) throw std::runtime_error("not a whole response: " + ec.message());
    bytes.remove_prefix(used);
    const auto& message = parser.get();
    Response r;
    r.status = static_cast<int>(message.result_int());
    r.reason = std::string(message.reason());
    for (const auto& field : message) {
      r.fields.emplace(std::string(field.name_string()), std::string(field.value()));
    }
    r.body = message.body();
    responses.push_back(std::move(r));
  }
  return responses;
}

}  // namespace platform::http::testing
