// File helpers of the application log.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "common/status.h"

namespace rd::log {

// True when src does not exist (a path below a regular file does not either).
bool CheckNotExist(const std::string& src);
// True when looking src up fails for lack of permission.
bool CheckPermission(const std::string& src);
// Creates src with all its parents (mode `mode`, less the umask) when it
// does not exist.
Status IsNotExistMkDir(const std::string& src, mode_t mode = 0777);

// Opens filePath + fileName for appending, after making sure the directory
// exists. Log lines may hold what users sent: the file is created readable
// by its owner and group only (0640), and so are the directories made for
// it (0750). Errors:
//   "file.CheckPermission Permission denied src: <dir>"
//   "file.IsNotExistMkDir src: <dir>, err: <error>"
//   "Fail to OpenFile :<error>"
Result<int> MustOpen(const std::string& fileName, const std::string& filePath);

}  // namespace rd::log
