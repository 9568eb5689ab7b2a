// Static file serving for the mounted directories and single files.
//
// GET and HEAD. Content type by extension; Last-Modified and a weak ETag;
// If-None-Match / If-Modified-Since answer 304; a single byte range
// ("Range: bytes=a-b", "a-", "-n") answers 206 with Content-Range, an
// unsatisfiable one 416 with "Content-Range: bytes */size"; other range
// forms are ignored (the whole file, 200). Directories are never listed
// (404). Nothing outside the mount is served: ".." segments, backslashes,
// NUL bytes and symbolic links that lead out of the mount answer 404.
#pragma once

#include <string>
#include <string_view>

#include "http/context.h"

namespace rd::http {

// Serves `relative` (percent-decoded, "/"-separated, below the mount) from
// the directory `root`.
void ServeFromDirectory(Context& ctx, const std::string& root, std::string_view relative);

// Serves one file (for mounts of a single path, and files found otherwise).
void ServeSingleFile(Context& ctx, const std::string& file);

// The answer to a file that is not there: 404 "404 page not found".
void NotFound(Context& ctx);

// The content type for a file name by its extension
// (application/octet-stream when unknown).
std::string_view MimeType(std::string_view file_name);

}  // namespace rd::http
