#include "lib/image/image.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string_view>

#include <vips/vips8>

#include "lib/text/path.hpp"
#include "lib/text/utf8.hpp"

namespace lib::image {
namespace {

// libvips keeps one error buffer for the whole process and only ever appends to it; taken
// under this lock and cleared before each picture, it holds that picture's failure alone.
std::mutex mu;

void drop_log(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// The libvips text without the line break it ends with; inner breaks stay.
Error vips_failure(std::string_view what) {
  if (!what.empty() && what.back() == '\n') what.remove_suffix(1);
  return Error(std::string(what));
}

Error last_vips_error() {
  Error e = vips_failure(vips_error_buffer());
  vips_error_clear();
  return e;
}

bool is_jpeg(std::string_view ext) {
  const std::string e = text::to_lower_ascii(ext);
  return e == ".jpg" || e == ".jpeg";
}

Status write_file(const std::string& path, const void* data, size_t len) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(sys_error("open", path, errno));
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    const ssize_t n = ::write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return fail(sys_error("write", path, e));
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return fail(sys_error("close", path, errno));
  return {};
}

}  // namespace

Status init() {
  static std::once_flag once;
  static Status started;
  std::call_once(once, [] {
    if (VIPS_INIT("mediaserver") != 0) {
      started = fail(last_vips_error());
      return;
    }
    vips_cache_set_max(0);
    vips_concurrency_set(2);
    g_log_set_handler("VIPS",
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO |
                                                  G_LOG_LEVEL_DEBUG),
                      drop_log, nullptr);
  });
  return started;
}

Status fill_image(const std::string& path, int w, int h, int quality) {
  std::lock_guard lock(mu);
  vips_error_clear();
  void* buf = nullptr;
  size_t len = 0;
  try {
    using vips::VImage;
    const VImage in =
        VImage::new_from_file(path.c_str(), VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
    const double scale = std::max(static_cast<double>(w) / in.width(), static_cast<double>(h) / in.height());
    const VImage big = in.resize(scale, VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
    // One lazy pipeline: only the part cut out is ever computed, however tall or wide the
    // scaled picture would be.
    const VImage out = big.extract_area((big.width() - w) / 2, (big.height() - h) / 2, w, h);
    const std::string ext(text::Ext(path));
    if (is_jpeg(ext)) {
      out.write_to_buffer(ext.c_str(), &buf, &len,
                          VImage::option()->set("Q", quality)->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON));
    } else {
      out.write_to_buffer(ext.c_str(), &buf, &len);
    }
  } catch (const vips::VError& e) {
    vips_error_clear();
    return fail(vips_failure(e.what()));
  }
  const std::unique_ptr<void, decltype(&g_free)> owned(buf, &g_free);
  return write_file(path, buf, len);
}

}  // namespace lib::image
