// The two requests every exchange with the outside platform uses.
//
// Both keep no state between calls and may run at the same time on any
// threads. Both are bounded by the link's limits (connect and total time,
// an optional cancel flag).
#pragma once

#include <map>
#include <optional>
#include <string>

#include "common/status.h"
#include "http/client.h"

namespace rd::platform {

// POSTs `msg` as JSON to `url` and returns the answer body whatever the
// HTTP status (an empty body included). A transport failure is printed on
// standard output and gives nothing.
std::optional<std::string> Send_Message1(const std::string& msg, const std::string& url,
                                         const http::ClientLimits& limits);

// Sends `post_data` as a multipart form (one text field per entry) with
// `method` to `url`; the form is logged as "setdata:    " and its text.
// Returns the transport failure, or an error carrying the answer's
// "message" when the answer is a JSON object whose "status" is a number
// that truncates to 1; any other answer (no status, status "1" as text,
// not JSON, an HTML page) is success.
Status PostWithFormData(const std::string& method, const std::string& url,
                        const std::map<std::string, std::string>& post_data, const http::ClientLimits& limits);

// The multipart body of `fields` between `boundary` lines, and its
// content type ("multipart/form-data; boundary=...").
std::string MultipartForm(const std::map<std::string, std::string>& fields, const std::string& boundary);
std::string FormContentType(const std::string& boundary);

// The outcome PostWithFormData reads from an answer body (see above).
Status FormAnswerStatus(const std::string& body);

}  // namespace rd::platform
