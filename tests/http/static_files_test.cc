/*
 * Exercises static file serving by calling the functions directly, with no socket or listener: a
 * request is built in memory, passed with a path to ServeFromDirectory or ServeSingleFile, and the
 * reply left in the Context is inspected. A successful reply names a file, an offset and a size
 * instead of carrying bytes, so the checks compare those numbers and the headers. The fixture lays
 * out a small tree with a pinned modification time and symlinks leading in and out of the mount.
 * Expected tags, dates and ranges are literals derived from that time and the 36-byte content, so
 * changing either means changing them too.
 */
#include "http/static_files.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/support.h"

namespace rd::http {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// 2023-11-14 22:13:20 UTC, a Tuesday.
constexpr time_t kMtime = 1700000000;
constexpr const char* kLastModified = "Tue, 14 Nov 2023 22:13:20 GMT";
const std::string kContent = "0123456789abcdefghijklmnopqrstuvwxyz";  // 36 bytes
// size 0x24, mtime 0x6553f100
constexpr const char* kEtag = "W/\"24-6553f100\"";

// Sets access and modification time alike, with zero microseconds, so the whole-second date in
// Last-Modified describes the file exactly. The ASSERT returns from this helper only; a calling
// test records the failure but runs on.
void SetMtime(const std::string& path, time_t t) {
  timeval times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

// Resolves symlinks with realpath, because replies carry the resolved path and the temporary
// directory may itself lie behind a link. Gives an empty string if the path cannot be resolved,
// for instance because it does not exist.
std::string Real(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// Fills in only the method and headers: the serving functions get the file's path as an argument,
// so the request needs none.
Context MakeContext(const std::string& method, Headers headers) {
  Request req;
  req.method = method;
  req.headers = std::move(headers);
  return Context(std::move(req));
}

// GoogleTest constructs a new fixture for each test, so a test may rewrite, touch or lock files
// without disturbing the others.
class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() + "www";
    test::WriteFile(root_ + "/file.txt", kContent);
    // Must follow the write, which sets the modification time to now. Only this file gets a fixed
    // time, so only its ETag and Last-Modified can be compared with the constants above.
    SetMtime(root_ + "/file.txt", kMtime);
    test::WriteFile(root_ + "/empty.bin", "");
    test::WriteFile(root_ + "/sub/inner.txt", "inner");
    test::WriteFile(root_ + "/sub/index.html", "<html></html>");
    test::WriteFile(dir_.path() + "secret.txt", "secret");
    // Shares the mount's name as a prefix: must not pass as "inside".
    test::WriteFile(dir_.path() + "www2/secret.txt", "secret");
    // Link targets are relative to the directory holding the link, not to the working directory:
    // from www, "../secret.txt" is the secret beside the mount and ".." is the mount's parent. The
    // two "link-in" links stay inside, and wwwlink is a second name for the mount itself.
    ASSERT_EQ(::symlink("../secret.txt", (root_ + "/link-out-file").c_str()), 0);
    ASSERT_EQ(::symlink("..", (root_ + "/link-out-dir").c_str()), 0);
    ASSERT_EQ(::symlink("../www2/secret.txt", (root_ + "/link-sibling").c_str()), 0);
    ASSERT_EQ(::symlink("sub/inner.txt", (root_ + "/link-in.txt").c_str()), 0);
    ASSERT_EQ(::symlink("sub", (root_ + "/link-in-dir").c_str()), 0);
    ASSERT_EQ(::symlink("www", (dir_.path() + "wwwlink").c_str()), 0);
  }

  // Serves `relative` under root_, or under `*root` when one is given, and returns the Context
  // holding the reply. The pointer is used only during the call, so a local string will do.
  Context Get(std::string_view relative, Headers headers = {}, const std::string& method = "GET",
              const std::string* root = nullptr) {
    Context ctx = MakeContext(method, std::move(headers));
    ServeFromDirectory(ctx, root ? *root : root_, relative);
    return ctx;
  }

  // Pins the complete answer, so a refused path looks the same to the client as a missing file and
  // nothing reveals that something exists there.
  static void ExpectNotFound(const Context& ctx, const std::string& what) {
    EXPECT_EQ(ctx.reply().status, 404) << what;
    EXPECT_EQ(ctx.reply().body, "404 page not found") << what;
    EXPECT_EQ(ctx.reply().Header("Content-Type"), "text/plain; charset=utf-8") << what;
    EXPECT_FALSE(ctx.reply().file.has_value()) << what;
  }

  test::TempDir dir_;
  std::string root_;
};

TEST_F(StaticFilesTest, WholeFileWithValidators) {
  Context ctx = Get("file.txt");
  const Reply& r = ctx.reply();
  EXPECT_EQ(r.status, 200);
  // An ASSERT, not an EXPECT: it leaves the test before the lines below dereference an empty
  // optional.
  ASSERT_TRUE(r.file.has_value());
  EXPECT_EQ(r.file->path, Real(root_ + "/file.txt"));
  EXPECT_EQ(r.file->offset, 0u);
  EXPECT_EQ(r.file->size, kContent.size());
  EXPECT_TRUE(r.body.empty());
  EXPECT_FALSE(r.head_only);
  EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.Header("Last-Modified"), kLastModified);
  EXPECT_EQ(r.Header("ETag"), kEtag);
  EXPECT_EQ(r.Header("Accept-Ranges"), "bytes");

