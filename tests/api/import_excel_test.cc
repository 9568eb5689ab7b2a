// Workbook import over HTTP against the real database: date conversion,
// the column rules, per-row transactions, "msg" rejections and bad
// uploads; and the multipart parser the upload goes through.
#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/fixture.h"
#include "api/import_excel.h"
#include "db/workbook.h"
#include "http/envelope.h"
#include "http/multipart.h"

namespace rd::api {
namespace {

using nlohmann::json;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Shared by every request this file sends, with any query string appended by the caller.
const char* const kPath = "/authdata/ImportExcel";
// Used both in the Content-Type header and between the body parts; the two must match, and the
// text must not turn up inside a field value or the workbook bytes.
const char* const kBoundary = "----rdTestBoundary7MA4YWxk";

// The local calendar date, which is the expected conversion of an empty date cell. The ten
// characters of YYYY-MM-DD and the terminator fit in buf.
std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

// A workbook with one sheet "Sheet1": the header row, then the rows (every cell text).
std::string Workbook(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
  db::ResultSet rs;
  for (const auto& name : header) rs.columns.push_back({name, "VARCHAR"});
  // Rows are not padded to the header's width: a row such as {"R6"} stays shorter than its header,
  // which the rule tests use to tell an absent cell from an empty one.
  for (const auto& row : rows) {
    std::vector<db::Value> values;
    for (const auto& cell : row) values.push_back(db::TextValue(cell));
    rs.rows.push_back(std::move(values));
  }
  auto bytes = db::BuildWorkbook(rs);
  // A non-fatal check, because ASSERT_ macros need a function returning void. On failure the
  // caller goes on with an empty string, so the test is already marked failed before the upload is
  // tried.
  EXPECT_TRUE(bytes.ok()) << bytes.status().message();
  return bytes.ok() ? *bytes : std::string();
}

// Builds the request body. A null file leaves the file part out altogether, which is different
// from sending an empty one. Values are written unescaped, so a name must not contain quotes or
// line breaks.
std::string Multipart(const Fields& fields, const std::string* file) {
  std::string body;
  for (const auto& [name, value] : fields) {
    body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
            value + "\r\n";
  }
  // The line break after the file's bytes belongs to the next delimiter, not to the file, so the
  // parser has to hand the workbook back without it.
  if (file) {
    body += std::string("--") + kBoundary +
            "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"cows.xlsx\"\r\n"
            "Content-Type: application/vnd.openxmlformats-officedocument.spreadsheetml.sheet\r\n\r\n" +
            *file + "\r\n";
  }
  return body + "--" + kBoundary + "--\r\n";
}

class ImportExcel : public test::ApiFixture {
 protected:
  // Creates the tables and registers the SQL that tests pick by name in the "name" form field.
  void SetUp() override {
    ApiFixture::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before db_ is touched.
    if (IsSkipped() || HasFatalFailure()) return;
    // birthday and weight are text columns so that the tests can compare exactly what was bound:
    // "+7" or "1.5e2" would be normalised by a numeric column.
    db_->Exec("CREATE TABLE imp_cow (id BIGINT PRIMARY KEY, cowcode VARCHAR(20) NOT NULL UNIQUE, "
              "birthday VARCHAR(20), weight VARCHAR(20), pastureid VARCHAR(20), creator VARCHAR(50))");
    // The unique key lets a test make the second statement of a row fail on demand by inserting
    // the code beforehand.
    db_->Exec("CREATE TABLE imp_log (cowcode VARCHAR(20) NOT NULL UNIQUE)");
    // The last argument names the value for each placeholder, in order. cowcode, birthday and
    // weight come from the sheet and pastureid from the form, while snowid and jwt_username are
    // sent by no test and must be filled in by the server.
    AddSql("imp_cow_add",
           "INSERT INTO imp_cow (id, cowcode, birthday, weight, pastureid, creator) VALUES (?, ?, ?, ?, ?, ?)",
           "snowid, cowcode, birthday, weight, PastureId, jwt_username");
    AddSql("imp_log_add", "INSERT INTO imp_log (cowcode) VALUES (?)", "cowcode");
    // Yields all three kinds of msg: text for 'sold', an empty string for 'blank' and NULL for
    // anything else. Only the first is expected to reject a row.
    AddSql("imp_guard",
           "SELECT CASE ? WHEN 'sold' THEN '该牛已出售' WHEN 'blank' THEN '' ELSE NULL END AS msg", "status");
  }

