// The metadata settings and the ffmpeg settings against the real executable: what is
// answered, what lands in the option rows, and that the TMDB authorization never shows.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "lib/json/json.hpp"
#include "lib/proc/facts.hpp"
#include "models/envelope.hpp"
#include "models/option.hpp"
#include "server/router/fixture.hpp"
#include <sys/stat.h>

using namespace httptest;
using testsupport::HttpResponse;
using testsupport::ServerProcess;

namespace {

// Wraps a JSON text in the success envelope. Expected answers are compared as whole strings, so
// key order and spacing must match the server's output byte for byte.
std::string ok_data(const std::string& json) { return "{\"success\":true,\"data\":" + json + "}"; }

// Reads one option row's value straight from the database. The key is pasted into the SQL, so only
// fixed keys from these tests belong here. The first meta step expects an empty string while no
// row exists.
std::string option(const ServerProcess& s, const std::string& key) {
  return sql(s, "SELECT option_value FROM j_option WHERE option_key='" + key + "'");
}

// The JSON reader's own text for a body that does not decode as the record.
template <class T>
std::string reader_text(std::string_view body) {
  // Decodes the body with the same reader the handlers use, so each expected refusal follows the
  // reader's own wording. A body that decodes yields a marker no server answer can equal, so that
  // step fails visibly.
  T out;
  auto st = lib::json::decode_body(body, out);
  return st ? "(it decodes)" : models::fail_body(st.error().msg);
}

struct Admin {
  std::unique_ptr<ServerProcess> server;
  std::string token;
  int port = 0;

