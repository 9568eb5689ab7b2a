// Generic reads of named statements: pages of rows, column lists, row
// lists, workbooks, batches and the form variant.
#pragma once

#include "api/services.h"
#include "http/context.h"

namespace rd::api {

// GetDataByName and GetDataBySqlIN (the same handler) also serve /thi/GetDataByName.
void GetDataByName(Services& services, http::Context& ctx, const char* label = "GetDataByName");
void GetDataByNames(Services& services, http::Context& ctx);
void GetDataByNameForm(Services& services, http::Context& ctx);

}  // namespace rd::api
