// The files built into the executable: the two page templates and the web UI's static tree.
#include "routers/embedded_assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef PELORA_WEB_EMBEDDED
#error "the build defines PELORA_WEB_EMBEDDED (1 when the web UI is built in)"
#endif

namespace {

using pelora::assets::Asset;
using pelora::assets::StaticTree;

// Reads the whole file in binary mode so line endings stay as stored; a file that cannot be opened
// gives an empty string, so the comparisons that use it fail instead of throwing.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Counts non-overlapping matches, because each search resumes just past the previous match: "aaaa"
// with needle "aa" gives 2, not 3.
size_t CountOf(std::string_view text, std::string_view needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// Strips spaces, tabs, CR and LF from both ends; an empty or all-whitespace text gives an empty
// view. For example, "\n  <div id=\"app\"></div>\n" trims to "<div id=\"app\"></div>".
std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Linear scan by exact path, so tree paths are looked up without a leading slash, as in
// "js/manage.js"; returns nullptr when no entry matches.
const Asset* FindAsset(std::string_view path) {
  for (const Asset& asset : StaticTree()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

// ---- Page templates ----

struct PageCase {
  // Becomes the test-name suffix through the naming lambda in the instantiation below.
  const char* name;
  // Accessor that returns the embedded template text under test.
  std::string_view (*text)();
  // File name under src/views whose bytes the embedded text must equal.
  const char* file;
  // Exact text expected between <title> and </title>.
  const char* title;
  const char* stylesheet;
  const char* script;
};

class PageTemplateTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(PageTemplateTest, HoldsTheDocumentTheBrowserNeeds) {
  const PageCase& page = GetParam();
  const std::string_view html = page.text();

  EXPECT_TRUE(html.starts_with("<!DOCTYPE html>")) << html;
  EXPECT_EQ(CountOf(html, "<html lang=\"zh\">"), 1u);
  EXPECT_EQ(CountOf(html, "<meta charset=\"UTF-8\">"), 1u);
  EXPECT_EQ(CountOf(html, "<meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\">"), 1u);
  EXPECT_EQ(CountOf(html,
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">"),
            1u);
  EXPECT_EQ(CountOf(html, std::string("<title>") + page.title + "</title>"), 1u);

  // One stylesheet, in the head.
  const std::string link = std::string("<link rel=\"stylesheet\" href=\"") + page.stylesheet + "\">";
  // Counting the bare "<link" prefix also rules out any second link element, whatever its
  // attributes.
  EXPECT_EQ(CountOf(html, "<link"), 1u);
  EXPECT_EQ(CountOf(html, link), 1u);
  EXPECT_LT(html.find(link), html.find("</head>"));

  // The body holds the mount point alone.
  const auto body_open = html.find("<body>");
  const auto body_close = html.find("</body>");
  ASSERT_NE(body_open, std::string_view::npos);
  ASSERT_NE(body_close, std::string_view::npos);
  // The offset 6 is the length of "<body>", so the substring is exactly what lies between the body
  // tags before trimming.
  EXPECT_EQ(Trim(html.substr(body_open + 6, body_close - body_open - 6)), "<div id=\"app\"></div>");

  // One script after the body, loaded as a module so its chunks can load.
  const std::string script =
      std::string("<script type=\"module\" src=\"") + page.script + "\"></script>";
  // As with the stylesheet, the bare "<script" count rules out any inline or extra script.
  EXPECT_EQ(CountOf(html, "<script"), 1u);
  ASSERT_EQ(CountOf(html, script), 1u);
  // The script must follow </body> and precede </html>, so the mount point exists when the module
  // runs.
  EXPECT_GT(html.find(script), body_close);
  EXPECT_LT(html.find(script), html.find("</html>"));

  // Rendering sends the text as it stands: no template action, no comment to strip.
  EXPECT_EQ(html.find("{{"), std::string_view::npos);
  // An HTML comment would be sent to the browser unchanged, so none may appear.
  EXPECT_EQ(html.find("<!--"), std::string_view::npos);
}

TEST_P(PageTemplateTest, IsTheViewFileByteForByte) {
  const PageCase& page = GetParam();
  // PELORA_SOURCE_DIR comes from the build, so this test reads the checked-in view file rather
  // than a copy.
  const auto file = std::filesystem::path(PELORA_SOURCE_DIR) / "src/views" / page.file;
  EXPECT_EQ(page.text(), ReadFile(file));
}

// Runs both checks once per page; the lambda names the instances after PageCase::name, e.g.
// Pages/PageTemplateTest.IsTheViewFileByteForByte/install.
INSTANTIATE_TEST_SUITE_P(
    Pages, PageTemplateTest,
    ::testing::Values(
        PageCase{"install", pelora::assets::InstallTemplate, "install.tpl", "Welcome to admin",
                 "/static/css/install.css", "/static/js/install.js"},
        PageCase{"manage", pelora::assets::ManageTemplate, "manage.tpl",
                 "Pelora电子菜单商家客户端管理", "/static/css/manage.css",
                 "/static/js/manage.js"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Static tree ----

class StaticTreeTest : public ::testing::Test {
 protected:
  // Skipping in SetUp skips the test body too, so every TEST_F below runs only when the web UI is
  // built in.
  void SetUp() override {
    if (!PELORA_WEB_EMBEDDED) {
      GTEST_SKIP() << "built with PELORA_BUILD_WEB=OFF: the static tree is empty";
    }
  }
};

// Counterpart of the fixture's skip: runs only when PELORA_WEB_EMBEDDED is 0, where the tree must
// hold nothing.
TEST(StaticTreeWithoutWeb, IsEmptyWhenTheWebUiIsNotBuiltIn) {
  if (PELORA_WEB_EMBEDDED) GTEST_SKIP() << "the web UI is built in";
  EXPECT_TRUE(StaticTree().empty());
}

TEST_F(StaticTreeTest, HoldsTheEntryFilesAndTheChunks) {
  // The four files the two page templates link to must all be present and non-empty.
  for (const char* entry : {"css/install.css", "css/manage.css", "js/install.js", "js/manage.js"}) {
    const Asset* asset = FindAsset(entry);
    ASSERT_NE(asset, nullptr) << entry;
    EXPECT_FALSE(asset->bytes.empty()) << entry;
  }
  // Chunks are the code-split modules under js/install/; at least one must exist for the
  // relative-import check further down to mean anything.
  const auto chunks = std::count_if(StaticTree().begin(), StaticTree().end(), [](const Asset& a) {
    return a.path.starts_with("js/install/") && a.path.ends_with(".js");
  });
  EXPECT_GE(chunks, 1);
  EXPECT_EQ(FindAsset("index.html"), nullptr);
}

// Strict less-than between neighbours proves both ascending order and the absence of duplicate
// paths; a tree of zero or one entry makes no comparisons.
TEST_F(StaticTreeTest, PathsAreSortedRelativeAndClean) {
  const auto tree = StaticTree();
  for (size_t i = 1; i < tree.size(); ++i) {
    EXPECT_LT(tree[i - 1].path, tree[i].path) << "at " << i;
  }
  // Each path must be a plain relative path: no leading or trailing slash, backslash, drive colon,
  // empty segment, ".." or "." segment.
  for (const Asset& asset : tree) {
    const std::string_view path = asset.path;
    EXPECT_FALSE(path.empty());
    EXPECT_FALSE(path.starts_with('/')) << path;
    EXPECT_FALSE(path.ends_with('/')) << path;
    EXPECT_EQ(path.find('\\'), std::string_view::npos) << path;
    EXPECT_EQ(path.find(':'), std::string_view::npos) << path;
    EXPECT_EQ(path.find("//"), std::string_view::npos) << path;
    EXPECT_EQ(path.find(".."), std::string_view::npos) << path;
    EXPECT_FALSE(path.starts_with("./") || path.find("/./") != std::string_view::npos) << path;
  }
}

// The embedded bytes are the build's files, whole: no truncation, padding or mix-up of files.
TEST_F(StaticTreeTest, BytesAreTheBuiltFilesExactly) {
  // PELORA_STATIC_DIR is the build's output folder that the tree is embedded from.
  const std::filesystem::path root = PELORA_STATIC_DIR;
  std::set<std::string> on_disk;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      // generic_string uses forward slashes, so on-disk names compare equal to tree paths on every
      // platform.
      on_disk.insert(entry.path().lexically_relative(root).generic_string());
    }
  }
  std::set<std::string> embedded;
  for (const Asset& asset : StaticTree()) {
    embedded.insert(std::string(asset.path));
    EXPECT_EQ(asset.bytes, ReadFile(root / std::string(asset.path))) << asset.path;
  }
  // Set equality catches both a built file left out of the tree and a tree entry with no file
  // behind it.
  EXPECT_EQ(embedded, on_disk);
}

// The module specifiers and preload paths a script names: quoted texts that end in .js or .css
// and start with "./" or "../" (relative to the script) or with "js/" or "css/" (relative to the
// tree's root, as the loader's preload lists name them).
struct Reference {
  // The quoted text as written in the script, without its quotes.
  std::string text;
  // True for "./" or "../" texts, resolved against the script's folder; false for "js/" or "css/"
  // texts, resolved from the tree's root.
  bool relative;
};

// Takes each quote character as an opening and the next same character as its close. Only after a
// match does the scan jump past the closing quote; otherwise it moves on one character, so a
// rejected string's closing quote is tried as an opening too. An unclosed quote ends the scan.
std::vector<Reference> ReferencesIn(std::string_view script) {
  std::vector<Reference> found;
  for (size_t i = 0; i < script.size(); ++i) {
    const char quote = script[i];
    if (quote != '"' && quote != '\'' && quote != '`') continue;
    const auto end = script.find(quote, i + 1);
    if (end == std::string_view::npos) break;
    const std::string_view text = script.substr(i + 1, end - i - 1);
    // The text must end in .js or .css and hold no space, newline or quote, which rejects prose
    // and stray matches spanning several strings.
    const bool is_file = (text.ends_with(".js") || text.ends_with(".css")) &&
                         text.find_first_of(" \n\"'`") == std::string_view::npos;
    if (is_file && (text.starts_with("./") || text.starts_with("../"))) {
      found.push_back({std::string(text), true});
      i = end;
    } else if (is_file && (text.starts_with("js/") || text.starts_with("css/"))) {
      found.push_back({std::string(text), false});
      i = end;
    }
  }
  return found;
}

// Resolves `reference` against the folder of `from`; empty when it leaves the tree.
std::string Resolve(std::string_view from, const Reference& reference) {
  std::vector<std::string> parts;
  if (reference.relative) {
    // When `from` has no slash, rfind returns npos and npos + 1 wraps to 0, so the folder is empty
    // and resolution starts at the root.
    std::string_view folder = from.substr(0, from.rfind('/') + 1);
    std::stringstream segments{std::string(folder)};
    for (std::string part; std::getline(segments, part, '/');) {
      if (!part.empty()) parts.push_back(part);
    }
  }
  std::stringstream segments{reference.text};
  for (std::string part; std::getline(segments, part, '/');) {
    if (part == "..") {
      if (parts.empty()) return {};
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
  }
  std::string path;
  // Joins the segments with '/', without a leading slash, matching tree paths.
  for (const auto& part : parts) path += (path.empty() ? "" : "/") + part;
  return path;
}

TEST(StaticTreeReferences, ResolvesSpecifiersAgainstTheScriptsFolder) {
  EXPECT_EQ(Resolve("js/install.js", {"./install/vendor-1.js", true}), "js/install/vendor-1.js");
  EXPECT_EQ(Resolve("js/install/a.js", {"./b.js", true}), "js/install/b.js");
  EXPECT_EQ(Resolve("js/install/a.js", {"../manage.js", true}), "js/manage.js");
  EXPECT_EQ(Resolve("js/install/a.js", {"css/install.css", false}), "css/install.css");
  EXPECT_EQ(Resolve("js/install.js", {"../../x.js", true}), "");
  // Six quoted texts: "./a b.js" is rejected for its space and "/abs.js" for starting with a
  // slash, which leaves the four below in source order.
  const auto found = ReferencesIn(R"(import{a}from"./install/v.js";import(`./install/s.js`);)"
                                  R"(m.f=["js/install/s.js",'css/x.css'];x="./a b.js";y="/abs.js")");
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].text, "./install/v.js");
  EXPECT_EQ(found[1].text, "./install/s.js");
  EXPECT_EQ(found[2].text, "js/install/s.js");
  EXPECT_FALSE(found[2].relative);
  EXPECT_EQ(found[3].text, "css/x.css");
}

// Every file a script loads, at once or on demand, is in the tree: a missing chunk would leave
// the page blank in the merchant's browser.
TEST_F(StaticTreeTest, EveryChunkAScriptLoadsIsPresent) {
  // An entry script with no relative import would make the per-chunk check below pass vacuously,
  // so each must name at least one chunk.
  for (const char* entry : {"js/install.js", "js/manage.js"}) {
    const Asset* asset = FindAsset(entry);
    ASSERT_NE(asset, nullptr) << entry;
    const auto references = ReferencesIn(asset->bytes);
    const auto relative = std::count_if(references.begin(), references.end(),
                                        [](const Reference& r) { return r.relative; });
    EXPECT_GE(relative, 1) << entry << " imports no chunk by a relative path";
  }
  // Only .js assets are scanned. Each reference must stay inside the tree and name an existing
  // entry, which covers static imports, dynamic imports and preload lists alike.
  for (const Asset& asset : StaticTree()) {
    if (!asset.path.ends_with(".js")) continue;
    for (const Reference& reference : ReferencesIn(asset.bytes)) {
      const std::string target = Resolve(asset.path, reference);
      EXPECT_FALSE(target.empty()) << asset.path << " names " << reference.text;
      EXPECT_NE(FindAsset(target), nullptr) << asset.path << " names " << reference.text;
    }
  }
}

}  // namespace
