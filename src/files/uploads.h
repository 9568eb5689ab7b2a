// Uploads (multipart forms, behind the token guard).
//
//   UploadFile        POST /authdata/upload/:id/:name   a document, part "file"
//   UploaderImage     POST /authdata/uploaderimage      an image and its thumbnail
//   UploaderTmrImage  POST /authdata/uploaderTmrImage   a terminal's image, recorded by insertcustompic
//   UploadFiles       POST /authdata/uploads            parts "upload", stored under their own names
//
// Documents and images are stored as the MD5 digest of their content plus
// their extension (lower-cased for images), in program directory + save
// path + subdirectory; the subdirectory comes from the request (`:name`,
// header `optname`, header `projuctid`) and is refused (HTTP 400, nothing
// stored) when it holds "/" or "\" or is "." or "..". An image upload
// always leaves a thumbnail: made by ThumbnailOf, or else an unchanged
// copy of the image. A recording statement of the catalogue then runs
// with values from the upload, the headers, the form and the caller; only
// then is the database used, so that no connection is held while a
// thumbnail waits its turn or is made.
//
// Answers: HTTP 200 with {"execresult","filename","hash","origin","size"}
// ("msg":"ok" too from UploaderTmrImage); HTTP 400 with "message" (and
// "msg":"fail") for a missing part, a refused type, size or subdirectory;
// HTTP 500 with "msg":"fail" and "message" when the file could not be
// stored (then no statement runs); HTTP 403 with "message" "无权执行：..."
// and "msg":"fail" when the caller's role may not run the recording
// statement (api/access.h), before anything is stored. UploadFiles answers
// envelopes.
#pragma once

#include "api/services.h"
#include "files/store.h"
#include "http/context.h"

namespace rd::files {

void UploadFile(api::Services& services, const FileConfig& config, http::Context& ctx);
void UploaderImage(api::Services& services, const FileConfig& config, http::Context& ctx);
void UploaderTmrImage(api::Services& services, const FileConfig& config, http::Context& ctx);
// Writes into the process's working directory: only the last element of
// each sent name (split at "/" and "\") is used; an empty name, "." and
// "..", names with control characters and names starting with "." are
// refused, and so is a name already taken by anything but a file this
// route stored: it keeps the names it stored in kUploadsRecord there, and
// replaces only those. A refusal ends the request (parts before it stay).
void UploadFiles(api::Services& services, const FileConfig& config, http::Context& ctx);

// The record of UploadFiles in the working directory, one name a line; it
// starts with "." like every name the route refuses to write.
inline constexpr const char* kUploadsRecord = ".uploads-written";

}  // namespace rd::files
