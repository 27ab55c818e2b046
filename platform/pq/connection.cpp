#include "platform/pq/connection.h"

#include <sys/socket.h>

#include <boost/asio/this_coro.hpp>
#include <cerrno>
#include <vector>

#include "platform/pq/connect_error.h"
#include "platform/pq/socket_wait.h"

namespace platform::pq {
namespace {

namespace asio = boost::asio;

// Server notices (a commit outside a transaction warns) are not errors of the operation and
// must not reach standard error, where libpq prints them by default.
void IgnoreNotice(void*, const char*) {}

bool Succeeded(const PGresult* result) {
  switch (PQresultStatus(result)) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
    case PGRES_EMPTY_QUERY:
      return true;
    default:
      return false;
  }
}

}  // namespace

asio::awaitable<std::expected<std::unique_ptr<Connection>, Error>> Connection::Connect(
    const Config& config) {
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  Handle conn(PQconnectStart(config.ConnectionString().c_str()), &PQfinish);
  if (!conn) {
    co_return std::unexpected(Error(ConnectFailureText(config.Target(), "out of memory")));
  }
  // Verbose reports carry the SQLSTATE of a refused login, which the failure text shows.
  PQsetErrorVerbosity(conn.get(), PQERRORS_VERBOSE);
  PQsetNoticeProcessor(conn.get(), &IgnoreNotice, nullptr);
  PostgresPollingStatusType polling =
      PQstatus(conn.get()) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
  while (polling != PGRES_POLLING_OK && polling != PGRES_POLLING_FAILED) {
    {
      // libpq may move on to another address, and so another socket, at any poll.
      SocketWait socket(executor, PQsocket(conn.get()));
      if (polling == PGRES_POLLING_READING) {
        co_await socket.Readable();
      } else {
        bool writable = false;
        while (!writable) writable = co_await socket.Writable();
      }
    }
    polling = PQconnectPoll(conn.get());
  }
  if (polling == PGRES_POLLING_FAILED) {
    co_return std::unexpected(
        Error(ConnectFailureText(config.Target(), PQerrorMessage(conn.get()))));
  }
  // Later errors are shown as the server reports them, without libpq's location lines.
  PQsetErrorVerbosity(conn.get(), PQERRORS_DEFAULT);
  if (PQsetnonblocking(conn.get(), 1) != 0) {
    co_return std::unexpected(
        Error(ConnectFailureText(config.Target(), PQerrorMessage(conn.get()))));
  }
  co_return std::make_unique<Connection>(std::move(conn));
}

asio::awaitable<std::expected<Result, Error>> Connection::Execute(const std::string& sql,
                                                                  std::span<const Param> params) {
  if (sql.find('\0') != std::string::npos) {
    co_return std::unexpected(Error("the statement holds a NUL byte"));
  }
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  values.reserve(params.size());
  lengths.reserve(params.size());
  formats.reserve(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    const Param& param = params[i];
    if (param.value && !param.binary && param.value->find('\0') != std::string::npos) {
      co_return std::unexpected(
          Error("text argument $" + std::to_string(i + 1) + " holds a NUL byte"));
    }
    values.push_back(param.value ? param.value->c_str() : nullptr);
    lengths.push_back(param.value ? static_cast<int>(param.value->size()) : 0);
    formats.push_back(param.binary ? 1 : 0);
  }

  asio::any_io_executor executor = co_await asio::this_coro::executor;
  std::optional<std::string> name = statements_.Find(sql);
  if (!name) {
    if (std::optional<std::string> evicted = statements_.EvictForInsert()) {
      std::expected<void, Error> deallocated = co_await Command("DEALLOCATE " + *evicted);
      if (!deallocated) co_return std::unexpected(deallocated.error());
    }
    std::string fresh = statements_.NewName();
    if (!PQsendPrepare(conn_.get(), fresh.c_str(), sql.c_str(), static_cast<int>(params.size()),
                       nullptr)) {
      co_return std::unexpected(ConnectionError());
    }
    std::expected<Result, Error> prepared = co_await Collect(executor);
    if (!prepared) co_return std::unexpected(prepared.error());
    statements_.Insert(sql, fresh);
    name = std::move(fresh);
  }
  if (!PQsendQueryPrepared(conn_.get(), name->c_str(), static_cast<int>(params.size()),
                           values.data(), lengths.data(), formats.data(), 0)) {
    co_return std::unexpected(ConnectionError());
  }
  co_return co_await Collect(executor);
}

asio::awaitable<std::expected<void, Error>> Connection::Command(const std::string& sql) {
  if (!PQsendQuery(conn_.get(), sql.c_str())) co_return std::unexpected(ConnectionError());
  std::expected<Result, Error> done = co_await Collect(co_await asio::this_coro::executor);
  if (!done) co_return std::unexpected(done.error());
  co_return std::expected<void, Error>();
}

bool Connection::Idle() const {
  return PQstatus(conn_.get()) == CONNECTION_OK && PQtransactionStatus(conn_.get()) == PQTRANS_IDLE;
}

bool Connection::Reusable() {
  if (!Idle()) return false;
  // Between operations the server has nothing to say, except that it ends the session (its
  // reason, then the close): anything readable, data or end of stream, retires the connection.
  char byte;
  ssize_t pending = ::recv(PQsocket(conn_.get()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return pending < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

void Connection::EndLease() {
  leased_ = false;
  leaseSocket_.reset();
}

SocketWait& Connection::Socket(const asio::any_io_executor& executor,
                               std::optional<SocketWait>& roundTrip) {
  const int fd = PQsocket(conn_.get());
  if (!leased_) return roundTrip.emplace(executor, fd);
  if (!leaseSocket_ || leaseSocket_->Executor() != executor || leaseSocket_->Fd() != fd) {
    leaseSocket_.emplace(executor, fd);
  }
  return *leaseSocket_;
}

asio::awaitable<std::expected<Result, Error>> Connection::Collect(asio::any_io_executor executor) {
  std::optional<SocketWait> roundTrip;
  SocketWait& socket = Socket(executor, roundTrip);
  std::expected<Result, Error> collected = co_await Exchange(socket);
  // libpq closes its socket when the connection breaks, and the next socket opened may get
  // its number: the registration goes now, before anything else can register that number.
  if (PQsocket(conn_.get()) != socket.Fd()) leaseSocket_.reset();
  co_return collected;
}

asio::awaitable<std::expected<Result, Error>> Connection::Exchange(SocketWait& socket) {
  while (true) {
    int flushed = PQflush(conn_.get());
    if (flushed < 0) co_return std::unexpected(ConnectionError());
    if (flushed == 0) break;
    // Reading too while the send waits keeps a server that is writing to us from stalling.
    co_await socket.Writable();
    if (!PQconsumeInput(conn_.get())) co_return std::unexpected(ConnectionError());
  }
  std::optional<Error> failure;
  std::optional<Result> last;
  while (true) {
    while (PQisBusy(conn_.get())) {
      co_await socket.Readable();
      if (!PQconsumeInput(conn_.get())) co_return std::unexpected(ConnectionError());
    }
    PGresult* next = PQgetResult(conn_.get());
    if (next == nullptr) break;
    Result result(next);
    if (!Succeeded(next)) {
      if (!failure) failure = ResultError(next, conn_.get());
    } else {
      last = std::move(result);
    }
  }
  if (failure) co_return std::unexpected(std::move(*failure));
  if (!last) co_return std::unexpected(ConnectionError());
  co_return std::move(*last);
}

Error Connection::ConnectionError() const { return ResultError(nullptr, conn_.get()); }

}  // namespace platform::pq
