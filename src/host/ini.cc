#include "host/ini.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/strings.h"

namespace rd::host {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

// A ';' or '#' that follows white space, or nothing else, starts a comment.
bool IsCommentStart(std::string_view rest) {
  if (rest.empty()) return true;
  const std::string_view text = TrimSpace(rest);
  return Blank(rest.front()) && (text.empty() || text.front() == ';' || text.front() == '#');
}

// `raw` is everything after the "=". A quoted value is taken as written
// between its quotes, and a comment may follow them. Unquoted, a ';' or
// '#' preceded by white space starts a comment, also right after the "="
// ("Key = ; note" is empty, never the note).
std::string ParseValue(std::string_view raw) {
  const std::string_view v = TrimSpace(raw);
  if (!v.empty() && (v.front() == '"' || v.front() == '`')) {
    const size_t close = v.find(v.front(), 1);
    if (close != std::string_view::npos && IsCommentStart(v.substr(close + 1))) {
      return std::string(v.substr(1, close - 1));
    }
    // A value that holds its own quote character: first to last quote.
    if (v.size() >= 2 && v.back() == v.front()) return std::string(v.substr(1, v.size() - 2));
  }
  for (size_t i = 1; i < raw.size(); ++i) {
    if ((raw[i] == '#' || raw[i] == ';') && Blank(raw[i - 1])) return std::string(TrimSpace(raw.substr(0, i)));
  }
  return std::string(v);
}

}  // namespace

Result<IniFile> IniFile::Parse(std::string_view text) {
  IniFile ini;
  std::string current;
  ini.sections_[current];
  size_t line_no = 0;
  size_t pos = 0;
  // A UTF-8 byte order mark at the start is not part of the first line.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = TrimSpace(text.substr(pos, end - pos));
    pos = end + 1;
    ++line_no;
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      if (close == std::string_view::npos) {
        return Status::Error("line " + std::to_string(line_no) + ": unclosed section name");
      }
      current = std::string(TrimSpace(line.substr(1, close - 1)));
      ini.sections_[current];
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      return Status::Error("line " + std::to_string(line_no) + ": key-value delimiter not found: " +
                           std::string(line));
    }
    std::string key(TrimSpace(line.substr(0, eq)));
    if (key.empty()) {
      return Status::Error("line " + std::to_string(line_no) + ": empty key name");
    }
    ini.sections_[current][key] = ParseValue(line.substr(eq + 1));
  }
  return ini;
}

Result<IniFile> IniFile::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return Status::Error("open " + path + ": " + std::strerror(errno));
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) {
    return Status::Error("read " + path + ": " + std::strerror(errno));
  }
  return Parse(buf.str());
}

bool IniFile::HasSection(std::string_view section) const {
  return sections_.find(section) != sections_.end();
}

const IniFile::Section* IniFile::Find(std::string_view section) const {
  auto it = sections_.find(section);
  return it == sections_.end() ? nullptr : &it->second;
}

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
  const Section* s = Find(section);
  if (!s) return std::nullopt;
  auto it = s->find(key);
  if (it == s->end()) return std::nullopt;
  return it->second;
}

}  // namespace rd::host
