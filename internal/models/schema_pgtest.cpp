// db/schema.sql against a real PostgreSQL 15: it applies cleanly, its columns are those the
// record mapping names, and it takes the insert statements that creating a user sends.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "internal/models/user.h"
#include "platform/orm/mapping.h"
#include "testsupport/pg_cluster.h"

namespace models {
namespace {

using platform::orm::Columns;
using platform::orm::Table;

std::string ReadSchema() {
  std::ifstream file(std::string(VANTREL_SOURCE_DIR) + "/db/schema.sql");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Each test gets a database of its own, owned by the role "vantrel", with the schema applied
// as that role, the way the run script applies it.
class SchemaTest : public testing::Test {
 protected:
  void SetUp() override {
    static int count = 0;
    database_ = "schema_test_" + std::to_string(++count);
    pg().Psql("CREATE DATABASE " + database_ + " OWNER vantrel");
    pg().Psql("SET ROLE vantrel;\n" + ReadSchema(), database_);
  }

  static testsupport::PgCluster& pg() { return testsupport::SharedPgCluster(); }
  std::string Query(const std::string& sql) {
    return pg().Psql("SET ROLE vantrel;\n" + sql, database_);
  }

  std::string database_;
};

// Name, type, nullability and default of each column of `table`, one line each, in order.
TEST_F(SchemaTest, CreatesTheColumnsTheMappingNames) {
  const std::string columns =
      "SELECT column_name || ' ' || data_type || ' ' || is_nullable || ' ' ||"
      " coalesce(column_default, '-') FROM information_schema.columns"
      " WHERE table_name = '%s' ORDER BY ordinal_position";
  auto describe = [&](const std::string& table) {
    std::string sql = columns;
    sql.replace(sql.find("%s"), 2, table);
    return Query(sql);
  };
  EXPECT_EQ(describe(Table<User>()),
            "id bigint NO nextval('users_id_seq'::regclass)\n"
            "created_at timestamp with time zone NO -\n"
            "updated_at timestamp with time zone NO -\n"
            "deleted_at timestamp with time zone YES -\n"
            "username text NO -\n"
            "password text NO -\n"
            "raw_kube_config bytea YES -\n");
  EXPECT_EQ(describe(Table<ClusterConfig>()),
            "id bigint NO nextval('cluster_configs_id_seq'::regclass)\n"
            "created_at timestamp with time zone NO -\n"
            "updated_at timestamp with time zone NO -\n"
            "deleted_at timestamp with time zone YES -\n"
            "name text NO -\n"
            "server text NO -\n"
            "context text NO -\n"
            "user text NO -\n"
            "user_id bigint NO -\n");
  // The mapping and the schema list the same columns in the same order.
  for (const std::string& table : {Table<User>(), Table<ClusterConfig>()}) {
    std::string names = Query(
        "SELECT string_agg(column_name, ',' ORDER BY ordinal_position)"
        " FROM information_schema.columns WHERE table_name = '" +
        table + "'");
    std::string mapped;
    for (const auto& column : table == "users" ? Columns<User>() : Columns<ClusterConfig>()) {
      mapped += (mapped.empty() ? "" : ",") + column;
    }
    EXPECT_EQ(names, mapped + "\n") << table;
  }
}

TEST_F(SchemaTest, HasPrimaryKeysOnly) {
  EXPECT_EQ(
      Query("SELECT conrelid::regclass || ' ' || contype::text || ' ' || pg_get_constraintdef(oid)"
            " FROM pg_constraint WHERE connamespace = 'public'::regnamespace"
            " ORDER BY 1"),
      "cluster_configs p PRIMARY KEY (id)\n"
      "users p PRIMARY KEY (id)\n");
  EXPECT_EQ(Query("SELECT indexname FROM pg_indexes WHERE schemaname = 'public' ORDER BY 1"),
            "cluster_configs_pkey\nusers_pkey\n");
}

TEST_F(SchemaTest, TakesTheInsertStatements) {
  // The statement texts exactly as creating a user sends them, with their parameters bound.
  EXPECT_EQ(Query(R"(PREPARE new_user AS INSERT INTO "users" ("created_at","updated_at",)"
                  R"("deleted_at","username","password","raw_kube_config") VALUES )"
                  R"(($1,$2,$3,$4,$5,$6) RETURNING "id";)"
                  "EXECUTE new_user(now(), now(), NULL, 'ann', '$argon2id$...', NULL);"),
            "1\n");
  EXPECT_EQ(Query(R"(PREPARE preset_user AS INSERT INTO "users" ("created_at","updated_at",)"
                  R"("deleted_at","username","password","raw_kube_config","id") VALUES )"
                  R"(($1,$2,$3,$4,$5,$6,$7) RETURNING "id";)"
                  "EXECUTE preset_user(now(), now(), NULL, 'bob', 'h', '\\x00ff', 7);"),
            "7\n");
  EXPECT_EQ(Query(R"(PREPARE clusters AS INSERT INTO "cluster_configs" ("created_at",)"
                  R"("updated_at","deleted_at","name","server","context","user","user_id") )"
                  R"(VALUES ($1,$2,$3,$4,$5,$6,$7,$8),($9,$10,$11,$12,$13,$14,$15,$16) )"
                  R"(ON CONFLICT ("id") DO UPDATE SET "user_id"="excluded"."user_id" )"
                  R"(RETURNING "id";)"
                  "EXECUTE clusters(now(), now(), NULL, 'a', 's', 'c', 'u', 1,"
                  " now(), now(), NULL, 'b', 's', 'c', 'u', 1);"),
            "1\n2\n");
  // A preset id takes its place as the last column, DEFAULT where an entry has none; a
  // preset id that exists already moves that row to the new owner.
  EXPECT_EQ(Query(R"(PREPARE mixed AS INSERT INTO "cluster_configs" ("created_at",)"
                  R"("updated_at","deleted_at","name","server","context","user","user_id",)"
                  R"("id") VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9),)"
                  R"(($10,$11,$12,$13,$14,$15,$16,$17,DEFAULT) )"
                  R"(ON CONFLICT ("id") DO UPDATE SET "user_id"="excluded"."user_id" )"
                  R"(RETURNING "id";)"
                  "EXECUTE mixed(now(), now(), NULL, 'a', 's', 'c', 'u', 7, 2,"
                  " now(), now(), NULL, 'd', 's', 'c', 'u', 7);"),
            "2\n3\n");
  EXPECT_EQ(Query(R"(SELECT "id", "user_id", "name" FROM "cluster_configs" ORDER BY 1)"),
            "1|1|a\n2|7|b\n3|7|d\n");
  EXPECT_EQ(Query(R"(SELECT "id", "deleted_at" IS NULL, coalesce(encode("raw_kube_config",)"
                  R"( 'hex'), 'NULL') FROM "users" ORDER BY 1)"),
            "1|t|NULL\n7|t|00ff\n");
}

}  // namespace
}  // namespace models
