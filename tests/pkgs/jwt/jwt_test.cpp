/*
 * Tests the HMAC token codec: exact output at a fixed time, agreement with PyJWT both ways,
 * refusal of bad times, signatures, methods and malformed JSON, how the subject and token id are
 * read, isolation between codecs with different keys across threads, and strict base64url. The
 * local sign() builds tokens from any header and claim text, so cases the codec itself never
 * writes can still be decoded. Decode gives validity, id and jti; check() supplies the refusal
 * text where a row needs it.
 */
#include "pkgs/jwt/jwt.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <atomic>
#include <memory>
#include <thread>

#include "support/support.hpp"

using namespace pkgs::jwt;

namespace {

// claims() spells the resulting expiry: 1700000000 + 2592000 = 1702592000, kLife being the gap
// between exp and iat.
constexpr int64_t kNow = 1700000000;
constexpr int64_t kLife = 2592000;

// Signs any header and claims text, so malformed and foreign tokens can be made.
std::string sign(const std::string& header, const std::string& claims, const EVP_MD* md = EVP_sha256(),
                 const std::string& key = "k") {
  // The MAC covers the two encoded segments joined by a dot, not the raw JSON.
  std::string t = base64url_encode(header) + "." + base64url_encode(claims);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // n receives the digest's length: 32, 48 or 64 bytes for SHA-256, SHA-384 or SHA-512.
  HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(t.data()), t.size(),
       mac, &n);
  return t + "." + base64url_encode(std::string(reinterpret_cast<char*>(mac), n));
}

const std::string kHS256 = R"({"alg":"HS256","typ":"JWT"})";

std::string claims(const std::string& extra) {
  // extra is spliced right after jti's closing quote, so it must begin with a comma: ,"sub":5
  // yields ..."jti":"t","sub":5,"nbf":1700000000}.
  return R"({"exp":1702592000,"iat":1700000000,"jti":"t)" + std::string("\"") + extra + R"(,"nbf":1700000000})";
}

std::string python(const std::string& code, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", code};
  argv.insert(argv.end(), args.begin(), args.end());
  // A non-zero exit fails the test with stderr; stdout comes back with print's trailing newline.
  auto r = testsupport::run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

}  // namespace

TEST(Token, EncodeMatchesTheReferenceVector) {
  auto tok = NewJWT("k", kLife).Encode(1, "0b1f2c3d-0000-4000-8000-000000000000", kNow);
  ASSERT_TRUE(tok.has_value());
  // Compared byte for byte, so any change to claim order, spacing, number form or padding changes
  // the token.
  EXPECT_EQ(*tok,
            "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
            "eyJleHAiOjE3MDI1OTIwMDAsImlhdCI6MTcwMDAwMDAwMCwianRpIjoiMGIxZjJjM2QtMDAwMC00MDAwLTgwMDAtMDAwMDAwMDAwMDAw"
            "IiwibmJmIjoxNzAwMDAwMDAwLCJzdWIiOjF9."
            "ftPZ01bR-CbJeHoAmhwBRLRki-u1P8cGYh3AQPFXc9g");
  auto d = NewJWT("k", kLife).Decode(*tok, kNow);
  EXPECT_TRUE(d.valid);
  EXPECT_EQ(d.id, 1);
  EXPECT_EQ(d.jti, "0b1f2c3d-0000-4000-8000-000000000000");
}

TEST(Token, CrossCheckedWithPyJWT) {
  JWT codec = NewJWT("secret key", kLife);
  // No time is passed, so the token must hold at the wall clock, which is what PyJWT checks its
  // times against.
  auto tok = codec.Encode(42, "jti <&> \"quoted\" 中文");
  ASSERT_TRUE(tok.has_value());
  EXPECT_EQ(python("import jwt,sys; c=jwt.decode(sys.argv[1], 'secret key', algorithms=['HS256']);"
                   "print(c['sub'], c['jti'], c['exp']-c['iat'], c['nbf']==c['iat'])",
                   {*tok}),
            "42 jti <&> \"quoted\" 中文 2592000 True\n");

  // Tokens that PyJWT makes with the other HMAC methods are read too.
  for (const char* alg : {"HS256", "HS384", "HS512"}) {
    std::string foreign = python(
        "import jwt,sys,time; n=int(time.time());"
        "print(jwt.encode({'sub': 7, 'jti': 'x', 'iat': n, 'nbf': n, 'exp': n + 60}, 'secret key', algorithm=sys.argv[1]))",
        {alg});
    // Drops print's newline, which would otherwise end up inside the signature segment.
    if (!foreign.empty()) foreign.pop_back();
    auto d = codec.Decode(foreign);
    // gtest evaluates the streamed message only when the expectation fails, so check() runs just
    // for a wrongly refused token.
    EXPECT_TRUE(d.valid) << alg << " " << codec.check(foreign, kNow).error().msg;
    EXPECT_EQ(d.id, 7) << alg;
    EXPECT_EQ(d.jti, "x") << alg;
  }
}

