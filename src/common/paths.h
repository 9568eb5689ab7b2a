// Where a path below a folder really leads, symbolic links followed: the
// one containment check behind every file served from, stored in or removed
// from a folder. A check on the text of a path alone is not enough: a
// symbolic link inside the folder can lead anywhere.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rd {

// The absolute path without links of an existing `path`; nullopt when it
// does not exist (or cannot be looked up).
std::optional<std::string> RealPath(const std::string& path);

// The segments of a "/"-separated path below a folder, empty and "."
// segments dropped; nullopt when a segment is "..", or when the path holds
// a NUL byte or a backslash (a separator on other systems).
std::optional<std::vector<std::string>> SafeSegments(std::string_view relative);

// The real path (absolute, without links) of `relative` below `root`, when
// it exists and lies strictly below the real path of `root`; nullopt
// otherwise, also for the root itself.
std::optional<std::string> ResolveBelow(const std::string& root, std::string_view relative);

// The real path of `relative` below `root` without following its last
// segment: the parent resolved as ResolveBelow does (the root itself
// allowed), then the last segment appended. What removing or creating that
// entry touches: a link there is the link, never what it points at. The
// entry itself need not exist; nullopt when the parent does not, or leads
// outside the root, or there is no last segment.
std::optional<std::string> ResolveEntryBelow(const std::string& root, std::string_view relative);

// A stored file's place by its text: the base directory (program_dir +
// save_path) and the path below it, both lexically clean (repeated slashes
// and "." removed, ".." resolved).
struct StoredPlace {
  std::string base;      // "." for an empty base
  std::string relative;  // below base, never empty
  // base + "/" + relative ("relative" alone for the base ".").
  std::string location() const;
  // Where it really is (ResolveBelow of base and relative): nullopt when
  // it does not exist or a symbolic link on the way leads out of base.
  std::optional<std::string> Resolve() const;
};

// program_dir + save_path + parts, joined with "/" and cleaned. nullopt when
// the result is not strictly below the cleaned base directory, or when a
// part holds a NUL byte.
std::optional<StoredPlace> PlaceBelow(std::string_view program_dir, std::string_view save_path,
                                      std::initializer_list<std::string_view> parts);
// `text` (an error naming paths) with every absolute path that lies below
// the directory `dir` named by its part below it, and `dir` itself as ".",
// whether the path is written with `dir` as given or with its real path: a
// file's place as an answer may show it, without where the service is
// installed. Paths elsewhere are left as they are.
std::string PathsBelow(std::string_view text, const std::string& dir);

// PlaceBelow(...)->location().
std::optional<std::string> LocationInside(std::string_view program_dir, std::string_view save_path,
                                          std::initializer_list<std::string_view> parts);

}  // namespace rd