  // The server must exist before its port is read, and the admin token needs that port and the
  // generated password.
  explicit Admin(testsupport::ServerOptions opts = {}) {
    server = std::make_unique<ServerProcess>(std::move(opts));
    port = server->port();
    token = login(port, "admin", server->password());
  }
  // Both helpers return only the body and always send the admin token.
  std::string get(const std::string& target) const { return call(port, "GET", target, token).body; }
  std::string post(const std::string& target, const std::string& body) const {
    return call(port, "POST", target, token, body).body;
  }
};

TEST(MetaSettings, SavesKeepTheStoredAuthorizationAndNeverShowIt) {
  testsupport::ServerOptions opts;
  opts.extra_args = {"--dev"};  // every SQL statement and request line on standard output
  Admin a(std::move(opts));
  // The answer is the exact response body, and stored is the meta option row expected after the
  // step.
  struct Step {
    std::string method, body, answer, stored;
  };
  // Neither answer ever carries the authorization. An off switch is left out of the answer, so
  // "off" shows an empty meta object.
  const std::string off = ok_data("{\"meta\":{}}"), on = ok_data("{\"meta\":{\"enable\":true}}");
  // The steps share one server and depend on their order. The empty and blank authorizations keep
  // tok-A only because an earlier step stored it. A stored off switch is left out of the row. Each
  // refused body leaves tok-B in place.
  const Step steps[] = {
      {"GET", "", error_body("record not found"), ""},
      {"POST", R"({"enable":true})", on, R"({"enable":true})"},
      // Blanks of both kinds around a pasted token go: a line feed and a no-break space.
      {"POST", "{\"enable\":false,\"authorization\":\"  tok-A\\n\\u00a0\"}", off, R"({"authorization":"tok-A"})"},
      {"GET", "", off, R"({"authorization":"tok-A"})"},
      {"POST", R"({"enable":true,"authorization":""})", on, R"({"authorization":"tok-A","enable":true})"},
      {"POST", R"({"enable":true,"authorization":" "})", on, R"({"authorization":"tok-A","enable":true})"},
      // A missing switch is off.
      {"POST", R"({"authorization":"tok-B"})", off, R"({"authorization":"tok-B"})"},
      {"POST", "", reader_text<models::RequestOptionMeta>(""), R"({"authorization":"tok-B"})"},
      {"POST", R"({"enable":"yes"})", reader_text<models::RequestOptionMeta>(R"({"enable":"yes"})"),
       R"({"authorization":"tok-B"})"},
      {"POST", R"({"enable":true,"authorization":5})",
       reader_text<models::RequestOptionMeta>(R"({"enable":true,"authorization":5})"), R"({"authorization":"tok-B"})"},
      {"POST", R"({"enable":null})", off, R"({"authorization":"tok-B"})"},
      {"GET", "", off, R"({"authorization":"tok-B"})"},
  };
  // Every answer is gathered so that one search can prove that no response showed the token.
  std::string answers;
  for (const auto& s : steps) {
    std::string got = s.method == "GET" ? a.get("/api/option/meta") : a.post("/api/option/meta", s.body);
    EXPECT_EQ(got, s.answer) << s.method << " " << s.body;
    // The row is checked after each step, GETs included, so a read that wrote to the row would
    // also be caught.
    EXPECT_EQ(option(*a.server, "meta"), s.stored) << s.method << " " << s.body;
    answers += got;
  }
  EXPECT_EQ(answers.find("tok-"), std::string::npos);
  // With --dev, the SQL statements and request lines go to standard output, so this also catches
  // the token leaking through a logged statement or request.
  EXPECT_EQ(a.server->out().find("tok-"), std::string::npos);
  EXPECT_EQ(a.server->err().find("tok-"), std::string::npos);
  // A log file may not exist yet; only the files that were written are searched.
  for (const char* log : {"tmp/logs/sys.log", "tmp/logs/apps.log"}) {
    const std::string path = a.server->dir().join(log);
    if (testsupport::exists(path)) {
      EXPECT_EQ(testsupport::read_file(path).find("tok-"), std::string::npos) << log;
    }
  }
}

TEST(MetaSettings, OnlyAnAdministratorReadsOrChangesThem) {
  Admin a;
  // A second account without administrator rights, used to check the refusals.
  ASSERT_EQ(create_user(a.port, a.token, "viewer", "viewer-pass-1"), kOk);
  const std::string user = login(a.port, "viewer", "viewer-pass-1");
  // Both routes share the same rules. With no token the answer is kLoginFirst. With a non-admin
  // token, both GET and POST answer kNoRight.
  for (const char* target : {"/api/option/meta", "/api/option/encodingsetting"}) {
    EXPECT_EQ(call(a.port, "GET", target).body, kLoginFirst) << target;
    EXPECT_EQ(call(a.port, "GET", target, user).body, kNoRight) << target;
    // This body would be a valid save for either route, so the refusal must come from the rights
    // check and not from the reader.
    EXPECT_EQ(call(a.port, "POST", target, user, R"({"enable":true,"ffmpeg":"/bin/sh"})").body, kNoRight) << target;
  }
  EXPECT_EQ(call(a.port, "GET", "/api/option/encodingsettings", user).body, kNoRight);
  // The refused POSTs wrote nothing to the meta row.
  EXPECT_EQ(option(*a.server, "meta"), "");
  // With no saved encoding row returned, the GET answers the defaults: the program name ffmpeg and
  // "default" for acceleration and encoder.
  EXPECT_EQ(a.get("/api/option/encodingsetting"),
            ok_data(R"({"ffmpeg":"ffmpeg","hwaccel":"default","videoEncodecs":"default"})"));
}

// An ffmpeg that answers -version as ffmpeg does, prints fixed listings of accelerations and
// encoders, and hands every other call (the test encode of a save) to the real ffmpeg.
std::string stand_in(const testsupport::TempDir& dir) {
  // The -version line begins with "ffmpeg version", which is what the server's check looks for. It
  // lists three encoders, but the expected choices hold only libx264 and libaom-av1.
  std::string p = dir.write("bin/fake-ffmpeg",
                            "#!/bin/sh\n"
                            "case \"$*\" in\n"
                            "  -version) printf 'ffmpeg version stand-in\\n' ;;\n"
                            "  *-hwaccels*) printf 'Hardware acceleration methods:\\nvdpau\\ncuda\\n\\n' ;;\n"
                            "  *-encoders*) printf 'Encoders:\\n V..... = Video\\n ------\\n"
                            " V....D libx264              libx264 H.264 / AVC (codec h264)\\n"
                            " V....D mpeg4                MPEG-4 part 2\\n"
                            " V....D libaom-av1           libaom AV1 (codec av1)\\n' ;;\n"
                            "  *) exec ffmpeg \"$@\" ;;\n"
                            "esac\n"
                            "exit 0\n");
  ::chmod(p.c_str(), 0755);
  // The script is made executable before its path is returned, so the server can run it directly.
  return p;
}

TEST(EncodingSettings, SavesReplaceTheSettingAndTheChoicesFollowThePathInUse) {
  Admin a;
  testsupport::TempDir bin;
  const std::string fake = stand_in(bin);
  // The choices answer reports maxThreads as the usable CPU count seen by this process.
  const std::string cpus = std::to_string(lib::proc::usable_cpus());
  const std::string fake_choices = ok_data(R"({"ffmpeg":")" + fake + R"(","hwaccels":["vdpau","cuda"],"maxThreads":)" +
                                           cpus + R"(,"videoEncodecs":["libx264","libaom-av1"]})");
  struct Step {
    std::string body, answer, stored, choices;
  };
  // A save that names every field. Its answer and its stored row are the same text.
  const std::string full = R"({"ffmpeg":")" + fake + R"(","hwaccel":"default","threads":2,"videoEncodecs":"libx264"})";
  // This is read before any POST. The final check needs the server to have written an encoding row
  // already at start-up.
  const std::string stored_full = option(*a.server, "Encodingsetting");
  const Step steps[] = {
      {full, ok_data(full), full, fake_choices},
      // Only what is given is stored; an empty path keeps the program in use until restart.
      {R"({"ffmpeg":"","threads":1})", ok_data(R"({"threads":1})"), R"({"threads":1})", fake_choices},
      // Wrong types and fractions are refused and change nothing.
      {R"({"threads":1.5})", reader_text<models::Encodingsetting>(R"({"threads":1.5})"), R"({"threads":1})",
       fake_choices},
      {R"({"threads":"2"})", reader_text<models::Encodingsetting>(R"({"threads":"2"})"), R"({"threads":1})",
       fake_choices},
      {R"({"threads":1e2})", reader_text<models::Encodingsetting>(R"({"threads":1e2})"), R"({"threads":1})",
       fake_choices},
      {R"({"threads":99999999999999999999})", reader_text<models::Encodingsetting>(R"({"threads":99999999999999999999})"),
       R"({"threads":1})", fake_choices},
      {"", reader_text<models::Encodingsetting>(""), R"({"threads":1})", fake_choices},
  };
  // Each step checks four things: the save's answer, the raw row, the GET that echoes that row,
  // and the choices listing.
  for (const auto& s : steps) {
    EXPECT_EQ(a.post("/api/option/encodingsetting", s.body), s.answer) << s.body;
    EXPECT_EQ(option(*a.server, "Encodingsetting"), s.stored) << s.body;
    EXPECT_EQ(a.get("/api/option/encodingsetting"), ok_data(s.stored)) << s.body;
    EXPECT_EQ(a.get("/api/option/encodingsettings"), s.choices) << s.body;
  }
  EXPECT_NE(stored_full, "");
}

TEST(EncodingSettings, SettingsWithWhichNoStreamStartsAreRefused) {
  Admin a;
  testsupport::TempDir bin;
  const std::string fake = stand_in(bin);
  // Every refused save must leave this row exactly as it was.
  const std::string before = option(*a.server, "Encodingsetting");
  struct Row {
    std::string body;
    std::string begins;  // the refusal's plain text; ffmpeg's own message follows it
    std::string contains;
  };
  // The refusal for a program that runs but whose -version output does not start with "ffmpeg
  // version". It asks for ffmpeg's name or full path.
  const std::string not_ffmpeg = "这不是可用的 ffmpeg 程序（它的 -version 输出不以 ffmpeg version 开头），请填写 ffmpeg 的名称或完整路径：";
  // The refusal when the test encode fails. It asks for a different acceleration or encoder.
  const std::string no_encode = "这组转码设置无法试转码，请换一种硬件加速或视频编码：";
  const Row rows[] = {
      {R"({"ffmpeg":"/nope"})", "无法运行这个 ffmpeg 程序，请填写 ffmpeg 的名称或完整路径：", "/nope"},
      {R"({"ffmpeg":"/bin/true"})", not_ffmpeg, "exit status 0"},
      {R"({"ffmpeg":"/bin/false"})", not_ffmpeg, "exit status 1"},
      // An acceleration without its device, and an encoder ffmpeg does not have.
      {R"({"ffmpeg":"ffmpeg","hwaccel":"vaapi"})", no_encode, "vaapi"},
      {R"({"ffmpeg":")" + fake + R"(","hwaccel":"cuda"})", no_encode, "cuda"},
      {R"({"ffmpeg":"ffmpeg","hwaccel":"vdpau","videoEncodecs":"h264_vdpau_none"})", no_encode, ""},
      {R"({"ffmpeg":"ffmpeg","threads":-5,"hwaccel":"drm"})", no_encode, ""},
  };
  // The refusal must carry code -1, open with the plain text, and have more text after it, which
  // is ffmpeg's own message.
  for (const auto& r : rows) {
    std::string got = a.post("/api/option/encodingsetting", r.body);
    auto answer = boost::json::parse(got).as_object();
    EXPECT_EQ(answer.at("code").as_int64(), -1) << r.body << ": " << got;
    std::string msg(answer.at("msg").as_string());
    EXPECT_TRUE(msg.starts_with(r.begins)) << r.body << ": " << msg;
    EXPECT_GT(msg.size(), r.begins.size()) << r.body << ": " << msg;
    EXPECT_NE(msg.find(r.contains), std::string::npos) << r.body << ": " << msg;
    EXPECT_EQ(option(*a.server, "Encodingsetting"), before) << r.body;
  }
  // What works is saved; the test encodes leave nothing behind.
  EXPECT_EQ(a.post("/api/option/encodingsetting", R"({"ffmpeg":"ffmpeg","threads":1})"),
            ok_data(R"({"ffmpeg":"ffmpeg","threads":1})"));
  // A test encode leaves files named .encoding-test-* under tmp. Empty output from find means none
  // remained.
  auto left = testsupport::run({"find", a.server->dir().join("tmp"), "-name", ".encoding-test-*"});
  EXPECT_EQ(left.out, "");
}

}  // namespace
