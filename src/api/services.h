// What the data API handlers share: the database engine, the identifier
// generator, the background store of unseen database error texts, and the
// access rules from the settings (the statements each role may run among
// them: every handler asks `access` before it runs anything).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/access.h"
#include "api/errmsg.h"
#include "db/engine.h"
#include "ids/snowflake.h"

namespace rd::api {

struct Services {
  Services(db::Engine& engine, ids::IdWorker& ids, const std::vector<std::string>& relation_deny_tables = {},
           const std::vector<std::string>& chart_deny_sources = {}, StatementAccess::Options access_options = {})
      : engine(engine),
        ids(ids),
        errmsg(engine),
        relation_deny(relation_deny_tables),
        chart_deny(chart_deny_sources),
        access(engine.executor(), std::move(access_options)) {}

  db::Engine& engine;
  ids::IdWorker& ids;
  ErrMsgStore errmsg;
  // Tables UpdateDataRelation refuses ([app] RelationDenyTables).
  NameDenyList relation_deny;
  // Data sources the chart builder refuses ([app] ChartDenySources).
  NameDenyList chart_deny;
  // Who may run which statement ([app] StatementAccess and the role keys).
  StatementAccess access;
};

}  // namespace rd::api
