/*
 * Turns a file path into a complete HTTP answer. ServeFromDirectory and ServeSingleFile both note
 * a HEAD request and set the caller's extra headers, resolve the path, and hand the result to
 * ServeResolved, or answer 404 if it does not resolve. ServeResolved then decides in a fixed
 * order: missing or unreadable file, unchanged copy (304), unsatisfiable range (416), part (206),
 * whole file (200). File contents are not read here; the reply gets a FileBody with path, offset
 * and length. The parsers return nullopt or false on input they do not accept, and the request is
 * then answered as if that header were absent.
 */
#include "http/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "common/paths.h"

namespace rd::http {

namespace {

// Indexed by tm_wday, where 0 is Sunday, so the order must stay.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by tm_mon, which counts from 0. DateReader::Month also returns an index into this table,
// so formatting and parsing share one order.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which a plain char above 0x7f can be; hence the
    // cast.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// IMF-fixdate, built by hand so the locale cannot change the names.
std::string FormatHttpDate(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  tm g{};
  // A time whose year does not fit in tm gives an empty string.
  if (!::gmtime_r(&t, &g)) return {};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kWeekdays[g.tm_wday],
                g.tm_mday, kMonths[g.tm_mon], g.tm_year + 1900, g.tm_hour, g.tm_min, g.tm_sec);
  return buf;
}

// A small cursor for the three date forms HTTP clients send.
class DateReader {
 public:
  explicit DateReader(std::string_view s) : s_(s) {}

