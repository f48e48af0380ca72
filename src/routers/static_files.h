// Serving a built-in file tree (GET and HEAD) below a URL prefix.
//
//   - a file: its bytes, with a content type taken from its extension (HEAD: headers alone);
//   - a folder named with a trailing slash: an HTML listing, one link per entry (folders end in "/");
//   - a folder named without the slash: 301 to the same path with the slash;
//   - anything else, and any name that tries to leave the tree ("..", ".", backslashes, NUL, empty
//     segments): 404 with an empty body.
//
// The tree is read-only data; safe from many threads.
#pragma once

#include <span>
#include <string_view>

#include "routers/embedded_assets.h"
#include "routers/http_context.h"

namespace pelora::server {

// The content type for a file name, by its extension; "application/octet-stream" when unknown.
std::string_view ContentTypeFor(std::string_view file_name);

// Answers the request for `context.request().path`, which starts with `prefix` ("/static").
void ServeStaticTree(std::span<const assets::Asset> tree, std::string_view prefix, Context& context);

}  // namespace pelora::server
