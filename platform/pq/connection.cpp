#include "platform/pq/connection.h"

#include <sys/socket.h>

#include <boost/asio/this_coro.hpp>
#include <boost/container/small_vector.hpp>
#include <cerrno>
#include <vector>

#include "platform/pq/connect_error.h"
#include "platform/pq/detail/registration.h"
#include "platform/pq/detail/socket_wait.h"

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

// A query's arguments laid out for libpq; a usual statement's fit without allocation.
struct Laid {
  static constexpr size_t kInline = 8;
  boost::container::small_vector<const char*, kInline> values;
  boost::container::small_vector<int, kInline> lengths;
  boost::container::small_vector<int, kInline> formats;
};

// Lays out `params` of `sql` for libpq in `laid` (made in place: its inline storage is not
// moved), or tells why libpq cannot take them.
std::expected<void, Error> Lay(const std::string& sql, std::span<const Param> params, Laid& laid) {
  if (sql.find('\0') != std::string::npos) {
    return std::unexpected(Error("the statement holds a NUL byte"));
  }
  laid.values.reserve(params.size());
  laid.lengths.reserve(params.size());
  laid.formats.reserve(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    const Param& param = params[i];
    if (param.value && !param.binary && param.value->find('\0') != std::string::npos) {
      return std::unexpected(
          Error("text argument $" + std::to_string(i + 1) + " holds a NUL byte"));
    }
    laid.values.push_back(param.value ? param.value->c_str() : nullptr);
    laid.lengths.push_back(param.value ? static_cast<int>(param.value->size()) : 0);
    laid.formats.push_back(param.binary ? 1 : 0);
  }
  return {};
}

}  // namespace

Connection::Connection(Handle conn)
    : conn_(std::move(conn)), registration_(std::make_unique<detail::Registration>()) {}

Connection::~Connection() = default;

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
  Laid laid;
  std::expected<void, Error> laidOut = Lay(sql, params, laid);
  if (!laidOut) co_return std::unexpected(std::move(laidOut.error()));
  const int count = static_cast<int>(params.size());
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  if (std::optional<std::string> name = statements_.Find(sql)) {
    if (!PQsendQueryPrepared(conn_.get(), name->c_str(), count, laid.values.data(),
                             laid.lengths.data(), laid.formats.data(), 0)) {
      co_return std::unexpected(ConnectionError());
    }
    co_return co_await Exchange(executor);
  }

  // Making room in the cache is a round trip of its own, before the statement's.
  if (std::optional<std::string> evicted = statements_.EvictForInsert()) {
    std::expected<void, Error> deallocated = co_await Command("DEALLOCATE " + *evicted);
    if (!deallocated) co_return std::unexpected(std::move(deallocated.error()));
  }
  const std::string fresh = statements_.NewName();
  // Reserved now; erased again unless it is prepared.
  statements_.Insert(sql, fresh);

  // The preparation and the first execution go in one round trip.
  size_t sent = 0;
  bool queued = PQenterPipelineMode(conn_.get()) == 1 &&
                PQsendPrepare(conn_.get(), fresh.c_str(), sql.c_str(), count, nullptr) == 1;
  if (queued) {
    sent = 1;
    queued = PQsendQueryPrepared(conn_.get(), fresh.c_str(), count, laid.values.data(),
                                 laid.lengths.data(), laid.formats.data(), 0) == 1;
  }
  if (queued) {
    sent = 2;
    queued = PQpipelineSync(conn_.get()) == 1;
  }
  std::vector<Outcome> results;
  if (!queued) {
    results.push_back(std::unexpected(ConnectionError()));
  } else {
    const int fd = PQsocket(conn_.get());
    SocketWait& socket = registration_->On(executor, fd);
    results = co_await ExchangePipeline(socket, sent);
    ForgetClosedSocket(fd);
  }

  // The preparation's outcome when it failed (its name then stands for nothing), else the
  // execution's.
  if (!results.front()) {
    statements_.Erase(sql);
    co_return std::move(results.front());
  }
  if (results.size() < 2) co_return std::unexpected(ConnectionError());
  co_return std::move(results[1]);
}

asio::awaitable<std::expected<void, Error>> Connection::Command(std::string sql) {
  if (!PQsendQuery(conn_.get(), sql.c_str())) co_return std::unexpected(ConnectionError());
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  std::expected<Result, Error> done = co_await Exchange(executor);
  if (!done) co_return std::unexpected(done.error());
  co_return std::expected<void, Error>();
}

bool Connection::Idle() const {
  return PQstatus(conn_.get()) == CONNECTION_OK &&
         PQtransactionStatus(conn_.get()) == PQTRANS_IDLE &&
         PQpipelineStatus(conn_.get()) == PQ_PIPELINE_OFF;
}