  // Posts the upload as the admin user and returns the parsed reply. HTTP status 200 is expected
  // even for refused uploads, since the outcome is carried in the body's code and msg. Parsing
  // does not throw; a malformed body gives a discarded value that the caller's checks then fail
  // on.
  json Import(const Fields& fields, const std::string* file, const std::string& query = "") {
    auto r = test::Http(port(), "POST", std::string(kPath) + query,
                        {{"token", AdminToken()},
                         {"Content-Type", std::string("multipart/form-data; boundary=") + kBoundary}},
                        Multipart(fields, file));
    EXPECT_EQ(r.status, 200);
    return json::parse(r.body, nullptr, false);
  }

  // The rejected rows' error messages in sheet order.
  static std::vector<std::string> Errors(const json& reply) {
    std::vector<std::string> out;
    for (const auto& row : reply["data"]["result"]) out.push_back(row.value("error_msg", "<none>"));
    return out;
  }
};

TEST(ImportTransfTime, ConvertsEachAcceptedForm) {
  // Serial numbers count days from 1899-12-30, so 60 is 1900-02-28 and 61 the day after it. The
  // eight-character form is rearranged by position: "20", the last two characters, "-", then the
  // first five. "12-31-24" gives "20" + "24" + "-" + "12-31"; "2024-1-1" gives "20" + "-1" + "-" +
  // "2024-", and that odd result is pinned as it is.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"45292", "2024-01-01"},       // serial day numbers
      {"0", "1899-12-30"},
      {"1", "1899-12-31"},
      {"+60", "1900-02-28"},
      {"61", "1900-03-01"},          // 1900 is no leap year
      {"-1", "1899-12-29"},
      {"12-31-24", "2024-12-31"},    // month-day-year
      {"2024-1-1", "20-1-2024-"},    // eight characters with two "-": the same rule, literally
      {"2024-02-29", "2024-02-29"},
      {"2024/03/05", "2024-03-05"},
      {"1999.12.31", "1999-12-31"},
  };
  for (const auto& c : cases) {
    auto got = TransfTime(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.status().message();
    EXPECT_EQ(*got, c.out) << c.in;
  }
  // Empty text is accepted and means the current date, so a date column left blank is not a format
  // error.
  auto today = TransfTime("");
  ASSERT_TRUE(today.ok());
  EXPECT_EQ(*today, Today());
}

TEST(ImportTransfTime, RefusesOtherText) {
  // Covers impossible dates (29 February 2023, months 13 and 00), mixed separators, one-digit
  // parts, a two-digit year with slashes, fractions and exponents, a sign without digits, a number
  // too large for 64 bits and a trailing space.
  for (const char* in : {"2023-02-29", "2024-13-01", "2024-00-10", "2024/03-05", "24/03/05", "2024-3-05", "1.5", "abc",
                         "2024-03-5", "+", "-", "99999999999999999999", "2024.03.05 ", "3e5"}) {
    EXPECT_FALSE(TransfTime(in).ok()) << in;
  }
}

TEST(ImportMultipart, ParsesAndRefuses) {
  // The second part is built to mislead a parser: its filename holds escaped quotes, and its data
  // holds a line break and ends in "--b", one character short of the delimiter.
  const std::string two =
      "--b1\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nimp_a,imp_b\r\n"
      "--b1\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a \\\"x\\\".xlsx\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\nPK\r\n\x01\x02--b\r\n--b1--\r\n";
  // The accepted rows show that the boundary may be quoted, that the media type and parameter name
  // ignore case, and that text before the first delimiter is skipped. Cutting 12 characters
  // removes the 10 of the final "\r\n--b1--\r\n" and two bytes of data, so the last part never
  // ends.
  const struct {
    const char* header;
    std::string body;
    bool ok;
    size_t parts;
  } cases[] = {
      {"multipart/form-data; boundary=b1", two, true, 2},
      {"multipart/form-data; boundary=\"b1\"", two, true, 2},
      {"Multipart/Form-Data; charset=utf-8; BOUNDARY=b1", two, true, 2},
      {"multipart/form-data; boundary=b1", "preamble\r\n--b1--\r\n", true, 0},
      {"multipart/form-data", two, false, 0},
      {"multipart/form-data; boundary=\"\"", two, false, 0},
      {"application/json", two, false, 0},
      {"multipart/form-data; boundary=b1", two.substr(0, two.size() - 12), false, 0},  // truncated data
      {"multipart/form-data; boundary=b1", "--b1\r\nContent-Disposition: form-data; name=\"x\"", false, 0},
      {"multipart/form-data; boundary=b1", "no boundary here", false, 0},
      {"multipart/form-data; boundary=b1", "--b1\r\nno colon\r\n\r\nv\r\n--b1--", false, 0},
  };
  for (const auto& c : cases) {
    auto got = http::ParseMultipart(c.header, c.body);
    ASSERT_EQ(got.ok(), c.ok) << c.header << " | " << c.body << " | " << got.status().message();
    // A refusal must explain itself, and the loop moves on because there is no part list to read.
    if (!c.ok) {
      EXPECT_FALSE(got.status().message().empty());
      continue;
    }
    ASSERT_EQ(got->size(), c.parts);
    if (c.parts == 2) {
      EXPECT_EQ((*got)[0].name, "name");
      EXPECT_EQ((*got)[0].data, "imp_a,imp_b");
      EXPECT_EQ((*got)[0].filename, "");
      EXPECT_EQ((*got)[1].name, "file");
      EXPECT_EQ((*got)[1].filename, "a \"x\".xlsx");
      EXPECT_EQ((*got)[1].content_type, "application/octet-stream");
      // The bytes must come back unchanged, including the inner line break and the near-delimiter,
      // but without the line break that precedes the real one.
      EXPECT_EQ((*got)[1].data, std::string("PK\r\n\x01\x02--b"));
    }
  }
}

TEST(ImportMultipart, CapsTheNumberOfParts) {
  std::string body;
  // The inclusive bound sends kMaxFormParts + 1 parts, the smallest number over the limit.
  for (size_t i = 0; i <= http::kMaxFormParts; ++i) body += "--b\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nv\r\n";
  body += "--b--\r\n";
  auto got = http::ParseMultipart("multipart/form-data; boundary=b", body);
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.status().message().find("parts"), std::string::npos);
}

TEST_F(ImportExcel, StoresRowsWithConvertedDatesAndBoundValues) {
  // Each birthday uses a different accepted form. The blanks matter too: C2's empty weight is
  // stored as "0" and C6's empty birthday as today.
  const std::string book = Workbook({"cowcode", "birthday", "weight"}, {
                                                                          {"C1", "45292", "500"},
                                                                          {"C2", "12-31-24", ""},
                                                                          {"C3", "2024/03/05", "1.5e2"},
                                                                          {"C4", "2023.11.30", "+7"},
                                                                          {"C5", "2022-06-01", "0"},
                                                                          {"C6", "", "3"},
                                                                      });
  // The list " birthday ,," checks that names are trimmed and empty entries ignored; otherwise the
  // birthday column would be stored unconverted.
  json reply = Import({{"name", "imp_cow_add"}, {"sheetname", "Sheet1"}, {"pastureid", "77"},
                       {"dateParams", " birthday ,,"}, {"numParams", "weight"}, {"requiredParams", "cowcode"}},
                      &book);
  ASSERT_EQ(reply["code"], 200) << reply.dump();
  EXPECT_EQ(reply["data"]["success"], 6) << reply.dump();
  EXPECT_EQ(reply["data"]["err_count"], 0);
  EXPECT_EQ(reply["data"]["result"], json::array());

  json rows = Rows("SELECT cowcode, birthday, weight, pastureid, creator, id FROM imp_cow ORDER BY cowcode");
  ASSERT_EQ(rows.size(), 6u);
  // Listed in cowcode order to match the ORDER BY, since the loop pairs the two by index. The size
  // assertion above keeps that index in range.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"2024-01-01", "500"}, {"2024-12-31", "0"}, {"2024-03-05", "1.5e2"},
      {"2023-11-30", "+7"},  {"2022-06-01", "0"}, {Today(), "3"}};
  std::set<std::string> ids;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]["birthday"], want[i].first) << rows[i].dump();
    EXPECT_EQ(rows[i]["weight"], want[i].second) << rows[i].dump();
    EXPECT_EQ(rows[i]["pastureid"], "77");
    EXPECT_EQ(rows[i]["creator"], "admin");
    ids.insert(rows[i]["id"].dump());
  }
  EXPECT_EQ(ids.size(), 6u);  // a fresh identifier per row
}

