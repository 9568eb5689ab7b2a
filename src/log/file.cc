#include "log/file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rd::log {

namespace {

Status PathError(const char* op, const std::string& path, int err) {
  return Status::Error(std::string(op) + " " + path + ": " + ::strerror(err));
}

// Creates every missing directory along path; an existing non-directory on
// the way is an error.
Status MkdirAll(const std::string& path, mode_t mode) {
  std::string full = path;
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  if (full.empty()) return Status::OK();

  size_t from = 1;  // never try to create "/" itself
  while (true) {
    size_t slash = full.find('/', from);
    std::string prefix = full.substr(0, slash);
    struct stat st;
    if (::stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return PathError("mkdir", prefix, ENOTDIR);
    } else if (::mkdir(prefix.c_str(), mode) != 0) {
      int err = errno;
      // Someone else may have created it in the meantime.
      if (err != EEXIST || ::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return PathError("mkdir", prefix, err == EEXIST ? ENOTDIR : err);
      }
    }
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  return Status::OK();
}

}  // namespace

// A path below a regular file ("file/sub/" gives ENOTDIR) cannot exist
// either; counting it as missing lets IsNotExistMkDir report the real cause.
bool CheckNotExist(const std::string& src) {
  struct stat st;
  if (::stat(src.c_str(), &st) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

bool CheckPermission(const std::string& src) {
  struct stat st;
  if (::stat(src.c_str(), &st) == 0) return false;
  return errno == EACCES || errno == EPERM;
}

Status IsNotExistMkDir(const std::string& src, mode_t mode) {
  if (!CheckNotExist(src)) return Status::OK();
  return MkdirAll(src, mode);
}

Result<int> MustOpen(const std::string& fileName, const std::string& filePath) {
  if (CheckPermission(filePath)) {
    return Status::Error("file.CheckPermission Permission denied src: " + filePath);
  }
  if (Status made = IsNotExistMkDir(filePath, 0750); !made.ok()) {
    return Status::Error("file.IsNotExistMkDir src: " + filePath + ", err: " + made.message());
  }
  const std::string full = filePath + fileName;
  int fd = ::open(full.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) {
    return Status::Error("Fail to OpenFile :" + PathError("open", full, errno).message());
  }
  return fd;
}

}  // namespace rd::log
