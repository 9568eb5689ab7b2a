/*
 * Turns the rows of a report statement into one of several JSON layouts. RoutineFor picks the
 * layout from the report name and WriteReport calls the matching function. These functions read
 * cells through Columns and write through Report, which adds the common envelope with the rows
 * under data and the layout's own lists under list. They keep pointers and indexes into the rows,
 * so the rows must not change meanwhile; the feed tables and getAccuracyV9 also need at least one
 * row. GetprocessAnalysisTB builds a JSON value beforehand, which getAccuracyV3 writes in place of
 * some of its columns.
 */
#include "reports/routines.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "db/query.h"
#include "json/parse.h"
#include "json/writer.h"

namespace rd::reports {

namespace {

// Lives as long as the program, because Columns::At returns a reference to it for a missing column
// and callers keep the address.
const db::Value kNull = db::Null{};

// Column indexes by name (of repeated names the last, as in a row object).
class Columns {
 public:
  // Keeps a reference to the rows, which must outlive this object. Assigning in column order lets
  // a later column replace an earlier one of the same name.
  explicit Columns(const Rows& rows) : rows_(rows) {
    for (size_t i = 0; i < rows.columns.size(); ++i) index_[rows.columns[i].name] = i;
  }
  // The cell, or NULL when the rows have no such column.
  const db::Value& At(size_t row, std::string_view name) const { return At(row, Index(name)); }
  // A column's index for At, looked up once for a pass over many rows.
  int Index(std::string_view name) const {
    auto it = index_.find(name);
    return it == index_.end() ? -1 : static_cast<int>(it->second);
  }
  const db::Value& At(size_t row, int index) const { return index < 0 ? kNull : rows_.rows[row][index]; }
  bool Has(std::string_view name) const { return index_.count(name) > 0; }

