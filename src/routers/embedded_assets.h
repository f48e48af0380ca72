// Files built into the executable: the web UI's static tree and the two page templates.
// The data lives in read-only memory for the life of the process; all functions are thread-safe.
#pragma once

#include <span>
#include <string_view>

namespace pelora::assets {

struct Asset {
  std::string_view path;   // relative to the tree's root, "/" separated: "css/install.css"
  std::string_view bytes;
};

// Every file of the static tree, sorted by path.
std::span<const Asset> StaticTree();

// The page templates views/install.tpl and views/manage.tpl, as written.
std::string_view InstallTemplate();
std::string_view ManageTemplate();

}  // namespace pelora::assets
