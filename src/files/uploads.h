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
// with values from the upload, the headers, the form and the caller.
//
// Answers: HTTP 200 with {"execresult","filename","hash","origin","size"}
// ("msg":"ok" too from UploaderTmrImage); HTTP 400 with "message" (and
// "msg":"fail") for a missing part, a refused type, size or subdirectory;
// HTTP 500 with "msg":"fail" and "message" when the file could not be
// stored (then no statement runs). UploadFiles answers envelopes.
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
// ".." are refused.
void UploadFiles(api::Services& services, const FileConfig& config, http::Context& ctx);

}  // namespace rd::files
