// The Range header and the conditional headers, read by the one file answer behind every
// file route. Input: the request's header fields, one "Name: value" per line.
//
// Besides not crashing: the planned ranges lie inside the file and never add up to more than
// it, and every answer's body names only bytes of its file, whichever headers came along.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz.hpp"
#include "lib/web/file_answer.hpp"

namespace {

using namespace lib::web;

// The file every answer is about: 1000 bytes, modified at 2021-03-04 05:06:07 UTC.
constexpr int64_t kFileSize = 1000;
constexpr std::time_t kMtime = 1614834367;

std::string& content() {
  static std::string s = [] {
    std::string c;
    for (int64_t i = 0; i < kFileSize; ++i) c.push_back(static_cast<char>('a' + i % 26));
    return c;
  }();
  return s;
}

// A folder on disk with the file (and mtime) the embedded copy has.
const std::string& disk_root() {
  static std::string root = [] {
    char tmpl[] = "/tmp/fuzz-range-XXXXXX";
    const char* dir = ::mkdtemp(tmpl);
    if (!dir) std::abort();
    std::string path = std::string(dir) + "/a.txt";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, content().data(), content().size()) != kFileSize) std::abort();
    const struct timespec times[2] = {{kMtime, 0}, {kMtime, 0}};
    ::futimens(fd, times);
    ::close(fd);
    return std::string(dir);
  }();
  return root;
}

void check_plan(std::string_view header, int64_t size) {
  const RangePlan plan = plan_ranges(header, size);
  if (plan.error != RangeError::None) {
    fuzz::expect(plan.ranges.empty(), "a refused Range header with ranges", header);
    return;
  }
  int64_t sum = 0;
  for (const ByteRange& r : plan.ranges) {
    fuzz::expect(r.start >= 0 && r.length > 0 && r.start < size && r.length <= size - r.start,
                 "a planned range outside the file", header);
    sum += r.length;
    fuzz::expect(sum <= size, "planned ranges that add up to more than the file", header);
  }
}

void check_answer(const Request& req, const Response& res, std::string_view fs_name) {
  if (const FileBody* body = std::get_if<FileBody>(&res.body)) {
    fuzz::expect(res.status == 200 || res.status == 206, "a file body with a status other than 200 or 206",
                 std::to_string(res.status));
    for (const FileBody::Piece& p : body->pieces) {
      fuzz::expect(p.offset >= 0 && p.length >= 0 && p.offset <= kFileSize && p.length <= kFileSize - p.offset,
                   "an answer naming bytes outside its file",
                   std::string(fs_name) + " " + std::string(req.headers.get("Range")));
    }
    if (res.status == 200) {
      fuzz::expect(body->pieces.size() == 1 && body->pieces[0].length == kFileSize, "a 200 without the whole file");
    }
  } else {
    fuzz::expect(res.status != 206, "a 206 without a file body");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Request req;
  req.path = "/a.txt";
  std::string etag;
  for (std::string_view line : fuzz::lines_of(fuzz::text_of(data, size))) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    if (line.substr(0, colon) == "Method") {
      req.method = method_from(value);
    } else if (line.substr(0, colon) == "Etag") {
      etag = value;
    } else {
      req.headers.add(line.substr(0, colon), value);
    }
  }

  // The planner alone, for files of other sizes, the empty one and very large ones included.
  std::string_view range = req.headers.get("Range");
  for (int64_t file_size : {int64_t{0}, int64_t{1}, int64_t{7}, kFileSize, int64_t{1} << 40, INT64_MAX - 1})
    check_plan(range, file_size);

  for (std::string_view value : {req.headers.get("If-Modified-Since"), req.headers.get("If-Range")}) {
    if (auto t = parse_http_date(value)) {
      // Every date read has a form of its own that reads back to it (years of four digits).
      if (*t >= -62135596800 && *t <= 253402300799) {
        fuzz::expect(parse_http_date(http_date(*t)) == t, "a date that does not read back", value);
      }
    }
  }
  (void)none_match_names(req.headers.get("If-None-Match"), "\"3e8-60406aff\"");

  static const EmbeddedFs embedded({{"/a.txt", content()}}, "");
  static const DiskFs disk(disk_root());
  for (const FileSystem* fs : {static_cast<const FileSystem*>(&embedded), static_cast<const FileSystem*>(&disk)}) {
    Response res;
    if (!etag.empty()) res.headers.set("Etag", etag);
    serve_fs(req, res, *fs, "/a.txt");
    check_answer(req, res, fs == &embedded ? "embedded" : "disk");
  }
  return 0;
}
