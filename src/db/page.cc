// JSON forms of pages and execution summaries.
#include <algorithm>
#include <numeric>

#include "db/convert.h"
#include "db/query.h"
#include "json/writer.h"

namespace rd::db {

namespace {

// SortedColumns, leaving out the columns that are NULL in `row` when given.
std::vector<size_t> SortedColumnsOf(const std::vector<Column>& columns,
                                    const std::vector<Value>* only_non_null_in) {
  std::vector<size_t> idx;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (only_non_null_in && IsNull((*only_non_null_in)[i])) continue;
    idx.push_back(i);
  }
  // The sort must be stable: columns of the same name stay in result order, so the loop below,
  // which keeps the last of each run, keeps the rightmost one. Columns id, name, id sort to 0, 2,
  // 1 and come out as 2, 1. NULL columns were dropped before this, so a NULL duplicate gives way
  // to an earlier one that has a value.
  std::stable_sort(idx.begin(), idx.end(),
                   [&](size_t a, size_t b) { return columns[a].name < columns[b].name; });
  std::vector<size_t> unique;
  for (size_t k = 0; k < idx.size(); ++k) {
    if (k + 1 < idx.size() && columns[idx[k + 1]].name == columns[idx[k]].name) continue;
    unique.push_back(idx[k]);
  }
  return unique;
}

void WriteSummaryHead(json::Writer& w) {
  w.Key("code");
  w.Int(0);
}

// With the head and the list keys between them, this writes the keys in byte order, the order
// nlohmann::json's default sorted objects give in MapPageToJson. A new key has to go in at its
// sorted place to keep that.
void WriteSummaryTail(json::Writer& w, const Page& p) {
  w.Key("message");
  w.String("ok");
  if (p.paged) {
    w.Key("pageNum");
    w.Double(p.page_num);
  }
  w.Key("pageSize");
  w.Int(p.page_size);
  if (p.paged) {
    w.Key("pages");
    w.Double(p.pages);
  }
  w.Key("total");
  w.Int(p.total);
}

void WriteObjects(json::Writer& w, const ResultSet& rs, bool skip_null) {
  const std::vector<size_t> order = SortedColumns(rs.columns);
  // Names are quoted once for the whole result and reused for each row; keys[k] belongs to the
  // column order[k], so the two lists must stay parallel.
  std::vector<std::string> keys;
  keys.reserve(order.size());
  for (size_t i : order) keys.push_back(json::QuoteKey(rs.columns[i].name));
  w.BeginArray();
  for (const auto& row : rs.rows) {
    w.BeginObject();
    for (size_t k = 0; k < order.size(); ++k) {
      const Value& v = row[order[k]];
      if (skip_null && IsNull(v)) continue;
      w.QuotedKey(keys[k]);
      WriteValue(w, v);
    }
    w.EndObject();
  }
  w.EndArray();
}

}  // namespace

std::vector<size_t> SortedColumns(const std::vector<Column>& columns) {
  return SortedColumnsOf(columns, nullptr);
}

void WriteValue(json::Writer& w, const Value& v) {
  struct Visitor {
    json::Writer& w;
    void operator()(Null) const { w.Null(); }
    void operator()(int64_t n) const { w.Int(n); }
    void operator()(uint64_t n) const { w.Uint(n); }
    void operator()(double d) const { w.Double(d); }
    void operator()(bool b) const { w.Bool(b); }
    void operator()(const Text& t) const { w.String(t.bytes); }
    void operator()(const DateTime& t) const {
      char text[kRfc3339Size];
      w.String(std::string_view(text, FormatRfc3339(t, text)));
    }
  };
  std::visit(Visitor{w}, v);
}

