/*
 * Turns the host settings into a FileConfig with bounded numbers, judges file and directory names,
 * and writes content to disk. StoreBelow joins the disk steps: PathCheck makes the directory,
 * ResolveEntryBelow yields the path to write, and WriteStoredFile fills it. The first step to fail
 * ends the chain, and its error is both printed and returned. StoreBelow does not call
 * SafeSubdirectory, so a name taken from a request has to pass it beforehand.
 */
#include "files/store.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "auth/token.h"
#include "common/paths.h"
#include "common/process_log.h"
#include "common/strings.h"
#include "log/file.h"

namespace rd::files {

namespace {

int64_t Limit(int64_t configured) {
  if (configured <= 0) return kDefaultMaxSize;
  return std::min(configured, kLargestMaxSize);
}

// Capped at 1 << 20 while still 64 bits wide, so that the narrowing to int cannot change the
// value.
int Side(int64_t configured) {
  if (configured <= 0) return kDefaultThumbnailSide;
  return static_cast<int>(std::min<int64_t>(configured, 1 << 20));
}

std::string ErrnoText(const char* op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + ::strerror(err);
}

}  // namespace

FileConfig ConfigFrom(const host::Settings& settings) {
  const host::App& app = settings.app;
  FileConfig c;
  c.program_dir = settings.CurrentPath;
  c.file_save_path = app.FileSavePath;
  c.file_max_size = Limit(app.FileMaxSize);
  c.file_allow_type = app.FileAllowType;
  c.image_save_path = app.ImageSavePath;
  c.image_max_size = Limit(app.ImageMaxSize);
  c.thumbnail_save_path = app.ThumbnailSavePath;
  c.thumbnail_max_width = Side(app.ThumbnailMaxWidth);
  c.thumbnail_max_height = Side(app.ThumbnailMaxHeight);
  return c;
}

bool IsImageExtension(std::string_view lower_extension) {
  for (std::string_view e : {".jpg", ".jpeg", ".png", ".ico", ".svg", ".bmp", ".gif"}) {
    if (lower_extension == e) return true;
  }
  return false;
}

std::string Extension(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return "";
  // A dot in a directory part does not count: "a.b/c" gives "", while "a.tar.gz" gives ".gz" and
  // "a." gives ".".
  if (file_name.find('/', dot) != std::string_view::npos) return "";
  return std::string(file_name.substr(dot));
}

bool SafeSubdirectory(std::string_view name) {
  if (name == "." || name == "..") return false;
  // A NUL is refused too, since the C file calls would end the path there.
  return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string ContentDigest(std::string_view content) { return auth::EncodeMD5(content); }

Status PathCheck(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Status::OK();
    // stat succeeded and so left no errno to report; ENOTDIR is supplied by hand.
    const std::string error = ErrnoText("stat", dir, ENOTDIR);
    PrintLine("exist err " + error);
    return Status::Error(error);
  }
  // Only a missing entry leads on to creation; other failures, such as a denied look-up, end here.
  if (errno != ENOENT) {
    const std::string error = ErrnoText("stat", dir, errno);
    PrintLine("exist err " + error);
    return Status::Error(error);
  }
  PrintLine(dir + "  目录不存在，重新创建");
  if (Status made = log::IsNotExistMkDir(dir, 0777); !made.ok()) {
    PrintLine("Mkdir err " + made.message());
    return made;
  }
  return Status::OK();
}

Status WriteStoredFile(const std::string& path, std::string_view content) {
  // O_NOFOLLOW guards the last component only; links in the directories before it are still
  // followed.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return Status::Error(ErrnoText("open", path, errno));
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return Status::Error(ErrnoText("write", path, err));
    }
    // write may take fewer bytes than asked; the loop goes on with the rest.
    content.remove_prefix(static_cast<size_t>(n));
  }
  // Some file systems report a failed write only at close, so its result counts.
  if (::close(fd) != 0) return Status::Error(ErrnoText("close", path, errno));
  return Status::OK();
}

Result<std::string> StoreBelow(const std::string& program_dir, const std::string& save_path,
                               const std::string& subdir, const std::string& name, std::string_view content) {
  const std::string base = program_dir + save_path;
  const std::string dir = base + subdir + "/";
  if (Status checked = PathCheck(dir); !checked.ok()) {
    PrintLine("PathCheck err " + checked.message());
    return checked;
  }
  auto path = ResolveEntryBelow(base, subdir + "/" + name);
  if (!path) {
    const std::string error = "create " + dir + name + ": the directory lies outside " + base;
    PrintLine("Create err " + error);
    return Status::Error(error);
  }
  // Writes to the resolved path, not to dir + name, so that the location checked is the one
  // opened.
  if (Status written = WriteStoredFile(*path, content); !written.ok()) {
    PrintLine("Create err " + written.message());
    return written;
  }
  return *path;
}

}  // namespace rd::files
