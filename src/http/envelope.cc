/*
 * Builds the JSON answer envelopes and hands them to the request's Context. A Payload is a
 * deferred writer: the helpers capture their value, and Response or ResponseEq calls it at the
 * point where the data member's value belongs, so the payload goes straight into the envelope's
 * buffer.
 */
#include "http/envelope.h"

#include <map>

#include "json/writer.h"
#include "log/logging.h"

namespace rd::http {

std::string_view GetMsg(int code) {
  // Built once, on the first call; the views point at string literals, so they stay valid after
  // return.
  static const std::map<int, std::string_view> kMsgFlags = {
      {200, "ok"},
      {500, "fail"},
      {400, "请求参数错误"},
      {413, "请求体过大"},
      {10001, "已存在该对象名称"},
      {10002, "获取已存在对象失败"},
      {10003, "该对象不存在"},
      {10004, "获取所有对象失败"},
      {10005, "统计对象失败"},
      {10006, "新增对象失败"},
      {10007, "修改对象失败"},
      {10008, "删除对象失败"},
      {10009, "导出对象失败"},
      {10010, "导入对象失败"},
      {20001, "Token鉴权失败"},
      {20002, "Token已超时"},
      {20003, "Token生成失败"},
      {20004, "Token错误"},
  };
  auto it = kMsgFlags.find(code);
  // The entry for 500 must stay in the table: at() throws without it.
  return it == kMsgFlags.end() ? kMsgFlags.at(500) : it->second;
}

Payload Null() {
  return [](json::Writer& w) { w.Null(); };
}

Payload Text(std::string text) {
  // The closure owns the text, so the payload may outlive the caller's string.
  return [text = std::move(text)](json::Writer& w) { w.String(text); };
}

Payload Json(nlohmann::json value) {
  return [value = std::move(value)](json::Writer& w) { w.Value(value); };
}

namespace {

// Room for a typical answer (a page of rows) from the start: growing a
// string by doubling copies it each time.
std::string AnswerBuffer() {
  std::string body;
  body.reserve(4096);
  return body;
}

}  // namespace

// http_code is both the HTTP status and the "code" member, while err_code only selects the
// message: 200 with 10003 answers status 200, code 200 and the message of 10003.
void Response(Context& ctx, int http_code, int err_code, const Payload& data) {
  std::string body = AnswerBuffer();
  json::Writer w(body);
  w.BeginObject();
  w.Key("code");
  w.Int(http_code);
  w.Key("data");
  // Calling an empty std::function would throw, so a missing payload becomes null and the member
  // is still present.
  if (data) {
    data(w);
  } else {
    w.Null();
  }
  w.Key("msg");
  w.String(GetMsg(err_code));
  w.EndObject();
  ctx.Write(http_code, kJsonContentType, std::move(body));
}

void ResponseEq(Context& ctx, int http_code, int err_code, int error_no, const Payload& data) {
  std::string body = AnswerBuffer();
  json::Writer w(body);
  w.BeginObject();
  w.Key("code");
  w.Int(http_code);
  w.Key("errorNo");
  w.Int(error_no);
  w.Key("message");
  w.String(GetMsg(err_code));
  w.Key("results");
  if (data) {
    data(w);
  } else {
    w.Null();
  }
  w.Key("success");
  // Written as 1 whatever the codes say; callers report failure through the other members.
  w.Int(1);
  w.EndObject();
  ctx.Write(http_code, kJsonContentType, std::move(body));
}

Payload Errors(std::vector<ValidationError> errors) {
  // The errors move into the closure, and an empty list gives an empty array, not null.
  return [errors = std::move(errors)](json::Writer& w) {
    w.BeginArray();
    for (const auto& e : errors) {
      w.BeginObject();
      w.Key("Message");
      w.String(e.Message);
      w.Key("Key");
      w.String(e.Key);
      w.Key("Name");
      w.String(e.Name);
      w.Key("Field");
      w.String(e.Field);
      w.Key("Tmpl");
      w.String(e.Tmpl);
      w.Key("Value");
      w.String(e.Value);
      w.Key("LimitValue");
      w.Int(e.LimitValue);
      w.EndObject();
    }
    w.EndArray();
  };
}

void MarkErrors(const std::vector<ValidationError>& errors) {
  for (const auto& e : errors) log::Info(e.Key, e.Message);
}

}  // namespace rd::http
