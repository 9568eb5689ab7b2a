// Entry points of the fuzz targets. Each takes one input as bytes, drives a
// piece of code that reads untrusted input, and checks what must hold for
// any input: it returns an error describing the first broken property, and
// OK otherwise. The libFuzzer drivers (fuzz/*_fuzz.cc) abort on an error; the
// regression test feeds the kept inputs in tests/fuzz_regressions/ through
// the same functions.
#pragma once

#include <string_view>

#include "common/status.h"

namespace rd::fuzz {

// Request reading and binding. Input: "<parameter list>\n<Content-Type>\n<body>"
// (a missing line is empty). The parameter list also serves as the URL query.
// Drives ParseBody, ValueText/MemberText/MemberInt, ParamEntries, BindParams,
// PageIndex, MaskedJson, FormValues, BindFormParams and ParseMultipart.
Status Request(std::string_view input);

// JSON round trip: text that parses is written with our writer, and that
// output must parse to the same value (numbers and non-finite values as the
// writer's conventions make them) and write to the same text again.
Status JsonRoundTrip(std::string_view input);

// Workbook reading. Input: "<sheet name>\n<payload>"; the payload is either a
// zip archive (starting "PK") or the parts xl/workbook.xml,
// xl/_rels/workbook.xml.rels, xl/sharedStrings.xml and
// xl/worksheets/sheet1.xml separated by NUL bytes, stored into an archive
// here (empty parts and parts beyond the input are left out).
Status Workbook(std::string_view input);

// Tokens and base64url. The input is read as a token under a fixed secret
// and clock, as base64url text, and as a user name to issue a token for.
// When it holds a newline, "<header JSON>\n<payload JSON>" is also signed
// with the secret, so the claim checks see well-signed tokens.
Status Token(std::string_view input);

// Formulas. The input is evaluated as an expression (twice: the same answer;
// a number is finite; in parentheses it keeps its value), then as a stored
// requirement formula for a group with extreme figures, where no
// requirement may come out infinite or NaN.
Status Formula(std::string_view input);

// Thumbnails of uploaded images. The first byte picks the format ('g' a
// GIF, anything else a PNG), the rest is the file. A thumbnail made of it
// must decode again as that format and fit within the box asked for;
// otherwise the answer is the documented refusal.
Status Image(std::string_view input);

}  // namespace rd::fuzz
