/*
 * Turns a chart description in JSON into one parameterised SELECT. BuildChartQuery checks the
 * shape and size of the description first, then asks `lookup` for the source's columns and
 * assembles the select, group, filter and order parts through the helpers. Names cannot be bound
 * as parameters, so columns pass Columns::Check and go through Quote, and functions, operators and
 * directions come from fixed lists; filter values travel as parameters. The placeholders in the
 * text and the entries of `params` must keep the same order. The first problem found ends the
 * build with a Refuse status or the lookup's own error.
 */
#include "charts/builder.h"

#include <cmath>
#include <vector>

#include "common/strings.h"
#include "json/writer.h"

namespace rd::charts {

namespace {

using nlohmann::json;

Status Refuse(const std::string& what) { return Status::Error(std::string(kRefused) + what); }

// Doubles each backtick inside the name so that it cannot end the quoting early: a`b becomes
// `a``b`.
std::string Quote(std::string_view identifier) {
  std::string out = "`";
  for (char c : identifier) {
    out.push_back(c);
    if (c == '`') out.push_back('`');
  }
  return out + "`";
}

// The member `key` of `obj` when it has the JSON type `kind` ("string",
// "array", "object", "number"); an error naming it otherwise.
Result<const json*> Member(const json& obj, const char* key, json::value_t kind, const char* kind_name,
                           bool required = true) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    // A null pointer in an OK result means an optional member is absent; one that is present with
    // the wrong type is still refused.
    if (!required) return static_cast<const json*>(nullptr);
    return Refuse(std::string(key) + " 缺失");
  }
  // number_float stands for any number, because nlohmann stores 10 and 10.5 under different types.
  const bool matches = kind == json::value_t::number_float ? it->is_number() : it->type() == kind;
  if (!matches) return Refuse(std::string(key) + " 必须是" + kind_name);
  // Points into `obj`, so the result is usable only while that JSON value lives.
  return &*it;
}

Result<std::string> Text(const json& obj, const char* key) {
  auto m = Member(obj, key, json::value_t::string, "文本");
  if (!m.ok()) return m.status();
  return (*m)->get<std::string>();
}

// The checks of one column against the data source.
class Columns {
 public:
  Columns(std::string source, std::set<std::string> names) : source_(std::move(source)), names_(std::move(names)) {}
  Status Check(const std::string& column) const {
    // Tested before existence and in any letter case, so "Password" is refused even where the
    // source has such a column. The lookup in names_ is exact about case.
    if (AsciiLower(column) == "password") return Refuse("不允许的列: " + column);
    if (!names_.count(column)) return Refuse("列不存在: " + source_ + "." + column);
    return Status::OK();
  }

 private:
  std::string source_;
  std::set<std::string> names_;
};

struct Assembly {
  std::vector<std::string> select;
  std::vector<std::string> group;
};

// Appends one select item per measure. A "none" measure is a bare column and so must be grouped by
// as well; the others are aggregates, aliased to the column's own name. "sum" on milk gives
// SUM(`milk`) AS `milk`. The function name goes into the SQL unquoted, which is why only names
// known here or to IsAggregate get through.
Status AddMeasures(const json& list, const char* key, const Columns& columns, Assembly& a) {
  for (const json& measure : list) {
    if (!measure.is_object()) return Refuse(std::string(key) + " 的元素必须是对象");
    auto column = Text(measure, "Column");
    if (!column.ok()) return column.status();
    auto func = Text(measure, "calculFunc");
    if (!func.ok()) return func.status();
    if (Status s = columns.Check(*column); !s.ok()) return s;
    const std::string q = Quote(*column);
    if (*func == "none") {
      a.select.push_back(q);
      a.group.push_back(q);
    } else if (*func == "custbiaozhun") {
      a.select.push_back("STDDEV(" + q + ") AS " + q);
    } else if (*func == "custbianyi") {
      a.select.push_back("STDDEV(" + q + ") / AVG(" + q + ") AS " + q);
    } else if (IsAggregate(*func)) {
      std::string upper = *func;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      a.select.push_back(upper + "(" + q + ") AS " + q);
    } else {
      return Refuse("不支持的计算: " + *func);
    }
  }
  return Status::OK();
}

