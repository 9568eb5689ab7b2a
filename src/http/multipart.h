// multipart/form-data bodies (file uploads), parsed without the HTTP
// framework: the parts in body order, each with its form name, file name,
// content type and bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace rd::http {

struct FormPart {
  std::string name;          // Content-Disposition name
  std::string filename;      // Content-Disposition filename, "" for a plain field
  std::string content_type;  // the part's Content-Type, "" when not given
  std::string data;
};

// A body with more parts than this is refused.
inline constexpr std::size_t kMaxFormParts = 1000;

// The parts of `body`, delimited by the boundary taken from the
// Content-Type header (quoted or not). Lines end in CRLF. Errors: a header
// that is not multipart or has no boundary, a body that does not start
// with the boundary, a part without its header block, a body that ends
// before the closing boundary, too many parts.
Result<std::vector<FormPart>> ParseMultipart(std::string_view content_type_header, std::string_view body);

}  // namespace rd::http
