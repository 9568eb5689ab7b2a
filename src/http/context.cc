/*
 * Implements header lookup, the per-request store and the building of a reply, plus the
 * percent-decoding of paths. Handlers build the reply through Write and AbortWithStatus, which
 * share written_: whichever runs first fixes the status, while later bodies are appended.
 */
#include "http/context.h"

#include <strings.h>

namespace rd::http {

namespace {
bool SameName(std::string_view a, std::string_view b) {
  // The sizes are compared first, since views need not end in a null byte and strncasecmp would
  // accept a mere prefix.
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string_view Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (SameName(k, name)) return v;
  }
  return {};
}

bool Request::HasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (SameName(k, name)) return true;
  }
  return false;
}

void Reply::SetHeader(std::string name, std::string value) {
  // Replaces the first header of that name in place, keeping its position and original spelling;
  // only a new name is appended.
  for (auto& [k, v] : headers) {
    if (SameName(k, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

std::string_view Reply::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (SameName(k, name)) return v;
  }
  return {};
}

std::string Context::Param(const std::string& name) const {
  auto it = params_.find(name);
  return it == params_.end() ? std::string() : it->second;
}

std::optional<std::string> Context::Get(const std::string& key) const {
  auto it = store_.find(key);
  if (it == store_.end()) return std::nullopt;
  return it->second;
}

void Context::Write(int status, std::string_view content_type, std::string body) {
  if (!written_) {
    reply_.status = status;
    written_ = true;
  }
  // The first non-empty type wins, including one a handler set beforehand, so a later Write cannot
  // relabel the body.
  if (!content_type.empty() && reply_.Header("Content-Type").empty()) {
    reply_.SetHeader("Content-Type", std::string(content_type));
  }
  if (reply_.body.empty()) {
    reply_.body = std::move(body);
  } else {
    reply_.body += body;
  }
}

void Context::AbortWithStatus(int status) {
  if (!written_) {
    reply_.status = status;
    written_ = true;
  }
}

void AppendStore(std::string& out, const std::map<std::string, std::string>& store) {
  out += "map[";
  bool first = true;
  for (const auto& [k, v] : store) {
    // The space goes before every pair but the first, so an empty store gives "map[]".
    if (!first) out += ' ';
    first = false;
    out += k;
    out += ':';
    out += v;
  }
  out += ']';
}

std::string FormatStore(const std::map<std::string, std::string>& store) {
  std::string out;
  AppendStore(out, store);
  return out;
}

std::optional<std::string> DecodePath(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out.push_back(raw[i]);
      continue;
    }
    // Both hex digits must lie inside the text: "a%2" has size 3 and its escape at 1, so 1 + 2 >=
    // 3 rejects it.
    if (i + 2 >= raw.size()) return std::nullopt;
    int hi = HexValue(raw[i + 1]), lo = HexValue(raw[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%41" gives 4 * 16 + 1 = 65, the letter A. A decoded "%25" is not scanned again, because i
    // moves past both digits.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace rd::http
