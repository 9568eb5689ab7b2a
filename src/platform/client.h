// The two requests every exchange with the outside platform uses.
//
// Both keep no state between calls and may run at the same time on any
// threads. Both are bounded by the link's limits (connect and total time,
// the bytes of an answer, an optional cancel flag).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"
#include "http/client.h"

namespace rd::platform {

// POSTs `msg` as JSON to `url` and returns the answer body whatever the
// HTTP status (an empty body included). A platform that could not be
// reached or did not answer in time gives nothing (printed on standard
// output); an answer larger than the limit is an error.
Result<std::optional<std::string>> Send_Message1(const std::string& msg, const std::string& url,
                                                 const http::ClientLimits& limits);

// What the platform made of a pushed form.
struct FormVerdict {
  enum Kind {
    kAccepted,  // HTTP 2xx and a JSON object whose "status" is a number that truncates to 0
    kRefused,   // a JSON object whose "status" is another number: `reason` is its "message"
    kNoVerdict, // anything else (an HTML page, no status, beyond the parser's bounds, ...): `reason` says what
  };
  Kind kind = kNoVerdict;
  std::string reason;
};

// Sends `post_data` as a multipart form (one text field per entry) with
// `method` to `url`; the form is logged as "setdata:    " and its text.
// The platform's verdict, or the transport failure (no answer, or an
// answer larger than the limit).
Result<FormVerdict> PostWithFormData(const std::string& method, const std::string& url,
                                     const std::map<std::string, std::string>& post_data,
                                     const http::ClientLimits& limits);

// The multipart body of `fields` between `boundary` lines, and its
// content type ("multipart/form-data; boundary=...").
std::string MultipartForm(const std::map<std::string, std::string>& fields, const std::string& boundary);
std::string FormContentType(const std::string& boundary);

// The verdict PostWithFormData reads from an answer (see above); the
// reasons of kNoVerdict quote at most a short excerpt of the body.
FormVerdict JudgeFormAnswer(long http_status, std::string_view body);

}  // namespace rd::platform
