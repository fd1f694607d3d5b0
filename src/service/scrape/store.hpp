// Catalogue writes and cover files: every entry the indexer makes goes through Insert, which
// gives it a cover file in the cover folder and then writes it with its genres; Query and
// Delete find and remove one entry by its key.
//
// A cover is made under a temporary name in the cover folder (".<GV>.<pid>.<n>.jpg": the
// image library picks its saver by the ".jpg" and ffmpeg's image muxer must find no "%")
// and takes its name, the key and ".jpg", only once the entry's create has succeeded, so a
// create that fails (a key already there) never touches an existing entry's cover.
//
// None of these take a lock: the lookups call them under the search lock or a library's
// lock, so two writers of one key do not meet.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/catalogue_db/catalogue_db.hpp"
#include "lib/error/error.hpp"

namespace service::scrape {

using data::catalogue_db::Product;

// The bounds of one cover: a download's connect and total time and redirects, and the size
// of a download or of a local source copied.
struct CoverLimits {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds total{60000};
  long max_redirects = 10;
  int64_t max_bytes = int64_t{20} << 20;
};

CoverLimits coverLimits();
void SetCoverLimits(const CoverLimits& l);

// The cover file of a key, "<GV>.jpg", and where it lives: the temporary folder's cover
// folder.
std::string CoverFileName(std::string_view gv);
std::string CoverPATH(std::string_view name);

// The first entry (lowest id) under the key; "record not found" when there is none. Callers
// take any error as "not in the catalogue yet".
lib::Result<Product> Query(std::string_view key);

// Removes the entries under the key with their genre and tag rows and their cover files;
// their children stay. An unknown key is no error.
lib::Status Delete(std::string_view key);

// The same for the entries under the key with their children and their children's children
// (a show's seasons and episodes), in one transaction.
lib::Status DeleteWithChildren(std::string_view key);

// Removes a library's movies whose videos lie below the folder, as Remove does.
lib::Status DeleteMoviesIn(int64_t media_id, const std::string& folder);

// Removes the given entries (by id) with their genre and tag rows in one transaction, then
// their cover files (by key).
lib::Status Remove(const std::vector<Product>& entries);

// For each entry, Cover holds on entry the image source the lookup found (an address, a
// local picture, or ""): Pic keeps it, Cover becomes the cover file name when a cover file
// was made ("" otherwise), and the file is
// made, in this order of sources: an address (downloaded; the entry is done whatever
// happens), an existing local picture (copied; done whatever happens), the first TMDB poster
// or still of the entry's TMDB id, and for a movie or an episode a frame of its video. Then
// one create writes every entry with its genres (ids written back into the entries); its
// error is Insert's. A failed download, copy or rename is a warn line on the system log.
lib::Status Insert(std::vector<Product>& entries);
lib::Status Insert(Product& entry);

// While one lives on this thread, Insert keeps the movies and episodes it is given (their
// covers made) and writes them at Flush, together in one transaction, instead of one at a
// time: a walk writes a folder's or a season's entries at once, and a killed process leaves
// none of them half written. Such an entry gets no id until the flush; nothing refers to
// movies or episodes by id. The destructor flushes what is left, logging a failure.
class WriteBatch {
 public:
  WriteBatch();
  ~WriteBatch();
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;
  // The entries kept so far.
  size_t size() const;
  // Writes what is kept; its failure is the create's.
  lib::Status Flush();

 private:
  WriteBatch* outer_;
};

// A known entry whose cover download (from the address in Pic) failed for the moment (the
// network, a full disk, a busy server; the cover folder holds the mark "<GV>.retry"), unlike
// an address refused for good (a 4xx answer) or one that gives no picture. RetryCover
// downloads it again and names it in the entry when the entry named none; it needs ID, GV,
// Pic and Cover.
bool CoverToRetry(const Product& e);
lib::Status RetryCover(const Product& e);

// The cover makers. Each writes a new temporary file in the cover folder and returns its
// path; a failure leaves no file behind.
//
// DownloadCover: http and https only, also on redirects (at most the limit's), TLS verified,
// the environment's proxy, within the time limits; a final status outside 2xx is
// "The requested URL returned error: <status>", more than the size limit "Maximum file size
// exceeded"; an empty address or name "url or filenae is empty".
lib::Result<std::string> DownloadCover(std::string_view url, std::string_view name);
// CopyCover: a regular file of at most the size limit ("open <path>: not a regular file",
// "read <path>: file too large").
lib::Result<std::string> CopyCover(const std::string& source, std::string_view name);
// FfmpegGenCover: nothing (and no error) for a path without a video extension; otherwise a
// frame of the video brought to the cover size.
lib::Result<std::optional<std::string>> FfmpegGenCover(const std::string& video, std::string_view name);

// Whether an image source is an address: it parses as a URL with a scheme ("C:\x.jpg" and
// "mailto:x" do; "/p.jpg", "//h/p.jpg" and malformed ones such as "http://h/%zz" do not).
bool isURL(std::string_view source);

// Removes the temporary covers that a process ended midway left in the cover folder: those
// of other processes, or with kAll every one, this process's pid included. Only the start
// may take kAll, before anything of its own is written: a killed server's successor can
// have its pid (the first process of a container always has the same one).
enum class CoverTemps { kOtherProcesses, kAll };
lib::Status RemoveCoverTemps(CoverTemps which = CoverTemps::kOtherProcesses);

}  // namespace service::scrape
