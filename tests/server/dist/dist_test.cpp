// The embedded web client: every file of the built folder, byte for byte, findable by the
// path the file routes ask for, and every script the index page or a chunk loads is there.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "server/dist/dist.hpp"
#include "support/support.hpp"

namespace {

using server::dist::File;
using server::dist::files;
using server::dist::find;

// The folder the built files are compared against; each embedded path begins with '/', so it is
// appended directly.
const std::string kDist = testsupport::embedded_web_dist();

// The values of `attr="…"` in an HTML text.
std::set<std::string> attribute_values(const std::string& html, const std::string& attr) {
  std::set<std::string> out;
  // The key includes the opening quote, so `<script src="/assets/a.js">` yields "/assets/a.js" for
  // attr "src".
  const std::string key = attr + "=\"";
  for (size_t at = html.find(key); at != std::string::npos; at = html.find(key, at + 1)) {
    const size_t start = at + key.size();
    const size_t end = html.find('"', start);
    // An unterminated value ends the scan; the values found so far are still returned.
    if (end == std::string::npos) break;
    out.insert(html.substr(start, end - start));
  }
  return out;
}

// Relative module imports of a built chunk: "./name-hash.js" (Vite writes them so).
std::set<std::string> relative_imports(std::string_view js) {
  std::set<std::string> out;
  for (size_t at = js.find("\"./"); at != std::string_view::npos; at = js.find("\"./", at + 1)) {
    const size_t end = js.find('"', at + 1);
    if (end == std::string_view::npos) break;
    // The three characters `"./` are skipped, so "./index-abc.js" yields "index-abc.js"; other
    // quoted strings starting with ./ are dropped unless they end in .js or .css.
    std::string_view ref = js.substr(at + 3, end - at - 3);
    if (ref.ends_with(".js") || ref.ends_with(".css")) out.emplace(ref);
  }
  return out;
}

TEST(Dist, EveryFileIsEmbeddedByteForByte) {
  ASSERT_FALSE(files().empty());
  for (const File& f : files()) {
    ASSERT_TRUE(f.path.starts_with("/")) << f.path;
    EXPECT_EQ(testsupport::read_file(kDist + std::string(f.path)), f.data) << f.path;
  }
}

TEST(Dist, EveryFileCarriesItsHashAndTextAssetsTheirGzipCopy) {
  for (const File& f : files()) {
    // The first 64 characters of sha256sum's output are the hex digest of the bytes fed on
    // standard input.
    auto sum = testsupport::run({"sha256sum"}, {.input = std::string(f.data)});
    EXPECT_EQ(sum.out.substr(0, 64), f.sha256) << f.path;
    const bool text = f.path.ends_with(".js") || f.path.ends_with(".css") || f.path.ends_with(".svg");
    // Only .js, .css and .svg files under /assets/ may carry a gzip copy.
    if (!f.path.starts_with("/assets/") || !text) {
      EXPECT_TRUE(f.gzip.empty()) << f.path << " is compressed outside the assets or though it would not shrink";
      continue;
    }
    // Every script and style sheet of some size shrinks by more than a tenth.
    if (f.data.size() >= 1024) {
      EXPECT_FALSE(f.gzip.empty()) << f.path;
    }
    if (f.gzip.empty()) continue;
    // The copy must be under nine tenths of the file: a 1000-byte file needs a copy below 900
    // bytes.
    EXPECT_LT(f.gzip.size() * 10, f.data.size() * 9) << f.path;
    // The copy is decompressed with gzip and must match the embedded bytes exactly.
    auto plain = testsupport::run({"gzip", "-dc"}, {.input = std::string(f.gzip)});
    EXPECT_EQ(plain.status, 0) << f.path;
    EXPECT_EQ(plain.out, f.data) << f.path << ": the copy is not the file";
  }
}

TEST(Dist, FilesAreSortedAndUniqueSoLookupFindsEach) {
  const auto all = files();
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                             [](const File& a, const File& b) { return a.path < b.path; }));
  for (const File& f : all) {
    const File* hit = find(f.path);
    ASSERT_NE(hit, nullptr) << f.path;
    // Pointer equality shows that find returns this very entry, so a repeated path would resolve
    // to its other copy and fail here.
    EXPECT_EQ(hit, &f) << f.path << " is listed twice";
  }
}

TEST(Dist, TheServedNamesExist) {
  const File* index = find("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_NE(index->data.find("<html"), std::string_view::npos);
  const File* icon = find("/favicon.svg");
  ASSERT_NE(icon, nullptr);
  EXPECT_NE(icon->data.find("<svg"), std::string_view::npos);
}

TEST(Dist, LookupIsExact) {
  // find neither normalises nor trims: trailing slashes, case, dot segments, doubled slashes and a
  // /web prefix all miss.
  for (const char* path : {"", "/", "index.html", "/index.htm", "/index.html/", "/INDEX.HTML",
                           "/assets", "/assets/", "/assets/../index.html", "//index.html",
                           "/web/index.html"}) {
    EXPECT_EQ(find(path), nullptr) << path;
  }
}

TEST(Dist, IndexPageLoadsOnlyEmbeddedAssets) {
  const File* index = find("/index.html");
  ASSERT_NE(index, nullptr);
  const std::string html(index->data);
  std::set<std::string> refs = attribute_values(html, "src");
  refs.merge(attribute_values(html, "href"));
  for (const std::string& ref : refs) {
    // External and inline data references are not expected to be embedded.
    if (ref.starts_with("http:") || ref.starts_with("https:") || ref.starts_with("data:")) continue;
    // Pages live below /web/, so a relative reference would miss /assets/.
    ASSERT_TRUE(ref.starts_with("/")) << ref;
    EXPECT_NE(find(ref), nullptr) << ref;
  }
}

TEST(Dist, ChunksImportOnlyEmbeddedChunks) {
  for (const File& f : files()) {
    // Only scripts under /assets/ are scanned, and their relative imports are resolved against
    // /assets/.
    if (!f.path.starts_with("/assets/") || !f.path.ends_with(".js")) continue;
    for (const std::string& ref : relative_imports(f.data)) {
      EXPECT_NE(find("/assets/" + ref), nullptr) << f.path << " imports " << ref;
    }
  }
}

}  // namespace
