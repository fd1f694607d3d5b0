// Media paths ("/3/Movies/A.mkv") as the API receives them, and the paths inside a library
// that handlers turn into them. Input: the text, given to PATH as a media path and to
// AbsPATH and MediaPATH with every library.
//
// Besides not crashing: a path that resolves lies in its library's folder (element by
// element, checked here independently), is clean and holds no NUL byte; and a resolved path
// and its media path lead to each other.
#include <iterator>
#include <string>

#include "fuzz.hpp"
#include "lib/text/path.hpp"
#include "service/storage/stores.hpp"

namespace {

using service::storage::media;

// Library folders as administrators may have typed them.
constexpr std::string_view kFolders[] = {
    "/srv/media/films", "/srv/media/films-2", "/", "relative/lib", "/srv/media/films/", "", "/srv//media/./tv/../tv",
};

const media& store() {
  static const media* s = [] {
    auto* m = new media();
    int64_t id = 1;
    for (std::string_view folder : kFolders) m->Add(data::library_db::Media{.ID = id++, .Path = std::string(folder)});
    return m;
  }();
  return *s;
}

bool inside(std::string_view root, std::string_view p) {
  const std::string r = lib::text::Clean(root);
  if (p == r) return true;
  if (r == "/") return p.starts_with('/');
  if (r == ".") return !p.starts_with('/') && p != ".." && !p.starts_with("../");
  return p.starts_with(r + "/");
}

std::string_view folder_of(int64_t id) {
  return id >= 1 && id <= static_cast<int64_t>(std::size(kFolders)) ? kFolders[id - 1] : std::string_view{};
}

// A path that resolved: where it must be, and back through its media path.
void check_resolved(int64_t id, const std::string& abs, std::string_view input) {
  fuzz::expect(id >= 1 && id <= static_cast<int64_t>(std::size(kFolders)), "a path of an unknown library", input);
  fuzz::expect(abs.find('\0') == std::string::npos, "a resolved path with a NUL byte", input);
  fuzz::expect(lib::text::Clean(abs) == abs, "a resolved path that is not clean", abs);
  fuzz::expect(inside(folder_of(id), abs), "a resolved path outside its library", abs);
  auto mp = store().MediaPATH(id, abs);
  fuzz::expect(mp.has_value(), "a resolved path without a media path", abs);
  auto [back_id, back] = store().PATH(*mp);
  fuzz::expect(back_id == id && back && *back == abs, "a media path that leads elsewhere", *mp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const media& s = store();

  auto [id, abs] = s.PATH(text);
  if (abs) check_resolved(id, *abs, text);

  for (int64_t lib_id = 0; lib_id <= static_cast<int64_t>(std::size(kFolders)) + 1; ++lib_id) {
    if (auto a = s.AbsPATH(lib_id, text)) check_resolved(lib_id, *a, text);
    if (auto mp = s.MediaPATH(lib_id, text)) {
      fuzz::expect(mp->starts_with("/" + std::to_string(lib_id)), "a media path of another library", *mp);
      auto [back_id, back] = s.PATH(*mp);
      fuzz::expect(back_id == lib_id && back && *back == lib::text::Clean(text), "a media path that leads elsewhere",
                   *mp);
    }
  }
  return 0;
}
