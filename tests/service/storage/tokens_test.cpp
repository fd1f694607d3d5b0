/*
 * Tests the token cache behind DecodeToken. Each answer must equal a direct Decode by the current
 * JWTCodec at the same second, and only valid tokens are kept. Replacing JWTCodec empties the
 * cache. A user store's Update or Del drops the cached tokens of an account whose Token changed or
 * that was deleted. Each test opens a fresh database as the default for the query tables and
 * installs a codec keyed "key-one" before it runs.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "data/library_db/library_db.hpp"
#include "gen/library_query/library_query.hpp"
#include "pkgs/jwt/jwt.hpp"
#include "service/storage/settings.hpp"
#include "service/storage/stores.hpp"
#include "service/storage/tokens.hpp"
#include "support/support.hpp"

namespace tb = data::library_db;
namespace q = gen::library_query;
using service::storage::DecodeToken;
using service::storage::RememberedTokens;

namespace {

constexpr int64_t kNow = 1700000000;
// 30 × 86400 = 2592000 seconds, the lifetime given to every codec made here.
constexpr int64_t kLifetime = 2592000;

std::shared_ptr<const pkgs::jwt::JWT> codec(const std::string& key) {
  return std::make_shared<const pkgs::jwt::JWT>(pkgs::jwt::NewJWT(key, kLifetime));
}

// A failed Encode is recorded as a test failure and gives "", so the test goes on and the later
// checks show the effect.
std::string issue(const std::shared_ptr<const pkgs::jwt::JWT>& c, int64_t id, const std::string& jti, int64_t at) {
  auto t = c->Encode(id, jti, at);
  EXPECT_TRUE(t);
  return t ? *t : std::string();
}

class Tokens : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = tb::NewORM(dir.path(), false);
    ASSERT_TRUE(opened);
    q::SetDefault(*opened);
    service::storage::JWTCodec = codec("key-one");
  }
  testsupport::TempDir dir;
};

// Remembered or not, each token at each second answers what decoding it answers.
TEST_F(Tokens, AnswerWhatDecodingAnswers) {
  const auto c = service::storage::JWTCodec;
  const std::string good = issue(c, 7, "jti-7", kNow);
  const std::string other_key = issue(codec("key-two"), 7, "jti-7", kNow);
  std::string tampered = good;
  // Sets the last character to 'A', or to 'B' when it already was 'A', so the token always differs
  // from good in its signature.
  tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
  struct Row {
    const char* what;
    std::string token;
    int64_t now;
  };
  // Rows are judged against Decode rather than fixed answers. They cover the first and last valid
  // second, one second past, before issue, a return into the window after a refusal, a repeat of a
  // cached or refused token, another key, and malformed input.
  const Row rows[] = {
      {"issued now", good, kNow},
      {"again, remembered", good, kNow},
      {"at its last second", good, kNow + kLifetime},
      {"one second later", good, kNow + kLifetime + 1},
      {"before it was issued", good, kNow - 1},
      {"back inside its window", good, kNow + 10},
      {"another key", other_key, kNow},
      {"another key again", other_key, kNow},
      {"a changed signature", tampered, kNow},
      {"not a token", "abc", kNow},
      {"empty", "", kNow},
  };
  for (const auto& r : rows) {
    const auto want = c->Decode(r.token, r.now);
    const auto got = DecodeToken(r.token, r.now);
    EXPECT_EQ(got.valid, want.valid) << r.what;
    EXPECT_EQ(got.id, want.id) << r.what;
    EXPECT_EQ(got.jti, want.jti) << r.what;
  }
  // Only the one valid token is kept; refused ones never are.
  EXPECT_EQ(RememberedTokens(), 1u);
}

// A new signing key ends every session at once, remembered ones too.
TEST_F(Tokens, ANewSigningKeyForgetsThemAll) {
  const std::string t = issue(service::storage::JWTCodec, 7, "jti-7", kNow);
  ASSERT_TRUE(DecodeToken(t, kNow).valid);
  ASSERT_EQ(RememberedTokens(), 1u);
  // Replacing the codec empties the cache, so t is checked afresh under key-two and refused.
  service::storage::JWTCodec = codec("key-two");
  EXPECT_FALSE(DecodeToken(t, kNow).valid);
  EXPECT_EQ(RememberedTokens(), 0u);
}

// The tokens of an account are dropped when its Token changes or it is deleted; a change
// that keeps the Token (a new display name) keeps them.
TEST_F(Tokens, DroppedWithTheAccountsToken) {
  tb::User a{.Name = "ann", .Password = "pw"};
  tb::User b{.Name = "bob", .Password = "pw"};
  ASSERT_TRUE(q::UserTable.Create(a));
  ASSERT_TRUE(q::UserTable.Create(b));
  auto users = service::storage::NewUser();
  users->init();
  // Made the global UserStore, the store whose Update and Del the cache is expected to follow
  // below.
  service::storage::UserStore = users;
  const auto c = service::storage::JWTCodec;
  // Each token's jti is the account's stored Token, which ties the cached token to that account.
  const std::string ta = issue(c, a.ID, a.Token, kNow);
  const std::string tb_ = issue(c, b.ID, b.Token, kNow);
  // Decodes both tokens so each is cached before the next step.
  const auto remembered = [&] {
    (void)DecodeToken(ta, kNow);
    (void)DecodeToken(tb_, kNow);
  };
  const auto& U = q::UserTable;

  remembered();
  ASSERT_EQ(RememberedTokens(), 2u);
  ASSERT_TRUE(U.Where(U.ID.Eq(a.ID)).UpdateSimple(U.DisplayName.Value("Ann")));
  ASSERT_TRUE(users->Update(a.ID));
  EXPECT_EQ(RememberedTokens(), 2u) << "same Token";

  ASSERT_TRUE(U.Where(U.ID.Eq(a.ID)).UpdateSimple(U.Token.Value("fresh")));
  ASSERT_TRUE(users->Update(a.ID));
  // Only ta is dropped, since only a's Token changed; tb_ stays.
  EXPECT_EQ(RememberedTokens(), 1u) << "new Token";
  // The guard's answer is the store's, remembered or not.
  const auto d = DecodeToken(ta, kNow);
  EXPECT_TRUE(d.valid);
  EXPECT_FALSE(users->Token(d.id, d.jti));

  remembered();
  users->Del(b.ID);
  // 1 because ta, cached again above, stays; only b's token goes with the deleted account.
  EXPECT_EQ(RememberedTokens(), 1u) << "deleted";
  EXPECT_FALSE(users->Token(b.ID, b.Token));
}

}  // namespace
