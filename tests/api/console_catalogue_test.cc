// The demo catalogue's statements for the web console, over HTTP against
// the demo data (demo-roles.sql included): each role's menu tree from the
// tree route, and the chart data sources, which must be exactly what the
// chart builder accepts.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/fixture.h"
#include "common/strings.h"

namespace rd::api {
namespace {

using nlohmann::json;

class ConsoleCatalogue : public test::ApiFixture {
 protected:
  ConsoleCatalogue() {
    settings_.app.StatementAccess = "roles";
    settings_.app.TerminalRole = 3;
  }
  void SetUp() override {
    ApiFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    db_->LoadFile(test::SourceDir() + "/db/demo-roles.sql");
    // A user of the terminal's role: given the menu statement, no menu.
    db_->Exec("INSERT INTO user (id, pastureid, username, password, roleid, enable) VALUES"
              " (21, 1000, 'tmruser', MD5('pw'), 3, 1)");
  }

  json Send(const std::string& path, const json& body, const std::string& token) {
    return json::parse(Post(path, body.dump(), {{"token", token}}).body, nullptr, false);
  }

  // The caller's menu tree as "group[title=route,...],...", checking on the
  // way that every entry carries its parent's id.
  std::string Menus(const std::string& token) {
    const json answer =
        Send("/authdata/rolemenus", {{"name", "getRoleMenus"}, {"idname", "id"}, {"parammaps", {{"id", 0}}}}, token);
    EXPECT_EQ(answer["msg"], "ok") << answer;
    return Flatten(answer["data"], 0);
  }
  static std::string Flatten(const json& rows, int64_t parent) {
    std::string out;
    if (!rows.is_array()) return "<" + rows.dump() + ">";
    for (const json& row : rows) {
      EXPECT_EQ(row["parent"], parent) << row;
      if (!out.empty()) out += ",";
      out += row["title"].get<std::string>();
      if (!row["route"].get<std::string>().empty()) out += "=" + row["route"].get<std::string>();
      if (row.contains("children") && !row["children"].empty()) {
        out += "[" + Flatten(row["children"], row["id"].get<int64_t>()) + "]";
      }
    }
    return out;
  }
  // The administrator sees every menu, the feeding operator a part without
  // the data screen, a role given no menu an empty tree.
  void ExpectEachRolesTree() {
    struct {
      const char* user;
      const char* password;
      const char* tree;
    } cases[] = {
        {"admin", "admin123",
         "数据[数据查询=data,文件=files],分析[看板=dashboards,图表设计=charts,饲喂报表=reports,营养评估=nutrition],"
         "设备与平台[设备保养=upkeep,平台同步=platform],系统[系统状态=system]"},
        {"feeder", "feeder123", "分析[饲喂报表=reports],系统[系统状态=system]"},
        {"tmruser", "pw", ""},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.user);
      const std::string token = Login(c.user, c.password);
      ASSERT_FALSE(token.empty());
      EXPECT_EQ(Menus(token), c.tree);
    }
  }
};

class ConsoleCatalogueOpen : public ConsoleCatalogue {
 protected:
  ConsoleCatalogueOpen() { settings_.app.StatementAccess = "open"; }
};

TEST_F(ConsoleCatalogue, EachRoleReadsItsOwnMenuTree) { ExpectEachRolesTree(); }

// The statement answers alike in open mode, where it alone keeps a
// disabled user's token from the menus. Entries follow sort, not id, and a
// disabled entry is gone with what lies below it.
TEST_F(ConsoleCatalogueOpen, EachRoleReadsItsOwnMenuTreeAndADisabledUserNone) {
  ExpectEachRolesTree();
  const std::string feeder = Login("feeder", "feeder123");
  db_->Exec("UPDATE user SET enable = 0 WHERE username = 'feeder'");
  EXPECT_EQ(Menus(feeder), "");
  db_->Exec("UPDATE menu SET sort = 0 WHERE id = 12");
  db_->Exec("UPDATE menu SET enable = 0 WHERE id IN (3, 24)");
  EXPECT_EQ(Menus(AdminToken()),
            "数据[文件=files,数据查询=data],分析[看板=dashboards,图表设计=charts,饲喂报表=reports],系统[系统状态=system]");
}

// Every listed source is one the builder charts, with its columns in
// order; the default denied sources and the console's menu tables are not
// listed; a role not given the statement is refused it.
TEST_F(ConsoleCatalogue, ChartSourcesAreWhatTheBuilderCharts) {
  const json page = Send("/authdata/GetDataByName", {{"name", "getChartSources"}, {"parammaps", json::object()}},
                         AdminToken());
  ASSERT_TRUE(page["data"].is_object()) << page;
  const json& rows = page["data"]["list"];
  std::map<std::string, std::vector<std::string>> sources;
  for (const json& row : rows) {
    ASSERT_TRUE(row["type"].is_string()) << row;
    auto& columns = sources[row["source"].get<std::string>()];
    columns.push_back(row["column"]);
    EXPECT_EQ(row["ordinal"], std::to_string(columns.size())) << row;  // a page's values are text
  }
  json feed = json::array();
  for (const json& row : Rows("SELECT COLUMN_NAME AS c FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE()"
                              " AND TABLE_NAME = 'feed' ORDER BY ORDINAL_POSITION")) {
    feed.push_back(row["c"]);
  }
  EXPECT_EQ(json(sources["feed"]), feed);
  std::vector<std::string> unlisted = host::Settings().app.ChartDenySources;
  unlisted.insert(unlisted.end(), {"menu", "role_menu"});
  for (const auto& [source, columns] : sources) {
    for (const std::string& table : unlisted) EXPECT_NE(AsciiLower(source), table);
    const json content = {{"dataSrc", source}, {"selectedDimension", {{{"Column", columns.front()}}}},
                          {"selectedCalcul", json::array()}, {"filters", json::array()},
                          {"orderByStrs", json::array()}, {"limit", 1}};
    const json chart = Send("/authdata/exesql", {{"pastureid", "1000"}, {"content", content}}, AdminToken());
    EXPECT_EQ(chart["msg"], "ok") << source << ": " << chart;
  }
  EXPECT_EQ(Send("/authdata/GetDataByName", {{"name", "getChartSources"}}, Login("feeder", "feeder123")),
            json::parse(R"({"code":200,"data":"无权执行：getChartSources","msg":"fail"})"));
}

}  // namespace
}  // namespace rd::api
