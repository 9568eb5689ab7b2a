/*
 * Splits a multipart/form-data request body into its parts. ParseMultipart takes the boundary from
 * the Content-Type header through HeaderParam, then walks the body with one position that stands
 * just past a boundary whenever the loop starts a round. A part's header block goes through
 * ParseHeaders, which uses HeaderParam again for the form and file names. Calls share no state,
 * and an error anywhere drops the parts collected so far, so a caller gets the complete list or an
 * error.
 */
#include "http/multipart.h"

#include <algorithm>
#include <optional>

namespace rd::http {

namespace {

constexpr std::size_t kMaxBoundary = 200;  // RFC 2046 allows 70; leave room for odd clients

// Folds ASCII letters without consulting the locale; other bytes pass unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// The result is a view into the caller's buffer and must not outlive it. CR and LF are not
// trimmed.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The parameters of a header value "type; a=b; c=\"d\"": the value of the
// parameter `key` (case-insensitive name), unquoted; nullopt when absent.
std::optional<std::string> HeaderParam(std::string_view value, std::string_view key) {
  // Skips the leading type. Without a ';' the loop does not run and the parameter counts as
  // absent.
  std::size_t pos = value.find(';');
  while (pos != std::string_view::npos && pos < value.size()) {
    ++pos;  // past ';'
    while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) ++pos;
    std::size_t eq = pos;
    while (eq < value.size() && value[eq] != '=' && value[eq] != ';') ++eq;
    const std::string_view name = Trim(value.substr(pos, eq - pos));
    // A piece without '=' is skipped: in "x; flag; name=a" the scan stops at the ';' after flag
    // and goes on from there.
    if (eq >= value.size() || value[eq] == ';') {
      pos = eq;
      continue;
    }
    std::size_t i = eq + 1;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    std::string text;
    if (i < value.size() && value[i] == '"') {
      ++i;
      // Inside quotes a ';' belongs to the value, so "a;b" stays whole. With no closing quote the
      // value runs to the end of the header.
      while (i < value.size() && value[i] != '"') {
        // A backslash gives way to the character after it, so \" adds a quote instead of ending
        // the value. As the very last character it is kept.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        text.push_back(value[i]);
        ++i;
      }
      if (i < value.size()) ++i;  // closing quote
      while (i < value.size() && value[i] != ';') ++i;
    } else {
      // npos is the largest size_t, so std::min turns "no further ';'" into the end of the value.
      const std::size_t end = std::min(value.find(';', i), value.size());
      text = std::string(Trim(value.substr(i, end - i)));
      i = end;
    }
    // Compared after the value was read, because i must pass a quoted ';' even for a parameter
    // nobody asked for. The first match wins.
    if (IEquals(name, key)) return text;
    pos = i;
  }
  return std::nullopt;
}

Status ParseHeaders(std::string_view block, FormPart& part) {
  bool disposition = false;
  while (!block.empty()) {
    const std::size_t eol = block.find("\r\n");
    const std::string_view line = block.substr(0, eol);
    // The caller cuts the block before its final blank line, so the last header has no CRLF: npos
    // then means the rest is one line and the loop ends.
    block = eol == std::string_view::npos ? std::string_view() : block.substr(eol + 2);
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return Status::Error("multipart: malformed part header line");
    const std::string_view name = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (IEquals(name, "Content-Disposition")) {
      disposition = true;
      // A missing name is not an error; the part keeps "". A repeated Content-Disposition
      // overwrites the earlier one.
      part.name = HeaderParam(value, "name").value_or("");
      part.filename = HeaderParam(value, "filename").value_or("");
    } else if (IEquals(name, "Content-Type")) {
      part.content_type = std::string(value);
    }
  }
  if (!disposition) return Status::Error("multipart: a part has no Content-Disposition header");
  return Status::OK();
}

}  // namespace

Result<std::vector<FormPart>> ParseMultipart(std::string_view content_type_header, std::string_view body) {
  const std::string_view type = Trim(content_type_header.substr(0, content_type_header.find(';')));
  if (!IEquals(type, "multipart/form-data")) {
    return Status::Error("multipart: the request is not multipart/form-data");
  }
  const std::optional<std::string> boundary = HeaderParam(content_type_header, "boundary");
  if (!boundary || boundary->empty()) return Status::Error("multipart: no boundary in the Content-Type header");
  if (boundary->size() > kMaxBoundary) return Status::Error("multipart: the boundary is too long");

  const std::string first = "--" + *boundary;
  // The CRLF before a boundary belongs to the delimiter, so it does not end up in the part's data.
  const std::string delimiter = "\r\n--" + *boundary;
  // The first boundary line: at the very start, or after a preamble.
  std::size_t pos;
  if (body.substr(0, first.size()) == first) {
    pos = first.size();
  } else {
    pos = body.find(delimiter);
    if (pos == std::string_view::npos) return Status::Error("multipart: the body does not contain the boundary");
    pos += delimiter.size();
  }

  std::vector<FormPart> parts;
  while (true) {
    // After a boundary: "--" ends the body, else optional blanks and CRLF.
    if (body.substr(pos, 2) == "--") return parts;
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    // This also refuses a longer token that begins with the boundary: for boundary abc, the line
    // --abcd stops here at the d.
    if (body.substr(pos, 2) != "\r\n") return Status::Error("multipart: malformed boundary line");
    pos += 2;
    if (parts.size() >= kMaxFormParts) {
      return Status::Error("multipart: more than " + std::to_string(kMaxFormParts) + " parts");
    }
    FormPart part;
    std::size_t data_start;
    // The search for the blank line below would look past this one, as it needs two CRLFs in a
    // row. The empty block has no Content-Disposition, so ParseHeaders returns its error.
    if (body.substr(pos, 2) == "\r\n") {  // no headers at all
      data_start = pos + 2;
      Status s = ParseHeaders({}, part);
      if (!s.ok()) return s;
    } else {
      const std::size_t end = body.find("\r\n\r\n", pos);
      if (end == std::string_view::npos) return Status::Error("multipart: a part's headers are not terminated");
      Status s = ParseHeaders(body.substr(pos, end - pos), part);
      if (!s.ok()) return s;
      // Steps over the four bytes of CRLF CRLF: with the headers ending at 60, the data begins at
      // 64.
      data_start = end + 4;
    }
    // For an empty part the delimiter starts right at data_start, and the data is "".
    const std::size_t data_end = body.find(delimiter, data_start);
    if (data_end == std::string_view::npos) {
      return Status::Error("multipart: the body ends before the closing boundary");
    }
    part.data = std::string(body.substr(data_start, data_end - data_start));
    parts.push_back(std::move(part));
    pos = data_end + delimiter.size();
  }
}

}  // namespace rd::http
