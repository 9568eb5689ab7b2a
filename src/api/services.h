// What the data API handlers share: the database engine, the identifier
// generator and the background store of unseen database error texts.
#pragma once

#include <memory>

#include "api/errmsg.h"
#include "db/engine.h"
#include "ids/snowflake.h"

namespace rd::api {

struct Services {
  Services(db::Engine& engine, ids::IdWorker& ids) : engine(engine), ids(ids), errmsg(engine) {}

  db::Engine& engine;
  ids::IdWorker& ids;
  ErrMsgStore errmsg;
};

}  // namespace rd::api
