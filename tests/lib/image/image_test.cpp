// The cover fill on pictures of many shapes, its failures, and several callers at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "lib/image/image.hpp"
#include "support/support.hpp"

namespace {

// Runs lib::image::init once before any test; an ASSERT failure here fails every test in the
// program.
class ImageLibrary : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(lib::image::init()); }
};
// gtest takes ownership of the environment; the pointer is kept only so registration runs at
// static initialization.
[[maybe_unused]] const auto* const kImageLibrary = ::testing::AddGlobalTestEnvironment(new ImageLibrary);

// Equality and printing let EXPECT_EQ compare sizes and show them as "780x1170".
struct Size {
  int w = 0, h = 0;
  bool operator==(const Size&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Size& s) { return os << s.w << "x" << s.h; }

// The size a JPEG file states in its frame header, read without an image library.
Size jpeg_size(const std::string& b) {
  // Walks the marker segments after the start marker; each length counts its own two bytes, so the
  // next marker is at i + 2 + len, and the guard keeps every read up to i + 8 inside the string.
  if (b.size() < 4 || static_cast<unsigned char>(b[0]) != 0xFF || static_cast<unsigned char>(b[1]) != 0xD8) return {};
  size_t i = 2;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(b[k]); };
  while (i + 9 < b.size() && byte(i) == 0xFF) {
    const unsigned char marker = byte(i + 1);
    const size_t len = (byte(i + 2) << 8) | byte(i + 3);
    // For frame markers C0 to C3 the height is at i+5 and the width at i+7, both big-endian,
    // returned as {w, h}; any non-JPEG or a byte that is not a marker start gives {0, 0}.
    if (marker >= 0xC0 && marker <= 0xC3) return {(byte(i + 7) << 8) | byte(i + 8), (byte(i + 5) << 8) | byte(i + 6)};
    i += 2 + len;
  }
  return {};
}

Size png_size(const std::string& b) {
  if (b.size() < 24 || b.compare(1, 3, "PNG") != 0) return {};
  auto be32 = [&](size_t k) {
    return (static_cast<unsigned char>(b[k]) << 24) | (static_cast<unsigned char>(b[k + 1]) << 16) |
           (static_cast<unsigned char>(b[k + 2]) << 8) | static_cast<unsigned char>(b[k + 3]);
  };
  // Width and height are the big-endian words at 16 and 20, inside the first chunk after the
  // 8-byte signature.
  return {static_cast<int>(be32(16)), static_cast<int>(be32(20))};
}

class Fill : public ::testing::Test {
 protected:
  // Pictures of the given sizes from one run of ffmpeg, named <w>x<h>.<ext>.
  std::vector<std::string> pictures(const std::vector<Size>& sizes, const std::string& ext) {
    // One ffmpeg run writes every size: each output gets its own scale filter and one frame.
    // EXPECT rather than ASSERT lets the test go on, so a failed run shows up as missing files
    // later.
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080"};
    std::vector<std::string> paths;
    for (const auto& s : sizes) {
      paths.push_back(dir.join(std::to_string(s.w) + "x" + std::to_string(s.h) + ext));
      for (const std::string& a : {std::string("-vf"), "scale=" + std::to_string(s.w) + ":" + std::to_string(s.h),
                                   std::string("-frames:v"), std::string("1"), paths.back()})
        argv.push_back(a);
    }
    auto r = testsupport::run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return paths;
  }
  testsupport::TempDir dir;
};

TEST_F(Fill, EveryShapeCoversTheWholeSize) {
  // Extreme aspect ratios, 1x1, the target itself, sizes one off from it and its landscape twin
  // must all end exactly at 780x1170, so the fill crops as well as scales.
  const std::vector<Size> sizes = {{1920, 1080}, {1280, 720}, {16, 4096}, {4000, 16}, {1, 1},
                                   {780, 1170},  {779, 1171}, {333, 777}, {1170, 780}};
  auto paths = pictures(sizes, ".jpg");
  for (const auto& p : paths) {
    auto st = lib::image::fill_image(p, 780, 1170, 95);
    ASSERT_TRUE(st) << p << ": " << st.error().msg;
    EXPECT_EQ(jpeg_size(testsupport::read_file(p)), (Size{780, 1170})) << p;
  }
  // Other sizes, and a picture that is a PNG by content but named .jpg: decoded by content,
  // written as the name says.
  auto png = pictures({{640, 360}}, ".png");
  const std::string named_jpg = dir.join("png-inside.jpg");
  ASSERT_EQ(::rename(png[0].c_str(), named_jpg.c_str()), 0);
  ASSERT_TRUE(lib::image::fill_image(named_jpg, 100, 50, 80));
  EXPECT_EQ(jpeg_size(testsupport::read_file(named_jpg)), (Size{100, 50}));
}