// One filter's condition and operands; no condition for an operator not in
// the table.
Status AddFilter(const json& filter, const Columns& columns, std::string& where, db::Params& params) {
  if (!filter.is_object()) return Refuse("filters 的元素必须是对象");
  auto op = Text(filter, "filterOperator");
  if (!op.ok()) return op.status();
  static const std::set<std::string> kCompare = {"=", "<", ">", "!=", "<=", ">="};
  const bool compare = kCompare.count(*op) > 0;
  // The operator is matched exactly, and an unknown one drops the filter before its column and
  // value are looked at, so errors in those go unreported.
  if (!compare && *op != "like" && *op != "IN" && *op != "BETWEEN") return Status::OK();  // skipped
  auto column = Text(filter, "filteCol");
  if (!column.ok()) return column.status();
  if (Status s = columns.Check(*column); !s.ok()) return s;
  auto value = Member(filter, "value", json::value_t::object, "对象");
  if (!value.ok()) return value.status();
  const json& operands = **value;
  const std::string q = Quote(*column);
  if (*op == "IN") {
    auto list = Member(operands, "arrValue", json::value_t::array, "数组");
    if (!list.ok()) return list.status();
    if ((*list)->empty()) {
      where += " AND 1 = 0";  // an empty list matches nothing
      return Status::OK();
    }
    // One placeholder per item, pushed in step with its value: two items give "?, ?" and two
    // parameters.
    std::string marks;
    for (const json& item : **list) {
      if (!item.is_string()) return Refuse("arrValue 的元素必须是文本");
      marks += marks.empty() ? "?" : ", ?";
      params.push_back(db::TextValue(item.get<std::string>()));
    }
    where += " AND " + q + " IN (" + marks + ")";
    return Status::OK();
  }
  auto first = Text(operands, "value1");
  if (!first.ok()) return first.status();
  // value1 is pushed before value2 because BETWEEN takes its lower bound first.
  params.push_back(db::TextValue(*first));
  if (*op == "BETWEEN") {
    auto second = Text(operands, "value2");
    if (!second.ok()) return second.status();
    params.push_back(db::TextValue(*second));
    where += " AND " + q + " BETWEEN ? AND ?";
  } else if (*op == "like") {
    where += " AND " + q + " LIKE ?";
  } else {
    where += " AND " + q + " " + *op + " ?";
  }
  return Status::OK();
}

// "column", "column ASC" or "column desc".
Result<std::string> OrderItem(const json& entry, const Columns& columns) {
  if (!entry.is_string()) return Refuse("orderByStrs 的元素必须是文本");
  const std::string text = entry.get<std::string>();
  std::vector<std::string> words;
  // A run of spaces splits into empty words, which are dropped: "milk  desc" gives the two words
  // "milk" and "desc", and then `milk` DESC.
  for (std::string& w : Split(TrimSpace(text), ' ')) {
    if (!w.empty()) words.push_back(std::move(w));
  }
  if (words.empty() || words.size() > 2) return Refuse("排序项不合法: " + text);
  if (Status s = columns.Check(words[0]); !s.ok()) return s;
  std::string item = Quote(words[0]);
  if (words.size() == 2) {
    const std::string direction = AsciiLower(words[1]);
    if (direction != "asc" && direction != "desc") return Refuse("排序项不合法: " + text);
    item += direction == "asc" ? " ASC" : " DESC";
  }
  return item;
}

// A list longer than kMaxListItems is refused; `what` names it.
Status CheckCount(std::size_t count, const std::string& what) {
  if (count <= kMaxListItems) return Status::OK();
  return Refuse(what + " 共 " + std::to_string(count) + " 项，最多 " + std::to_string(kMaxListItems) + " 项");
}

}  // namespace

bool IsAggregate(std::string_view name) {
  const std::string lower = AsciiLower(name);
  for (std::string_view f : {"avg", "sum", "count", "max", "min", "stddev", "stddev_pop", "stddev_samp", "variance",
                             "var_pop", "var_samp"}) {
    if (lower == f) return true;
  }
  return false;
}

