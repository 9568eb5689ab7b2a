/*
 * Carries JSON messages and multipart forms to the platform and reads what comes back.
 * Send_Message1 hands the raw body to its caller, while PostWithFormData builds the form, sends it
 * and has JudgeFormAnswer turn the answer into a verdict. One boundary must serve both the body
 * and the Content-Type header, or the receiver cannot split the form.
 */
#include "platform/client.h"

#include <cmath>
#include <random>

#include "common/process_log.h"
#include "json/parse.h"
#include "json/writer.h"
#include "log/logging.h"

namespace rd::platform {

namespace {

// 30 random bytes in hexadecimal.
std::string RandomBoundary() {
  static constexpr char kHex[] = "0123456789abcdef";
  // One engine per thread, since a shared one would need a lock. MultipartForm does not search the
  // values for the boundary; its 60 random digits make a clash improbable.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::string out;
  for (int i = 0; i < 60; ++i) out += kHex[engine() & 15];
  return out;
}

// Keeps a quote inside a name from ending the quoted parameter early: a"b is sent as a\"b.
std::string QuoteFieldName(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// A string is returned bare, because dumping it as JSON would add quotes to the reason shown.
std::string PlainText(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number_integer()) return v.dump();
  if (v.is_number_float()) return json::FormatGeneralNumber(v.get<double>());
  if (v.is_null()) return "";
  return json::Dump(v);
}

}  // namespace

Result<std::optional<std::string>> Send_Message1(const std::string& msg, const std::string& url,
                                                 const http::ClientLimits& limits) {
  http::ClientRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}, {"Charset", "UTF-8"}};
  request.body = msg;
  http::SendFailure failure;
  auto answer = http::Send(request, limits, &failure);
  if (!answer.ok()) {
    PrintLine(answer.status().message());
    // Callers have three outcomes to tell apart: an error, an empty optional, and a body that may
    // itself be empty.
    if (failure == http::SendFailure::kAnswerTooLarge) return answer.status();
    return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(answer->body));
}

// Fields follow in name order, as the map holds them. An empty map gives just the closing boundary
// line.
std::string MultipartForm(const std::map<std::string, std::string>& fields, const std::string& boundary) {
  std::string body;
  for (const auto& [name, value] : fields) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + QuoteFieldName(name) + "\"\r\n\r\n";
    body += value;
    body += "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return body;
}

std::string FormContentType(const std::string& boundary) { return "multipart/form-data; boundary=" + boundary; }

FormVerdict JudgeFormAnswer(long http_status, std::string_view body) {
  auto not_understood = [&](const std::string& why) {
    return FormVerdict{FormVerdict::kNoVerdict, "HTTP " + std::to_string(http_status) + ", " + why};
  };
  auto answer = json::ParseChecked(body);
  if (!answer.ok()) return not_understood("the answer " + answer.status().message() + ": " + http::AnswerExcerpt(body));
  if (!answer->is_object()) return not_understood("the answer is not a JSON object: " + http::AnswerExcerpt(body));
  auto status = answer->find("status");
  if (status == answer->end() || !status->is_number()) {
    return not_understood("the answer has no numeric status: " + http::AnswerExcerpt(body));
  }
  auto message = answer->find("message");
  const std::string text = message == answer->end() ? std::string() : PlainText(*message);
  // A fraction is cut off, not rounded: 0.9 counts as 0, 1.5 does not.
  const bool zero = status->is_number_integer() ? *status == 0 : std::trunc(status->get<double>()) == 0.0;
  // Decided before the HTTP status is looked at, so a nonzero status sent with HTTP 500 is still a
  // refusal with its message, not a missing verdict.
  if (!zero) return {FormVerdict::kRefused, text};
  // A success page behind a failing gateway is no acceptance.
  if (http_status < 200 || http_status > 299) return not_understood("status 0 but not a success: " + text);
  return {FormVerdict::kAccepted, text};
}

Result<FormVerdict> PostWithFormData(const std::string& method, const std::string& url,
                                     const std::map<std::string, std::string>& post_data,
                                     const http::ClientLimits& limits) {
  const std::string boundary = RandomBoundary();
  http::ClientRequest request;
  request.method = method;
  request.url = url;
  request.body = MultipartForm(post_data, boundary);
  log::Info("setdata:    ", request.body);
  request.headers = {{"Content-Type", FormContentType(boundary)}};
  auto answer = http::Send(request, limits);
  if (!answer.ok()) return answer.status();
  FormVerdict verdict = JudgeFormAnswer(answer->status, answer->body);
  // The size must be noted before the body is emptied. The verdict holds its own reason string, so
  // it outlasts the body.
  const std::size_t answer_bytes = answer->body.size();
  answer->body = std::string();
  http::GiveBackAfterAnswer(answer_bytes);
  return verdict;
}

}  // namespace rd::platform
