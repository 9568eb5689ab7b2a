// Sheets read from workbooks made by our own writer, by openpyxl, and by
// hand (zip parts written with python's zipfile) for the variants and the
// hostile files neither writer produces.
#include "xlsx/reader.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <nlohmann/json.hpp>

#include "db/workbook.h"
#include "support/support.h"

namespace rd::xlsx {
namespace {

// Runs a python script that writes a file named by its first argument and
// returns that file's bytes. Extra arguments follow the output path.
std::string Python(const std::string& script, const std::vector<std::string>& extra = {}) {
  test::TempDir dir;
  test::WriteFile(dir.path() + "make.py", script);
  std::vector<std::string> args = {dir.path() + "make.py", dir.path() + "out"};
  args.insert(args.end(), extra.begin(), extra.end());
  auto run = test::RunProcess("/usr/bin/python3", args, std::chrono::seconds(60));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.exit_code == 0 ? test::ReadFile(dir.path() + "out") : std::string();
}

using Parts = std::vector<std::pair<std::string, std::string>>;

// A zip holding exactly `parts`, deflated.
std::string Zip(const Parts& parts) {
  test::TempDir dir;
  nlohmann::json doc = nlohmann::json::array();
  for (auto& [name, content] : parts) doc.push_back({name, content});
  test::WriteFile(dir.path() + "parts.json", doc.dump());
  return Python(R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for name, content in json.load(open(sys.argv[2])):
        z.writestr(name, content)
)",
                {dir.path() + "parts.json"});
}

constexpr const char* kNs =
    R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

// A hand-made workbook: sheet "Herd" (an empty sheet) and sheet "Feed" with
// `sheet_xml` as its sheetData content, reached through `target`.
Parts Book(const std::string& sheet_data, const std::string& shared_strings = "",
           const std::string& target = "worksheets/sheet2.xml") {
  std::string rel_type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  Parts parts = {
      {"xl/workbook.xml", std::string("<workbook ") + kNs +
                              R"(><sheets><sheet name="Herd" sheetId="1" r:id="rId1"/>)"
                              R"(<sheet name="Feed" sheetId="2" r:id="rId2"/></sheets></workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<Relationship Id="rId1" Type=")" + rel_type + R"(worksheet" Target="worksheets/sheet1.xml"/>)"
       R"(<Relationship Id="rId2" Type=")" + rel_type + R"(worksheet" Target=")" + target + R"("/>)"
       R"(<Relationship Id="rId3" Type=")" + rel_type + R"(sharedStrings" Target="sharedStrings.xml"/>)"
       R"(</Relationships>)"},
      {"xl/worksheets/sheet1.xml", std::string("<worksheet ") + kNs + "><sheetData/></worksheet>"},
      {"xl/worksheets/sheet2.xml",
       std::string("<worksheet ") + kNs + "><sheetData>" + sheet_data + "</sheetData></worksheet>"},
  };
  if (!shared_strings.empty())
    parts.push_back({"xl/sharedStrings.xml", std::string("<sst ") + kNs + ">" + shared_strings + "</sst>"});
  return parts;
}

Rows Read(const std::string& bytes, const std::string& sheet, std::size_t max_rows = 100000) {
  auto rows = ReadSheet(bytes, sheet, max_rows);
  EXPECT_TRUE(rows.ok()) << rows.status().message();
  return rows.ok() ? *rows : Rows{};
}

TEST(XlsxReader, ReadsBackOurOwnWorkbooks) {
  const std::string cow = "\xF0\x9F\x90\x84";
  db::ResultSet rs;
  rs.columns = {{"cow", "VARCHAR"}, {"kg", "DOUBLE"}, {"note", "VARCHAR"}};
  rs.rows = {
      {db::TextValue("B-17 " + cow), 12.5, db::TextValue("<&> \"q\"")},
      {db::Null{}, db::Null{}, db::Null{}},  // written as no row at all
      {db::Null{}, -0.25, db::TextValue("_x0041_ a\x01\tb")},
      {db::TextValue("\xE9\xA5\xB2\xE6\x96\x99"), db::Null{}, db::Null{}},
  };
  auto built = db::BuildWorkbook(rs);
  ASSERT_TRUE(built.ok()) << built.status().message();

  EXPECT_EQ(Read(*built, "Sheet1"), (Rows{
                                        {"cow", "kg", "note"},
                                        {"B-17 " + cow, "12.5", "<&> \"q\""},
                                        {},
                                        {"", "-0.25", "_x0041_ a\x01\tb"},
                                        {"\xE9\xA5\xB2\xE6\x96\x99"},
                                    }));
  auto missing = ReadSheet(*built, "sheet1", 10);  // names match exactly
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.status().message().find("no sheet \"sheet1\""), std::string::npos);
}

