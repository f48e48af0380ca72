/*
 * Serves an embedded asset tree held as a span sorted by path; FindFile's binary search depends on
 * that order. ServeStaticTree strips the URL prefix and refuses any name that could leave the
 * tree. It then serves a file, redirects a folder named without its slash, or renders a folder
 * listing. FolderEntries scans the whole tree to collect a folder's direct children. Each entry is
 * escaped twice, first for the URL and then for HTML.
 */
#include "routers/static_files.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

namespace pelora::server {
namespace {

// Percent-encodes what a link's path segment must not hold as is.
std::string EscapeLink(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    // Unreserved characters stay as they are. '/' is also kept, so a folder entry such as "js/"
    // still links as a folder.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // Every other byte, including each byte of a UTF-8 sequence, becomes %XX: a space (0x20)
      // gives "%20".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// A relative name is safe when every segment is a plain name: no "..", ".", empty segment,
// backslash or NUL. `name` may end in "/" (a folder).
bool IsSafeName(std::string_view name) {
  if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
  std::string_view rest = name;
  // Only one trailing slash is dropped, so "a//" leaves "a/", whose empty last segment then fails
  // the check below.
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.empty()) return true;  // the root
  size_t start = 0;
  while (true) {
    size_t slash = rest.find('/', start);
    std::string_view segment = rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // For example, "js/../x" fails at "..", and "js//a" fails at the empty segment.
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

const assets::Asset* FindFile(std::span<const assets::Asset> tree, std::string_view name) {
  // lower_bound assumes the assets are in ascending path order; in an unsorted tree, files would
  // be missed.
  auto it = std::lower_bound(tree.begin(), tree.end(), name,
                             [](const assets::Asset& asset, std::string_view key) { return asset.path < key; });
  if (it != tree.end() && it->path == name) return &*it;
  return nullptr;
}

// The direct entries of folder `dir` ("" for the root, else "js/"), folders with a trailing "/".
std::set<std::string> FolderEntries(std::span<const assets::Asset> tree, std::string_view dir) {
  std::set<std::string> entries;
  for (const assets::Asset& asset : tree) {
    // The folder itself is skipped. For dir "js/", the path "js/app.js" gives "app.js" and
    // "js/lib/x.js" gives "lib/". An empty dir matches every asset. The set removes duplicate
    // folders and keeps entries sorted.
    if (!asset.path.starts_with(dir) || asset.path.size() == dir.size()) continue;
    std::string_view rest = asset.path.substr(dir.size());
    size_t slash = rest.find('/');
    entries.insert(std::string(slash == std::string_view::npos ? rest : rest.substr(0, slash + 1)));
  }
  return entries;
}

}  // namespace

std::string_view ContentTypeFor(std::string_view file_name) {
  size_t dot = file_name.rfind('.');
  size_t slash = file_name.rfind('/');
  // A dot inside a folder name, as in "v1.2/readme", is not taken as an extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(file_name.substr(dot + 1));
  // The extension is lowercased, so "LOGO.PNG" still gets image/png.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html; charset=utf-8"},  {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},    {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"}, {"json", "application/json"},
      {"map", "application/json"},           {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},              {"png", "image/png"},
      {"jpg", "image/jpeg"},                 {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},                  {"webp", "image/webp"},
      {"ico", "image/vnd.microsoft.icon"},   {"woff", "font/woff"},
      {"woff2", "font/woff2"},               {"ttf", "font/ttf"},
      {"eot", "application/vnd.ms-fontobject"}, {"wasm", "application/wasm"},
  };
  for (auto& [known, type] : kTypes) {
    if (ext == known) return type;
  }
  return "application/octet-stream";
}

void ServeStaticTree(std::span<const assets::Asset> tree, std::string_view prefix, Context& context) {
  httplib::Response& response = context.response();
  std::string_view path = context.request().path;
  // std::min keeps substr in range if the path is shorter than the prefix.
  std::string_view name = path.substr(std::min(prefix.size(), path.size()));
  if (name.empty()) name = "/";  // the tree's root, named without its slash: redirected below
  // A request for "/static/js/" is named as a folder. A request for "/static" is not, because the
  // path is no longer than the prefix, even though its name was set to "/".
  bool named_as_folder = name.ends_with('/') && path.size() > prefix.size();
  if (name.starts_with('/')) name.remove_prefix(1);

  auto not_found = [&] {
    response.status = 404;
    response.body.clear();
  };
  if (!IsSafeName(name)) return not_found();

  if (!named_as_folder) {
    if (const assets::Asset* file = FindFile(tree, name)) {
      response.status = 200;
      response.set_content(std::string(file->bytes), std::string(ContentTypeFor(name)).c_str());
      return;
    }
    // For "/static/js", "js" is not a file but "js/" has entries, so the reply is 301 to
    // "/static/js/" with the query kept. The bare root always redirects the same way.
    if (name.empty() || !FolderEntries(tree, std::string(name) + "/").empty()) {
      std::string location = std::string(path) + "/";
      std::string_view query = context.RawQuery();
      if (!query.empty()) location += "?" + std::string(query);
      context.Redirect(301, location);
      return;
    }
    return not_found();
  }

  std::string dir(name);  // "" or "js/"
  std::set<std::string> entries = FolderEntries(tree, dir);
  // An unknown folder gets 404, but the root is listed even when the tree has no entries.
  if (entries.empty() && !dir.empty()) return not_found();
  std::string page = "<pre>\n";
  for (const std::string& entry : entries) {
    page += "<a href=\"" + EscapeHtml(EscapeLink(entry)) + "\">" + EscapeHtml(entry) + "</a>\n";
  }
  page += "</pre>\n";
  response.status = 200;
  response.set_content(page, "text/html; charset=utf-8");
}

}  // namespace pelora::server
