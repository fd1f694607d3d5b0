#include "lib/image/image.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <vips/vips.h>

#include "lib/text/path.hpp"
#include "lib/text/utf8.hpp"

namespace lib::image {
namespace {

// libvips keeps one error buffer for the whole process and only ever appends to it; taken
// under this lock and cleared before each picture, it holds that picture's failure alone.
std::mutex mu;

// libvips and the hundred libraries it loads (every format it reads, GLib) come into the
// process with the first picture, through dlopen: a server that makes no cover never maps
// them. The functions are taken by name, with the types of libvips's own declarations.
struct Vips {
  decltype(&::vips_init) init;
  decltype(&::vips_version) version;
  decltype(&::vips_cache_set_max) cache_set_max;
  decltype(&::vips_concurrency_set) concurrency_set;
  decltype(&::g_log_set_handler) log_set_handler;
  decltype(&::vips_error_buffer) error_buffer;
  decltype(&::vips_error_clear) error_clear;
  decltype(&::vips_image_new_from_file) new_from_file;
  decltype(&::vips_image_get_width) width;
  decltype(&::vips_image_get_height) height;
  decltype(&::vips_resize) resize;
  decltype(&::vips_extract_area) extract_area;
  decltype(&::vips_image_write_to_buffer) write_to_buffer;
  decltype(&::g_object_unref) unref;
  decltype(&::g_free) free;
};
Vips vips;  // filled once by init

// The file name libvips has under the interface these headers describe.
std::string soname() { return "libvips.so." + std::to_string(VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE); }

template <class F>
bool take(void* lib, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(lib, name));
  return out != nullptr;
}

Status load() {
  const std::string name = soname();
  void* lib = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = ::dlerror();
    return fail(std::string("image library: ") + (why != nullptr ? why : name));
  }
  Vips v{};
  const bool all = take(lib, "vips_init", v.init) && take(lib, "vips_version", v.version) &&
                   take(lib, "vips_cache_set_max", v.cache_set_max) &&
                   take(lib, "vips_concurrency_set", v.concurrency_set) &&
                   take(lib, "g_log_set_handler", v.log_set_handler) &&
                   take(lib, "vips_error_buffer", v.error_buffer) && take(lib, "vips_error_clear", v.error_clear) &&
                   take(lib, "vips_image_new_from_file", v.new_from_file) &&
                   take(lib, "vips_image_get_width", v.width) && take(lib, "vips_image_get_height", v.height) &&
                   take(lib, "vips_resize", v.resize) && take(lib, "vips_extract_area", v.extract_area) &&
                   take(lib, "vips_image_write_to_buffer", v.write_to_buffer) &&
                   take(lib, "g_object_unref", v.unref) && take(lib, "g_free", v.free);
  // The library stays loaded for the life of the process, used or not.
  if (!all) return fail("image library: " + name + " lacks a function this program uses");
  if (v.version(3) - v.version(5) != VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE) {
    return fail("image library: " + name + " has another interface than this program was built for");
  }
  vips = v;
  return {};
}

// An image reference of libvips, released with its scope.
struct Ref {
  VipsImage* p = nullptr;
  ~Ref() {
    if (p != nullptr) vips.unref(p);
  }
};

void drop_log(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// The libvips text without the line break it ends with; inner breaks stay.
Error vips_failure(std::string_view what) {
  if (!what.empty() && what.back() == '\n') what.remove_suffix(1);
  return Error(std::string(what));
}

Error last_vips_error() {
  Error e = vips_failure(vips.error_buffer());
  vips.error_clear();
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
    started = load();
    if (!started) return;
    if (vips.init("mediaserver") != 0) {
      started = fail(last_vips_error());
      return;
    }
    vips.cache_set_max(0);
    vips.concurrency_set(2);
    vips.log_set_handler("VIPS",
                         static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO |
                                                     G_LOG_LEVEL_DEBUG),
                         drop_log, nullptr);
  });
  return started;
}

Status fill_image(const std::string& path, int w, int h, int quality) {
  // The library starts with the first picture: a server that makes none never holds its
  // types, modules and worker pool.
  TRY(init());
  std::lock_guard lock(mu);
  vips.error_clear();
  Ref in, big, out;
  in.p = vips.new_from_file(path.c_str(), "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
  if (in.p == nullptr) return fail(last_vips_error());
  const double scale =
      std::max(static_cast<double>(w) / vips.width(in.p), static_cast<double>(h) / vips.height(in.p));
  if (vips.resize(in.p, &big.p, scale, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) != 0) return fail(last_vips_error());
  // One lazy pipeline: only the part cut out is ever computed, however tall or wide the
  // scaled picture would be.
  const int bw = vips.width(big.p);
  const int bh = vips.height(big.p);
  if (vips.extract_area(big.p, &out.p, (bw - w) / 2, (bh - h) / 2, w, h, nullptr) != 0) {
    return fail(last_vips_error());
  }
  void* buf = nullptr;
  size_t len = 0;
  const std::string ext(text::ExtWithDot(path));
  int rc = 0;
  if (is_jpeg(ext)) {
    rc = vips.write_to_buffer(out.p, ext.c_str(), &buf, &len, "Q", quality, "subsample_mode",
                              VIPS_FOREIGN_SUBSAMPLE_ON, nullptr);
  } else {
    rc = vips.write_to_buffer(out.p, ext.c_str(), &buf, &len, nullptr);
  }
  if (rc != 0) return fail(last_vips_error());
  const std::unique_ptr<void, void (*)(void*)> owned(buf, [](void* b) { vips.free(b); });
  return write_file(path, buf, len);
}

}  // namespace lib::image
