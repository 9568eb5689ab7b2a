// Configured multi-step execution: a client-supplied list of catalogue
// statements (queries, validations, writes) run in order in one request,
// later steps taking parameter values from shared request values and from
// earlier steps' results, steps running child steps once per result row.
// All writes share one transaction, committed only when every step succeeded.
#pragma once

#include "api/services.h"
#include "http/context.h"

namespace rd::api {

// POST /authdata/ExecDataByConfig. Body: {"common": {...}, "data": [steps]}.
void ExecDataByConfig(Services& services, http::Context& ctx);

}  // namespace rd::api
