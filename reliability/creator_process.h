#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "testsupport/pg_cluster.h"
#include "testsupport/process.h"

// The creator test program (reliability/creator.cpp) and what its tests share.
namespace reliability {

// Creates the tables of db/schema.sql in `pg`'s database, owned by its role.
void ApplySchema(testsupport::PgCluster& pg);

// The creator on `pg`, its loop's plain passwords starting with `loopPassword`.
std::unique_ptr<testsupport::Process> StartCreator(const testsupport::PgCluster& pg,
                                                   std::string_view loopPassword);

// The port the creator serves on, once it says so (within ten seconds); 0 otherwise.
uint16_t CreatorPort(const testsupport::Process& creator);

// Posts `form` to "POST /users" on its own connection; the answer's status, or 0 when there is
// no whole answer (the server went away).
int PostForm(uint16_t port, std::string_view form);

}  // namespace reliability
