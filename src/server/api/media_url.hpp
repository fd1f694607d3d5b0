// The one place that makes play URLs of library files. The file route decodes them back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace server::api {

// "/mediaserver" joined with the media path, cleaned, and percent-encoded byte by byte:
// letters, digits and "-_.~$&+,/:;=@" stay, every other byte (a "%" too) becomes %XX.
// The media path is cleaned as a rooted path first, so no stored text can make a URL that
// leaves /mediaserver ("/../x" gives /mediaserver/x).
std::string MediaDownloadURL(std::string_view media_path);

// Sorts URLs by the bytes of their encoded text: the order pages of a chapter are read in
// (a name beginning with a non-ASCII letter comes first, numbers sort as text).
void sort_urls(std::vector<std::string>& urls);

}  // namespace server::api
