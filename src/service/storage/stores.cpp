#include "service/storage/stores.hpp"

#include <mutex>

#include "gen/query/query.hpp"
#include "lib/text/path.hpp"
#include "lib/text/strconv.hpp"

namespace service::storage {

namespace q = gen::query;
using lib::fail;

std::shared_ptr<media> MediaStore = std::make_shared<media>();
std::shared_ptr<user> UserStore = std::make_shared<user>();

std::shared_ptr<media> NewMedia() { return std::make_shared<media>(); }
std::shared_ptr<user> NewUser() { return std::make_shared<user>(); }

namespace {

lib::Error not_found() { return lib::Error("not found", lib::ErrKind::NotFound); }

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

template <class R>
using Records = std::unordered_map<int64_t, std::shared_ptr<const R>>;

// Every row of the table into the map; a read error leaves the map as it is.
template <class R, class Table>
void load_all(Records<R>& values, const Table& table) {
  auto rows = table.Find();
  if (!rows) return;
  for (auto& r : *rows) {
    int64_t id = r.ID;
    values[id] = std::make_shared<const R>(std::move(r));
  }
}

// The row of id read again; on an error the old record stays.
template <class R, class Table>
lib::Status reload(Records<R>& values, const Table& table, int64_t id) {
  auto row = TRY(table.Where(table.ID.Eq(id)).First());
  int64_t key = row.ID;
  values[key] = std::make_shared<const R>(std::move(row));
  return {};
}

}  // namespace

void media::init() {
  std::unique_lock lock(mx);
  load_all(values, q::MediaTable);
}

void media::Add(const data::tb::Media& m) {
  auto copy = std::make_shared<data::tb::Media>(m);
  copy->Users.clear();
  std::unique_lock lock(mx);
  values[m.ID] = std::move(copy);
}

void media::Del(int64_t id) {
  std::unique_lock lock(mx);
  values.erase(id);
}

lib::Status media::Update(int64_t id) {
  std::unique_lock lock(mx);
  return reload(values, q::MediaTable, id);
}

std::vector<data::tb::Media> media::Values() const {
  std::shared_lock lock(mx);
  std::vector<data::tb::Media> out;
  out.reserve(values.size());
  for (const auto& [id, m] : values) out.push_back(*m);
  return out;
}

int64_t media::Count() const {
  std::shared_lock lock(mx);
  return static_cast<int64_t>(values.size());
}

lib::Result<std::string> media::MediaPATH(int64_t id, std::string_view file) const {
  if (has_nul(file)) return fail(not_found());
  std::shared_lock lock(mx);
  auto it = values.find(id);
  if (it == values.end()) return fail(not_found());
  // Outside the folder there is no media path, only a wrong one.
  auto rel = lib::text::RelInside(it->second->Path, file);
  if (!rel) return fail(not_found());
  return lib::text::Join({"/", lib::text::itoa(id), *rel});
}

lib::Result<std::string> media::abs_locked(int64_t id, std::string_view rel) const {
  auto it = values.find(id);
  if (it == values.end()) return fail(not_found());
  const std::string root = lib::text::Clean(it->second->Path);
  std::string abs = lib::text::Join(root, rel);
  // Element by element: /media/films-2 is not inside /media/films.
  if (!lib::text::IsInside(root, abs)) return fail(not_found());
  return abs;
}

lib::Result<std::string> media::AbsPATH(int64_t id, std::string_view rel) const {
  if (has_nul(rel)) return fail(not_found());
  std::shared_lock lock(mx);
  return abs_locked(id, rel);
}

std::pair<int64_t, lib::Result<std::string>> media::PATH(std::string_view media_path) const {
  if (has_nul(media_path)) return {0, fail(not_found())};
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = media_path.find('/', start);
    parts.push_back(media_path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.size() < 2) return {0, fail("path is no media path")};
  auto id = lib::text::ParseInt(parts[1]);
  if (!id) return {0, fail(id.error())};
  std::string rel;
  for (size_t i = 2; i < parts.size(); ++i) {
    if (i > 2) rel.push_back('/');
    rel.append(parts[i]);
  }
  std::shared_lock lock(mx);
  return {*id, abs_locked(*id, rel)};
}

void user::init() {
  std::unique_lock lock(mx);
  load_all(values, q::UserTable);
}

void user::Add(const data::tb::User& u) {
  auto copy = std::make_shared<const data::tb::User>(u);
  std::unique_lock lock(mx);
  values[u.ID] = std::move(copy);
}

void user::Del(int64_t id) {
  std::unique_lock lock(mx);
  values.erase(id);
}

lib::Status user::Update(int64_t id) {
  std::unique_lock lock(mx);
  return reload(values, q::UserTable, id);
}

int64_t user::Count() const {
  std::shared_lock lock(mx);
  return static_cast<int64_t>(values.size());
}

bool user::Token(int64_t id, std::string_view token) const {
  std::shared_lock lock(mx);
  auto it = values.find(id);
  return it != values.end() && it->second->Token == token;
}

bool user::IsAdmin(int64_t id, std::string_view token) const {
  std::shared_lock lock(mx);
  auto it = values.find(id);
  return it != values.end() && it->second->Token == token && it->second->Level == "admin";
}

}  // namespace service::storage
