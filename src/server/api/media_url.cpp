#include "server/api/media_url.hpp"

#include <algorithm>

#include "lib/text/path.hpp"
#include "lib/web/url.hpp"

namespace server::api {

std::string MediaDownloadURL(std::string_view media_path) {
  std::string rooted = "/";
  rooted += media_path;
  std::string clean = lib::text::Clean(rooted);  // rooted, so it begins with "/" and stays below it
  return lib::web::escape_path(clean == "/" ? "/mediaserver" : "/mediaserver" + clean);
}

void sort_urls(std::vector<std::string>& urls) { std::sort(urls.begin(), urls.end()); }

}  // namespace server::api
