/*
 * Runs SQL statements as units of work on pooled connections and reports their outcome to the
 * diagnostics. Exec wraps one statement in a callback for Transact, which takes a lease, sends
 * "begin", runs the callback and finishes with "commit" or "rollback". The callback's statements
 * go through Transaction::Query, which gives each its own Operation. The first operation stays in
 * the transaction so that Transact can end it last, while later ones end as their Query returns.
 */
#include "platform/orm/orm.h"

namespace platform::orm {
namespace asio = boost::asio;

// Reads the handle's clock because End subtracts this value from a later reading of that same
// clock.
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
    // Set before anything is written, so the destructor that follows an explicit End does not
    // write a second diagnostic.
    ended_ = true;
    diagnostics_.OperationEnded(location_, error_, diagnostics_.Now() - start_, rows_,
                                statement_.sql, statement_.args);
  }
  if (error_) return std::unexpected(*error_);
  return {};
}

asio::awaitable<std::expected<void, Error>> Transaction::Query(Statement statement,
                                                               const Read& read) {
  // A later statement's operation ends, and writes its diagnostic, when this call returns.
  std::optional<Operation> later;
  // `unit_` stays set even when the first statement fails, so a second Query in the same unit
  // always takes the `later` branch.
  if (unit_) {
    later.emplace(db_, std::move(statement), location_);
  } else {
    unit_.emplace(db_, std::move(statement), location_, started_);
  }
  Operation& operation = later ? *later : *unit_;
  // Checked only after the operation exists, so that the diagnostic can show the unsent statement
  // together with the acquisition error.
  if (!lease_) {
    operation.AddError(lease_.error());
    co_return std::unexpected(lease_.error());
  }

  std::vector<pq::Param> params;
  params.reserve(operation.Sql().args.size());
  // The arguments are read from the operation because `statement` was moved into it above.
  for (const Arg& arg : operation.Sql().args) params.push_back(arg.Bound());
  std::expected<Rows, Error> rows =
      co_await lease_->Connection().Execute(operation.Sql().sql, params);
  if (!rows) {
    operation.AddError(rows.error());
    co_return std::unexpected(rows.error());
  }
  // Counted before the read, since the next line moves the rows away. A failing read therefore
  // still leaves its row count in the diagnostic.
  operation.AddRows(rows->RowsAffected());
  std::expected<void, Error> readRows = read(std::move(*rows));
  if (!readRows) operation.AddError(readRows.error());
  co_return readRows;
}

asio::awaitable<std::expected<std::unique_ptr<DB>, Error>> DB::Open(std::string connectionString,
                                                                    Options options,
                                                                    std::source_location location) {
  std::expected<pq::Config, Error> config = pq::Config::Parse(std::move(connectionString));
  if (!config) {
    // No handle exists yet at this point, so a temporary Diagnostics takes the options over.
    // Moving them is fine because this path returns.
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

asio::awaitable<std::expected<void, Error>> DB::Transact(const Work& work,
                                                         std::source_location location) {
  // The unit is timed from here: taking the connection and beginning count as its own.
  const std::chrono::steady_clock::time_point started = diagnostics_.Now();
  std::expected<Lease, Error> lease = co_await pool_.Acquire();
  bool inTransaction = false;
  if (lease) {
    std::expected<void, Error> begun = co_await lease->Connection().Command("begin");
    // When "begin" fails this stays false, and neither "commit" nor "rollback" is sent later.
    inTransaction = begun.has_value();
  }
  // Takes the lease over from the local variable. The connection returns to the pool when this
  // object is destroyed, so the closing command has to be sent before the function returns.
  Transaction transaction(*this, location, started, std::move(lease));

  std::expected<void, Error> outcome = co_await work(transaction);
  // Covers work that reports success without a connection, for example because it issued no
  // statement; the unit must still fail.
  if (outcome && !transaction.lease_) outcome = std::unexpected(transaction.lease_.error());
  if (inTransaction) {
    const char* end = outcome ? "commit" : "rollback";
    std::expected<void, Error> ended = co_await transaction.lease_->Connection().Command(end);
    if (!ended) {
      // A failed commit stands alone because the work left no error. If the work failed with "a"
      // and the rollback with "b", the caller gets "a; b".
      outcome = std::unexpected(outcome ? ended.error() : Join(outcome.error(), ended.error()));
      // Has to come before End below, which writes the diagnostic once with the errors recorded so
      // far.
      if (transaction.unit_) transaction.unit_->AddError(ended.error());
    }
  }
  // The diagnostic of the first statement covers the whole unit.
  if (transaction.unit_) {
    [[maybe_unused]] std::expected<void, Error> reported = transaction.unit_->End();
  }
  co_return outcome;
}

asio::awaitable<std::expected<Rows, Error>> DB::Exec(Statement statement,
                                                     std::source_location location) {
  std::optional<Rows> result;
  const Transaction::Read keep = [&](Rows rows) {
    result.emplace(std::move(rows));
    return std::expected<void, Error>{};
  };
  const Work work = [&](Transaction& transaction) -> asio::awaitable<std::expected<void, Error>> {
    // Moves the captured statement out, so this callback can run only once; Transact calls it
    // exactly once.
    co_return co_await transaction.Query(std::move(statement), keep);
  };
  std::expected<void, Error> outcome = co_await Transact(work, location);
  if (!outcome) co_return std::unexpected(outcome.error());
  // Success implies that `keep` ran: a missing connection or a failed statement would have
  // returned an error above, so the optional holds a value.
  co_return std::move(*result);
}

}  // namespace platform::orm
