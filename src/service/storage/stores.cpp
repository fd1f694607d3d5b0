/*
 * Keeps in-memory copies of the library and account tables, with lookups that need no database
 * query. The generic store is a map from id to an immutable record behind a shared_mutex. init,
 * put, Del and Update replace whole records under the exclusive lock, then call changed outside it
 * with the old and new record. For accounts, changed forgets remembered tokens. Readers take the
 * shared lock and hand out copies or shared pointers, so a record already handed out stays valid
 * after it is replaced. The user store also keeps every library link by user id, rebuilt whole by
 * load_links. UserMediaIds joins the two stores, taking one store's lock and then the other's.
 */
#include "service/storage/stores.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include "gen/library_query/library_query.hpp"
#include "lib/text/path.hpp"
#include "lib/text/strconv.hpp"
#include "pkgs/log/log.hpp"
#include "service/storage/tokens.hpp"

namespace service::storage {

namespace q = gen::library_query;
using lib::fail;

// Both start as empty stores, so a read before Init finds no record rather than a null pointer.
std::shared_ptr<media> MediaStore = std::make_shared<media>();
std::shared_ptr<user> UserStore = std::make_shared<user>();

// Init fills a fresh store with init before it assigns the global, so the global is only ever set
// to a store that is already loaded.
std::shared_ptr<media> NewMedia() { return std::make_shared<media>(); }
std::shared_ptr<user> NewUser() { return std::make_shared<user>(); }

namespace {

// Carries ErrKind::NotFound, so callers can tell a missing library or a path outside it from other
// failures.
lib::Error not_found() { return lib::Error("not found", lib::ErrKind::NotFound); }

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The table each store copies, and the place its read errors are logged under.
const q::media& table_of(const data::library_db::Media*) { return q::MediaTable; }
const q::user& table_of(const data::library_db::User*) { return q::UserTable; }
constexpr std::string_view place_of(const data::library_db::Media*) { return "MediaStore.init"; }
constexpr std::string_view place_of(const data::library_db::User*) { return "UserStore.init"; }

}  // namespace

template <class R>
void store<R>::init() {
  // A null pointer of type R only picks the table_of and place_of overload for this store; it is
  // never dereferenced.
  const R* tag = nullptr;
  std::optional<lib::Error> failed;
  {
    std::unique_lock lock(mx);
    // The table is read under the exclusive lock, so readers wait until every row is in. The map
    // is not cleared first: when a row's ID repeats, the last row wins.
    auto rows = table_of(tag).Find();
    if (rows) {
      for (auto& r : *rows) {
        int64_t id = r.ID;
        values[id] = std::make_shared<const R>(std::move(r));
      }
    } else {
      failed = rows.error();
    }
  }
  // Logged after the store's lock is released: no other lock is taken under it.
  if (failed) pkgs::log::Swallowed(place_of(tag), *failed);
}

template <class R>
void store<R>::Add(const R& r) {
  put(std::make_shared<const R>(r));
}

template <class R>
void store<R>::put(std::shared_ptr<const R> r) {
  int64_t id = r->ID;
  std::shared_ptr<const R> before;
  {
    std::unique_lock lock(mx);
    // operator[] makes an empty slot for a new id, so before is null then. The old record is kept
    // alive until changed has seen it.
    before = std::exchange(values[id], r);
  }
  // changed runs after the lock is released; for accounts it calls ForgetTokens, which keeps that
  // call out of the store's lock.
  changed(before.get(), r.get());
}

template <class R>
void store<R>::Del(int64_t id) {
  std::shared_ptr<const R> before;
  {
    std::unique_lock lock(mx);
    if (auto it = values.find(id); it != values.end()) {
      // Deleting an id the store does not hold changes nothing and calls no changed.
      before = std::move(it->second);
      values.erase(it);
    }
  }
  if (before) changed(before.get(), nullptr);
}

template <class R>
lib::Status store<R>::Update(int64_t id) {
  const R* tag = nullptr;
  const auto& table = table_of(tag);
  std::shared_ptr<const R> before, after;
  {
    std::unique_lock lock(mx);
    // The query runs under the exclusive lock, so no put of the same id can come between the read
    // and the exchange. On an error TRY returns, the guard unlocks and the old record stays.
    auto row = TRY(table.Where(table.ID.Eq(id)).First());
    int64_t key = row.ID;
    after = std::make_shared<const R>(std::move(row));
    before = std::exchange(values[key], after);
  }
  changed(before.get(), after.get());
  return {};
}

template <>
void store<data::library_db::Media>::changed(const data::library_db::Media*, const data::library_db::Media*) {}

// A token remembered for an account whose Token changed can no longer pass the guards.
template <>
void store<data::library_db::User>::changed(const data::library_db::User* before, const data::library_db::User* after) {
  if (before == nullptr) return;
  // If the account had token a and now has b, or was deleted, its id's remembered tokens are
  // dropped. If the token is unchanged, nothing is dropped.
  if (after == nullptr || after->Token != before->Token) ForgetTokens(before->ID);
}

template <class R>
int64_t store<R>::Count() const {
  std::shared_lock lock(mx);
  return static_cast<int64_t>(values.size());
}

template class store<data::library_db::Media>;
template class store<data::library_db::User>;

void media::Add(const data::library_db::Media& m) {
  auto copy = std::make_shared<data::library_db::Media>(m);
  copy->Users.clear();
  put(std::move(copy));
}

std::vector<data::library_db::Media> media::Values() const {
  std::shared_lock lock(mx);
  std::vector<data::library_db::Media> out;
  out.reserve(values.size());
  // Each record is copied out under the shared lock, so the vector does not change when the store
  // does later.
  for (const auto& [id, m] : values) out.push_back(*m);
  return out;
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
    // Splitting "/3/Movies/A.mkv" gives "", "3", "Movies", "A.mkv", and parts[0] is ignored. "/3"
    // gives an empty rel, which is the folder itself. A path without any slash gives one part and
    // is refused.
    parts.push_back(media_path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // This failure is not of kind NotFound, and the id is 0.
  if (parts.size() < 2) return {0, fail("path is no media path")};
  auto id = lib::text::ParseInt(parts[1]);
  if (!id) return {0, fail(id.error())};
  std::string rel;
  for (size_t i = 2; i < parts.size(); ++i) {
    if (i > 2) rel.push_back('/');
    rel.append(parts[i]);
  }
  std::shared_lock lock(mx);
  // The parsed id is returned even when abs_locked fails.
  return {*id, abs_locked(*id, rel)};
}

void user::init() {
  // The links are loaded even when reading the accounts failed.
  store<data::library_db::User>::init();
  lib::ignore_failure(load_links("UserStore.init"),
                      "told to the system log by load_links; the readers see no library until the next load");
}

void user::Del(int64_t id) {
  {
    std::unique_lock lock(mx);
    links.erase(id);
  }
  store<data::library_db::User>::Del(id);
}

lib::Status user::UpdateLinks() { return load_links("UserStore.UpdateLinks"); }

lib::Status user::load_links(std::string_view place) {
  const auto& mu = q::MediaUserTable;
  std::optional<lib::Error> failed;
  {
    std::unique_lock lock(mx);
    // Ordering by link ID keeps each user's list in link order, which LinkedMediaIds returns.
    // fresh replaces links only when the whole read succeeded.
    auto rows = mu.Order(mu.ID).Find();
    if (rows) {
      decltype(links) fresh;
      for (const auto& r : *rows) {
        // A link whose library column was emptied joins no library.
        if (r.MediaID != 0) fresh[r.UserID].push_back(Link{r.ID, r.MediaID});
      }
      links = std::move(fresh);
    } else {
      failed = rows.error();
    }
  }
  if (failed) {
    pkgs::log::Swallowed(place, *failed);
    // The error is logged here and also returned: init ignores it, and UpdateLinks passes it on.
    return lib::fail(*failed);
  }
  return {};
}

std::vector<int64_t> user::LinkedMediaIds(int64_t user_id) const {
  std::vector<int64_t> ids;
  std::shared_lock lock(mx);
  auto it = links.find(user_id);
  // A user with no links gets an empty list.
  if (it == links.end()) return ids;
  ids.reserve(it->second.size());
  for (const Link& l : it->second) ids.push_back(l.media_id);
  return ids;
}

std::shared_ptr<const data::library_db::User> user::Get(int64_t id) const {
  std::shared_lock lock(mx);
  auto it = values.find(id);
  return it == values.end() ? nullptr : it->second;
}

std::vector<int64_t> media::Filter(std::vector<int64_t> ids, const std::vector<std::string>& types) const {
  std::shared_lock lock(mx);
  // Ids the store does not hold are removed, and the order of the rest is kept. With ids {4,7,9}
  // where 7 is unknown, types {"x"}, 4 of type "x" and 9 of type "y", the result is {4}. With no
  // types, it is {4,9}.
  std::erase_if(ids, [&](int64_t id) {
    auto it = values.find(id);
    if (it == values.end()) return true;
    return !types.empty() && std::find(types.begin(), types.end(), it->second->Type) == types.end();
  });
  return ids;
}

std::vector<int64_t> UserMediaIds(int64_t user_id, const std::vector<std::string>& types) {
  // One store's lock after the other's, never both at once.
  return MediaStore->Filter(UserStore->LinkedMediaIds(user_id), types);
}

bool user::Token(int64_t id, std::string_view token) const {
  std::shared_lock lock(mx);
  auto it = values.find(id);
  return it != values.end() && it->second->Token == token;
}

bool user::IsAdmin(int64_t id, std::string_view token) const {
  std::shared_lock lock(mx);
  auto it = values.find(id);
  // The level must equal "admin" exactly, and the token check is the same as in Token.
  return it != values.end() && it->second->Token == token && it->second->Level == "admin";
}

}  // namespace service::storage