Result<ChartQuery> BuildChartQuery(const json& content_in, std::string_view pastureid, const api::NameDenyList& deny,
                                   const SourceColumns& lookup) {
  static const json kEmpty = json::object();
  // Anything but an object is treated as an empty one and so fails below on the missing dataSrc.
  // The empty object is static so that the reference stays valid.
  const json& content = content_in.is_object() ? content_in : kEmpty;
  // The size is that of the description written out again, not of the text the client sent. It
  // also bounds what CheckCount does not count, such as the items of an arrValue.
  if (const std::size_t bytes = rd::json::Dump(content).size(); bytes > kMaxDescriptionBytes) {
    return Refuse("描述共 " + std::to_string(bytes) + " 字节，最多 " + std::to_string(kMaxDescriptionBytes) + " 字节");
  }

  auto source = Text(content, "dataSrc");
  if (!source.ok()) return source.status();
  if (deny.Denies(*source)) return Refuse("不允许的数据源: " + *source);
  auto dimensions = Member(content, "selectedDimension", json::value_t::array, "数组");
  if (!dimensions.ok()) return dimensions.status();
  auto measures = Member(content, "selectedCalcul", json::value_t::array, "数组");
  if (!measures.ok()) return measures.status();
  auto measures2 = Member(content, "selectedCalcul2", json::value_t::array, "数组", false);
  if (!measures2.ok()) return measures2.status();
  auto filters = Member(content, "filters", json::value_t::array, "数组");
  if (!filters.ok()) return filters.status();
  auto order = Member(content, "orderByStrs", json::value_t::array, "数组");
  if (!order.ok()) return order.status();
  auto limit_value = Member(content, "limit", json::value_t::number_float, "数字");
  if (!limit_value.ok()) return limit_value.status();
  // Fractions are cut toward zero: 10.9 becomes 10, and -0.5 becomes a zero that passes the
  // negative test.
  const double limit_number = std::trunc((*limit_value)->get<double>());
  // Keeps the cast to int64_t defined, as 9.2e18 lies just below 2^63; the negated form refuses
  // NaN too.
  if (!(std::fabs(limit_number) < 9.2e18)) return Refuse("limit 超出范围");
  // MariaDB takes a negative bound as "no limit" instead of failing.
  if (limit_number < 0) return Refuse("limit 不能为负数");
  const int64_t limit = static_cast<int64_t>(limit_number);
  // Both measure lists share one allowance, since they end up in the same select list.
  const std::size_t measure_count = (*measures)->size() + (*measures2 ? (*measures2)->size() : 0);
  for (const Status& s : {CheckCount((*dimensions)->size(), "selectedDimension"),
                          CheckCount(measure_count, "selectedCalcul 与 selectedCalcul2"),
                          CheckCount((*filters)->size(), "filters"), CheckCount((*order)->size(), "orderByStrs")}) {
    if (!s.ok()) return s;
  }

  // Done only after the checks that need no column names. There are three outcomes: an error of
  // the lookup itself, no such source, or the set of names, which is moved into `columns`.
  auto known = lookup(*source);
  if (!known.ok()) return known.status();
  if (!known->has_value()) return Refuse("数据源不存在: " + *source);
  const Columns columns(*source, std::move(**known));

  Assembly a;
  for (const json& dimension : **dimensions) {
    if (!dimension.is_object()) return Refuse("selectedDimension 的元素必须是对象");
    auto column = Text(dimension, "Column");
    if (!column.ok()) return column.status();
    if (Status s = columns.Check(*column); !s.ok()) return s;
    a.select.push_back(Quote(*column));
    a.group.push_back(Quote(*column));
  }
  // Dimensions lead the grouping list, "none" measures follow.
  Assembly m;
  // Both lists go into `m`, which is appended after the dimensions, so the result columns come as
  // dimensions, selectedCalcul, selectedCalcul2.
  if (Status s = AddMeasures(**measures, "selectedCalcul", columns, m); !s.ok()) return s;
  if (*measures2 != nullptr) {
    if (Status s = AddMeasures(**measures2, "selectedCalcul2", columns, m); !s.ok()) return s;
  }
  a.select.insert(a.select.end(), m.select.begin(), m.select.end());
  a.group.insert(a.group.end(), m.group.begin(), m.group.end());
  // Reached when the dimension and measure lists are all empty arrays, which the type checks above
  // let through.
  if (a.select.empty()) return Refuse("没有要查询的列");

  ChartQuery q;
  // The pasture id is first because its placeholder opens the WHERE clause; the filters' values
  // follow and the limit is last. With one "=" filter on day the text ends in WHERE `pastureid` =
  // ? AND `day` = ? LIMIT ?, and params holds the id, the day and the limit.
  q.params.push_back(db::TextValue(std::string(pastureid)));
  std::string where;
  for (const json& filter : **filters) {
    if (Status s = AddFilter(filter, columns, where, q.params); !s.ok()) return s;
  }
  std::vector<std::string> order_items;
  for (const json& entry : **order) {
    auto item = OrderItem(entry, columns);
    if (!item.ok()) return item.status();
    order_items.push_back(std::move(*item));
  }

  auto joined = [](const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
  };
  q.sql = "SELECT " + joined(a.select) + " FROM " + Quote(*source) + " WHERE `pastureid` = ?" + where;
  // Without dimensions or "none" measures there is no grouping, and the aggregates run over all
  // matching rows.
  if (!a.group.empty()) q.sql += " GROUP BY " + joined(a.group);
  if (!order_items.empty()) q.sql += " ORDER BY " + joined(order_items);
  q.sql += " LIMIT ?";
  q.params.push_back(limit);
  return q;
}

}  // namespace rd::charts
