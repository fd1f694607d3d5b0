/*
 * Keeps named settings as key/value rows of the option table of the library database. The two
 * records "meta" and "Encodingsetting" are JSON text, decoded by the query helpers and encoded by
 * the update helpers, which all go through QueryOption and UpdateOption. UpdateOption first tries
 * an UPDATE and falls back to an INSERT when no row matched.
 */
#include "service/dao/options.hpp"

#include "gen/library_query/library_query.hpp"
#include "lib/json/json.hpp"

namespace service::dao {

namespace q = gen::library_query;

lib::Result<std::string> QueryOption(std::string_view key) {
  const auto& O = q::OptionTable;
  // First fails when no row has the key, and TRY returns that error unchanged.
  auto row = TRY(O.Where(O.OptionKey.Eq(std::string(key))).First());
  return std::move(row.OptionValue);
}

lib::Status UpdateOption(std::string_view key, std::string_view value) {
  const auto& O = q::OptionTable;
  auto info = TRY(O.Where(O.OptionKey.Eq(std::string(key))).Update(O.OptionValue, std::string(value)));
  // Zero affected rows means no row has the key, so a new row is created.
  if (info.RowsAffected != 0) return {};
  data::library_db::Option row{.OptionKey = std::string(key), .OptionValue = std::string(value)};
  return O.Create(row);
}

lib::Status DeleteOption(std::string_view key) {
  const auto& O = q::OptionTable;
  // Only the error of the delete matters; an unmatched key deletes nothing and succeeds.
  TRY(O.Where(O.OptionKey.Eq(std::string(key))).Delete());
  return {};
}

lib::Result<models::OptionMeta> QueryOptionMeta() {
  // The key "meta" is shared with UpdateOptionMeta, and "Encodingsetting" below is case-sensitive
  // in the same way.
  std::string text = TRY(QueryOption("meta"));
  models::OptionMeta meta;
  TRY(lib::json::from_json(text, meta));
  return meta;
}

lib::Result<models::OptionMeta> UpdateOptionMeta(std::string_view authorization, bool enable) {
  // Stored in the request's form, whose text is exactly the OptionMeta it embeds.
  models::RequestOptionMeta req;
  req.authorization = std::string(authorization);
  req.enable = enable;
  TRY(UpdateOption("meta", lib::json::to_json(req)));
  // The slice returned is the stored values; nothing is read back from the database.
  return static_cast<models::OptionMeta>(req);
}

lib::Result<models::Encodingsetting> QueryOptionEncodingsetting() {
  std::string text = TRY(QueryOption("Encodingsetting"));
  models::Encodingsetting setting;
  TRY(lib::json::from_json(text, setting));
  return setting;
}

lib::Result<models::Encodingsetting> UpdateOptionEncodingsetting(std::string_view ffmpeg, std::string_view hwaccel,
                                                                 int64_t threads, std::string_view videoEncodecs) {
  models::Encodingsetting setting;
  setting.ffmpeg = std::string(ffmpeg);
  setting.hwaccel = std::string(hwaccel);
  setting.threads = threads;
  setting.videoEncodecs = std::string(videoEncodecs);
  TRY(UpdateOption("Encodingsetting", lib::json::to_json(setting)));
  // Returns the setting as built, not as reread from the table.
  return setting;
}

}  // namespace service::dao