  // An empty file is still found: the reply has a file of size 0, unlike a 404, which has none.
  Context empty = Get("empty.bin");
  EXPECT_EQ(empty.reply().status, 200);
  ASSERT_TRUE(empty.reply().file.has_value());
  EXPECT_EQ(empty.reply().file->size, 0u);
  EXPECT_EQ(empty.reply().Header("Content-Type"), "application/octet-stream");
}

// Runs the same request as GET and HEAD for a 200, a 206 and a 304 and expects identical status
// and headers. HEAD keeps the file entry as well, so its size is still known; head_only alone
// marks that no body is to be sent.
TEST_F(StaticFilesTest, HeadHasTheHeadersOfGet) {
  for (const Headers& h : {Headers{}, Headers{{"Range", "bytes=2-5"}},
                           Headers{{"If-None-Match", kEtag}}}) {
    Context get = Get("file.txt", h, "GET");
    Context head = Get("file.txt", h, "HEAD");
    EXPECT_TRUE(head.reply().head_only);
    EXPECT_FALSE(get.reply().head_only);
    EXPECT_EQ(head.reply().status, get.reply().status);
    EXPECT_EQ(head.reply().headers, get.reply().headers);
    EXPECT_EQ(head.reply().file.has_value(), get.reply().file.has_value());
    // The 304 pass has no file on either side, so there is no size to compare.
    if (get.reply().file) {
      EXPECT_EQ(head.reply().file->size, get.reply().file->size);
    }
  }
  Context missing = Get("nope.txt", {}, "HEAD");
  EXPECT_EQ(missing.reply().status, 404);
  EXPECT_TRUE(missing.reply().head_only);
}

// One row of the table below. For status 416 offset and size are placeholders, since that reply
// has no file to check them against.
struct RangeCase {
  std::string range;
  std::string if_range;  // "" = not sent
  int status;
  uint64_t offset = 0, size = 0;
  std::string content_range;  // "" = header absent
};

