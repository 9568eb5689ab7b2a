// The chart builder and the credential tables: terminals, drivers, their
// logins, users and roles are no data source by default, whichever farm a
// description names. Over HTTP against the real database.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/fixture.h"
#include "charts/builder.h"

namespace rd::api {
namespace {

using nlohmann::json;

// Another farm's terminal: its IMEI logs in as that farm's users.
constexpr const char* kOtherImei = "869999000000077";

struct Source {
  const char* table;
  const char* column;
};
constexpr Source kCredentialSources[] = {
    {"tmr", "imei"}, {"driver", "drivercode"}, {"emprecord", "imei"}, {"user", "username"}, {"role", "name"},
};

// Puts one row each into tmr, driver and emprecord for pasture 2000, the pasture that Chart asks
// for. An accepted chart of these tables would have a row to show, so a refusal cannot be confused
// with an empty result.
class ChartSources : public test::ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    // A skip or fatal failure in the base SetUp only leaves that function, so it is checked here
    // before db_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    db_->Exec(std::string("INSERT INTO tmr (id, pastureid, imei, tname) VALUES (77, 2000, '") + kOtherImei +
              "', 'other farm')");
    db_->Exec("INSERT INTO driver (id, pastureid, drivercode) VALUES (77, 2000, 'D077')");
    db_->Exec(std::string("INSERT INTO emprecord (pastureid, imei, empid, empcode) VALUES (2000, '") + kOtherImei +
              "', 77, 'D077')");
  }
  json Chart(const Source& source) {
    const json content = {{"dataSrc", source.table}, {"selectedDimension", {{{"Column", source.column}}}},
                          {"selectedCalcul", json::array()}, {"filters", json::array()},
                          {"orderByStrs", json::array()}, {"limit", 100}};
    return Call("/authdata/exesql", {{"pastureid", "2000"}, {"content", content}});
  }
};

TEST_F(ChartSources, CredentialTablesAreRefusedByDefault) {
  for (const Source& source : kCredentialSources) {
    SCOPED_TRACE(source.table);
    const json r = Chart(source);
    EXPECT_EQ(r["msg"], "fail") << r;
    // Fatal, because reading a non-string as a string in the next check would throw.
    ASSERT_TRUE(r["data"].is_string()) << r;
    // rfind with position 0 matches only at the start, so the data must begin with the builder's
    // refusal; a database error text would not pass.
    EXPECT_EQ(r["data"].get<std::string>().rfind(std::string(charts::kRefused), 0), 0u) << r;
    EXPECT_EQ(r.dump().find(kOtherImei), std::string::npos);
  }
}

class OwnChartDenyList : public ChartSources {
 protected:
  // The constructor runs before SetUp, so the list is set by then. The assignment replaces the
  // default list, which is why tmr can be charted below.
  OwnChartDenyList() { settings_.app.ChartDenySources = {"demo_feeding"}; }
};

TEST_F(OwnChartDenyList, AnInstallationsOwnListIsKept) {
  const json terminals = Chart({"tmr", "imei"});
  EXPECT_EQ(terminals["data"], json::parse(std::string(R"([{"imei":")") + kOtherImei + "\"}]")) << terminals;
  const json feeding = Chart({"demo_feeding", "penname"});
  EXPECT_EQ(feeding["msg"], "fail") << feeding;
}

}  // namespace
}  // namespace rd::api
