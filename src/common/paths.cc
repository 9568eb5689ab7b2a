/*
 * Decides whether a path stays below a folder, in two ways. ResolveBelow and ResolveEntryBelow ask
 * the file system: they join checked segments to the real root, resolve the result and compare it
 * with that root. PlaceBelow works on text alone, so its file need not exist yet;
 * StoredPlace::Resolve later takes such a place through the file system check. PathsBelow serves
 * messages instead, cutting a directory out of their text.
 */
#include "common/paths.h"

#include <cstdlib>
#include <filesystem>

namespace rd {

std::optional<std::string> RealPath(const std::string& path) {
  // With a null buffer realpath allocates the result itself, so it is copied and then freed here.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

namespace {

// `path` is `root` or lies below it (both real paths).
bool WithinOrEqual(const std::string& path, const std::string& root) {
  if (path == root) return true;
  // The closing slash keeps "/srv/app2" from counting as below "/srv/app"; the root "/" already
  // ends with one.
  const std::string prefix = root.back() == '/' ? root : root + "/";
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

// Stops at one character, so "/" stays "/".
std::string StripTrailingSlashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string Clean(const std::string& path) {
  return StripTrailingSlashes(std::filesystem::path(path).lexically_normal().generic_string());
}

std::string Joined(const std::vector<std::string>& segments, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += "/" + segments[i];
  return out;
}

}  // namespace

std::optional<std::vector<std::string>> SafeSegments(std::string_view relative) {
  // realpath takes a C string that ends at the first NUL, so it would look up a shorter path than
  // the one checked here.
  if (relative.find('\0') != std::string_view::npos || relative.find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  std::vector<std::string> segments;
  size_t start = 0;
  // Runs once more when `start` equals the size, for the empty piece after a final slash. "a//b/"
  // gives "a" and "b"; an empty path gives an empty list, not nullopt, so callers test for both.
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view segment = relative.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") return std::nullopt;
    segments.emplace_back(segment);
  }
  return segments;
}

std::optional<std::string> ResolveBelow(const std::string& root, std::string_view relative) {
  auto segments = SafeSegments(relative);
  if (!segments || segments->empty()) return std::nullopt;
  auto real_root = RealPath(root.empty() ? "." : root);
  if (!real_root) return std::nullopt;
  auto real = RealPath(*real_root + Joined(*segments, segments->size()));
  // Compared after links are followed, so a link leading back to the root itself is refused as
  // well.
  if (!real || *real == *real_root || !WithinOrEqual(*real, *real_root)) return std::nullopt;
  return real;
}

std::optional<std::string> ResolveEntryBelow(const std::string& root, std::string_view relative) {
  auto segments = SafeSegments(relative);
  if (!segments || segments->empty()) return std::nullopt;
  auto real_root = RealPath(root.empty() ? "." : root);
  if (!real_root) return std::nullopt;
  // Leaves out the last segment; with a single segment the joined text is empty and the parent is
  // the root.
  auto parent = RealPath(*real_root + Joined(*segments, segments->size() - 1));
  if (!parent || !WithinOrEqual(*parent, *real_root)) return std::nullopt;
  return (parent->back() == '/' ? *parent : *parent + "/") + segments->back();
}

namespace {

bool PathChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-' || c == '/';
}

// `text` with the absolute directory `dir` (no trailing "/") cut from the
// paths that start with it.
std::string CutDirectory(std::string_view text, std::string_view dir) {
  std::string out;
  // Everything before `from` is already copied or cut. For "/srv/app", "open /srv/app/up/a.png"
  // becomes "open up/a.png", and "/srv/app" on its own becomes ".".
  size_t from = 0;
  for (size_t at = text.find(dir); at != std::string_view::npos; at = text.find(dir, at + 1)) {
    // Only where a path starts, and only the whole directory ("/srv/app" is not in "/srv/app2").
    if (at < from || (at > 0 && PathChar(text[at - 1]))) continue;
    const size_t end = at + dir.size();
    if (end < text.size() && text[end] == '/') {
      out.append(text.substr(from, at - from));
      from = end + 1;
    } else if (end == text.size() || !PathChar(text[end])) {
      out.append(text.substr(from, at - from)).append(".");
      from = end;
    }
  }
  return out.append(text.substr(from));
}

}  // namespace

std::string PathsBelow(std::string_view text, const std::string& dir) {
  std::string out(text);
  // The second form works on the result of the first, so a directory reached through a link is cut
  // under both names.
  for (const std::optional<std::string>& form : {std::optional<std::string>(dir), RealPath(dir.empty() ? "." : dir)}) {
    if (!form) continue;
    const std::string bare = StripTrailingSlashes(*form);
    if (bare.size() < 2 || bare.front() != '/') continue;  // only a whole absolute directory, never "/"
    out = CutDirectory(out, bare);
  }
  return out;
}

std::string StoredPlace::location() const {
  if (base == ".") return relative;
  return (base == "/" ? base : base + "/") + relative;
}

std::optional<std::string> StoredPlace::Resolve() const { return ResolveBelow(base, relative); }

std::optional<StoredPlace> PlaceBelow(std::string_view program_dir, std::string_view save_path,
                                      std::initializer_list<std::string_view> parts) {
  // The two are joined without a slash, so `save_path` must bring its own: "/srv/app" and "/files"
  // give "/srv/app/files".
  std::string joined = std::string(program_dir) + std::string(save_path);
  if (joined.find('\0') != std::string::npos) return std::nullopt;
  std::string base = Clean(joined);
  if (base.empty()) base = ".";
  for (std::string_view part : parts) {
    if (part.find('\0') != std::string_view::npos) return std::nullopt;
    if (!joined.empty()) joined += "/";  // an empty base stays relative
    joined += part;
  }
  // Cleaning resolves ".." before the comparison: base "/srv/up" with the part "../x" becomes
  // "/srv/x", which fails the prefix test below.
  const std::string location = Clean(joined);
  if (location.empty() || location == base) return std::nullopt;
  if (base == ".") {
    // A relative base: the location must stay relative and not climb out.
    if (location.front() == '/' || location == ".." || location.starts_with("../")) return std::nullopt;
    return StoredPlace{base, location};
  }
  const std::string prefix = base == "/" ? base : base + "/";
  if (!location.starts_with(prefix)) return std::nullopt;
  return StoredPlace{base, location.substr(prefix.size())};
}

std::optional<std::string> LocationInside(std::string_view program_dir, std::string_view save_path,
                                          std::initializer_list<std::string_view> parts) {
  auto place = PlaceBelow(program_dir, save_path, parts);
  if (!place) return std::nullopt;
  return place->location();
}

}  // namespace rd