 private:
  const Rows& rows_;
  std::map<std::string, size_t, std::less<>> index_;
};

// A cell as the answer shows it; NULL (a missing member) as null.
void Put(json::Writer& w, const db::Value& v) { db::WriteValue(w, v); }

const std::string* TextOf(const db::Value& v) {
  auto* t = std::get_if<db::Text>(&v);
  return t ? &t->bytes : nullptr;
}

// The rows as objects, NULL columns left out.
void WriteRows(json::Writer& w, const Rows& rows) {
  const std::vector<size_t> order = db::SortedColumns(rows.columns);
  for (const auto& row : rows.rows) {
    w.BeginObject();
    for (size_t i : order) {
      if (db::IsNull(row[i])) continue;
      w.Key(rows.columns[i].name);
      Put(w, row[i]);
    }
    w.EndObject();
  }
}

// {"code":0,"data":[...],"list":<list>,"message":"ok"}; `extra_rows` writes
// rows put in front of the statement's, `rows_writer` the rows themselves.
template <typename Front, typename RowsWriter, typename List>
void Report(json::Writer& w, Front&& extra_rows, RowsWriter&& rows_writer, List&& list) {
  // Both row callbacks write into the same open array, so the extra rows come first. The list
  // callback must write exactly one value, since its key is already out.
  w.BeginObject();
  w.Key("code");
  w.Int(0);
  w.Key("data");
  w.BeginArray();
  extra_rows();
  rows_writer();
  w.EndArray();
  w.Key("list");
  list();
  w.Key("message");
  w.String("ok");
  w.EndObject();
}

template <typename List>
void Report(json::Writer& w, const Rows& rows, List&& list) {
  Report(w, [] {}, [&] { WriteRows(w, rows); }, std::forward<List>(list));
}

// ---- calendar days, as YYYY-MM-DD texts --------------------------------

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so January and February belong to the year before and a leap day
  // comes last. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097
  // + 135080 - 719468 gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The -3 is converted to unsigned and the sum wraps round to the right month number: March gives
  // 0 and December 9, while January gives 10.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The day of a YYYY-MM-DD text that names a real date; nullopt otherwise.
std::optional<int64_t> DayOf(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto digits = [&](size_t at, size_t n) -> int {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  const int y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  // A part with anything but digits arrives as -1, so these checks refuse bad characters as well
  // as bad ranges.
  if (y < 0 || m < 1 || m > 12 || d < 1) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // February gains a day in leap years: 2024-02-29 passes, but 2023-02-29 and 1900-02-29 do not.
  if (d > kDays[m - 1] + (m == 2 && leap ? 1 : 0)) return std::nullopt;
  return DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

// ---- numbers read from text ---------------------------------------------

// A cell read as a number: text holding a decimal number; another text or
// NULL counts as 0; a number column gives its value.
double Number(const db::Value& v) {
  if (auto* n = std::get_if<int64_t>(&v)) return static_cast<double>(*n);
  if (auto* u = std::get_if<uint64_t>(&v)) return static_cast<double>(*u);
  if (auto* d = std::get_if<double>(&v)) return *d;
  const std::string* text_ptr = TextOf(v);
  if (!text_ptr) return 0;
  std::string_view text = *text_ptr;
  // std::from_chars accepts no leading plus sign, so it is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be one finite number: "12.5" gives 12.5, while "12kg", " 12" and "inf"
  // give 0.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(out)) return 0;
  return out;
}

// ---- feed tables --------------------------------------------------------

void FeedTable(const Rows& rows, json::Writer& w, int width) {
  // Turns rows of one group and feed each into one table row per group, with `width` values per
  // feed. Feeds are numbered by first appearance, and that number fixes their keys throughout the
  // answer. The rows must not be empty, and width may not exceed 4, the length of these arrays.
  static const char* const kLabels[] = {"理论", "实际", "误差值", "误差率"};
  static const char* const kColumns[] = {"lweight", "actualweightminus", "diff", "diffrate"};
  const Columns col(rows);
  const db::Value& group = col.At(0, "fname");
  const db::Value& type = col.At(0, "typestr");

  std::vector<const db::Value*> feeds;  // by index
  auto index_of = [&](const db::Value& feed) -> size_t {
    for (size_t i = 0; i < feeds.size(); ++i) {
      if (*feeds[i] == feed) return i;
    }
    feeds.push_back(&feed);
    return feeds.size() - 1;
  };
  std::vector<size_t> row_feed(rows.rows.size());
  std::vector<bool> in_group;
  for (size_t r = 0; r < rows.rows.size(); ++r) {
    row_feed[r] = index_of(col.At(r, "feedname"));
    in_group.resize(feeds.size(), false);
    if (col.At(r, "fname") == group) in_group[row_feed[r]] = true;
  }
  // Placeholders for the feeds the first group lacks, each in front of the
  // last: decreasing index order, then the statement's rows.
  std::vector<size_t> placeholders;
  // With feeds 0 to 3 and only 0 and 2 in the first group, the placeholders are 3, then 1.
  for (size_t i = feeds.size(); i-- > 0;) {
    if (!in_group[i]) placeholders.push_back(i);
  }
  // With width 4, feed 2 has the keys a8 to a11; with width 2 it has a4 and a5. Table rows and
  // headers both take their keys from here, which ties each cell to its column.
  auto prop = [&](size_t feed, int k) { return "a" + std::to_string(static_cast<size_t>(width) * feed + k); };

  Report(
      w,
      [&] {
        for (size_t i : placeholders) {
          w.BeginObject();
          w.Key("feedname");
          Put(w, *feeds[i]);
          w.Key("fname");
          Put(w, group);
          w.Key("typestr");
          Put(w, type);
          w.Key("饲料名称");
          Put(w, *feeds[i]);
          w.EndObject();
        }
      },
      [&] { WriteRows(w, rows); },
      [&] {
        w.BeginObject();
        // Table rows: one per run of the same fname, placeholders first.
        w.Key("data1");
        w.BeginArray();
        std::map<std::string, const db::Value*> current;
        const db::Value* current_group = nullptr;
        // Ends the current table row. The map writes its keys in text order, so A comes first and
        // a10 stands before a2.
        auto close = [&] {
          w.BeginObject();
          for (const auto& [key, value] : current) {
            w.Key(key);
            Put(w, *value);
          }
          w.EndObject();
          current.clear();
        };
        auto add = [&](const db::Value& fname, size_t feed, const db::Value* const* values) {
          // A change of fname ends the table row, so a group that comes back later gets a second
          // one. The placeholders carry the first group's fname and therefore land in that group's
          // table row.
          if (current_group && !(*current_group == fname)) close();
          current_group = &fname;
          current["A"] = &fname;
          // If a feed occurs twice within a run, the values of its later row replace the earlier
          // ones.
          for (int k = 0; k < width; ++k) current[prop(feed, k)] = values[k];
        };
        const db::Value* none[4] = {&kNull, &kNull, &kNull, &kNull};
        for (size_t i : placeholders) add(group, i, none);
        for (size_t r = 0; r < rows.rows.size(); ++r) {
          const db::Value* values[4];
          for (int k = 0; k < 4; ++k) values[k] = &col.At(r, kColumns[k]);
          add(col.At(r, "fname"), row_feed[r], values);
        }
        if (current_group) close();
        w.EndArray();
        // Headers: the first, then one per row of the first group.
        w.Key("data2");
        w.BeginArray();
        w.BeginObject();
        w.Key("children");
        w.BeginArray();
        w.BeginObject();
        w.Key("label");
        w.String((TextOf(type) ? *TextOf(type) : std::string()) + "/饲料参数");
        w.Key("prop");
        w.String("A");
        w.EndObject();
        w.EndArray();
        w.Key("label");
        w.String("饲料名称");
        w.EndObject();
        auto header = [&](size_t feed) {
          w.BeginObject();
          w.Key("children");
          w.BeginArray();
          for (int k = 0; k < width; ++k) {
            w.BeginObject();
            w.Key("label");
            w.String(kLabels[k]);
            w.Key("prop");
            w.String(prop(feed, k));
            w.EndObject();
          }
          w.EndArray();
          w.Key("label");
          Put(w, *feeds[feed]);
          w.EndObject();
        };
        for (size_t i : placeholders) header(i);
        for (size_t r = 0; r < rows.rows.size(); ++r) {
          if (col.At(r, "fname") == group) header(row_feed[r]);
        }
        w.EndArray();
        w.EndObject();
      });
}

// ---- nutrient tables ----------------------------------------------------

struct Line {
  const char* label;
  const char* base;
};

// Writes one object for each row and line: the column's number as ft, times Srate as cyl and times
// Hrate as tmr, both products rounded. With a number of 20.5, Srate 0.5 and Hrate 0.25 this gives
// ft 20.5, cyl 10.25 and tmr 5.125.
void NutrientTable(const Rows& rows, json::Writer& w, const std::vector<Line>& lines, bool with_template) {
  const Columns col(rows);
  Report(w, rows, [&] {
    w.BeginObject();
    w.Key("data");
    w.BeginArray();
    for (size_t r = 0; r < rows.rows.size(); ++r) {
      const double h = Number(col.At(r, "Hrate")), s = Number(col.At(r, "Srate"));
      for (const Line& line : lines) {
        const double base = Number(col.At(r, line.base));
        w.BeginObject();
        w.Key("cyl");
        w.Double(TransFloat(base * s));
        w.Key("ft");
        w.Double(base);
        if (with_template) {
          w.Key("ftid");
          Put(w, col.At(r, "ftid"));
        }
        w.Key("index");
        w.String(line.label);
        w.Key("tmr");
        w.Double(TransFloat(base * h));
        if (with_template) {
          w.Key("tname");
          Put(w, col.At(r, "tname"));
        }
        w.EndObject();
      }
    }
    w.EndArray();
    w.EndObject();
  });
}

// Writes five columns as the arrays data1 to data5. Each has one entry per row, so position i
// means the same row in all of them; a missing column gives an array of nulls.
void ColumnLists(const Rows& rows, json::Writer& w, const char* first) {
  const Columns col(rows);
  const char* const keys[] = {first, "field1", "field2", "field3", "field4"};
  Report(w, rows, [&] {
    w.BeginObject();
    for (int k = 0; k < 5; ++k) {
      w.Key("data" + std::to_string(k + 1));
      w.BeginArray();
      const int index = col.Index(keys[k]);
      for (size_t r = 0; r < rows.rows.size(); ++r) Put(w, col.At(r, index));
      w.EndArray();
    }
    w.EndObject();
  });
}

}  // namespace

// Rounds by printing three decimals and reading the text back, so 2.34567 becomes 2.346.
double TransFloat(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", value);
  return std::strtod(buf, nullptr);
}

// Writes the distinct names as data1, the date axis as data2 and the value series as data3. A
// series is a run of rows with the same name, so the rows must arrive grouped by name for data3 to
// line up with data1.
void getAccuracy(const Rows& rows, json::Writer& w) {
  const Columns col(rows);
  const size_t n = rows.rows.size();
  const int name_col = col.Index("名称"), date_col = col.Index("日期"), value_col = col.Index("准确率");
  // Each row's axis date: its 日期 when that is a readable date text.
  std::vector<std::optional<int64_t>> day(n);
  std::vector<const db::Value*> names;
  std::map<int64_t, const std::string*> days;  // sorted date texts are sorted days
  for (size_t r = 0; r < n; ++r) {
    const db::Value& name = col.At(r, name_col);
    if (std::none_of(names.begin(), names.end(), [&](const db::Value* v) { return *v == name; })) {
      names.push_back(&name);
    }
    // The map is keyed by day, so the axis is in date order whatever the row order. A row without
    // a readable date adds nothing to the axis, but its value still goes into its series.
    if (const std::string* text = TextOf(col.At(r, date_col))) {
      day[r] = DayOf(*text);
      if (day[r]) days.emplace(*day[r], text);
    }
  }
  std::vector<int64_t> dates;
  for (const auto& entry : days) dates.push_back(entry.first);
  const size_t count = dates.size();

  Report(w, rows, [&] {
    w.BeginObject();
    w.Key("data1");
    w.BeginArray();
    for (const db::Value* name : names) Put(w, *name);
    w.EndArray();
    w.Key("data2");
    w.BeginArray();
    for (const auto& entry : days) w.String(*entry.second);
    w.EndArray();
    w.Key("data3");
    w.BeginArray();
    size_t a = 0;
    const db::Value* current = n ? &col.At(0, name_col) : &kNull;
    auto open = [&] {
      w.BeginObject();
      w.Key("data");
      w.BeginArray();
    };
    auto close = [&] {
      // Pads the series with empty texts up to the axis length: with three dates and a at 1, two
      // are added. This leaves a at the end, so it must be set back to 0 for the next series.
      for (; a < count; ++a) w.String("");
      w.EndArray();
      w.EndObject();
    };
    auto fill = [&](int64_t from, int64_t to) {
      for (int64_t d = from; d < to; ++d) w.String("");
    };
    open();
    for (size_t r = 0; r < n; ++r) {
      const db::Value& name = col.At(r, name_col);
      if (!(name == *current)) {
        close();
        open();
        current = &name;
        a = 0;
      }
      if (day[r] && a + 1 < count && *day[r] != dates[a]) {
        if (dates[a] < *day[r]) {
          fill(dates[a], *day[r]);
          while (a + 1 < count && dates[a] < *day[r]) ++a;
        } else {
          fill(*day[r], dates[a]);
        }
      }
      Put(w, col.At(r, value_col));
      ++a;
    }
    close();
    w.EndArray();
    w.EndObject();
  });
}

void getAccuracyV2(const Rows& rows, json::Writer& w) { ColumnLists(rows, w, "日期"); }
void getAccuracyV6(const Rows& rows, json::Writer& w) { ColumnLists(rows, w, "牧场"); }

// A null `merged` takes every list from the rows. A pointer to an empty optional writes data1,
// data2, data3 and data5 as null, and a pointer to a value writes that value's members there.
// data4 comes from the rows in each case.
void getAccuracyV3(const Rows& rows, json::Writer& w, const std::optional<Json>* merged) {
  const Columns col(rows);
  const size_t n = rows.rows.size();
  std::vector<size_t> steps;  // first row of every distinct id
  for (size_t r = 0; r < n; ++r) {
    const db::Value& id = col.At(r, "id");
    // Later rows with an id already seen are left out of the pair lists, which therefore show the
    // values of each id's first row.
    if (std::none_of(steps.begin(), steps.end(), [&](size_t s) { return col.At(s, "id") == id; })) {
      steps.push_back(r);
    }
  }
  auto column = [&](const char* name) {
    w.BeginArray();
    const int index = col.Index(name);
    for (size_t r = 0; r < n; ++r) Put(w, col.At(r, index));
    w.EndArray();
  };
  auto pairs = [&](const char* first, const char* second) {
    w.BeginArray();
    for (size_t s : steps) {
      w.BeginArray();
      Put(w, col.At(s, first));
      Put(w, col.At(s, second));
      w.EndArray();
    }
    w.EndArray();
  };
  auto member = [&](const char* key) {
    if (merged->has_value()) {
      // The object is const, so operator[] cannot add a missing key: each key asked for below must
      // be one that GetprocessAnalysisTB sets.
      w.Value((**merged)[key]);
    } else {
      w.Null();
    }
  };
  Report(w, rows, [&] {
    w.BeginObject();
    w.Key("data1");
    merged ? member("WTime") : column("mtime");
    w.Key("data2");
    merged ? member("data2") : column("lweight");
    w.Key("data3");
    merged ? member("realWandT") : column("weight");
    w.Key("data4");
    pairs("startstime", "lastactualweight");
    w.Key("data5");
    merged ? member("data5") : pairs("intime", "actualweight");
    w.EndObject();
  });
}

void getAccuracyV4(const Rows& rows, json::Writer& w) { FeedTable(rows, w, 4); }
void getAccuracyV5(const Rows& rows, json::Writer& w) { FeedTable(rows, w, 2); }

// Gathers the rows of a trip, a run with the same projname, into the trip's first row, which gains
// one member per feed holding its weight. The data array still shows each row, while data2 shows
// only the first rows.
void getAccuracyV9(const Rows& rows, json::Writer& w) {
  const Columns col(rows);
  const size_t n = rows.rows.size();
  // A feed name that is not text is used as its JSON text.
  std::vector<std::string> row_key(n);
  const int fname_col = col.Index("fname");
  for (size_t r = 0; r < n; ++r) {
    const db::Value& fname = col.At(r, fname_col);
    if (const std::string* text = TextOf(fname)) {
      row_key[r] = *text;
    } else {
      // The writer fills the string in place. After this loop the strings must not change, because
      // feed_index and feeds hold views into them.
      json::Writer k(row_key[r]);
      Put(k, fname);
    }
  }
  // The feeds, sorted, each with its index.
  std::unordered_map<std::string_view, size_t> feed_index;
  // Collects the distinct keys with a provisional index. The map has no useful order, so the names
  // are sorted below and their positions written back as the real indexes.
  for (const std::string& key : row_key) feed_index.emplace(key, 0);
  std::vector<std::string_view> feeds;
  for (const auto& entry : feed_index) feeds.push_back(entry.first);
  std::sort(feeds.begin(), feeds.end());
  for (size_t i = 0; i < feeds.size(); ++i) feed_index[feeds[i]] = i;

  // Each trip's first row gains one member per feed of its trip (a later
  // row of the same feed wins): per trip, the weight of every feed index.
  std::vector<size_t> trip_first;
  std::vector<std::vector<const db::Value*>> trip_feeds;
  std::vector<size_t> trip_of_row(n, SIZE_MAX);
  const int trip_col = col.Index("projname"), weight_col = col.Index("lweight");
  for (size_t r = 0; r < n; ++r) {
    // Compares with the latest trip only, so a projname that returns after another one starts a
    // new trip.
    if (trip_first.empty() || !(col.At(r, trip_col) == col.At(trip_first.back(), trip_col))) {
      trip_first.push_back(r);
      // One slot for each feed of the whole report. A nullptr means the trip has no row for that
      // feed, unlike a weight that is NULL, which is written as null.
      trip_feeds.emplace_back(feeds.size(), nullptr);
      trip_of_row[r] = trip_first.size() - 1;
    }
    trip_feeds.back()[feed_index[row_key[r]]] = &col.At(r, weight_col);
  }

  const std::vector<size_t> order = db::SortedColumns(rows.columns);
  // A row object: its columns, and for a trip's first row its feeds, in
  // key order (a feed named like a column takes its place).
  auto write_row = [&](size_t r) {
    // Merges two sorted sequences, the columns and the trip's feeds, with f as the position in
    // feeds. Columns fname and lweight with a feed hay give the key order fname, hay, lweight.
    // This needs `order` to sort the column names the same way as feeds.
    w.BeginObject();
    const size_t trip = trip_of_row[r];
    size_t f = 0;
    auto put_feeds_before = [&](std::string_view key) {
      if (trip == SIZE_MAX) return;
      for (; f < feeds.size() && feeds[f] < key; ++f) {
        if (!trip_feeds[trip][f]) continue;
        w.Key(feeds[f]);
        Put(w, *trip_feeds[trip][f]);
      }
    };
    for (size_t i : order) {
      const std::string& name = rows.columns[i].name;
      put_feeds_before(name);
      // Skips the column in favour of the feed of the same name. f stays where it is, so the feed
      // is written before the next column or by the loop after the last one.
      if (trip != SIZE_MAX && f < feeds.size() && feeds[f] == name && trip_feeds[trip][f]) continue;
      if (db::IsNull(rows.rows[r][i])) continue;
      w.Key(name);
      Put(w, rows.rows[r][i]);
    }
    if (trip != SIZE_MAX) {
      for (; f < feeds.size(); ++f) {
        if (!trip_feeds[trip][f]) continue;
        w.Key(feeds[f]);
        Put(w, *trip_feeds[trip][f]);
      }
    }
    w.EndObject();
  };
  static const std::pair<const char*, const char*> kFixed[] = {
      {"车次", "projname"}, {"TMR", "tmrtname"},   {"时间", "plantime"},       {"班组", "times"},
      {"驾驶员", "driver"}, {"日系数比例", "rate"}, {"牛头数", "feedpcount"}, {"配方模板", "templetname"}};
  auto header = [&](std::string_view label, std::string_view prop) {
    w.BeginObject();
    w.Key("label");
    w.String(label);
    w.Key("prop");
    w.String(prop);
    w.EndObject();
  };
  Report(
      w, [] {},
      [&] {
        for (size_t r = 0; r < n; ++r) write_row(r);
      },
      [&] {
        w.BeginObject();
        w.Key("data1");
        w.BeginArray();
        for (const auto& [label, prop] : kFixed) header(label, prop);
        for (std::string_view feed : feeds) header(feed, feed);
        // The total when the first row has one, else an empty object.
        if (!db::IsNull(col.At(0, "sumlweight"))) {
          header("合计", "sumlweight");
        } else {
          w.BeginObject();
          w.EndObject();
        }
        w.EndArray();
        w.Key("data2");
        w.BeginArray();
        for (size_t first : trip_first) write_row(first);
        w.EndArray();
        w.EndObject();
      });
}

// Each entry also carries the row's ftid and tname, which getAccuracyV8 leaves out. The order of
// this list is the order of a row's entries.
void getAccuracyV7(const Rows& rows, json::Writer& w) {
  static const std::vector<Line> kLines = {
      {"干物质（kg）", "dry"}, {"(3.5)FCR(kg/DM)", "trans35f"}, {"粗精比（%）", "jcrate"},
      {"日粮成本（元）", "uprice"}, {"公斤奶成本", "kprice"},
  };
  NutrientTable(rows, w, kLines, true);
}

// Gives 21 entries per row, so ten rows make 210. A column the statement lacks still gets its
// entry, with zeros for the numbers.
void getAccuracyV8(const Rows& rows, json::Writer& w) {
  static const std::vector<Line> kLines = {
      {"干物质（kg）", "dry"},
      {"粗精比（%）", "jcrate"},
      {"日粮成本（元）", "uprice"},
      {"公斤奶成本", "kprice"},
      {"粗料中的干物质", "cdry"},
      {" 产奶净能（MJ）", "nm"},
      {"奶牛能量单位(NND)", "nuint"},
      {"粗蛋白（g）", "cp"},
      {"粗蛋白（%DM）", "cpd"},
      {"钙（g）", "ca"},
      {"磷（g）", "p"},
      {"产奶净能（Mcal/DM）", "nmd"},
      {"脂肪", "fat"},
      {"淀粉", "starch"},
      {"NDF（%DM）", "ndf"},
      {"粗料中的NDF（%DM）", "cndf"},
      {" ADF（%DM）", "adf"},
      {"钙（%DM）", "cad"},
      {" 磷（%DM）", "pd"},
      {"(3.5)FCR(kg/DM)", "trans35f"},
      {"(4.0)FCR(kg/DM)", "trans4f"},
  };
  NutrientTable(rows, w, kLines, false);
}

// The curve text supplies WTime and realWandT, the statement's rows data2 and data5. A single
// point {"mt":"08:00","w":"12"} gives WTime ["08:00"] and realWandT [["08:00","12"]].
Json GetprocessAnalysisTB(std::string_view weightjson, const Rows& rows) {
  // A stored text: read by the bounded parser like every other.
  Json points = json::Parse(weightjson);
  if (!points.is_array()) points = Json::array();
  auto text = [](const Json& item, const char* key) {
    // A point that is no object, lacks the key or holds something other than text gives an empty
    // text, so WTime and realWandT keep one entry per point.
    if (!item.is_object()) return Json("");
    auto it = item.find(key);
    return it != item.end() && it->is_string() ? *it : Json("");
  };
  // A cell as a JSON value, NULL as null.
  auto cell = [](const db::Value& v) {
    std::string out;
    json::Writer w(out);
    db::WriteValue(w, v);
    return json::Parse(out);
  };
  const Columns col(rows);
  // Created as arrays so that a list without entries is written as [] and not as null.
  Json times = Json::array(), pairs = Json::array(), loads = Json::array(), steps = Json::array();
  for (const Json& item : points) {
    times.push_back(text(item, "mt"));
    pairs.push_back({text(item, "mt"), text(item, "w")});
  }
  for (size_t r = 0; r < rows.rows.size(); ++r) {
    loads.push_back({cell(col.At(r, "timedate")), cell(col.At(r, "lweight"))});
    steps.push_back({cell(col.At(r, "intime")), cell(col.At(r, "actualweight")), cell(col.At(r, "allname")),
                     cell(col.At(r, "fname"))});
  }
  // getAccuracyV3 looks these four keys up by name, so a key changed here must be changed there
  // too.
  return {{"WTime", std::move(times)}, {"realWandT", std::move(pairs)}, {"data2", std::move(loads)},
          {"data5", std::move(steps)}};
}

// Whole names are tried first because some also match a prefix: getAccuracyAllHL would otherwise
// give kAccuracy, and judgenurFTReportDetail kV7. Other names go by their first ten bytes, so
// getprocessAnalysisTB is looked up as getprocess and gives kV3.
Routine RoutineFor(std::string_view name) {
  static const std::map<std::string_view, Routine> kExact = {
      {"getAccuracyAllHL", Routine::kV2}, {"getAccuracyAllJH", Routine::kV2}, {"getAccuracyAllQX", Routine::kV2},
      {"getFeedEffHL", Routine::kV2},     {"getFeedEffMR", Routine::kV2},     {"getHomepageCB", Routine::kV2},
      {"getAccuraa", Routine::kV2},       {"judgenurFTReportDetail", Routine::kV8},
  };
  static const std::map<std::string_view, Routine> kPrefix = {
      {"getAccurac", Routine::kAccuracy}, {"getFeedEff", Routine::kAccuracy}, {"getHomepro", Routine::kV3},
      {"getprocess", Routine::kV3},       {"getJT1Accu", Routine::kV6},       {"getMateria", Routine::kV4},
      {"getPriceAn", Routine::kV5},       {"downloadPl", Routine::kV9},       {"judgenurFT", Routine::kV7},
  };
  if (auto it = kExact.find(name); it != kExact.end()) return it->second;
  if (name.size() < 10) return Routine::kNone;
  auto it = kPrefix.find(name.substr(0, 10));
  return it == kPrefix.end() ? Routine::kNone : it->second;
}

// Returns false, with nothing written, when there is no routine. Only getAccuracyV3 is given
// `merged`.
bool WriteReport(Routine routine, const Rows& rows, json::Writer& w, const std::optional<Json>* merged) {
  switch (routine) {
    case Routine::kNone: return false;
    case Routine::kAccuracy: getAccuracy(rows, w); return true;
    case Routine::kV2: getAccuracyV2(rows, w); return true;
    case Routine::kV3: getAccuracyV3(rows, w, merged); return true;
    case Routine::kV4: getAccuracyV4(rows, w); return true;
    case Routine::kV5: getAccuracyV5(rows, w); return true;
    case Routine::kV6: getAccuracyV6(rows, w); return true;
    case Routine::kV7: getAccuracyV7(rows, w); return true;
    case Routine::kV8: getAccuracyV8(rows, w); return true;
    case Routine::kV9: getAccuracyV9(rows, w); return true;
  }
  return false;
}

}  // namespace rd::reports
