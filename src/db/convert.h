// Conversions of row values by their column's database type name, and the
// rounding used throughout.
#pragma once

#include <string>
#include <string_view>

#include "db/value.h"

namespace rd::db {

// Rounds half away from zero to `precision` decimals: scale by 10^precision,
// add (or, for negative products, subtract) 0.5, cut the fraction, scale back.
// A scaled value beyond the 64-bit integer range is returned unchanged.
double toFixed(double num, int precision);

// Converts a value that arrived as text by the column's type name CT:
// integer names give an int64 (0 when the text does not parse), "BOOL" a
// bool, "FLOAT"/"DOUBLE"/"DECIMAL" a double rounded to as many decimals as
// the text has after its first "."; other names keep the text. Values that
// did not arrive as text are returned unchanged.
Value getValue(const Value& value, std::string_view CT);

// The RFC 3339 form of a date-time with the local offset ("Z" for UTC) and
// the fraction only when not zero, trailing zeros removed.
std::string Rfc3339(const DateTime& t);

// The same text written into `out`, which holds at least kRfc3339Size
// bytes; returns its length.
inline constexpr size_t kRfc3339Size = 96;
size_t FormatRfc3339(const DateTime& t, char* out);

// A value's plain text form as workbook cells show it: integers in decimal,
// booleans as true/false, doubles as FormatGeneralNumber, date-times as
// "2006-01-02 15:04:05[.fraction] -0700 MST", text unchanged, NULL empty.
std::string CellText(const Value& value);

}  // namespace rd::db
