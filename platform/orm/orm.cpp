#include "platform/orm/orm.h"

namespace platform::orm {
namespace asio = boost::asio;

Operation::Operation(const DB& db, Statement statement, std::source_location location)
    : Operation(db, std::move(statement), location, db.Diagnostic().Now()) {}

Operation::Operation(const DB& db, Statement statement, std::source_location location,
                     std::chrono::steady_clock::time_point started)
    : diagnostics_(db.Diagnostic()),
      statement_(std::move(statement)),
      location_(location),
      start_(started) {}

Operation::~Operation() {
  // The outcome has already gone to the caller through its own result; only the diagnostic
  // is still owed.
  if (!ended_) {
    [[maybe_unused]] std::expected<void, Error> outcome = End();
  }
}

void Operation::AddError(const Error& error) {
  error_ = error_ ? Join(std::move(*error_), error) : error;
}

std::expected<void, Error> Operation::End() {
  if (!ended_) {
    ended_ = true;
    diagnostics_.OperationEnded(location_, error_, diagnostics_.Now() - start_, rows_,
                                statement_.sql, statement_.args);
  }
  if (error_) return std::unexpected(*error_);
  return {};
}

asio::awaitable<std::expected<void, Error>> Session::Begin() {
  return lease_.Connection().Command("begin");
}

asio::awaitable<std::expected<void, Error>> Session::Commit() {
  return lease_.Connection().Command("commit");
}

asio::awaitable<std::expected<void, Error>> Session::Rollback() {
  return lease_.Connection().Command("rollback");
}

asio::awaitable<std::expected<Rows, Error>> Session::Query(Operation& operation) {
  std::vector<pq::Param> params;
  params.reserve(operation.Sql().args.size());
  for (const Arg& arg : operation.Sql().args) params.push_back(arg.Bound());
  std::expected<Rows, Error> rows =
      co_await lease_.Connection().Execute(operation.Sql().sql, params);
  if (rows) {
    operation.AddRows(rows->RowsAffected());
  } else {
    operation.AddError(rows.error());
  }
  co_return rows;
}

asio::awaitable<std::expected<std::unique_ptr<DB>, Error>> DB::Open(std::string connectionString,
                                                                    Options options,
                                                                    std::source_location location) {
  std::expected<pq::Config, Error> config = pq::Config::Parse(std::move(connectionString));
  if (!config) {
    Diagnostics(std::move(options)).OpenError(location, config.error());
    co_return std::unexpected(config.error());
  }
  auto db = std::make_unique<DB>(std::move(*config), std::move(options));
  std::expected<void, Error> ping = co_await db->Ping();
  if (!ping) {
    db->diagnostics_.OpenError(location, ping.error());
    co_return std::unexpected(ping.error());
  }
  co_return db;
}

DB::DB(pq::Config config, Options options)
    : diagnostics_(std::move(options)), pool_(std::move(config)) {}

asio::awaitable<std::expected<void, Error>> DB::Ping() {
  std::expected<Lease, Error> lease = co_await pool_.Acquire();
  if (!lease) co_return std::unexpected(lease.error());
  co_return co_await lease->Connection().Command(";");
}

asio::awaitable<std::expected<Session, Error>> DB::Acquire() {
  std::expected<Lease, Error> lease = co_await pool_.Acquire();
  if (!lease) co_return std::unexpected(lease.error());
  co_return Session(std::move(*lease));
}

asio::awaitable<std::expected<Rows, Error>> DB::Exec(Statement statement,
                                                     std::source_location location) {
  Operation operation(*this, std::move(statement), location);
  std::expected<Session, Error> session = co_await Acquire();
  if (!session) {
    operation.AddError(session.error());
    co_return std::unexpected(operation.End().error());
  }
  // Each co_await stands alone in its statement: GCC 12 miscompiles some inside larger
  // expressions.
  std::expected<void, Error> begun = co_await session->Begin();
  std::expected<Rows, Error> rows = co_await session->Query(operation);
  if (begun) {
    std::expected<void, Error> ended;
    if (rows) {
      ended = co_await session->Commit();
    } else {
      ended = co_await session->Rollback();
    }
    if (!ended) operation.AddError(ended.error());
  }
  std::expected<void, Error> outcome = operation.End();
  if (!outcome) co_return std::unexpected(outcome.error());
  co_return rows;
}

}  // namespace platform::orm
