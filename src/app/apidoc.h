// The API document: every route of the router in the Swagger 2.0 format,
// built from the route table itself (method, path, guard, body limit) and
// the short descriptions below, and the viewer that shows it, embedded in
// the executable. GET /swagger/doc.json answers the document; the other
// paths below /swagger/ the viewer's files (index.html loads doc.json).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/context.h"
#include "http/router.h"

namespace rd::app {

// What a route takes and gives, for the document.
enum class Body { kNone, kJson, kJsonArray, kForm, kMultipart };
enum class Answer { kEnvelope, kFile, kText, kHtml, kHealth };
struct RouteDoc {
  std::string_view pattern;
  std::string_view tag;
  std::string_view summary;
  Body body;
  Answer answer;
};

// The description of a route pattern; nullptr for one without.
const RouteDoc* FindRouteDoc(std::string_view pattern);

// The document of `router`'s routes.
nlohmann::json BuildApiDocument(const http::Router& router);

// The text served at /swagger/doc.json (filled when the route table is complete).
struct ApiDocument {
  std::string text;
};
std::string ReadDoc(const ApiDocument& doc);

// GET /swagger/*any.
void ServeSwagger(const ApiDocument& doc, http::Context& ctx);

}  // namespace rd::app