TEST(XlsxReader, ReadsOpenpyxlWorkbooks) {
  // Shared strings, numbers, booleans, an error value, skipped cells and
  // rows, and the wanted sheet second in the workbook.
  std::string bytes = Python(R"(
import sys, openpyxl
wb = openpyxl.Workbook()
wb.active.title = 'Herd'
wb.active['A1'] = 'wrong sheet'
ws = wb.create_sheet('Feed')
ws['A1'] = 'name'; ws['B1'] = 'kg'; ws['D1'] = 'name'
ws['A2'] = 'Hay'; ws['B2'] = 12.5; ws['C2'] = True; ws['D2'] = False
ws['B4'] = 7; ws['C4'] = '#N/A'; ws['E4'] = 'silage  '
wb.save(sys.argv[1])
)");
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(Read(bytes, "Feed"), (Rows{
                                     {"name", "kg", "", "name"},
                                     {"Hay", "12.5", "1", "0"},
                                     {},
                                     {"", "7", "#N/A", "", "silage  "},
                                 }));
  EXPECT_EQ(Read(bytes, "Herd"), (Rows{{"wrong sheet"}}));
}

TEST(XlsxReader, ReadsHandMadeVariants) {
  // Rich-text runs joined with the phonetic run left out, escapes, a
  // formula string, inline rich text, cells and rows without references,
  // prefixed element names, and an absolute relationship target.
  std::string sst =
      "<si><t>plain</t></si>"
      "<si><r><rPr><b/></rPr><t>bold </t></r><r><t xml:space=\"preserve\">and not</t></r>"
      "<rPh sb=\"0\" eb=\"1\"><t>PHONETIC</t></rPh></si>"
      "<si><t>x_x000D__x005F_x0041_\xF0\x9F\x90\x84_xD83D__xDC04_</t></si>";
  std::string sheet =
      R"(<row r="2"><c r="B2" t="s"><v>1</v></c><c t="s"><v>0</v></c>)"
      R"(<c r="E2" t="str"><f>A1&amp;"x"</f><v>calc</v></c></row>)"
      R"(<row><c t="inlineStr"><is><r><t>in</t></r><r><t>line</t></r><rPh><t>no</t></rPh></is></c>)"
      R"(<c t="s"><v>2</v></c><c t="e"><v>#DIV/0!</v></c><c t="n"><v>1.5E-3</v></c></row>)"
      R"(<row r="5"><c r="C5" s="3"/><c r="D5"><f>1+1</f></c></row>)";
  Rows want = {
      {},
      {"", "bold and not", "plain", "", "calc"},
      {"inline", "x\r_x0041_\xF0\x9F\x90\x84\xF0\x9F\x90\x84", "#DIV/0!", "1.5E-3"},
      {},
      {},
  };
  EXPECT_EQ(Read(Zip(Book(sheet, sst)), "Feed"), want);
  EXPECT_EQ(Read(Zip(Book(sheet, sst, "/xl/worksheets/sheet2.xml")), "Feed"), want);
  EXPECT_EQ(Read(Zip(Book(sheet, sst, "../xl/./worksheets/sheet2.xml")), "Feed"), want);

  // The "x:" prefix some writers use, and no shared strings part at all.
  std::string prefixed = Zip({
      {"xl/workbook.xml",
       R"(<x:workbook xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
       R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
       R"(<x:sheets><x:sheet name="Feed" sheetId="1" r:id="rId1"/></x:sheets></x:workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<Relationship Id="rId1" Type="t/worksheet" Target="/xl/worksheets/s.xml"/></Relationships>)"},
      {"xl/worksheets/s.xml",
       R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
       R"(<x:sheetData><x:row r="1"><x:c r="B1" t="inlineStr"><x:is><x:t>hi</x:t></x:is></x:c>)"
       R"(</x:row></x:sheetData></x:worksheet>)"},
  });
  EXPECT_EQ(Read(prefixed, "Feed"), (Rows{{"", "hi"}}));
}

TEST(XlsxReader, MaxRowsIsAPrefixAndStopsReading) {
  std::string sheet =
      R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="2"><c r="A2"><v>2</v></c></row>)"
      R"(<row r="6"><c r="A6"><v>6</v></c></row>)";
  std::string book = Zip(Book(sheet));
  Rows all = Read(book, "Feed");
  ASSERT_EQ(all.size(), 6u);
  for (std::size_t n : {0, 1, 2, 3, 5, 6, 7}) {
    Rows want(all.begin(), all.begin() + std::min(n, all.size()));
    EXPECT_EQ(Read(book, "Feed", n), want) << n;
  }

  // Past the wanted rows the file is not looked at: garbage there is no error.
  std::string broken = Zip(Book(sheet + "<row r=\"7\"><c r=\"A7\"><v>7</v></c><<<"));
  EXPECT_EQ(Read(broken, "Feed", 6), all);
  EXPECT_FALSE(ReadSheet(broken, "Feed", 7).ok());
}

