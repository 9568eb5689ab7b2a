// The samples of a Prometheus text, for tests: "name{a="x",b="y"}" (as
// written) to its value; comment lines are skipped.
#pragma once

#include <map>
#include <sstream>
#include <string>

namespace rd::test {

inline std::map<std::string, double> MetricSamples(const std::string& text) {
  std::map<std::string, double> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto space = line.rfind(' ');
    out[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return out;
}

}  // namespace rd::test
