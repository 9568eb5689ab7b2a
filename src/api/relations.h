// Link tables and removals of stored files.
//
// UpdateDataRelation replaces the set of values linked to one owner in a
// two-column link table, in one transaction; RemovePicByName runs a named
// statement and deletes a stored image and its thumbnail; RemoveFileByName
// deletes a stored document and its eq_doc record.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "api/services.h"
#include "common/paths.h"
#include "http/context.h"

namespace rd::api {

// Longest table or column name accepted from a request (the server's own limit).
inline constexpr std::size_t kMaxIdentifierLength = 64;

// [A-Za-z_][A-Za-z0-9_]*, at most kMaxIdentifierLength bytes.
bool IsPlainIdentifier(std::string_view name);

// Where stored files live: the program directory (ending in "/") and the
// save paths of the settings, each relative to it.
struct SaveDirs {
  std::string program_dir;
  std::string file_save_path;
  std::string image_save_path;
  std::string thumbnail_save_path;
};

// Removes one stored file. A location outside its base directory (by its
// text, or by where the symbolic links on its way lead), a missing file and
// anything that is not a file (a directory) are failures, and nothing is
// removed. A link in the file's own place is removed itself.
Status RemoveStoredFile(std::string_view program_dir, std::string_view save_path,
                        std::initializer_list<std::string_view> parts);

// POST /authdata/UpdateDataRelation
// {"name": table, "dataname": owner column, "datavalue": owner,
//  "valuename": value column, "values": [...]}
// Names that are not plain identifiers, a table of the services' deny list
// ([app] RelationDenyTables: the catalogue, users, roles...) and a "values"
// member that is not an array are refused with result code 500 before any
// statement runs.
// Afterwards exactly `values` are linked to the owner: present links stay
// untouched, missing ones are inserted, the rest deleted; all or nothing.
void UpdateDataRelation(Services& services, http::Context& ctx);

// POST /authdata/removeimage {"name", "params": [...], "picname": "sub/stored.jpg"}
// The statement's values are bound as the data routes bind them
// (BindParams: "parammaps" or "params", the caller for "jwt_username").
void RemovePicByName(Services& services, const SaveDirs& dirs, http::Context& ctx);

// POST /authdata/removefile/:id
// When no eq_doc record has the id, nothing is removed and the answer is
// result code 500 with "文档记录不存在" (the document record does not exist).
void RemoveFileByName(Services& services, const SaveDirs& dirs, http::Context& ctx);

}  // namespace rd::api
