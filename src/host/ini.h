// A small INI reader with no line-length limit.
//
// Format: "[section]" lines open a section; "key = value" lines fill it
// (keys before the first section belong to the section named ""). Blank lines
// and lines starting with ';' or '#' are ignored. Keys and section names are
// case-sensitive. A value wrapped in double quotes or backticks is taken as
// written between them (a comment may follow the closing quote); otherwise a
// ';' or '#' preceded by white space starts a comment, also the first one
// after the "=" ("Key = ; note" is empty), and the value is trimmed. A
// repeated key keeps its last value.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"

namespace rd::host {

class IniFile {
 public:
  using Section = std::map<std::string, std::string, std::less<>>;

  static Result<IniFile> Parse(std::string_view text);
  static Result<IniFile> Load(const std::string& path);

  bool HasSection(std::string_view section) const;
  // The section's keys, or nullptr when the section is absent.
  const Section* Find(std::string_view section) const;
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;

 private:
  std::map<std::string, Section, std::less<>> sections_;
};

}  // namespace rd::host