nlohmann::json RowToJson(const ResultSet& rs, size_t row) {
  nlohmann::json out = nlohmann::json::object();
  for (size_t i = 0; i < rs.columns.size(); ++i) {
    const Value& v = rs.rows[row][i];
    // Indexing creates the key at once, holding null. For a NULL value the last branch erases it
    // again, along with what an earlier column of the same name stored, so here too the rightmost
    // duplicate decides.
    nlohmann::json& slot = out[rs.columns[i].name];
    if (auto* n = std::get_if<int64_t>(&v)) slot = *n;
    else if (auto* u = std::get_if<uint64_t>(&v)) slot = *u;
    else if (auto* d = std::get_if<double>(&v)) slot = *d;
    else if (auto* b = std::get_if<bool>(&v)) slot = *b;
    else if (auto* t = std::get_if<Text>(&v)) slot = t->bytes;
    else if (auto* dt = std::get_if<DateTime>(&v)) slot = Rfc3339(*dt);
    else out.erase(rs.columns[i].name);
  }
  return out;
}

nlohmann::json MapPageToJson(const Page& p) {
  nlohmann::json out = nlohmann::json::object();
  out["code"] = 0;
  // Stays null when there are no rows, since only push_back turns it into an array; WriteJson
  // writes null for an empty kMap page to match.
  nlohmann::json& list = out["list"];
  for (size_t r = 0; r < p.rs.rows.size(); ++r) list.push_back(RowToJson(p.rs, r));
  out["message"] = "ok";
  if (p.paged) {
    out["pageNum"] = p.page_num;
    out["pages"] = p.pages;
  }
  out["pageSize"] = p.page_size;
  out["total"] = p.total;
  return out;
}

// Keeps NULL values as null members, unlike the kMap page, which leaves them out; no rows gives an
// empty array.
void WriteRowObjects(json::Writer& w, const ResultSet& rs) { WriteObjects(w, rs, false); }

void WriteJson(json::Writer& w, const Page& p) {
  const ResultSet& rs = p.rs;
  w.BeginObject();
  WriteSummaryHead(w);
  switch (p.shape) {
    case PageShape::kMap:
      w.Key("list");
      if (rs.rows.empty()) {
        w.Null();
      } else {
        WriteObjects(w, rs, true);
      }
      break;
    case PageShape::kList: {
      w.Key("lists");
      w.BeginObject();
      if (!rs.rows.empty()) {
        // The first row alone decides which columns appear. With rows (1, NULL) and (2, 5) the
        // second column is left out and its 5 is not written; with the rows swapped it appears as
        // [5, null]. Later NULLs are written as null, so the arrays all have one element per row.
        for (size_t c : SortedColumnsOf(rs.columns, &rs.rows[0])) {
          w.Key(rs.columns[c].name);
          w.BeginArray();
          for (const auto& row : rs.rows) WriteValue(w, row[c]);
          w.EndArray();
        }
      }
      w.EndObject();
      break;
    }
    case PageShape::kListList: {
      std::vector<size_t> cols;
      // Chosen once from the first row and used for both the names and the cells, so position k in
      // each inner array belongs to name k. Without rows both arrays are empty, as there is no
      // first row to choose by.
      if (!rs.rows.empty()) cols = SortedColumnsOf(rs.columns, &rs.rows[0]);
      w.Key("columnsname");
      w.BeginArray();
      for (size_t c : cols) w.String(rs.columns[c].name);
      w.EndArray();
      w.Key("list");
      w.BeginArray();
      for (const auto& row : rs.rows) {
        w.BeginArray();
        for (size_t c : cols) WriteValue(w, row[c]);
        w.EndArray();
      }
      w.EndArray();
      break;
    }
  }
  WriteSummaryTail(w, p);
  w.EndObject();
}

void WriteJson(json::Writer& w, const ExecSummary& s) {
  w.BeginObject();
  w.Key("LastInsertId");
  if (s.in_transaction) {
    w.String(std::to_string(s.result.last_insert_id));
    w.Key("LastInsertIdStr");
    w.Int(s.result.last_insert_id);
  } else {
    w.Int(s.result.last_insert_id);
  }
  w.Key("RowsAffected");
  w.Int(s.result.rows_affected);
  // Written as an empty object whatever the statement did.
  w.Key("result");
  w.BeginObject();
  w.EndObject();
  w.EndObject();
}

}  // namespace rd::db
