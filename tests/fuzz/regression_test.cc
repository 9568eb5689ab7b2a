// Every input kept under tests/fuzz_regressions/<target>/ (crashes the
// fuzzers found, and inputs kept as edge cases: deep nesting, truncation)
// goes through the same entry function as its fuzzer, and every property
// that function checks must hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "entries.h"
#include "support/support.h"

namespace rd::fuzz {
namespace {

namespace fs = std::filesystem;

struct Target {
  const char* dir;
  Status (*entry)(std::string_view);
};

void PrintTo(const Target& t, std::ostream* os) { *os << t.dir; }

constexpr Target kTargets[] = {
    {"request", Request},
    {"json", JsonRoundTrip},
    {"xlsx", Workbook},
    {"token", Token},
    {"formula", Formula},
    {"image", Image},
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class FuzzRegression : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzRegression, KeptInputsHoldTheirProperties) {
  const fs::path dir = fs::path(test::SourceDir()) / "tests/fuzz_regressions" / GetParam().dir;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << "no kept inputs in " << dir;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const Status s = GetParam().entry(ReadAll(file));
    EXPECT_TRUE(s.ok()) << s.message();
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegression, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.dir); });

}  // namespace
}  // namespace rd::fuzz
