// Content types by extension and by the first bytes (the rules of the WHATWG MIME sniffing
// standard, reduced to what a media server meets).
#include <array>
#include <cstring>

#include "lib/text/utf8.hpp"
#include "lib/web/file_answer.hpp"

namespace lib::web {

// Lowercases the extension, dot included, for ASCII letters only and compares it row by row.
// ".JPG" finds ".jpg" and gives "image/jpeg"; an extension not in the table gives an empty view.
std::string_view content_type_by_ext(std::string_view ext) {
  struct Row {
    std::string_view ext, type;
  };
  static constexpr Row kTypes[] = {
      {".aac", "audio/aac"},
      {".aif", "audio/x-aiff"},
      {".ass", "text/x-ssa; charset=utf-8"},
      {".avi", "video/x-msvideo"},
      {".avif", "image/avif"},
      {".bmp", "image/bmp"},
      {".css", "text/css; charset=utf-8"},
      {".flac", "audio/flac"},
      {".flv", "video/x-flv"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".log", "text/plain; charset=utf-8"},
      {".m3u", "audio/x-mpegurl"},
      {".m3u8", "application/vnd.apple.mpegurl"},
      {".m4a", "audio/mp4"},
      {".m4v", "video/mp4"},
      {".mid", "audio/midi"},
      {".map", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".mkv", "video/x-matroska"},
      {".mov", "video/quicktime"},
      {".mp3", "audio/mpeg"},
      {".mp4", "video/mp4"},
      {".oga", "audio/ogg"},
      {".ogg", "audio/ogg"},
      {".ogv", "video/ogg"},
      {".opus", "audio/ogg"},
      {".otf", "font/otf"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".srt", "application/x-subrip"},
      {".ssa", "text/x-ssa; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".ts", "video/mp2t"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".vtt", "text/vtt; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".wav", "audio/x-wav"},
      {".webm", "video/webm"},
      {".webp", "image/webp"},
      {".wmv", "video/x-ms-wmv"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
  };
  // No extension in the table is longer than 8 bytes, which is what the 9-byte buffer allows.
  // Anything longer is treated as unknown without a lookup.
  if (ext.empty() || ext.size() > 8) return {};
  char lower[9];
  for (size_t i = 0; i < ext.size(); ++i) {
    char c = ext[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  std::string_view key(lower, ext.size());
  for (const auto& r : kTypes) {
    if (r.ext == key) return r.type;
  }
  return {};
}

namespace {

// The bytes skipped as blanks before a leading markup tag.
bool is_ws(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

// Case-insensitive prefix match of an HTML tag followed by a blank or '>'.
bool html_tag(std::string_view data, std::string_view tag) {
  if (data.size() < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    unsigned char t = static_cast<unsigned char>(tag[i]);
    // Only letters of the tag fold case: clearing bit 0x20 turns 'h' into 'H', so "<html>" matches
    // "<HTML", while '!' and '-' must match exactly.
    if (t >= 'A' && t <= 'Z') c &= 0xDF;
    if (c != t) return false;
  }
  // The tag must be followed by a space or '>'. "<br/>" does not count, and neither does "<bx".
  unsigned char end = static_cast<unsigned char>(data[tag.size()]);
  return end == ' ' || end == '>';
}

bool starts(std::string_view data, std::string_view sig) { return data.substr(0, sig.size()) == sig; }

bool mp4_signature(std::string_view d) {
  if (d.size() < 12) return false;
  // The first four bytes read big-endian as the box size. The box must be a multiple of 4, lie
  // wholly inside data (at most 512 bytes here) and be of type "ftyp".
  uint32_t box = (static_cast<unsigned char>(d[0]) << 24) | (static_cast<unsigned char>(d[1]) << 16) |
                 (static_cast<unsigned char>(d[2]) << 8) | static_cast<unsigned char>(d[3]);
  if (box % 4 != 0 || d.size() < box || d.substr(4, 4) != "ftyp") return false;
  // Brands are checked every 4 bytes from offset 8, looking at their first 3 bytes only. A 24-byte
  // box checks offsets 8, 16 and 20.
  for (size_t st = 8; st + 3 <= box && st + 3 <= d.size(); st += 4) {
    if (st == 12) continue;  // the minor version
    if (d.substr(st, 3) == "mp4") return true;
  }
  return false;
}

}  // namespace

std::string_view sniff_content_type(std::string_view data) {
  // Only the first 512 bytes are looked at.
  if (data.size() > 512) data = data.substr(0, 512);

  size_t first = 0;
  while (first < data.size() && is_ws(static_cast<unsigned char>(data[first]))) ++first;
  // Only the markup tests skip leading blanks; every signature after them is matched at byte 0 of
  // data.
  std::string_view text = data.substr(first);
  static constexpr std::string_view kHtmlTags[] = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",    "<DIV", "<FONT", "<TABLE",
      "<A",             "<STYLE", "<TITLE", "<B",    "<BODY",   "<BR",    "<P",   "<!--"};
  for (auto tag : kHtmlTags) {
    if (html_tag(text, tag)) return "text/html; charset=utf-8";
  }
  if (starts(text, "<?xml")) return "text/xml; charset=utf-8";
  if (starts(data, "%PDF-")) return "application/pdf";
  if (starts(data, "%!PS-Adobe-")) return "application/postscript";
  if (starts(data, "\xFE\xFF")) return "text/plain; charset=utf-16be";
  if (starts(data, "\xFF\xFE")) return "text/plain; charset=utf-16le";
  if (starts(data, "\xEF\xBB\xBF")) return "text/plain; charset=utf-8";
  if (starts(data, std::string_view("\x00\x00\x01\x00", 4)) ||
      starts(data, std::string_view("\x00\x00\x02\x00", 4))) {
    return "image/x-icon";
  }
  if (starts(data, "BM")) return "image/bmp";
  if (starts(data, "GIF87a") || starts(data, "GIF89a")) return "image/gif";
  if (starts(data, "\x89PNG\x0D\x0A\x1A\x0A")) return "image/png";
  if (starts(data, "\xFF\xD8\xFF")) return "image/jpeg";
  // The length checks keep the fixed-offset substr reads inside the data.
  if (data.size() >= 14 && starts(data, "RIFF") && data.substr(8, 6) == "WEBPVP") return "image/webp";
  if (data.size() >= 12 && starts(data, "RIFF") && data.substr(8, 4) == "WAVE") return "audio/wave";
  if (data.size() >= 12 && starts(data, "RIFF") && data.substr(8, 4) == "AVI ") return "video/avi";
  if (starts(data, "ID3")) return "audio/mpeg";
  if (starts(data, "fLaC")) return "audio/flac";
  if (starts(data, "OggS\x00")) return "application/ogg";
  if (starts(data, "\x1A\x45\xDF\xA3")) return "video/webm";
  if (mp4_signature(data)) return "video/mp4";
  if (starts(data, std::string_view("\x00\x61\x73\x6D", 4))) return "application/wasm";
  if (starts(data, "PK\x03\x04")) return "application/zip";
  if (starts(data, "\x1F\x8B\x08")) return "application/x-gzip";
  if (starts(data, "Rar!\x1A\x07")) return "application/x-rar-compressed";
  if (starts(data, "wOFF")) return "font/woff";
  if (starts(data, "wOF2")) return "font/woff2";

  // Text unless a byte that never appears in text is present.
  for (unsigned char c : data) {
    // Control bytes mark binary data, except 0x09, 0x0A, 0x0C, 0x0D and 0x1B, which pass as text.
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

}  // namespace lib::web
