// Where uploaded files are kept and how they are named: documents and
// images below the program directory under the MD5 digest of their
// content, thumbnails beside the images.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "host/settings.h"

namespace rd::files {

// Upload size limits taken when a setting is not positive, and the most a
// setting may give (bodies are held in memory whole).
inline constexpr int64_t kDefaultMaxSize = int64_t{10} << 20;
inline constexpr int64_t kLargestMaxSize = int64_t{1} << 30;
// A thumbnail side taken when its setting is not positive.
inline constexpr int kDefaultThumbnailSide = 200;

// The file settings as the handlers use them.
struct FileConfig {
  std::string program_dir;  // ends in "/" (or is empty: the working directory)
  std::string file_save_path;
  int64_t file_max_size = kDefaultMaxSize;   // bytes
  std::vector<std::string> file_allow_type;  // extensions with their dot; empty: any
  std::string image_save_path;
  int64_t image_max_size = kDefaultMaxSize;  // bytes
  std::string thumbnail_save_path;
  int thumbnail_max_width = kDefaultThumbnailSide;
  int thumbnail_max_height = kDefaultThumbnailSide;
};
FileConfig ConfigFrom(const host::Settings& settings);

// The image extensions accepted (compared lower-cased).
bool IsImageExtension(std::string_view lower_extension);

// The client's file name from its last "." to the end, provided no "/"
// follows that dot; otherwise "".
std::string Extension(std::string_view file_name);

// A subdirectory name from a request may be used: it holds no "/" or "\"
// and is not "." or ".." (an empty name means the save directory itself).
bool SafeSubdirectory(std::string_view name);

// The lower-case hexadecimal MD5 digest of `content`.
std::string ContentDigest(std::string_view content);

// Makes sure `dir` exists: when it does not, prints "<dir>  目录不存在，重新
// 创建" and creates it with its missing parents (0777 less the umask),
// printing "Mkdir err <error>" on failure; a failure to look it up prints
// "exist err <error>". The error is returned too.
Status PathCheck(const std::string& dir);

// Creates or truncates the file at `path` (0666 less the umask, never
// through a symbolic link in its own place) and writes `content`.
Status WriteStoredFile(const std::string& path, std::string_view content);

// Stores `content` as `name` in the directory program_dir + save_path +
// subdir: PathCheck (printing "PathCheck err <error>" on failure), then
// the file, located with the links on its way followed so that it stays
// below program_dir + save_path (printing "Create err <error>" on
// failure). The path written, or the failure.
Result<std::string> StoreBelow(const std::string& program_dir, const std::string& save_path,
                               const std::string& subdir, const std::string& name, std::string_view content);

}  // namespace rd::files