TEST_F(ImportExcel, EachRuleRejectsWithItsMessageAndTheFirstFailureWins) {
  // Columns: cowcode, birthday, weight. Short rows lack the later columns.
  const std::string book = Workbook({"cowcode", "birthday", "weight"}, {
                                                                          {"R1", "2024-02-30", "1"},
                                                                          {"", "2024-01-01", "1"},
                                                                          {"R3", "2024-01-01", "-2"},
                                                                          {"R4", "2024-01-01", "heavy"},
                                                                          {"", "31/12/2024", "-1"},
                                                                          {"R6"},
                                                                          {"R7", "2024-01-02", "2"},
                                                                      });
  // birthday is both a date and a required column. An empty cell would become today's date, so
  // only a cell that is absent, as in R6, reaches the required rule for it.
  json reply = Import({{"name", "imp_cow_add"}, {"sheetname", "Sheet1"}, {"pastureid", "1"},
                       {"dateParams", "birthday"}, {"numParams", "weight"}, {"requiredParams", "cowcode,birthday"}},
                      &book);
  ASSERT_EQ(reply["code"], 200) << reply.dump();
  EXPECT_EQ(Errors(reply), (std::vector<std::string>{
                               "birthday 格式错误",
                               "cowcode 未填或格式错误",
                               "weight 为数值类型且不可为负数",
                               "weight 为数值类型且不可为负数",
                               "birthday 格式错误",  // fails all three; the date rule comes first
                               "birthday 未填或格式错误",
                           }));
  EXPECT_EQ(reply["data"]["err_count"], 6);
  EXPECT_EQ(reply["data"]["success"], 1);
  // Rejected rows come back as read, with converted dates and defaulted numbers.
  const json& result = reply["data"]["result"];
  // result holds rejected rows only. The indexes equal the sheet positions here because the one
  // accepted row, R7, comes last.
  EXPECT_EQ(result[2]["cowcode"], "R3");
  EXPECT_EQ(result[2]["weight"], "-2");
  // Compared as a whole object: cells the short row lacks are not added, so the "0" default
  // applies to empty weight cells and not to absent ones.
  EXPECT_EQ(result[5], (json{{"cowcode", "R6"}, {"error_msg", "birthday 未填或格式错误"}}));
  EXPECT_EQ(Rows("SELECT cowcode FROM imp_cow"), (json::array({{{"cowcode", "R7"}}})));
}