TEST_F(StaticFilesTest, Ranges) {
  const std::string n = std::to_string(kContent.size());
  // The last byte of the 36 is number 35. "bytes=-6" counts from the end: 36 - 6 = 30, six bytes.
  // Ends beyond the file are clamped, so "10-1000" gives 10 to 35, 26 bytes, and a suffix of 100
  // gives the whole file, still as 206. A start at 36 or later, or a suffix of zero, is 416. A
  // number too large for 64 bits counts as malformed and gives 200, not 416. The last row shows
  // If-Range being decided first: with a stale tag even an unsatisfiable range yields the whole
  // file.
  const std::vector<RangeCase> cases = {
      {"bytes=0-4", "", 206, 0, 5, "bytes 0-4/36"},
      {"bytes=10-10", "", 206, 10, 1, "bytes 10-10/36"},
      {"bytes=30-", "", 206, 30, 6, "bytes 30-35/36"},
      {"bytes=-6", "", 206, 30, 6, "bytes 30-35/36"},
      {"bytes=-100", "", 206, 0, 36, "bytes 0-35/36"},
      {"bytes=10-1000", "", 206, 10, 26, "bytes 10-35/36"},
      {"Bytes = 1-2 ", "", 206, 1, 2, "bytes 1-2/36"},
      {"bytes=36-", "", 416, 0, 0, "bytes */36"},
      {"bytes=100-200", "", 416, 0, 0, "bytes */36"},
      {"bytes=-0", "", 416, 0, 0, "bytes */36"},
      // Lists and malformed ranges are ignored: the whole file.
      {"bytes=0-1,4-5", "", 200, 0, 36, ""},
      {"bytes=0-1, 4-5", "", 200, 0, 36, ""},
      {"bytes=5-3", "", 200, 0, 36, ""},
      {"bytes=abc", "", 200, 0, 36, ""},
      {"bytes=", "", 200, 0, 36, ""},
      {"bytes=-", "", 200, 0, 36, ""},
      {"bytes=1-2-3", "", 200, 0, 36, ""},
      {"bytes=+1-2", "", 200, 0, 36, ""},
      {"items=0-4", "", 200, 0, 36, ""},
      {"0-4", "", 200, 0, 36, ""},
      {"bytes=99999999999999999999999-", "", 200, 0, 36, ""},
      // If-Range: the range only when the validator still matches.
      {"bytes=0-4", kEtag, 206, 0, 5, "bytes 0-4/36"},
      {"bytes=0-4", kLastModified, 206, 0, 5, "bytes 0-4/36"},
      {"bytes=0-4", "W/\"24-1\"", 200, 0, 36, ""},
      {"bytes=0-4", "Mon, 13 Nov 2023 22:13:20 GMT", 200, 0, 36, ""},
      {"bytes=100-", "W/\"24-1\"", 200, 0, 36, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("Range: " + c.range + " If-Range: " + c.if_range);
    Headers h{{"Range", c.range}};
    // An empty string means the header is left out; sending it with an empty value would be a
    // different request.
    if (!c.if_range.empty()) h.emplace_back("If-Range", c.if_range);
    Context ctx = Get("file.txt", h);
    const Reply& r = ctx.reply();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.Header("Content-Range"), c.content_range);
    EXPECT_TRUE(r.body.empty());
    // A 416 has no file, so the checks below, which dereference it, must be skipped.
    if (c.status == 416) {
      EXPECT_FALSE(r.file.has_value());
      continue;
    }
    ASSERT_TRUE(r.file.has_value());
    EXPECT_EQ(r.file->offset, c.offset);
    EXPECT_EQ(r.file->size, c.size);
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
  }
}

// With no bytes there is no valid first position, so even "0-0" and a suffix of one byte fail, and
// the total is reported as 0.
TEST_F(StaticFilesTest, AnyRangeOfAnEmptyFileIsUnsatisfiable) {
  for (const char* range : {"bytes=0-", "bytes=0-0", "bytes=-1"}) {
    Context ctx = Get("empty.bin", {{"Range", range}});
    EXPECT_EQ(ctx.reply().status, 416) << range;
    EXPECT_EQ(ctx.reply().Header("Content-Range"), "bytes */0") << range;
    EXPECT_FALSE(ctx.reply().file.has_value()) << range;
  }
}

