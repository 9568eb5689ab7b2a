#include "host/ini.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/strings.h"

namespace rd::host {

namespace {

std::string ParseValue(std::string_view raw) {
  std::string_view v = TrimSpace(raw);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '`') && v.back() == v.front()) {
    return std::string(v.substr(1, v.size() - 2));
  }
  for (size_t i = 1; i < v.size(); ++i) {
    if ((v[i] == '#' || v[i] == ';') && (v[i - 1] == ' ' || v[i - 1] == '\t')) {
      v = TrimSpace(v.substr(0, i));
      break;
    }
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