TEST_F(ImportExcel, AFailingStatementRollsBackOnlyItsRow) {
  // Seeds the clash: for B2 the insert into imp_cow succeeds and the one into imp_log then breaks
  // the unique key.
  db_->Exec("INSERT INTO imp_log (cowcode) VALUES ('B2')");
  const std::string book = Workbook({"cowcode"}, {{"B1"}, {"B2"}, {"B3"}});
  // Statements run in the order they are named, for each row. No pastureid is sent, and that alone
  // does not reject a row.
  json reply = Import({{"name", "imp_cow_add,imp_log_add"}, {"sheetname", "Sheet1"}}, &book);
  ASSERT_EQ(reply["code"], 200) << reply.dump();
  EXPECT_EQ(reply["data"]["success"], 2);
  EXPECT_EQ(reply["data"]["err_count"], 1);
  const std::vector<std::string> errors = Errors(reply);
  ASSERT_EQ(errors.size(), 1u);
  // rfind from position 0 is a prefix test; the rest of the database's message is left open.
  EXPECT_EQ(errors[0].rfind("Duplicate entry", 0), 0u) << errors[0];
  EXPECT_EQ(reply["data"]["result"][0]["cowcode"], "B2");
  EXPECT_EQ(reply["data"]["result"][0]["input"], "");
  // B2's first statement ran but was rolled back; the other rows stay.
  EXPECT_EQ(Rows("SELECT cowcode FROM imp_cow ORDER BY cowcode"),
            (json::array({{{"cowcode", "B1"}}, {{"cowcode", "B3"}}})));
  // Three rows are the seeded B2 plus B1 and B3.
  EXPECT_EQ(Rows("SELECT cowcode FROM imp_log ORDER BY cowcode").size(), 3u);
}

