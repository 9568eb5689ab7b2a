// Equipment upkeep plans and the daily records.
//
// Reads (each in one transaction, always committed: they write nothing):
//   GetUpkeepPlan  a page of equipment rows, each decorated with one member
//                  per planned upkeep day of "month" ("m5": "name#planId#
//                  state#dateId#pushbackId", see calendar.h); "xlsx" gives
//                  the plain workbook.
//   GetArrList     a master page ("name"), each row with "arrList": the
//                  rows of the detail statement "name1" bound from the
//                  master row's lower-case columns (null when none).
//   GetRJSBData    GetArrList with the page size from "plancount".
// Writes: the four fixed statements of a daily record, in order, in one
// transaction for the whole request, rolled back when a step fails:
//   PostRJSBData   {"parammaps": {...}}
//   PostRJSBDatas  [{"parammaps": {...}}, ...]; an element without
//                  "parammaps" ends the request ("参数解析失败"), keeping
//                  the elements before it.
// Parameters bind by name from "parammaps" (a detail's from the master
// row); a "jwt_username" entry binds the caller's user name, never a value
// of the request or of a row. Before any transaction every statement the
// request would run (both names of a read, the four fixed ones of a write)
// is checked against the caller's role (api/access.h): "无权执行：<name>"
// with result code 500 otherwise.
#pragma once

#include "api/services.h"
#include "http/context.h"

namespace rd::upkeep {

void GetUpkeepPlan(api::Services& s, http::Context& ctx);
void GetArrList(api::Services& s, http::Context& ctx);
void GetRJSBData(api::Services& s, http::Context& ctx);
void PostRJSBData(api::Services& s, http::Context& ctx);
void PostRJSBDatas(api::Services& s, http::Context& ctx);

}  // namespace rd::upkeep
