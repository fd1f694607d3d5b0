/*
 * Parses the command line into a Flag and creates the store and temporary folder trees.
 * parse_flags walks the words, looks each option up in kOptions to learn whether it takes a value,
 * and hands that value to assign, which sets the matching Flag member. Open prints any parse error
 * or the help text, then creates the store tree before the temporary one; both MkdirAll methods
 * share make_tree. AppConfig is the process-wide Config, empty until it is assigned.
 */
#include "configs/configs.hpp"

#include <cstdio>
#include <string_view>

#include "lib/text/path.hpp"
#include "lib/text/strconv.hpp"
#include "pkgs/file/file.hpp"

namespace configs {

Config AppConfig;

namespace {

using lib::fail;

// Also serves as the error message for -h and --help: Open compares the message with this text to
// send help to standard output.
const std::string kHelp =
    "Usage:\n"
    "  --dev            debug model (default false)\n"
    "  --addr string    server addr (default \"0.0.0.0\")\n"
    "  --port int       server (default 8990)\n"
    "  --store string   store path (default \"./store\")\n"
    "  --tmp string     tmp path (default \"./tmp\")\n"
    "  --watch          watch file (default false)\n"
    "  --rf             删除数据 (default false)\n"
    "  -h, --help       show this help";

// How parse_flags takes a value: Bool takes none, while Text and Int take "=value" or else the
// next word.
enum class Kind { Bool, Text, Int };

struct Option {
  std::string_view name;
  Kind kind;
};

constexpr Option kOptions[] = {
    {"dev", Kind::Bool},  {"addr", Kind::Text},  {"port", Kind::Int}, {"store", Kind::Text},
    {"tmp", Kind::Text},  {"watch", Kind::Bool}, {"rf", Kind::Bool},
};

// Bool options only ever set true, whatever the value. A name outside the branches is accepted
// unchanged, but parse_flags passes only names from kOptions.
lib::Status assign(Flag& f, std::string_view name, const std::string& value) {
  if (name == "dev") {
    f.Dev = true;
  } else if (name == "watch") {
    f.Watch = true;
  } else if (name == "rf") {
    f.Rf = true;
  } else if (name == "addr") {
    f.Addr = value;
  } else if (name == "store") {
    f.Store = Store(value);
  } else if (name == "tmp") {
    f.Tmp = Tmp(value);
  } else if (name == "port") {
    // For example "--port=abc" fails with: invalid value "abc" for option --port.
    auto n = lib::text::Atoi(value);
    if (!n) return fail("invalid value " + lib::text::Quote(value) + " for option --port");
    f.Port = *n;
  }
  return {};
}

// Creates `path` (made absolute for the checks only) and then each sub-folder of it.
lib::Status make_tree(const std::string& path, const char* no_dir, std::initializer_list<std::string_view> subs) {
  auto abs = TRY(lib::text::Abs(path));
  TRY(pkgs::file::MkdirAll(abs));
  if (!pkgs::file::IsDir(abs)) return fail(no_dir);
  for (auto sub : subs) TRY(pkgs::file::MkdirAll(lib::text::Join(path, sub)));
  return {};
}

}  // namespace

std::string Store::DB() const { return lib::text::Join(path_, "db"); }
lib::Status Store::MkdirAll() const { return make_tree(path_, "store no dir", {"db"}); }

std::string Tmp::Cover() const { return lib::text::Join(path_, "cover"); }
std::string Tmp::Logs() const { return lib::text::Join(path_, "logs"); }
std::string Tmp::Iptvs() const { return lib::text::Join(path_, "iptvs"); }
std::string Tmp::Transcodes() const { return lib::text::Join(path_, "transcodes"); }
lib::Status Tmp::MkdirAll() const {
  return make_tree(path_, "tmp no dir", {"cover", "logs", "iptvs", "transcodes"});
}

std::string Flag::ServerAddr() const {
  return (Addr.empty() ? std::string("0.0.0.0") : Addr) + ":" + lib::text::itoa(Port == 0 ? 8990 : Port);
}

const std::string& help_text() { return kHelp; }

lib::Result<Flag> parse_flags(const std::vector<std::string>& args) {
  // The defaults go in first so that options override them; when an option is repeated, the last
  // one wins.
  Flag f;
  f.Addr = "0.0.0.0";
  f.Port = 8990;
  f.Store = Store("./store");
  f.Tmp = Tmp("./tmp");
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Everything after "--" is ignored, even option words.
    if (arg == "--") break;
    // Help wins wherever it stands, even after options that were already parsed.
    if (arg == "-h" || arg == "--help") return fail(kHelp);
    // Words that are not options ("false", "-") are ignored wherever they stand.
    if (arg.size() < 2 || arg[0] != '-') continue;
    std::string_view word(arg);
    const size_t eq = word.find('=');
    const bool has_value = eq != std::string_view::npos;
    std::string_view spelled = word.substr(0, eq);
    // A single-dash word such as "-x" is an error, since "-h" was handled above.
    if (arg[1] != '-') return fail("unknown option: " + std::string(spelled));
    std::string_view name = spelled.substr(2);
    // Only "--help=value" gets here, because the bare forms returned above.
    if (name == "help") return fail("option --help takes no value");
    const Option* opt = nullptr;
    for (const auto& o : kOptions) {
      if (o.name == name) opt = &o;
    }
    if (opt == nullptr) return fail("unknown option: " + std::string(spelled));
    std::string value;
    if (opt->kind == Kind::Bool) {
      if (has_value) return fail("option --" + std::string(name) + " takes no value");
    } else if (has_value) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];  // the next word, even when it starts with "-"
    } else {
      return fail("option --" + std::string(name) + " needs a value");
    }
    TRY(assign(f, name, value));
  }
  return f;
}

lib::Result<Config> Open(const std::vector<std::string>& args) {
  auto flags = parse_flags(args);
  if (!flags) {
    const std::string& msg = flags.error().msg;
    // The error is printed here and also returned, so the caller stops after either help or a bad
    // option.
    std::FILE* stream = msg == kHelp ? stdout : stderr;
    std::fputs(msg.c_str(), stream);
    std::fputc('\n', stream);
    return fail(flags.error());
  }
  Config c;
  // Config adds no members, so assigning its Flag base copies every parsed option.
  static_cast<Flag&>(c) = std::move(*flags);
  TRY(c.Store.MkdirAll());
  TRY(c.Tmp.MkdirAll());
  return c;
}

}  // namespace configs
