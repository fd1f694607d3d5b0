#include "service/dao/options.hpp"

#include "gen/query/query.hpp"

namespace service::dao {

namespace q = gen::query;

lib::Result<std::string> QueryOption(std::string_view key) {
  const auto& O = q::OptionTable;
  auto row = TRY(O.Where(O.OptionKey.Eq(std::string(key))).First());
  return std::move(row.OptionValue);
}

lib::Status UpdateOption(std::string_view key, std::string_view value) {
  const auto& O = q::OptionTable;
  auto info = TRY(O.Where(O.OptionKey.Eq(std::string(key))).Update(O.OptionValue, std::string(value)));
  if (info.RowsAffected != 0) return {};
  data::tb::Option row{.OptionKey = std::string(key), .OptionValue = std::string(value)};
  return O.Create(row);
}

}  // namespace service::dao
