-- The tables the server expects; the server never creates them. Primary keys are the only
-- keys: no index, uniqueness or foreign key. Every column but deleted_at and raw_kube_config
-- receives a value in every insert the server makes, so only those two accept NULL.

CREATE TABLE "users" (
  "id" bigserial PRIMARY KEY,
  "created_at" timestamptz NOT NULL,
  "updated_at" timestamptz NOT NULL,
  "deleted_at" timestamptz,
  "username" text NOT NULL,
  "password" text NOT NULL,
  "raw_kube_config" bytea
);

-- One users row to many cluster_configs rows, joined on "user_id" = users."id".
CREATE TABLE "cluster_configs" (
  "id" bigserial PRIMARY KEY,
  "created_at" timestamptz NOT NULL,
  "updated_at" timestamptz NOT NULL,
  "deleted_at" timestamptz,
  "name" text NOT NULL,
  "server" text NOT NULL,
  "context" text NOT NULL,
  "user" text NOT NULL,
  "user_id" bigint NOT NULL
);