TEST(XlsxReader, RefusesBadFiles) {
  std::string huge_string(3 << 20, 'x');  // text is fine at any length; its copies are not
  std::string many_refs;
  for (int i = 0; i < 200; ++i) many_refs += R"(<c t="s"><v>0</v></c>)";

  Parts no_workbook = Book("");
  no_workbook.erase(no_workbook.begin());
  Parts broken_workbook = Book("");
  broken_workbook[0].second = "<workbook><sheets><sheet name=\"Feed\"";
  Parts doctype = Book("");
  doctype[3].second = R"(<?xml version="1.0"?><!DOCTYPE w [<!ENTITY a "aaaaaaaaaa">)"
                      R"(<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>)"
                      R"(<worksheet><sheetData><row><c t="inlineStr"><is><t>&b;</t></is></c>)"
                      R"(</row></sheetData></worksheet>)";

  struct Case {
    std::string name;
    std::string bytes;
    std::string error;  // part of the message
  };
  std::vector<Case> cases = {
      {"empty", "", "not a zip"},
      {"text", "name,kg\nhay,12\n", "not a zip"},
      {"truncated zip", Zip(Book("")).substr(0, 100), "not a zip"},
      {"no workbook.xml", Zip(no_workbook), "xl/workbook.xml is missing"},
      {"broken workbook.xml", Zip(broken_workbook), "xl/workbook.xml is not valid XML"},
      {"unknown sheet", Zip(Book("")), "no sheet \"Cows\""},
      {"broken sheet", Zip(Book("<row><c><v>1</c></row>")), "sheet2.xml is not valid XML"},
      {"entity expansion", Zip(doctype),
       "DOCTYPE"},
      {"shared string out of range", Zip(Book(R"(<row><c t="s"><v>1</v></c></row>)", "<si><t>a</t></si>")),
       "shared string index \"1\" out of range"},
      {"rows out of order", Zip(Book(R"(<row r="3"/><row r="2"/>)")), "row 2 is out of order"},
      {"row number", Zip(Book(R"(<row r="0"/>)")), "bad row number"},
      {"column past XFD", Zip(Book(R"(<row><c r="XFE1"><v>1</v></c></row>)")), "beyond column"},
      {"cell reference", Zip(Book(R"(<row><c r="1A"><v>1</v></c></row>)")), "bad cell reference"},
      {"cells expanding past the budget",
       Zip(Book("<row>" + many_refs + "</row>", "<si><t>" + huge_string + "</t></si>")), "MiB of cells"},
  };
  for (auto& c : cases) {
    std::string want_sheet = c.name == "unknown sheet" ? "Cows" : "Feed";
    auto r = ReadSheet(c.bytes, want_sheet, 1000);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_NE(r.status().message().find(c.error), std::string::npos)
        << c.name << ": " << r.status().message();
  }
}

long MaxRssKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

TEST(XlsxReader, RefusesZipBombsWithoutInflatingThem) {
  // 200 MB of zeros as the sheet and 20 MB as the shared strings: each a
  // few hundred KB compressed, each beyond its cap. 40 MB fits the sheet
  // cap but is one endless token, which the XML parser would rescan with
  // every chunk.
  std::string make = R"(
import sys, zipfile
sheet = sys.argv[2]
parts = {
  'xl/workbook.xml': '<workbook xmlns:r="r"><sheets><sheet name="Feed" sheetId="1" r:id="rId1"/></sheets></workbook>',
  'xl/_rels/workbook.xml.rels': '<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>',
  'xl/worksheets/sheet1.xml': '<worksheet><sheetData/></worksheet>',
  'xl/sharedStrings.xml': '<sst/>',
}
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for name, content in parts.items():
        if name != sheet:
            z.writestr(name, content)
    with z.open(sheet, 'w', force_zip64=True) as f:
        chunk = b'0' * (1 << 20)
        for _ in range(int(sys.argv[3])):
            f.write(chunk)
)";
  struct Case {
    std::string part;
    int mib;
    std::string error;
  };
  for (auto& c : std::vector<Case>{
           {"xl/worksheets/sheet1.xml", 200, "xl/worksheets/sheet1.xml is larger than"},
           {"xl/sharedStrings.xml", 20, "xl/sharedStrings.xml is larger than"},
           {"xl/worksheets/sheet1.xml", 40, "a token longer than"},
       }) {
    std::string bomb = Python(make, {c.part, std::to_string(c.mib)});
    ASSERT_FALSE(bomb.empty());
    ASSERT_LT(bomb.size(), 1u << 20) << "not much of a bomb";
    long rss_before = MaxRssKiB();
    auto start = std::chrono::steady_clock::now();
    auto r = ReadSheet(bomb, "Feed", 10);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok()) << c.part;
    EXPECT_NE(r.status().message().find(c.error), std::string::npos)
        << r.status().message();
    EXPECT_LT(took, std::chrono::milliseconds(200)) << c.part;
    EXPECT_LT(MaxRssKiB() - rss_before, 8 * 1024) << c.part;
  }
}

