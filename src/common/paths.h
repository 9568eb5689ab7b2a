// Where a path below a folder really leads, symbolic links followed: the
// one containment check behind every file served from, stored in or removed
// from a folder. A check on the text of a path alone is not enough: a
// symbolic link inside the folder can lead anywhere.
#pragma once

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

}  // namespace rd