TEST_F(StaticFilesTest, ConditionalRequests) {
  struct Case {
    Headers headers;
    int status;
  };
  // Drops the two characters W/ and keeps the quotes, leaving "24-6553f100" as a strong tag.
  const std::string strong = std::string(kEtag).substr(2);
  // The near misses matter: a tag one second off, and one that is merely a prefix of the real tag,
  // must not match. A date matches when it is the file's time or later, so 22:13:19 gives 200 and
  // the next day 304. The three date spellings HTTP allows are accepted, the last padding a
  // one-digit day with a space; a date that does not parse, including one lacking GMT, is ignored.
  // The final row would be 416 if the range were looked at first.
  const std::vector<Case> cases = {
      {{{"If-None-Match", kEtag}}, 304},
      {{{"If-None-Match", strong}}, 304},  // weak comparison
      {{{"If-None-Match", "\"x\", W/\"y\" ," + std::string(kEtag)}}, 304},
      {{{"If-None-Match", "*"}}, 304},
      {{{"If-None-Match", "\"24-6553f101\""}}, 200},
      {{{"If-None-Match", "W/\"24-6553f10\""}}, 200},
      // A failed If-None-Match wins over a matching date.
      {{{"If-None-Match", "\"other\""}, {"If-Modified-Since", kLastModified}}, 200},
      {{{"If-Modified-Since", kLastModified}}, 304},
      {{{"If-Modified-Since", "Wed, 15 Nov 2023 00:00:00 GMT"}}, 304},
      {{{"If-Modified-Since", "Tuesday, 14-Nov-23 22:13:20 GMT"}}, 304},
      {{{"If-Modified-Since", "Tue Nov 14 22:13:20 2023"}}, 304},
      {{{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}}, 200},
      {{{"If-Modified-Since", "Tue Nov  4 22:13:20 2023"}}, 200},
      {{{"If-Modified-Since", "yesterday"}}, 200},
      {{{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:20"}}, 200},
      {{{"If-Modified-Since", ""}}, 200},
      // Not modified comes before any range.
      {{{"If-None-Match", kEtag}, {"Range", "bytes=0-1"}}, 304},
      {{{"If-Modified-Since", kLastModified}, {"Range", "bytes=100-"}}, 304},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& [k, v] : c.headers) trace += k + ": " + v + "; ";
    SCOPED_TRACE(trace);
    Context ctx = Get("file.txt", c.headers);
    const Reply& r = ctx.reply();
    EXPECT_EQ(r.status, c.status);
    // Both validators are expected on a 304 as well as on a 200.
    EXPECT_EQ(r.Header("ETag"), kEtag);
    EXPECT_EQ(r.Header("Last-Modified"), kLastModified);
    if (c.status == 304) {
      EXPECT_FALSE(r.file.has_value());
      EXPECT_TRUE(r.body.empty());
    } else {
      EXPECT_TRUE(r.file.has_value());
    }
  }
}

TEST_F(StaticFilesTest, ChangedFileIsServedAgain) {
  Context first = Get("file.txt");
  const std::string etag(first.reply().Header("ETag"));
  const std::string last_modified(first.reply().Header("Last-Modified"));

  // Same content, one minute later: the tag goes from 24-6553f100 to 24-6553f13c, so the
  // validators saved above are stale. The If-Range request therefore gets the whole file with 200
  // instead of two bytes with 206.
  SetMtime(root_ + "/file.txt", kMtime + 60);
  Context by_date = Get("file.txt", {{"If-Modified-Since", last_modified}});
  EXPECT_EQ(by_date.reply().status, 200);
  Context by_tag = Get("file.txt", {{"If-None-Match", etag}});
  EXPECT_EQ(by_tag.reply().status, 200);
  Context by_if_range = Get("file.txt", {{"Range", "bytes=0-1"}, {"If-Range", etag}});
  EXPECT_EQ(by_if_range.reply().status, 200);

  // Same mtime, different size: a different tag too.
  test::WriteFile(root_ + "/file.txt", kContent + "!");
  // Rewriting moved the time to now, so it is put back to leave size as the only difference: 37
  // bytes is hex 25, against the 24 in by_tag's tag.
  SetMtime(root_ + "/file.txt", kMtime + 60);
  Context grown = Get("file.txt", {{"If-None-Match", std::string(by_tag.reply().Header("ETag"))}});
  EXPECT_EQ(grown.reply().status, 200);
}

TEST_F(StaticFilesTest, NothingOutsideTheMount) {
  // The strings with a NUL need an explicit length (8 + 1 + 4 = 13); built from the bare literal,
  // the first would end at the NUL and become "file.txt", which is served. The link entries
  // contain no ".." at all, so only resolving them shows that they leave the mount.
  const std::vector<std::string> refused = {
      "../secret.txt",
      "a/../../secret.txt",
      "sub/../../secret.txt",
      "sub/../file.txt",  // any ".." segment, even one that stays inside
      "..",
      "/..",
      "sub/..",
      "..\\secret.txt",
      "sub\\inner.txt",
      std::string("file.txt\0.png", 13),
      std::string("\0", 1),
      "link-out-file",
      "link-out-dir/secret.txt",
      "link-sibling",
      "../www2/secret.txt",
  };
  for (const auto& rel : refused) ExpectNotFound(Get(rel), "path: " + rel);
}

TEST_F(StaticFilesTest, DirectoriesAndMissingFilesAreNotFound) {
  // The first three name the mount itself. "sub" stays a 404 although it holds an index.html: no
  // index page or listing is served. "file.txt/x" treats a file as a directory.
  for (const std::string rel : {"", "/", ".", "sub", "sub/", "link-in-dir", "nope.txt",
                                "sub/nope.txt", "file.txt/x"}) {
    ExpectNotFound(Get(rel), "path: " + rel);
  }
  const std::string missing_root = dir_.path() + "no-such-dir";
  ExpectNotFound(Get("file.txt", {}, "GET", &missing_root), "missing root");
}

TEST_F(StaticFilesTest, UnreadableFileIsNotFound) {
  // Root bypasses permission bits, so mode 0 would not stop it and the test would fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  test::WriteFile(root_ + "/locked.txt", "x");
  ASSERT_EQ(::chmod((root_ + "/locked.txt").c_str(), 0), 0);
  ExpectNotFound(Get("locked.txt"), "locked.txt");
}

// Different spellings must end at one resolved file: a leading slash, "." segments, doubled
// slashes and links that stay inside are accepted. With wwwlink the mount is itself a link, so a
// resolved file path fits inside only if the root is resolved as well.
TEST_F(StaticFilesTest, PathsInsideTheMountAreServed) {
  const std::string inner = Real(root_ + "/sub/inner.txt");
  const std::string link_root = dir_.path() + "wwwlink";
  struct Case {
    std::string rel;
    const std::string* root;
  };
  for (const auto& c : std::vector<Case>{{"sub/inner.txt", nullptr},
                                         {"/sub/inner.txt", nullptr},
                                         {"./sub//./inner.txt", nullptr},
                                         {"link-in.txt", nullptr},
                                         {"link-in-dir/inner.txt", nullptr},
                                         {"sub/inner.txt", &link_root},
                                         {"link-in.txt", &link_root}}) {
    SCOPED_TRACE(c.rel + (c.root ? " via linked root" : ""));
    Context ctx = Get(c.rel, {}, "GET", c.root);
    EXPECT_EQ(ctx.reply().status, 200);
    ASSERT_TRUE(ctx.reply().file.has_value());
    EXPECT_EQ(ctx.reply().file->path, inner);
    EXPECT_EQ(ctx.reply().file->size, 5u);
  }
}

TEST_F(StaticFilesTest, SingleFile) {
  Context whole = MakeContext("GET", {});
  ServeSingleFile(whole, root_ + "/file.txt");
  EXPECT_EQ(whole.reply().status, 200);
  ASSERT_TRUE(whole.reply().file.has_value());
  EXPECT_EQ(whole.reply().file->size, kContent.size());
  EXPECT_EQ(whole.reply().Header("ETag"), kEtag);

  // The last three of 36 bytes start at 36 - 3 = 33. Ranges and HEAD work here as they do under a
  // mount.
  Context part = MakeContext("HEAD", {{"Range", "bytes=-3"}});
  ServeSingleFile(part, root_ + "/file.txt");
  EXPECT_EQ(part.reply().status, 206);
  EXPECT_TRUE(part.reply().head_only);
  EXPECT_EQ(part.reply().Header("Content-Range"), "bytes 33-35/36");

  Context fresh = MakeContext("GET", {{"If-None-Match", kEtag}});
  ServeSingleFile(fresh, root_ + "/file.txt");
  EXPECT_EQ(fresh.reply().status, 304);

  // No mount to stay inside: a link anywhere is fine.
  Context linked = MakeContext("GET", {});
  ServeSingleFile(linked, root_ + "/link-out-file");
  EXPECT_EQ(linked.reply().status, 200);
  ASSERT_TRUE(linked.reply().file.has_value());
  EXPECT_EQ(linked.reply().file->path, Real(dir_.path() + "secret.txt"));

  // A directory, a missing file and an empty path all give the usual 404.
  for (const std::string& path : {root_ + "/sub", root_ + "/nope.txt", std::string()}) {
    Context ctx = MakeContext("GET", {});
    ServeSingleFile(ctx, path);
    ExpectNotFound(ctx, "single: " + path);
  }
}

// The last extension alone decides, whatever its case: "app.js.map" is typed by "map", and
// "archive.tar.gz" by "gz", which falls back to the generic binary type like a name with no
// extension.
TEST(MimeTypeTest, ByExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"index.html", "text/html; charset=utf-8"},
      {"INDEX.HTM", "text/html; charset=utf-8"},
      {"app.Js", "text/javascript; charset=utf-8"},
      {"mod.mjs", "text/javascript; charset=utf-8"},
      {"app.js.map", "application/json; charset=utf-8"},
      {"data.json", "application/json; charset=utf-8"},
      {"icon.svg", "image/svg+xml; charset=utf-8"},
      {"/a/b/photo.JPEG", "image/jpeg"},
      {"font.woff2", "font/woff2"},
      {"report.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"app.wasm", "application/wasm"},
      {"client.apk", "application/vnd.android.package-archive"},
      {"archive.tar.gz", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"some.dir/README", "application/octet-stream"},  // a dot in the directory is no extension
      {"trailing.", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(MimeType(name), type) << name;
}

}  // namespace
}  // namespace rd::http