TEST_F(Fill, TheExtensionNamesTheFormat) {
  auto paths = pictures({{640, 360}, {641, 361}}, ".png");
  ASSERT_TRUE(lib::image::fill_image(paths[0], 78, 117, 95));
  EXPECT_EQ(png_size(testsupport::read_file(paths[0])), (Size{78, 117}));
  const std::string upper = dir.join("COVER.JPEG");
  ASSERT_EQ(::rename(paths[1].c_str(), upper.c_str()), 0);
  ASSERT_TRUE(lib::image::fill_image(upper, 78, 117, 95));
  EXPECT_EQ(jpeg_size(testsupport::read_file(upper)), (Size{78, 117}));
}

TEST_F(Fill, FailuresGiveTheLibraryTextOfThisPictureAlone) {
  auto paths = pictures({{64, 48}}, ".jpg");
  const std::string whole = testsupport::read_file(paths[0]);
  const std::string text = dir.write("text.jpg", "no picture\n");
  const std::string empty = dir.write("empty.jpg", "");
  const std::string cut = dir.write("cut.jpg", whole.substr(0, whole.size() / 2));
  const std::string tmp = dir.write("cover.jpg.tmp", whole);
  const std::string bare = dir.write("cover", whole);
  struct Row {
    std::string path, error;
  };
  // The two missing files give only their own text, with nothing carried over from the first
  // failure; tmp and bare decode but fail at saving, since their suffixes name no format.
  const Row rows[] = {
      {dir.join("missing-a.jpg"), "VipsForeignLoad: file \"" + dir.join("missing-a.jpg") + "\" does not exist"},
      {dir.join("missing-b.jpg"), "VipsForeignLoad: file \"" + dir.join("missing-b.jpg") + "\" does not exist"},
      {text, "VipsForeignLoad: \"" + text + "\" is not a known file format"},
      {empty, "VipsForeignLoad: \"" + empty + "\" is not a known file format"},
      {cut, "VipsJpeg: Premature end of input file"},
      {tmp, "VipsForeignSave: \".tmp\" is not a known buffer format"},
      {bare, "VipsForeignSave: \"\" is not a known buffer format"},
  };
  for (const auto& r : rows) {
    auto st = lib::image::fill_image(r.path, 780, 1170, 95);
    ASSERT_FALSE(st) << r.path;
    EXPECT_EQ(st.error().msg, r.error);
  }
  // A failed picture is left as it was.
  EXPECT_EQ(testsupport::read_file(tmp), whole);
  EXPECT_EQ(testsupport::read_file(cut), whole.substr(0, whole.size() / 2));
}

TEST_F(Fill, SeveralCallersAtOnce) {
  std::vector<Size> sizes;
  for (int i = 0; i < 8; ++i) sizes.push_back({320 + i, 240 + i});
  auto paths = pictures(sizes, ".jpg");
  std::vector<std::string> errors(paths.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; ++t) {
    // Thread t takes pictures t, t+4 and so on; each writes only its own elements of errors, so no
    // lock is needed.
    threads.emplace_back([&, t] {
      for (size_t i = t; i < paths.size(); i += 4) {
        auto st = lib::image::fill_image(paths[i], 390, 585, 90);
        if (!st) errors[i] = st.error().msg;
        // A second failure on another thread must not leak into the first one's text.
        auto missing = lib::image::fill_image(paths[i] + ".missing.jpg", 10, 10, 90);
        // The missing file's text must name its own path and hold no newline, which would show
        // another thread's failure text joined to it.
        if (missing || missing.error().msg.find(paths[i] + ".missing.jpg\" does not exist") == std::string::npos ||
            missing.error().msg.find('\n') != std::string::npos)
          errors[i] += "bad failure text: " + (missing ? std::string("none") : missing.error().msg);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(errors[i], "") << paths[i];
    EXPECT_EQ(jpeg_size(testsupport::read_file(paths[i])), (Size{390, 585})) << paths[i];
  }
}

}  // namespace
