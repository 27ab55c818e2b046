/*
 * Checks against a live server that the cluster's connection string logs in through libpq, that a
 * wrong password does not, and that Psql has superuser rights. The tests share one cluster,
 * started by whichever runs first.
 */
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>

#include "testsupport/pg_cluster.h"

namespace testsupport {
namespace {

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

TEST(PgClusterTest, RoleLogsInWithItsPasswordAndRunsAStatement) {
  PgCluster& pg = SharedPgCluster();
  Connection conn(PQconnectdb(pg.ConnectionString().c_str()), &PQfinish);
  ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
  Result result(PQexec(conn.get(), "SELECT current_user || '@' || current_database()"), &PQclear);
  ASSERT_EQ(PQresultStatus(result.get()), PGRES_TUPLES_OK);
  EXPECT_STREQ(PQgetvalue(result.get(), 0, 0), "vantrel@vantrel");
}

TEST(PgClusterTest, WrongPasswordIsRejected) {
  PgCluster& pg = SharedPgCluster();
  // libpq lets a later setting override an earlier one with the same key, so this replaces the
  // correct password.
  std::string wrong = pg.ConnectionString() + " password=nope";
  // A failed attempt normally still yields a connection object, which holds the error text and
  // needs PQfinish.
  Connection conn(PQconnectdb(wrong.c_str()), &PQfinish);
  EXPECT_EQ(PQstatus(conn.get()), CONNECTION_BAD);
  EXPECT_NE(std::string(PQerrorMessage(conn.get())).find("password authentication failed"),
            std::string::npos);
}

TEST(PgClusterTest, PsqlRunsAsSuperuser) {
  EXPECT_EQ(SharedPgCluster().Psql("SELECT rolsuper FROM pg_roles WHERE rolname = current_user"),
            "t\n");
}

}  // namespace
}  // namespace testsupport