TEST(Token, TimesAndSignatures) {
  JWT codec = NewJWT("k", kLife);
  const std::string good = *codec.Encode(5, "t", kNow);
  std::string flipped = good;
  // The second-to-last character is changed because the last of a 43-character SHA-256 segment
  // holds two unused bits, and A and B differ only in the lowest one.
  flipped[flipped.size() - 2] = flipped[flipped.size() - 2] == 'A' ? 'B' : 'A';
  struct Row {
    const char* what;
    std::string token;
    int64_t now;
    bool valid;
    const char* reason = nullptr;  // the refusal's text, where it matters
  };
  // A token is accepted at now == exp (kNow + kLife) and refused one second later; at kNow - 1 it
  // precedes both nbf and iat. Time claims may be absent, but present ones must be numbers, and a
  // fractional exp just past kNow passes. alg must name HS256, HS384 or HS512 exactly and match
  // the MAC, so an HS512 label over a SHA-256 MAC fails.
  const Row rows[] = {
      {"at issue", good, kNow, true},
      {"at exp", good, kNow + kLife, true},
      {"after exp", good, kNow + kLife + 1, false},
      {"before nbf and iat", good, kNow - 1, false},
      {"other key", *NewJWT("k2", kLife).Encode(5, "t", kNow), kNow, false},
      {"changed signature", flipped, kNow, false},
      {"signature cut", good.substr(0, good.size() - 1), kNow, false},
      {"HS384", sign(R"({"alg":"HS384","typ":"JWT"})", claims(R"(,"sub":5)"), EVP_sha384()), kNow, true},
      {"HS512", sign(R"({"alg":"HS512"})", claims(R"(,"sub":5)"), EVP_sha512()), kNow, true},
      {"header names another HMAC", sign(R"({"alg":"HS512"})", claims(R"(,"sub":5)"), EVP_sha256()), kNow, false},
      {"lower-case alg", sign(R"({"alg":"hs256"})", claims(R"(,"sub":5)")), kNow, false},
      {"RS256 label", sign(R"({"alg":"RS256"})", claims(R"(,"sub":5)")), kNow, false,
       "unexpected signing method: RS256"},
      {"none", base64url_encode(R"({"alg":"none"})") + "." + base64url_encode(claims(R"(,"sub":5)")) + ".", kNow,
       false, "unexpected signing method: none"},
      {"no alg", sign(R"({"typ":"JWT"})", claims(R"(,"sub":5)")), kNow, false},
      {"alg not text", sign(R"({"alg":256})", claims(R"(,"sub":5)")), kNow, false},
      {"future nbf", sign(kHS256, R"({"nbf":1700000001,"sub":5})"), kNow, false},
      {"future iat", sign(kHS256, R"({"iat":1700000001,"sub":5})"), kNow, false},
      {"no times", sign(kHS256, R"({"sub":5})"), kNow, true},
      {"exp as text", sign(kHS256, R"({"exp":"1800000000","sub":5})"), kNow, false},
      {"exp null", sign(kHS256, R"({"exp":null,"sub":5})"), kNow, false},
      {"exp overflows", sign(kHS256, R"({"exp":1e400,"sub":5})"), kNow, false},
      // A number no double holds makes the whole token malformed, wherever it stands.
      {"sub overflows", sign(kHS256, R"({"sub":1e400})"), kNow, false, "malformed claims"},
      {"other claim overflows", sign(kHS256, R"({"sub":5,"x":{"y":[-1e400]}})"), kNow, false},
      {"header overflows", sign(R"({"alg":"HS256","n":1e999})", R"({"sub":5})"), kNow, false, "malformed header"},
      {"fractional exp", sign(kHS256, R"({"exp":1700000000.5,"sub":5})"), kNow, true},
      {"claims not an object", sign(kHS256, R"([1,2])"), kNow, false},
      {"claims not JSON", sign(kHS256, R"({"sub":5)"), kNow, false},
      {"two segments", good.substr(0, good.rfind('.')), kNow, false},
      {"four segments", good + ".x", kNow, false},
      {"padded", good + "=", kNow, false},
      {"empty", "", kNow, false},
  };
  for (const auto& r : rows) {
    auto d = codec.Decode(r.token, r.now);
    EXPECT_EQ(d.valid, r.valid) << r.what;
    // A refused token exposes neither subject nor token id, so callers cannot act on claims whose
    // signature or times failed.
    if (r.valid) {
      EXPECT_EQ(d.id, 5) << r.what;
    } else {
      EXPECT_EQ(d.id, 0) << r.what;
      EXPECT_EQ(d.jti, "") << r.what;
    }
    if (r.reason != nullptr) {
      EXPECT_EQ(codec.check(r.token, r.now).error().msg, r.reason) << r.what;
    }
  }
}

