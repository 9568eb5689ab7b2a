// The catalogue check: every enabled statement of apisql prepared on the
// server (never run) and held against the service's own rules; in roles
// mode ([app] StatementAccess = roles) also the roles they are given.
#pragma once

#include <string>
#include <vector>

#include "common/status.h"
#include "db/connection.h"

namespace rd::sqlcheck {

// One line per statement at fault, "<sqlname>: <what>": it does not
// prepare (the server's error), it holds ";" (refused before it would
// run), or its count of placeholders differs from its parameter list.
// The error when the catalogue cannot be read at all.
Result<std::vector<std::string>> CheckCatalogue(db::Connection& conn);

// Roles mode: one line for each enabled statement that no role is given
// (no apisql_role row: only administrators may run it), "<sqlname>: no
// role may run it (no apisql_role row)", and one for each apisql_role row
// that names no statement, "apisql_role (<sqlname>, <roleid>): names no
// statement"; names compared byte for byte, as the service compares them.
Result<std::vector<std::string>> CheckRoles(db::Connection& conn);

// The whole program: settings from conf/app.ini beside the executable (or
// where --dir and --config say, as for the service), the checks (CheckRoles in roles mode), the lines on standard output; status 1 when a line was
// printed or the check could not run (its error on standard error).
int Main(int argc, char** argv);

}  // namespace rd::sqlcheck
