// Custom charts and dashboards (JSON bodies, answers in the response
// envelope with HTTP 200; result code 500 with a text for every failure).
//
//   ExecSQL          POST /authdata/exesql            the rows of a chart description (charts/builder.h)
//   Createchart      POST /authdata/Createchart, /authdata/Updatechart (token),
//                    POST /customreport/createchart   (no token when [app] OpenChartSaving
//                                                     is true, else a token) a new `chart` row
//   Updatedashboard  POST /authdata/Createdashboard, /authdata/Updatedashboard
//                                                     a dashboard's `layout`, other members kept
//   Dashboards       POST /authdata/Dashboards        dashboards listed by a catalogue statement,
//                                                     each layout completed with a tile per chart
//
// In roles mode (api/access.h) the writes are kept to administrators (the
// route table checks that), Dashboards' statement to the roles given it,
// and a caller who is no administrator reads their own farm only: the
// `pastureid` of ExecSQL and of Dashboards' parammaps is theirs.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "api/services.h"
#include "http/context.h"

namespace rd::charts {

// Every value of a row as text (date-times in RFC 3339 with the local
// offset), NULL columns left out; data null when no row matches.
void ExecSQL(api::Services& services, http::Context& ctx);

// Inserts `chart` (id, pastureid, cname, statue, emp, opratetime, content,
// sourceid): a new identifier, `pastureid`, `chart_name`, 0, `emp`, the
// database's current time, the compact JSON text of `content` when it is
// an object (else the `desc` text), `source_id`. Data: an empty object.
void Createchart(api::Services& services, http::Context& ctx);

// Sets member `layout` of dashboard (`dashboard_id`, `pastureid`) to the
// request's `content.layout`; "未找到对应的仪表盘" when there is no such
// dashboard. Data: an empty object.
void Updatedashboard(api::Services& services, http::Context& ctx);

// The page of the listing statement `name` (parammaps only); in the map
// form each row's `content` is completed by CompleteDashboards and the page
// gains `order` and `dashboards`. The list forms are answered as they are.
void Dashboards(api::Services& services, http::Context& ctx);

// The default tile of chart `id`: {"i","id","x":0,"y","w":12,"h":9,
// "xOffSet":15,"yOffSet":18,"topLine","bottomLine","moved":false}.
nlohmann::json DefaultTile(const std::string& id, int y);

// Completes the rows of a dashboard listing in place and returns the order
// list (each row's `dashboard_id`, null when absent). A row with `content`
// and `chartids` gets {"layout": its layout plus a tile (y 100) for every
// chart of `chartids` (split at commas) that has none}; one with `chartids`
// only, a layout of tiles with y 0; any other row is left as it is.
nlohmann::json CompleteDashboards(nlohmann::json& rows);

}  // namespace rd::charts
