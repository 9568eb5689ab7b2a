// Tree reads: one catalogue statement run again for every row it returns,
// with that row's identifier as the parameter of the next level, so that a
// parent/child table (menus, categories) comes back as nested rows under
// "children".
#pragma once

#include "api/services.h"
#include "http/context.h"

namespace rd::api {

// POST /authdata/GetRecuDataByName and /authdata/rolemenus.
//
// Body: "name" (statement), "idname" (the identifier column, and in map mode
// the parameter-list entry that receives it), "parammaps" (map mode) or
// "params" (list mode: the last position receives the identifier). Answers
// the rows with their subtrees, or result code 500 with the raw error text
// of the top-level query.
void GetRecuDataByName(Services& services, http::Context& ctx);

}  // namespace rd::api
