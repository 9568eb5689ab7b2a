// Stored files sent back (behind the token guard), byte for byte, with the
// static mounts' file serving (content type by extension, Range,
// If-None-Match / If-Modified-Since, HEAD) and the headers of stored files
// (http::StoredFileHeaders: nothing in them runs in the console's origin):
//
//   GetFileRaw         GET  /authdata/getfileraw/:filename        a document by its stored name
//   DownloadFile       GET  /authdata/downloadfile/:filename      a document by its eq_doc id
//   GetOriginImage     POST /authdata/getoriginimage/:filename    an image by its eq_pic id
//   GetThumbnailImage  GET  /authdata/getthumbnailimage/:filename its thumbnail, else the image
//                                                                 save directory's file named
//                                                                 like the id
//
// Every location must lie below its save directory, by its text and with
// the symbolic links on its way followed. Every failure (no record, a
// failed look-up, no file, a location outside) is HTTP 404 with
// "404 page not found".
#pragma once

#include "api/services.h"
#include "files/store.h"
#include "http/context.h"

namespace rd::files {

void GetFileRaw(const FileConfig& config, http::Context& ctx);
void DownloadFile(api::Services& services, const FileConfig& config, http::Context& ctx);
void GetOriginImage(api::Services& services, const FileConfig& config, http::Context& ctx);
void GetThumbnailImage(api::Services& services, const FileConfig& config, http::Context& ctx);

}  // namespace rd::files