// The rows of a CSV file: comma-separated, '"' quotes ("" inside quotes is
// one '"'), one record per line.
Rows ParseCsv(const std::string& text) {
  Rows rows;
  std::vector<std::string> row;
  std::string cell;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (quoted) {
      if (ch == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (ch == '"') {
        quoted = false;
      } else {
        cell += ch;
      }
    } else if (ch == '"') {
      quoted = true;
    } else if (ch == ',') {
      row.push_back(std::move(cell));
      cell.clear();
    } else if (ch == '\n') {
      row.push_back(std::move(cell));
      cell.clear();
      rows.push_back(std::move(row));
      row.clear();
    } else if (ch != '\r') {
      cell += ch;
    }
  }
  if (!cell.empty() || !row.empty()) {
    row.push_back(std::move(cell));
    rows.push_back(std::move(row));
  }
  return rows;
}

// The text ReadSheet gives for a cell LibreOffice imported from `csv`. Calc
// (en-US, special numbers detected) turns a CSV field that is a number into
// a number cell, stored in the shortest form that reads back the same (007
// → 7, 2.50 → 2.5, 1e3 → 1000), and an ISO date YYYY-MM-DD into a date
// cell, stored as its serial day number (days after 1899-12-30); the
// reader gives both as stored, without number formats. Every other field,
// including the date forms 2024/03/05, 2024.03.05 and 12-31-24, stays text.
std::string CalcCellText(const std::string& csv) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  if (csv.size() == 10 && csv[4] == '-' && csv[7] == '-' &&
      std::sscanf(csv.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) == 3) {
    // Days from 1899-12-30 to y-m-d, proleptic Gregorian.
    auto days = [](long y, long m, long d) {
      y -= m <= 2;
      const long era = y / 400, yoe = y - era * 400;
      const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
      return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
    };
    return std::to_string(days(y, m, d) - days(1899, 12, 30));
  }
  if (!csv.empty()) {
    char* end = nullptr;
    const double value = std::strtod(csv.c_str(), &end);
    if (end == csv.c_str() + csv.size()) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.15g", value);
      return buf;
    }
  }
  return csv;
}

// Workbooks written by LibreOffice Calc from the CSV files beside them
// (scripts/make-test-workbooks.sh); each one's only sheet is named after
// its file.
TEST(XlsxReader, ReadsWorkbooksLibreOfficeMadeFromCsv) {
  const std::string dir = test::SourceDir() + "/tests/xlsx/data/";
  std::map<std::string, Rows> read;
  for (const std::string name : {"dates", "numbers", "text"}) {
    const Rows csv = ParseCsv(test::ReadFile(dir + name + ".csv"));
    ASSERT_GT(csv.size(), 1u) << name;
    Rows want;
    for (const auto& csv_row : csv) {
      std::vector<std::string> row;
      for (const auto& field : csv_row) row.push_back(CalcCellText(field));
      // A row ends at its last non-empty cell.
      while (!row.empty() && row.back().empty()) row.pop_back();
      want.push_back(std::move(row));
    }
    read[name] = Read(test::ReadFile(dir + name + ".xlsx"), name);
    EXPECT_EQ(read[name], want) << name;
  }
  // A few cells spelled out, so the rule above cannot hide a mistake.
  ASSERT_EQ(read["dates"].size(), 7u);
  EXPECT_EQ(read["dates"][1], (std::vector<std::string>{"iso", "45356"}));
  EXPECT_EQ(read["dates"][2], (std::vector<std::string>{"slash", "2024/03/05"}));
  EXPECT_EQ(read["dates"][4], (std::vector<std::string>{"month-day-year", "12-31-24"}));
  EXPECT_EQ(read["dates"][6], (std::vector<std::string>{"leap day", "45351"}));
  ASSERT_EQ(read["numbers"].size(), 9u);
  EXPECT_EQ(read["numbers"][5][1], "7");
  EXPECT_EQ(read["numbers"][6][1], "1000");
  ASSERT_EQ(read["text"].size(), 5u);
  EXPECT_EQ(read["text"][1], (std::vector<std::string>{"C001", "荷斯坦", "干奶期, 注意观察"}));
  EXPECT_EQ(read["text"][2][2], "带\"引号\"的备注");
  EXPECT_EQ(read["text"][3], (std::vector<std::string>{"C003", "西门塔尔"}));
  EXPECT_EQ(read["text"][4], (std::vector<std::string>{"C004", "", "空"}));
}

}  // namespace
}  // namespace rd::xlsx