TEST_F(ImportExcel, AMsgFromAStatementRejectsTheRow) {
  // M2 gets a message and is rejected. M3 gets an empty msg, and M1 and M4 get NULL; those three
  // are kept.
  const std::string book =
      Workbook({"cowcode", "status"}, {{"M1", "ok"}, {"M2", "sold"}, {"M3", "blank"}, {"M4", ""}});
  // The guard runs after the insert: its rejection also undoes the insert.
  json reply = Import({{"name", "imp_cow_add,imp_guard"}, {"sheetname", "Sheet1"}}, &book);
  ASSERT_EQ(reply["code"], 200) << reply.dump();
  EXPECT_EQ(Errors(reply), (std::vector<std::string>{"该牛已出售"}));
  EXPECT_EQ(reply["data"]["result"][0]["cowcode"], "M2");
  EXPECT_EQ(reply["data"]["success"], 3);
  EXPECT_EQ(Rows("SELECT cowcode FROM imp_cow ORDER BY cowcode"),
            (json::array({{{"cowcode", "M1"}}, {{"cowcode", "M3"}}, {{"cowcode", "M4"}}})));
}

TEST_F(ImportExcel, FormValuesMayComeFromTheQuery) {
  const std::string book = Workbook({"cowcode"}, {{"Q1"}});
  // The body carries the file part alone, so the statement name, the sheet and the bound pastureid
  // can only come from the query string.
  json reply = Import({}, &book, "?name=imp_cow_add&sheetname=Sheet1&pastureid=9");
  ASSERT_EQ(reply["code"], 200) << reply.dump();
  EXPECT_EQ(reply["data"]["success"], 1) << reply.dump();
  EXPECT_EQ(Rows("SELECT pastureid FROM imp_cow"), (json::array({{{"pastureid", "9"}}})));
}

TEST_F(ImportExcel, BadUploadsAreRefusedAndAMissingSheetHasNoRows) {
  const std::string book = Workbook({"cowcode"}, {{"X1"}});
  const std::string not_a_book = "cowcode\nX1\n";
  const std::string refused = std::string(http::GetMsg(500));
  const struct {
    const char* what;
    const std::string* file;
    const char* sheet;
  } refusals[] = {{"not a workbook", &not_a_book, "Sheet1"}, {"no file", nullptr, "Sheet1"}};
  // Both cases must give the general failure message and an empty data object, with no counts.
  for (const auto& c : refusals) {
    json reply = Import({{"name", "imp_cow_add"}, {"sheetname", c.sheet}}, c.file);
    EXPECT_EQ(reply["msg"], refused) << c.what << ": " << reply.dump();
    EXPECT_EQ(reply["data"], json::object()) << c.what;
  }
  // Sent directly because Import always builds a well-formed body. Here the declared boundary
  // never occurs in the body, so parsing itself fails.
  auto r = test::Http(port(), "POST", kPath,
                      {{"token", AdminToken()}, {"Content-Type", "multipart/form-data; boundary=zz"}}, "garbage");
  EXPECT_EQ(json::parse(r.body, nullptr, false)["msg"], refused) << r.body;

  // An unknown sheet name is no error: the reply is the normal success message with zero counts.
  json missing = Import({{"name", "imp_cow_add"}, {"sheetname", "Herd"}}, &book);
  EXPECT_EQ(missing["msg"], std::string(http::GetMsg(200))) << missing.dump();
  EXPECT_EQ(missing["data"], (json{{"result", json::array()}, {"success", 0}, {"err_count", 0}}));
  // Checked after all the requests, so it shows that none of them stored a row.
  EXPECT_TRUE(Rows("SELECT cowcode FROM imp_cow").empty());
}

TEST_F(ImportExcel, OnlyTheFirstTenThousandSheetRowsAreLookedAt) {
  // Every data row lacks its required cell, so each one looked at is rejected without a statement.
  std::vector<std::vector<std::string>> rows(10050, {"", "x"});
  // With the header the sheet has 10051 rows, 51 more than are looked at.
  const std::string book = Workbook({"cowcode", "note"}, rows);
  json reply = Import({{"name", "imp_cow_add"}, {"sheetname", "Sheet1"}, {"requiredParams", "cowcode"}}, &book);
  ASSERT_EQ(reply["code"], 200);
  // The header uses up one of the 10000 rows, which leaves 9999 data rows. The rest are neither
  // counted nor reported.
  EXPECT_EQ(reply["data"]["err_count"], 9999);
  EXPECT_EQ(reply["data"]["result"].size(), 9999u);
  EXPECT_EQ(reply["data"]["success"], 0);
}

}  // namespace
}  // namespace rd::api
