// Static file serving for the mounted directories and single files.
//
// GET and HEAD. Content type by extension; Last-Modified and a weak ETag;
// If-None-Match / If-Modified-Since answer 304; a single byte range
// ("Range: bytes=a-b", "a-", "-n") answers 206 with Content-Range, an
// unsatisfiable one 416 with "Content-Range: bytes */size"; other range
// forms are ignored (the whole file, 200). Directories are never listed
// (404). Nothing outside the mount is served: ".." segments, backslashes,
// NUL bytes and symbolic links that lead out of the mount answer 404.
// A mount may give every answer of its own extra headers.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/context.h"

namespace rd::http {

// Headers (name, value) set on every answer of a mount, 404s included.
using AnswerHeaders = std::vector<std::pair<std::string, std::string>>;

// The headers of files that clients stored (uploads, documents, images):
// the browser takes each for the type it is served as (nosniff) and runs
// nothing in it, in a sandbox away from the console's origin and its
// token, even when the file is HTML or an SVG with script.
const AnswerHeaders& StoredFileHeaders();

// Serves `relative` (percent-decoded, "/"-separated, below the mount) from
// the directory `root`.
void ServeFromDirectory(Context& ctx, const std::string& root, std::string_view relative,
                        const AnswerHeaders& headers = {});

// Serves one file (for mounts of a single path, and files found otherwise).
void ServeSingleFile(Context& ctx, const std::string& file, const AnswerHeaders& headers = {});

// The answer to a file that is not there: 404 "404 page not found".
void NotFound(Context& ctx);

// The content type for a file name by its extension
// (application/octet-stream when unknown).
std::string_view MimeType(std::string_view file_name);

}  // namespace rd::http
