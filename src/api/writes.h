// Generic writes of named statements, single, batched and from forms.
#pragma once

#include "api/services.h"
#include "http/context.h"

namespace rd::api {

void PostDataByName(Services& services, http::Context& ctx);
void PostDataByNames(Services& services, http::Context& ctx);
void PostDataByNameForm(Services& services, http::Context& ctx);

}  // namespace rd::api
