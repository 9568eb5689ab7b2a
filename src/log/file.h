// File helpers of the application log.
#pragma once

#include <cstdio>
#include <string>

#include "common/status.h"

namespace rd::log {

// True when src does not exist (a path below a regular file does not either).
bool CheckNotExist(const std::string& src);
// True when looking src up fails for lack of permission.
bool CheckPermission(const std::string& src);
// Creates src with all its parents (mode 0777) when it does not exist.
Status IsNotExistMkDir(const std::string& src);

// Opens filePath + fileName for appending (created 0644 when missing), after
// making sure the directory exists. Errors:
//   "file.CheckPermission Permission denied src: <dir>"
//   "file.IsNotExistMkDir src: <dir>, err: <error>"
//   "Fail to OpenFile :<error>"
Result<int> MustOpen(const std::string& fileName, const std::string& filePath);

}  // namespace rd::log