bool Connection::Reusable() {
  if (!Idle()) return false;
  // Between operations the server has nothing to say, except that it ends the session (its
  // reason, then the close): anything readable, data or end of stream, retires the connection.
  char byte;
  ssize_t pending = ::recv(PQsocket(conn_.get()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return pending < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

void Connection::ForgetClosedSocket(int fd) {
  if (PQsocket(conn_.get()) != fd) registration_->Release();
}

asio::awaitable<std::expected<void, Error>> Connection::Flush(SocketWait& socket) {
  while (true) {
    int flushed = PQflush(conn_.get());
    if (flushed < 0) co_return std::unexpected(ConnectionError());
    if (flushed == 0) co_return std::expected<void, Error>();
    // Reading too while the send waits keeps a server that is writing to us from stalling.
    co_await socket.Writable();
    if (!PQconsumeInput(conn_.get())) co_return std::unexpected(ConnectionError());
  }
}

asio::awaitable<std::expected<std::optional<Result>, Error>> Connection::NextResult(
    SocketWait& socket) {
  while (PQisBusy(conn_.get())) {
    co_await socket.Readable();
    if (!PQconsumeInput(conn_.get())) co_return std::unexpected(ConnectionError());
  }
  PGresult* next = PQgetResult(conn_.get());
  if (next == nullptr) co_return std::nullopt;
  co_return std::optional<Result>(std::in_place, next);
}

asio::awaitable<Connection::Outcome> Connection::Exchange(asio::any_io_executor executor) {
  const int fd = PQsocket(conn_.get());
  SocketWait& socket = registration_->On(executor, fd);
  // However the exchange ends, a socket libpq closed under it is forgotten before another
  // round trip can register one under the same number. The number is kept apart from the
  // registration, which an io_context being destroyed releases under a suspended exchange.
  struct ForgetClosed {
    Connection& connection;
    const int fd;
    ~ForgetClosed() { connection.ForgetClosedSocket(fd); }
  } forget{*this, fd};
  // A send the kernel takes at once, as it mostly does, needs no coroutine of its own.
  if (PQflush(conn_.get()) != 0) {
    std::expected<void, Error> flushed = co_await Flush(socket);
    if (!flushed) co_return std::unexpected(std::move(flushed.error()));
  }
  std::optional<Error> failure;
  std::optional<Result> last;
  while (true) {
    // The waits are made here rather than through NextResult: the statement's results mostly
    // come in one piece, and this is the path of every statement.
    while (PQisBusy(conn_.get())) {
      co_await socket.Readable();
      if (!PQconsumeInput(conn_.get())) co_return std::unexpected(ConnectionError());
    }
    PGresult* next = PQgetResult(conn_.get());
    if (next == nullptr) break;
    Result result(next);
    if (!Succeeded(result.Get())) {
      if (!failure) failure = ResultError(result.Get(), conn_.get());
    } else {
      last = std::move(result);
    }
  }
  if (failure) co_return std::unexpected(std::move(*failure));
  if (!last) co_return std::unexpected(ConnectionError());
  co_return std::move(*last);
}

asio::awaitable<Connection::Outcome> Connection::NextQuery(SocketWait& socket) {
  std::expected<std::optional<Result>, Error> first = co_await NextResult(socket);
  if (!first) co_return std::unexpected(std::move(first.error()));
  // A query without any result: the connection failed under it.
  if (!*first) co_return std::unexpected(ConnectionError());
  // Each query's results end with a null; the extended protocol gives it only one before.
  while (true) {
    std::expected<std::optional<Result>, Error> more = co_await NextResult(socket);
    if (!more) co_return std::unexpected(std::move(more.error()));
    if (!*more) break;
  }
  if (!Succeeded((*first)->Get())) {
    co_return std::unexpected(ResultError((*first)->Get(), conn_.get()));
  }
  co_return std::move(**first);
}

asio::awaitable<std::vector<Connection::Outcome>> Connection::ExchangePipeline(SocketWait& socket,
                                                                               size_t sent) {
  std::vector<Outcome> results;
  results.reserve(sent);
  std::expected<void, Error> flushed = co_await Flush(socket);
  if (!flushed) {
    results.push_back(std::unexpected(std::move(flushed.error())));
    co_return results;
  }
  // Every result is read, also those of queries the server skipped after a failure, so that
  // the connection leaves pipeline mode with nothing pending.
  for (size_t i = 0; i < sent; ++i) {
    Outcome result = co_await NextQuery(socket);
    results.push_back(std::move(result));
    if (!results.back() && PQstatus(conn_.get()) == CONNECTION_BAD) co_return results;
  }
  std::expected<std::optional<Result>, Error> sync = co_await NextResult(socket);
  const bool synced = sync && *sync && PQresultStatus((*sync)->Get()) == PGRES_PIPELINE_SYNC;
  if (!synced || PQexitPipelineMode(conn_.get()) != 1) {
    // The round trip did not end where it should: its last outcome is the connection's error.
    if (results.back()) results.back() = std::unexpected(ConnectionError());
  }
  co_return results;
}

Error Connection::ConnectionError() const { return ResultError(nullptr, conn_.get()); }

}  // namespace platform::pq
