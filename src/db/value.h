// Row values: what one column of one row holds, as read from the database,
// and what a statement argument is bound as.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace rd::db {

// A calendar date and time of day as read from a DATE, DATETIME or
// TIMESTAMP column, interpreted in the process's local time zone.
struct DateTime {
  int year = 1, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  int nanos = 0;            // fraction of the second, 0..999999999
  bool zero_date = false;   // the database's 0000-00-00: written as 0001-01-01T00:00:00Z

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Null: SQL NULL (a column that is absent from a row's object form).
// int64_t / uint64_t: integer columns of typed results (uint64_t only above
// INT64_MAX), and integer arguments. double: FLOAT (widened) and DOUBLE.
// bool: only from conversions (getValue of BOOL). Text: every other value,
// including DECIMAL, TIME, BIT and binary data, as bytes.
struct Null {
  friend bool operator==(Null, Null) { return true; }
};
struct Text {
  std::string bytes;
  friend bool operator==(const Text&, const Text&) = default;
};

using Value = std::variant<Null, int64_t, uint64_t, double, bool, Text, DateTime>;

inline Value TextValue(std::string s) { return Text{std::move(s)}; }
inline bool IsNull(const Value& v) { return std::holds_alternative<Null>(v); }

// One result column.
struct Column {
  std::string name;
  // The database's type name: "INT", "UNSIGNED BIGINT", "DECIMAL",
  // "VARCHAR", "TEXT", "BLOB", "DATETIME", "JSON", ...
  std::string type_name;
};

// The rows of one statement, each row holding one value per column.
struct ResultSet {
  std::vector<Column> columns;
  std::vector<std::vector<Value>> rows;
};

// Statement arguments, bound to the ? placeholders in order.
using Params = std::vector<Value>;

}  // namespace rd::db