  // Char, Word and Digits move the cursor only when they succeed, so a caller may try one form
  // and, on failure, another from the same place. Time can stop part way, so its failure has to
  // end the parse.
  bool Char(char c) {
    if (pos_ >= s_.size() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool Word(std::string_view w) {
    // substr throws if pos_ is past the end. That cannot happen, since pos_ advances only over
    // characters known to be there; at the end the view is empty and the comparison fails.
    if (s_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }
  // Exactly `n` digits.
  std::optional<int> Digits(size_t n) {
    if (pos_ + n > s_.size()) return std::nullopt;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
      char c = s_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    pos_ += n;
    return v;
  }
  std::optional<int> Month() {
    for (int m = 0; m < 12; ++m) {
      // No month name is a prefix of another, so at most one entry matches. Matching is
      // case-sensitive.
      if (Word(kMonths[m])) return m;
    }
    return std::nullopt;
  }
  // "HH:MM:SS"
  bool Time(tm& out) {
    auto h = Digits(2);
    if (!h || !Char(':')) return false;
    auto m = Digits(2);
    if (!m || !Char(':')) return false;
    auto s = Digits(2);
    if (!s) return false;
    out.tm_hour = *h;
    out.tm_min = *m;
    out.tm_sec = *s;
    return true;
  }
  void SkipLetters() {
    while (pos_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  bool AtEnd() const { return pos_ == s_.size(); }

 private:
  // A view, not a copy: the text must outlive the reader.
  std::string_view s_;
  size_t pos_ = 0;
};

// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), RFC 850
// ("Sunday, 06-Nov-94 08:49:37 GMT") or asctime ("Sun Nov  6 08:49:37 1994").
std::optional<int64_t> ParseHttpDate(std::string_view text) {
  text = Trim(text);
  tm t{};
  DateReader r(text);
  // The weekday is skipped without being checked against the date. What follows it picks the form:
  // a comma for the first two, a space for asctime.
  r.SkipLetters();
  if (r.Char(',')) {
    if (!r.Char(' ')) return std::nullopt;
    auto day = r.Digits(2);
    if (!day) return std::nullopt;
    t.tm_mday = *day;
    if (r.Char(' ')) {
      auto mon = r.Month();
      if (!mon || !r.Char(' ')) return std::nullopt;
      auto year = r.Digits(4);
      if (!year) return std::nullopt;
      t.tm_mon = *mon;
      t.tm_year = *year - 1900;
    } else if (r.Char('-')) {
      auto mon = r.Month();
      if (!mon || !r.Char('-')) return std::nullopt;
      auto yy = r.Digits(2);
      if (!yy) return std::nullopt;
      t.tm_mon = *mon;
      // Two-digit years below 70 belong to the 2000s: 94 stays 94 (1994), 24 becomes 124 (2024),
      // as tm_year counts from 1900.
      t.tm_year = *yy < 70 ? *yy + 100 : *yy;
    } else {
      return std::nullopt;
    }
    if (!r.Char(' ') || !r.Time(t) || !r.Word(" GMT") || !r.AtEnd()) return std::nullopt;
  } else {
    if (!r.Char(' ')) return std::nullopt;
    auto mon = r.Month();
    if (!mon || !r.Char(' ')) return std::nullopt;
    std::optional<int> day;
    // asctime pads a one-digit day with a space. In "Nov  6" this consumes the second space and
    // one digit is left; in "Nov 16" there is none and two digits are read.
    if (r.Char(' ')) {
      day = r.Digits(1);
    } else {
      day = r.Digits(2);
    }
    if (!day || !r.Char(' ') || !r.Time(t) || !r.Char(' ')) return std::nullopt;
    auto year = r.Digits(4);
    if (!year || !r.AtEnd()) return std::nullopt;
    t.tm_mon = *mon;
    t.tm_mday = *day;
    t.tm_year = *year - 1900;
  }
  // Digits yields no negative numbers, so only the day needs a lower bound. Second 60 is let
  // through for leap seconds. The day is not checked against the month: timegm carries 31 Feb over
  // into March.
  if (t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 60)
    return std::nullopt;
  // timegm reads the fields as UTC; mktime would apply the local time zone.
  return static_cast<int64_t>(::timegm(&t));
}

// Weak comparison against the list in If-None-Match ("*" matches anything).
// `opaque` is our tag without the W/ prefix, quotes included.
bool NoneMatchHits(std::string_view header, std::string_view opaque) {
  size_t i = 0;
  while (i < header.size()) {
    char c = header[i];
    if (c == ' ' || c == '\t' || c == ',') {
      ++i;
      continue;
    }
    if (c == '*') return true;
    // Dropping the prefix makes the comparison weak: W/"3e8-ff" and "3e8-ff" both match the same
    // opaque tag.
    if (header.substr(i, 2) == "W/") i += 2;
    if (i >= header.size() || header[i] != '"') return false;  // malformed: stop here
    size_t close = header.find('"', i + 1);
    if (close == std::string_view::npos) return false;
    // Both quotes are part of the slice, as they are in `opaque`. Searching for the closing quote
    // also keeps a comma inside a tag from splitting it.
    if (header.substr(i, close - i + 1) == opaque) return true;
    i = close + 1;
  }
  return false;
}

// Accepts digits only, with no sign or blank, and rejects the empty string. That is why "bytes=-"
// is no range.
std::optional<uint64_t> ParseUnsigned(std::string_view s) {
  if (s.empty() || s.size() > 19) return std::nullopt;  // 19 digits always fit
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

// Examples: "bytes=0-99" gives first 0 and last 99, "bytes=500-" gives first 500 and no last,
// "bytes=-500" gives suffix with first 500. Nothing is compared with the file size yet;
// ServeResolved does that.
struct RangeSpec {
  bool suffix = false;
  uint64_t first = 0;            // or the suffix length
  std::optional<uint64_t> last;  // absent for "a-"
};

// A single "bytes=" range; nullopt for anything else (including lists),
// which the caller treats as no Range at all.
std::optional<RangeSpec> ParseRange(std::string_view header) {
  header = Trim(header);
  size_t eq = header.find('=');
  if (eq == std::string_view::npos || !EqualsIgnoreCase(Trim(header.substr(0, eq)), "bytes"))
    return std::nullopt;
  std::string_view spec = Trim(header.substr(eq + 1));
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view a = Trim(spec.substr(0, dash)), b = Trim(spec.substr(dash + 1));
  RangeSpec r;
  if (a.empty()) {
    auto n = ParseUnsigned(b);
    if (!n) return std::nullopt;
    r.suffix = true;
    r.first = *n;
    return r;
  }
  auto first = ParseUnsigned(a);
  if (!first) return std::nullopt;
  r.first = *first;
  if (!b.empty()) {
    auto last = ParseUnsigned(b);
    // A backwards range such as "9-5" counts as malformed, so the whole file is sent rather than a
    // 416.
    if (!last || *last < *first) return std::nullopt;
    r.last = *last;
  }
  return r;
}

// Answers for a regular file at the already-checked path `path`.
void ServeResolved(Context& ctx, const std::string& path) {
  struct stat st {};
  // stat follows links, so the type tested is that of the target. Directories, devices and the
  // like get the same 404 as a missing file.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    NotFound(ctx);
    return;
  }
  // The framework opens the file later; find out now whether it can.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    NotFound(ctx);
    return;
  }
  ::close(fd);

  const Request& req = ctx.request();
  Reply& reply = ctx.reply();
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const int64_t mtime = static_cast<int64_t>(st.st_mtime);

  char tag[64];
  // The tag comes from size and modification time in hex, without reading the contents: 1000 bytes
  // modified at second 255 give "3e8-ff".
  std::snprintf(tag, sizeof tag, "\"%llx-%llx\"", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(mtime));
  const std::string opaque = tag;
  const std::string etag = "W/" + opaque;
  const std::string last_modified = FormatHttpDate(mtime);

  // Set before the 304 check so that a 304 carries both validators too.
  reply.SetHeader("ETag", etag);
  reply.SetHeader("Last-Modified", last_modified);

  // If-Modified-Since only counts when there is no If-None-Match.
  bool not_modified = false;
  if (req.HasHeader("If-None-Match")) {
    not_modified = NoneMatchHits(req.Header("If-None-Match"), opaque);
  } else if (req.HasHeader("If-Modified-Since")) {
    auto since = ParseHttpDate(req.Header("If-Modified-Since"));
    // A date that does not parse leaves this false, and the file is sent in full.
    not_modified = since && mtime <= *since;
  }
  if (not_modified) {
    ctx.AbortWithStatus(304);
    return;
  }

  reply.SetHeader("Accept-Ranges", "bytes");

  std::optional<RangeSpec> range;
  if (req.HasHeader("Range")) {
    range = ParseRange(req.Header("Range"));
    if (range && req.HasHeader("If-Range")) {
      std::string_view if_range = Trim(req.Header("If-Range"));
      // The range holds only if the client's copy is still current, shown by the exact text of the
      // tag or date sent before. Otherwise the range is dropped and the whole file goes out, so
      // old and new parts are not joined.
      if (if_range != etag && if_range != last_modified) range.reset();
    }
  }

  if (range) {
    // An empty file satisfies no range, which also keeps size - 1 below from wrapping around. A
    // suffix of 0 bytes, or a start at or past the end, fails as well.
    bool satisfiable = size > 0 && (range->suffix ? range->first > 0 : range->first < size);
    if (!satisfiable) {
      reply.SetHeader("Content-Range", "bytes */" + std::to_string(size));
      ctx.AbortWithStatus(416);
      return;
    }
    uint64_t first, last;
    if (range->suffix) {
      // With size 1000, "-300" gives 700 to 999, and "-2000" is cut to 0 to 999.
      first = range->first >= size ? 0 : size - range->first;
      last = size - 1;
    } else {
      first = range->first;
      // An end past the file is clamped: "900-2000" of 1000 bytes becomes 900 to 999. Both ends
      // are inclusive, hence the + 1 in the length below.
      last = range->last && *range->last < size ? *range->last : size - 1;
    }
    reply.SetHeader("Content-Type", std::string(MimeType(path)));
    reply.SetHeader("Content-Range", "bytes " + std::to_string(first) + "-" +
                                         std::to_string(last) + "/" + std::to_string(size));
    ctx.AbortWithStatus(206);
    reply.file = FileBody{path, first, last - first + 1};
    return;
  }

  reply.SetHeader("Content-Type", std::string(MimeType(path)));
  ctx.AbortWithStatus(200);
  reply.file = FileBody{path, 0, size};
}

// Runs before the path is resolved, so the extra headers are already set when the lookup ends in
// NotFound.
void MarkHead(Context& ctx, const AnswerHeaders& headers) {
  if (ctx.request().method == "HEAD") ctx.reply().head_only = true;
  for (const auto& [name, value] : headers) ctx.reply().SetHeader(name, value);
}

}  // namespace

// Built once on first use, so the reference stays valid for later calls. The policy keeps a
// browser from running scripts in a stored HTML or SVG file opened directly, and nosniff keeps it
// to the declared type.
const AnswerHeaders& StoredFileHeaders() {
  static const AnswerHeaders headers = {
      {"X-Content-Type-Options", "nosniff"},
      {"Content-Security-Policy", "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; sandbox"},
  };
  return headers;
}

void NotFound(Context& ctx) {
  // Marks HEAD itself because it can also be called directly; a second marking after
  // ServeFromDirectory changes nothing.
  MarkHead(ctx, {});
  ctx.Write(404, "text/plain; charset=utf-8", "404 page not found");
}

void ServeFromDirectory(Context& ctx, const std::string& root, std::string_view relative,
                        const AnswerHeaders& headers) {
  MarkHead(ctx, headers);
  // Links are followed, so a link that leads out of the mount is refused
  // like a ".." segment; the mount itself is a directory and never listed.
  auto real = ResolveBelow(root, relative);
  if (!real) {
    NotFound(ctx);
    return;
  }
  ServeResolved(ctx, *real);
}

void ServeSingleFile(Context& ctx, const std::string& file, const AnswerHeaders& headers) {
  MarkHead(ctx, headers);
  // Unlike ServeFromDirectory, nothing confines `file` to a root; the caller chooses the exact
  // path.
  auto real = RealPath(file);
  if (!real) {
    NotFound(ctx);
    return;
  }
  ServeResolved(ctx, *real);
}

std::string_view MimeType(std::string_view file_name) {
  // Cut to the last path segment first, so that a dot in a directory name is not taken for an
  // extension: "/srv/v1.2/README" has none.
  size_t slash = file_name.rfind('/');
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // Only the part after the last dot counts: "a.tar.gz" looks up "gz". It is lowercased, so keys
  // in the table must be lowercase to match.
  std::string ext(file_name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"json", "application/json; charset=utf-8"},
      {"map", "application/json; charset=utf-8"},
      {"txt", "text/plain; charset=utf-8"},
      {"xml", "text/xml; charset=utf-8"},
      {"svg", "image/svg+xml; charset=utf-8"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"bmp", "image/bmp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"eot", "application/vnd.ms-fontobject"},
      {"pdf", "application/pdf"},
      {"zip", "application/zip"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"xls", "application/vnd.ms-excel"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"doc", "application/msword"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"csv", "text/csv"},
      {"mp4", "video/mp4"},
      {"mp3", "audio/mpeg"},
      {"wasm", "application/wasm"},
      {"apk", "application/vnd.android.package-archive"},
  };
  for (const auto& e : kTypes) {
    // The view points at a string literal, so it outlives the call.
    if (e.ext == ext) return e.type;
  }
  return "application/octet-stream";
}

}  // namespace rd::http
