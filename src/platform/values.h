// Row values read the way the platform exchanges need them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/value.h"

namespace rd::platform {

// The value as the database's text protocol would hand it over: integers
// in decimal, doubles in their shortest form, date-times as
// "2006-01-02 15:04:05", text unchanged; nothing for NULL.
std::optional<std::string> ValueText(const db::Value& v);

// The value as a finite number: numbers as they are, a text only when the
// whole of it reads as a decimal number ("12.50", "-3", "1e3"); nothing
// otherwise (NULL, "", "~", "12kg", "inf").
std::optional<double> ValueNumber(const db::Value& v);

// A number the platform sent as text, as a statement argument: NULL when
// blank, otherwise the text for the database to convert (a text that is no
// number then fails the statement with the database's own message).
db::Value NumberArg(std::string_view text);

}  // namespace rd::platform