TEST(Token, SubjectAndTokenId) {
  JWT codec = NewJWT("k", kLife);
  struct Row {
    std::string claims;
    int64_t id;
    std::string jti;
  };
  // Every row stays valid: a bad sub or jti only empties that field. sub is truncated from a
  // double, 1.9 giving 1; text, zero, negatives and values past int64 give 0, and a non-string jti
  // gives "".
  const Row rows[] = {
      {R"({"jti":"abc"})", 0, "abc"},
      {R"({"sub":1.9,"jti":"a"})", 1, "a"},
      {R"({"sub":"1","jti":"a"})", 0, "a"},
      {R"({"sub":-3})", 0, ""},
      {R"({"sub":0})", 0, ""},
      {R"({"sub":1e300})", 0, ""},
      {R"({"sub":9223372036854775807})", 0, ""},  // 2^63 as a double: beyond int64
      {R"({"sub":18446744073709551615})", 0, ""},
      {R"({"sub":9007199254740993})", 9007199254740992, ""},  // read as a double, as always
      {R"({"sub":5,"jti":7})", 5, ""},
      {R"({"sub":5,"jti":null})", 5, ""},
      {R"({"sub":1,"sub":2,"jti":"x","jti":"y"})", 2, "y"},  // the last of a repeated key
  };
  for (const auto& r : rows) {
    auto d = codec.Decode(sign(kHS256, r.claims), kNow);
    EXPECT_TRUE(d.valid) << r.claims;
    EXPECT_EQ(d.id, r.id) << r.claims;
    EXPECT_EQ(d.jti, r.jti) << r.claims;
  }
}

TEST(Token, CodecsWithOtherKeysStayApartOnEveryThread) {
  // Codecs made afresh each round (a new one may take a freed one's place in memory), used
  // in turn on several threads: each accepts exactly the tokens of its own key, for every
  // HMAC method, the empty key and one longer than a hash block included.
  const std::vector<std::string> keys = {"k", "", "k2", std::string(200, 'z')};
  const std::pair<const char*, const EVP_MD*> algs[] = {
      {R"({"alg":"HS256"})", EVP_sha256()}, {R"({"alg":"HS384"})", EVP_sha384()}, {R"({"alg":"HS512"})", EVP_sha512()}};
  std::vector<std::vector<std::string>> tokens(keys.size());  // per key, one per method
  for (size_t k = 0; k < keys.size(); ++k) {
    // Key k's tokens carry sub = k + 1, so a decoded id names the key that signed it.
    for (const auto& [header, md] : algs) tokens[k].push_back(sign(header, R"({"sub":)" + std::to_string(k + 1) + "}", md, keys[k]));
  }
  // Threads count mismatches in an atomic instead of calling EXPECT, and the total is checked
  // after all have joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 10; ++round) {
        std::vector<std::unique_ptr<JWT>> codecs;
        for (const auto& k : keys) codecs.push_back(std::make_unique<JWT>(k, kLife));
        for (size_t c = 0; c < codecs.size(); ++c) {
          for (size_t k = 0; k < keys.size(); ++k) {
            for (const auto& tok : tokens[k]) {
              auto d = codecs[c]->Decode(tok, kNow);
              // Right only if accepted exactly when codec and key match, and then carrying that
              // key's id.
              if (d.valid != (c == k) || (d.valid && d.id != static_cast<int64_t>(k + 1))) ++wrong;
            }
          }
          // Its own tokens read back, whatever it checked before.
          auto own = codecs[c]->Encode(9, "x", kNow);
          if (!own || codecs[c]->Decode(*own, kNow).id != 9) ++wrong;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Base64Url, StrictDecoding) {
  struct Row {
    const char* in;
    bool ok;
    const char* out;
  };
  // Unpadded base64url only: a length leaving one character over ("Y"), = padding, line breaks and
  // the standard alphabet's + and / fail. Unused trailing bits must be zero, so YR and YWJ fail
  // where YQ and YWI read as "a" and "ab".
  const Row rows[] = {
      {"", true, ""},      {"YQ", true, "a"},    {"YWI", true, "ab"}, {"YWJj", true, "abc"}, {"-_8", true, "\xfb\xff"},
      {"YR", false, ""},   {"YWJ", false, ""},   {"Y", false, ""},    {"YQ==", false, ""},   {"YW\nJj", false, ""},
      {"YW+j", false, ""}, {"YW/j", false, ""},
  };
  for (const auto& r : rows) {
    std::string out;
    EXPECT_EQ(base64url_decode(r.in, out), r.ok) << r.in;
    if (r.ok) {
      EXPECT_EQ(out, r.out) << r.in;
      // Each accepted input re-encodes to itself, so every byte string has exactly one accepted
      // spelling.
      EXPECT_EQ(base64url_encode(out), r.in);
    }
  }
}
