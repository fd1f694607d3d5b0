// The first-run data, seen by running the real executable on a fresh store and reading the
// library database back with the sqlite3 shell.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "support/http_client.hpp"
#include "support/support.hpp"

using testsupport::TempDir;

namespace {

// Passed as MEDIA_INIT_PASSWORD; the tests check that its bcrypt hash lands in j_user and that the
// text itself is never printed or logged.
const std::string kPassword = "first-Start_pw1";

// Runs the whole start-up; the server's port is taken, so the process ends after it.
testsupport::RunResult start(const TempDir& cwd, const testsupport::RunOptions& base) {
  // The working folder is the temporary folder, so the store and tmp folders the program makes
  // there are the ones sql and all_output read.
  testsupport::RunOptions opts = base;
  opts.cwd = cwd.path();
  // BusyPort keeps a port taken and its arguments point the server at it, so the bind fails and
  // the process ends right after start-up.
  testsupport::BusyPort busy;
  std::vector<std::string> argv = {testsupport::executable()};
  for (auto& a : busy.args()) argv.push_back(a);
  return testsupport::run(argv, opts);
}

// True when no step failed before the server: the one "runApp:" line is the taken port.
bool reached_the_server(const testsupport::RunResult& r) {
  // Exactly one "runApp:" must appear and the bind error must follow it: a run that also logged
  // "runApp: UNIQUE ..." has two and counts as stopped early.
  size_t first = r.err.find("runApp:");
  return first != std::string::npos && r.err.find("runApp:", first + 1) == std::string::npos &&
         r.err.find("bind: address already in use", first) != std::string::npos;
}

testsupport::RunOptions with_password(const std::string& pw) { return {.env = {{"MEDIA_INIT_PASSWORD", pw}}}; }
// Unsetting instead of leaving the variable out keeps a value inherited from the test's
// environment from reaching the program.
testsupport::RunOptions without_password() { return {.unset_env = {"MEDIA_INIT_PASSWORD"}}; }

std::string sql(const TempDir& d, const std::string& q) {
  // Rows come back one per line, columns joined by "|", with no header; a failing shell is
  // recorded as a test failure but its output is still returned.
  auto r = testsupport::run({"sqlite3", "-batch", "-noheader", "-separator", "|", d.join("store/db/db.db"), q});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

bool bcrypt_matches(const std::string& password, const std::string& hash) {
  // The password and hash go in as arguments; only an exact "True\n" counts, so a missing bcrypt
  // module or any error reads as no match.
  auto r = testsupport::run(
      {"/usr/bin/python3", "-c", "import bcrypt, sys; print(bcrypt.checkpw(sys.argv[1].encode(), sys.argv[2].encode()))",
       password, hash});
  return r.out == "True\n";
}

std::string all_output(const TempDir& d, const testsupport::RunResult& r) {
  // Standard output, standard error and both log files, so a search for a password covers
  // everything the run wrote.
  return r.out + r.err + testsupport::read_file(d.join("tmp/logs/sys.log")) +
         testsupport::read_file(d.join("tmp/logs/apps.log"));
}

// Accepts the 8-4-4-4-12 hex layout with version 4: in "123e4567-e89b-42d3-a456-426614174000" the
// dashes sit at 8, 13, 18 and 23 and index 14 is '4'; upper-case hex passes too.
bool is_uuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (s[i] == '-')) return false;
    if (!dash && !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return s[14] == '4';
}

std::string trim_nl(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace

TEST(InitData, FirstStartWritesTheOptionsAndTheAdministrator) {
  TempDir d;
  auto r = start(d, with_password(kPassword));
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(reached_the_server(r)) << r.err;
  EXPECT_NE(r.err.find("INFO 初始化数据"), std::string::npos);

  // Ordered by id, the rows show the insertion order: the two first-run options, then the encoding
  // setting.
  EXPECT_EQ(sql(d, "SELECT option_key FROM j_option ORDER BY id"), "init\njwtToken\nEncodingsetting\n");
  EXPECT_EQ(sql(d, "SELECT option_value FROM j_option WHERE option_key = 'init'"), "1\n");
  EXPECT_TRUE(is_uuid(trim_nl(sql(d, "SELECT option_value FROM j_option WHERE option_key = 'jwtToken'"))));
  EXPECT_EQ(sql(d, "SELECT option_value FROM j_option WHERE option_key = 'Encodingsetting'"),
            "{\"ffmpeg\":\"ffmpeg\",\"hwaccel\":\"default\",\"videoEncodecs\":\"default\"}\n");
  // The two first options went in together: one statement, one time stamp.
  EXPECT_EQ(sql(d, "SELECT count(DISTINCT created_at) FROM j_option WHERE option_key IN ('init', 'jwtToken')"), "1\n");

  EXPECT_EQ(sql(d, "SELECT id, name, display_name, level FROM j_user"), "1|admin|管理员|admin\n");
  EXPECT_TRUE(is_uuid(trim_nl(sql(d, "SELECT uid FROM j_user"))));
  EXPECT_TRUE(is_uuid(trim_nl(sql(d, "SELECT token FROM j_user"))));
  std::string hash = trim_nl(sql(d, "SELECT password FROM j_user"));
  // "$2a$10$" is the bcrypt prefix for the 2a variant with cost 10.
  EXPECT_EQ(hash.rfind("$2a$10$", 0), 0u);
  EXPECT_TRUE(bcrypt_matches(kPassword, hash));
  // With the password given in the environment, no password file is written.
  EXPECT_FALSE(testsupport::exists(d.join("store/db/init_password")));
  EXPECT_EQ(all_output(d, r).find(kPassword), std::string::npos);

  for (const char* f : {"store/db/db.db", "store/db/products.db"}) {
    struct stat st {};
    ASSERT_EQ(::stat(d.join(f).c_str(), &st), 0) << f;
    // Only the owner may read or write either database file.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
}

TEST(InitData, ASecondStartWritesNothing) {
  TempDir d;
  ASSERT_EQ(start(d, with_password(kPassword)).status, 0);
  // With the encoding setting removed, an unchanged dump after the second start shows it is not
  // written back while init is there, and that the other password changed nothing.
  sql(d, "DELETE FROM j_option WHERE option_key = 'Encodingsetting'");
  const std::string before = sql(d, "SELECT * FROM j_option; SELECT * FROM j_user");
  auto r = start(d, with_password("another-password"));
  EXPECT_TRUE(reached_the_server(r)) << r.err;
  EXPECT_EQ(sql(d, "SELECT * FROM j_option; SELECT * FROM j_user"), before);
}

TEST(InitData, AGeneratedPasswordGoesToAnOwnerOnlyFile) {
  TempDir d;
  auto r = start(d, without_password());
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(reached_the_server(r)) << r.err;
  const std::string file = d.join("store/db/init_password");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = testsupport::read_file(file);
  // Sixteen letters or digits and a newline, 17 bytes.
  ASSERT_EQ(text.size(), 17u);
  EXPECT_EQ(text.back(), '\n');
  std::string pw = text.substr(0, 16);
  for (char c : pw) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << pw;
  EXPECT_TRUE(bcrypt_matches(pw, trim_nl(sql(d, "SELECT password FROM j_user"))));
  EXPECT_EQ(all_output(d, r).find(pw), std::string::npos);

  // An empty variable counts as unset; a later start neither reads nor rewrites the file.
  TempDir e;
  // Given as an empty string, the variable still leads to a generated password and its file.
  ASSERT_EQ(start(e, with_password("")).status, 0);
  EXPECT_TRUE(testsupport::exists(e.join("store/db/init_password")));
  // A later start on the first folder must leave the file byte for byte as it was.
  ASSERT_EQ(start(d, without_password()).status, 0);
  EXPECT_EQ(testsupport::read_file(file), text);
}

TEST(InitData, FailedFirstStartsLeaveNoAdministrator) {
  static constexpr const char* kBlanks =
      "MEDIA_INIT_PASSWORD begins or ends with a blank, which sign-in trims: it could never be typed";
  struct Row {
    const char* name;
    testsupport::RunOptions env;
    const char* error;
  };
  // A 73-byte password is one over bcrypt's 72-byte limit; the blank rows include a tab and the
  // ideographic space U+3000, which get the same refusal as a space.
  const Row rows[] = {
      {"password too long", with_password(std::string(73, 'p')), "bcrypt: password length exceeds 72 bytes"},
      {"blank at the start", with_password(" " + kPassword), kBlanks},
      {"blank at the end", with_password(kPassword + " "), kBlanks},
      {"tab at the end", with_password(kPassword + "\t"), kBlanks},
      {"ideographic blank at the start", with_password("\u3000" + kPassword), kBlanks},
      {"key without marker", without_password(), "UNIQUE constraint failed: j_option.option_key"},
  };
  for (const auto& r : rows) {
    TempDir d;
    // Chosen by the expected text, so only the last row gets a store holding a jwtToken without
    // init.
    if (std::string(r.error).find("UNIQUE") != std::string::npos) {
      // A file with a jwtToken but no init: the first-run insert collides.
      ASSERT_EQ(start(d, with_password(kPassword)).status, 0);
      sql(d, "DELETE FROM j_option WHERE option_key = 'init'; DELETE FROM j_user");
    }
    // The option count before the run, "0\n" when no database exists yet, so the check after it
    // shows the failed start added no option.
    const std::string options =
        testsupport::exists(d.join("store/db/db.db")) ? sql(d, "SELECT count(*) FROM j_option") : "0\n";
    auto run = start(d, r.env);
    EXPECT_EQ(run.status, 0) << r.name;
    // A start-up error reaches standard error as ERROR runApp: !BADKEY="<text>", and the process
    // still exits with status 0.
    EXPECT_NE(run.err.find(std::string("ERROR runApp: !BADKEY=\"") + r.error + "\""), std::string::npos)
        << r.name << ": " << run.err;
    EXPECT_EQ(sql(d, "SELECT count(*) FROM j_user"), "0\n") << r.name;
    EXPECT_EQ(sql(d, "SELECT count(*) FROM j_option"), options) << r.name;  // the whole transaction undone
    EXPECT_FALSE(testsupport::exists(d.join("store/db/init_password"))) << r.name;
  }
}

TEST(InitData, TheDefaultEncodingSettingReplacesOnlyAnUnreadableOne) {
  struct Row {
    const char* stored;
    const char* after;
  };
  // "null" and a partial JSON object are kept as they are; only text that is not JSON at all is
  // replaced by the default.
  const Row rows[] = {
      {"null", "null"},
      {"{\"ffmpeg\":\"/opt/ffmpeg\"}", "{\"ffmpeg\":\"/opt/ffmpeg\"}"},
      {"not json", "{\"ffmpeg\":\"ffmpeg\",\"hwaccel\":\"default\",\"videoEncodecs\":\"default\"}"},
  };
  for (const auto& r : rows) {
    TempDir d;
    ASSERT_EQ(start(d, with_password(kPassword)).status, 0);
    // Removing init, jwtToken and the account makes the next start run the first-run path again
    // over the stored encoding setting.
    sql(d, std::string("DELETE FROM j_option WHERE option_key IN ('init', 'jwtToken'); DELETE FROM j_user; "
                       "UPDATE j_option SET option_value = '") +
               r.stored + "' WHERE option_key = 'Encodingsetting'");
    auto run = start(d, with_password(kPassword));
    EXPECT_TRUE(reached_the_server(run)) << run.err;
    EXPECT_EQ(sql(d, "SELECT option_value FROM j_option WHERE option_key = 'Encodingsetting'"),
              std::string(r.after) + "\n");
    // The account is made again in each row, whatever the encoding setting held.
    EXPECT_EQ(sql(d, "SELECT count(*) FROM j_user"), "1\n");
  }
}

TEST(InitData, AFileThatIsNoDatabaseEndsTheStart) {
  TempDir d;
  // Long enough to pass for a header, so sqlite refuses it as "file is not a database" and not as
  // a short file.
  d.write("store/db/db.db", "this is not a database, just text that is long enough to be read as a header\n");
  auto r = start(d, with_password(kPassword));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("ERROR runApp: !BADKEY=\"file is not a database\""), std::string::npos) << r.err;
  // No first-run log line: start-up ended before the first-run data.
  EXPECT_EQ(r.err.find("初始化数据"), std::string::npos);
}

namespace {

// The files of the store's db folder whose names start with prefix.
std::vector<std::string> db_files(const TempDir& d, const std::string& prefix) {
  // ls -A also lists names starting with a dot; only lines that begin with prefix are kept.
  auto r = testsupport::run({"ls", "-A", d.join("store/db")});
  std::vector<std::string> out;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

}  // namespace

// A start over a half-finished first start (the account and the key are there, the marker
// init is not): the first-run insert fails, and the password file of the earlier start, the
// only record of the account's password, is neither overwritten nor removed.
TEST(InitData, AFailedFirstStartKeepsAnEarlierPasswordFile) {
  TempDir d;
  ASSERT_EQ(start(d, without_password()).status, 0);
  const std::string file = d.join("store/db/init_password");
  const std::string earlier = testsupport::read_file(file);
  ASSERT_EQ(earlier.size(), 17u);
  // Only init is removed, so the account and the jwtToken stay and the next first-run insert
  // collides.
  sql(d, "DELETE FROM j_option WHERE option_key = 'init'");

  auto r = start(d, without_password());
  EXPECT_NE(r.err.find("ERROR runApp: !BADKEY=\"UNIQUE constraint failed: j_option.option_key\""), std::string::npos)
      << r.err;
  EXPECT_EQ(testsupport::read_file(file), earlier);
  EXPECT_EQ(db_files(d, "init_password"), std::vector<std::string>{"init_password"});  // no temporary file left
  // The earlier password still opens the account, so the failed start did not rewrite it.
  EXPECT_TRUE(bcrypt_matches(earlier.substr(0, 16), trim_nl(sql(d, "SELECT password FROM j_user"))));
}

// When the committed password cannot take its name, start-up ends with that error and the
// temporary file, which holds the password of the committed account, stays.
TEST(InitData, AFailedRenameEndsTheStartAndKeepsTheTemporaryFile) {
  TempDir d;
  // Writing a file inside makes init_password a folder, which the temporary password file cannot
  // be renamed over.
  d.write("store/db/init_password/keep", "a folder in the way");
  auto r = start(d, without_password());
  EXPECT_EQ(r.status, 0);
  // The temporary name is init_password followed by a dot and more; its exact end is not checked.
  EXPECT_NE(r.err.find("ERROR runApp: !BADKEY=\"rename store/db/init_password."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" store/db/init_password: is a directory\""), std::string::npos) << r.err;
  EXPECT_FALSE(reached_the_server(r));

  // The temporary file is the only name starting with "init_password.".
  auto files = db_files(d, "init_password.");
  ASSERT_EQ(files.size(), 1u);
  const std::string temporary = d.join("store/db/" + files[0]);
  struct stat st {};
  ASSERT_EQ(::stat(temporary.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = testsupport::read_file(temporary);
  ASSERT_EQ(text.size(), 17u);
  // Both first-run options are committed but the encoding setting is not there: start-up ended
  // between the two.
  EXPECT_EQ(sql(d, "SELECT option_key FROM j_option ORDER BY id"), "init\njwtToken\n");
  EXPECT_TRUE(bcrypt_matches(text.substr(0, 16), trim_nl(sql(d, "SELECT password FROM j_user"))));
  // Neither output nor logs hold the generated password, even when its file could not take its
  // name.
  EXPECT_EQ(all_output(d, r).find(text.substr(0, 16)), std::string::npos);
}
