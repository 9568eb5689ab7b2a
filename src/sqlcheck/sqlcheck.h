// The catalogue check: every enabled statement of apisql prepared on the
// server (never run) and held against the service's own rules.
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

// The whole program: settings from conf/app.ini beside the executable,
// the check, the lines on standard output; status 1 when a line was
// printed or the check could not run (its error on standard error).
int Main(int argc, char** argv);

}  // namespace rd::sqlcheck
