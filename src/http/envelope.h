// Answer envelopes and the result-code table.
//
// Response writes {"code": <http status>, "data": <payload>, "msg": <message
// of the result code>}; ResponseEq writes {"code", "errorNo", "message",
// "results", "success": 1}. Members in byte order of their keys.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/context.h"

namespace rd::json {
class Writer;
}

namespace rd::http {

// The message of a result code; unknown codes give the message of 500, "fail".
std::string_view GetMsg(int code);

// The payload of an envelope: writes one JSON value.
using Payload = std::function<void(json::Writer&)>;

Payload Null();
Payload Text(std::string text);
Payload Json(nlohmann::json value);

void Response(Context& ctx, int http_code, int err_code, const Payload& data);
void ResponseEq(Context& ctx, int http_code, int err_code, int error_no, const Payload& data);

// A failed input check: written as an object with the members "Message",
// "Key", "Name", "Field", "Tmpl", "Value", "LimitValue" in that order.
struct ValidationError {
  std::string Message;
  std::string Key;
  std::string Name;
  std::string Field;
  std::string Tmpl;
  std::string Value;
  int64_t LimitValue = 0;
};
Payload Errors(std::vector<ValidationError> errors);

// Writes one Info log line (key and message) per error.
void MarkErrors(const std::vector<ValidationError>& errors);

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";

}  // namespace rd::http
