/*
 * Issues and checks HS256/384/512 JSON Web Tokens with a strict hand-written base64url codec and
 * Boost.JSON. Encode builds the claims text, signs "header.claims" through hmac and appends the
 * signature. check splits the token, parses both segments, picks the algorithm from the header,
 * compares signatures in constant time, then tests exp, iat and nbf. hmac keeps one OpenSSL MAC
 * context per thread and algorithm, reused while it is still keyed with the key_id_ that
 * next_key_id gave the codec. Decode wraps check and turns every refusal into an invalid Decoded.
 */
#include "pkgs/jwt/jwt.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cmath>
#include <optional>

#include "lib/json/escape.hpp"
#include "lib/text/strconv.hpp"

namespace pkgs::jwt {
namespace {

using lib::fail;

// The index is the 6-bit value: 0–25 are upper case, 26–51 lower case, 52–61 digits, 62 '-' and 63
// '_'; the value lambda in base64url_decode is its inverse.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// base64url of {"alg":"HS256","typ":"JWT"}
constexpr std::string_view kHeader = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";

// Wall-clock seconds since the Unix epoch with the fraction truncated; this is the "now" behind
// the iat, nbf and exp claims.
int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Large enough for any digest OpenSSL knows; size is the count hmac actually wrote, 32 for HS256.
struct Digest {
  std::array<unsigned char, EVP_MAX_MD_SIZE> bytes;
  unsigned int size = 0;
};

// The first three values index the per-thread states array in hmac; None marks an algorithm check
// refuses before hmac is reached.
enum class Alg { HS256, HS384, HS512, None };

// The HMAC state of one key and algorithm, kept per thread. OpenSSL's one-shot HMAC fetches
// the algorithm and counts references on objects every thread shares, on each call; under
// concurrent requests that cost several times the hashing itself. A state of the thread's
// own, restarted with the key it already holds, touches nothing shared.
struct MacState {
  uint64_t key_id = 0;  // 0: not keyed
  EVP_MAC_CTX* ctx = nullptr;
  MacState() = default;
  MacState(const MacState&) = delete;
  MacState& operator=(const MacState&) = delete;
  // Runs when the thread's states array is destroyed at thread exit.
  ~MacState() { EVP_MAC_CTX_free(ctx); }
};

// Only the three HMAC values reach OpenSSL; None's null is never passed, since check returns
// before signing.
const char* digest_name(Alg alg) {
  switch (alg) {
    case Alg::HS256: return "SHA256";
    case Alg::HS384: return "SHA384";
    case Alg::HS512: return "SHA512";
    case Alg::None: break;
  }
  return nullptr;
}

// Readies s for a new MAC. When s already holds this key_id, an init with a null key and no params
// restarts it with the key and digest it keeps. Otherwise the context is created if needed and
// keyed afresh. key_id is cleared first, so a failure part-way leaves s marked unkeyed.
bool start(MacState& s, Alg alg, const std::string& key, uint64_t key_id) {
  if (s.key_id == key_id) return EVP_MAC_init(s.ctx, nullptr, 0, nullptr) == 1;
  s.key_id = 0;
  if (s.ctx == nullptr) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac == nullptr) return false;
    s.ctx = EVP_MAC_CTX_new(mac);
    EVP_MAC_free(mac);  // the context holds its own reference
    if (s.ctx == nullptr) return false;
  }
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest_name(alg)), 0),
      OSSL_PARAM_construct_end()};
  // A null key would mean "the key set before"; an empty key needs a non-null pointer.
  static const unsigned char kEmpty = 0;
  const auto* k = key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
  if (EVP_MAC_init(s.ctx, k, key.size(), params) != 1) return false;
  s.key_id = key_id;
  return true;
}

// Two codecs with different keys, used in turn on one thread, rekey the state on each call,
// because a state remembers a single key_id.
bool hmac(Alg alg, const std::string& key, uint64_t key_id, std::string_view data, Digest& out) {
  thread_local std::array<MacState, 3> states;
  MacState& s = states[static_cast<size_t>(alg)];
  size_t n = 0;
  if (!start(s, alg, key, key_id) ||
      EVP_MAC_update(s.ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
      EVP_MAC_final(s.ctx, out.bytes.data(), &n, out.bytes.size()) != 1) {
    s.key_id = 0;  // start afresh next time
    return false;
  }
  out.size = static_cast<unsigned int>(n);
  return true;
}

// An exact, case-sensitive match, so "hs256" gives None.
Alg hmac_method(std::string_view alg) {
  if (alg == "HS256") return Alg::HS256;
  if (alg == "HS384") return Alg::HS384;
  if (alg == "HS512") return Alg::HS512;
  return Alg::None;
}

// The first id handed out is 1, distinct from the 0 that marks an unkeyed state; the atomic
// increment keeps ids distinct across threads.
uint64_t next_key_id() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

// Standard JWS names outside the HMAC family get the "unexpected signing method" text; any other
// unknown name gets the "unavailable" one.
bool registered_elsewhere(std::string_view alg) {
  static constexpr std::string_view kOthers[] = {"none",  "RS256", "RS384", "RS512", "ES256", "ES384",
                                                 "ES512", "PS256", "PS384", "PS512", "EdDSA"};
  for (auto o : kOthers)
    if (o == alg) return true;
  return false;
}

// Boost.JSON reads a number too large for a double (1e400) as infinity, where a strict JSON
// reader refuses the text: such a value anywhere makes the segment malformed.
bool all_finite(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::double_: return std::isfinite(v.get_double());
    case boost::json::kind::array:
      for (const auto& e : v.get_array())
        if (!all_finite(e)) return false;
      return true;
    case boost::json::kind::object:
      for (const auto& kv : v.get_object())
        if (!all_finite(kv.value())) return false;
      return true;
    default: return true;
  }
}

// Decodes one segment and parses it as a JSON object. Bad base64 gives one text; valid JSON that
// is not an object ("[1]") or that holds an infinite number gives the "malformed" text. Both name
// what.
lib::Result<boost::json::object> parse_object(std::string_view segment, const char* what) {
  std::string raw;
  if (!base64url_decode(segment, raw)) return fail(std::string("illegal base64 data in ") + what);
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(raw, ec);
  if (ec || !v.is_object() || !all_finite(v)) return fail(std::string("malformed ") + what);
  return std::move(v.as_object());
}

// A time claim passes when absent, or when it is a finite number that `ok` accepts.
lib::Status time_claim(const boost::json::object& claims, std::string_view key, bool (*ok)(double, double),
                       int64_t now) {
  auto it = claims.find(key);
  if (it == claims.end()) return {};
  const boost::json::value& v = it->value();
  if (!v.is_number()) return fail(std::string(key) + " is invalid");
  const double t = v.to_number<double>();
  if (!ok(static_cast<double>(now), t)) return fail("token is not valid at this time (" + std::string(key) + ")");
  return {};
}

}  // namespace

// Each 3 input bytes become 4 characters, and a tail of 1 or 2 bytes becomes 2 or 3 characters
// with no padding. The reserve is exact: 32 signature bytes give (128+2)/3 = 43 characters.
std::string base64url_encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() * 4 + 2) / 3);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  if (in.size() - i == 1) {
    uint32_t n = byte(i) << 16;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
  } else if (in.size() - i == 2) {
    uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
  }
  return out;
}

// Adds 6 bits per character and emits a byte whenever 8 are held; bits shifted out of the top of
// acc are never read again. Example: "QQ" yields 'A' with four zero bits left over and passes,
// while "QR" leaves 0001 and is refused.
bool base64url_decode(std::string_view in, std::string& out) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  // A lone final character carries only 6 bits, less than a byte, so lengths of 1, 5, 9 and so on
  // are refused.
  if (in.size() % 4 == 1) return false;
  out.clear();
  out.reserve(in.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = value(c);
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // The bits left over must be zero, so that each text has exactly one decoding.
  return (acc & ((1u << bits) - 1)) == 0;
}

// Each codec takes a fresh key_id, so a per-thread state keyed for another codec is rekeyed rather
// than reused.
JWT::JWT(std::string key, int64_t exp) : key_(std::move(key)), exp_(exp), key_id_(next_key_id()) {}

lib::Result<std::string> JWT::Encode(int64_t id, std::string_view jti) const { return Encode(id, jti, now_seconds()); }

// Builds the claims text by hand: exp is now+exp_, iat and nbf are now, and jti is JSON-escaped.
// The signature covers the fixed header, a dot and the encoded claims, the same bytes check
// recomputes.
lib::Result<std::string> JWT::Encode(int64_t id, std::string_view jti, int64_t now) const {
  // Keys in alphabetical order, compact, as the tokens have always been written.
  std::string claims = "{\"exp\":" + lib::text::itoa(now + exp_) + ",\"iat\":" + lib::text::itoa(now) + ",\"jti\":";
  lib::json::append_string(claims, jti, true);
  claims += ",\"nbf\":" + lib::text::itoa(now) + ",\"sub\":" + lib::text::itoa(id) + "}";
  std::string token(kHeader);
  token.push_back('.');
  token += base64url_encode(claims);
  Digest d;
  if (!hmac(Alg::HS256, key_, key_id_, token, d)) return fail("signing failed");
  token.push_back('.');
  token += base64url_encode(std::string_view(reinterpret_cast<const char*>(d.bytes.data()), d.size));
  return token;
}

// Steps run in a fixed order (segment count, header and claims parsing, algorithm, signature, time
// claims), and the first failure's text is returned.
lib::Result<Decoded> JWT::check(std::string_view token, int64_t now) const {
  // "a.b.c" has exactly two dots and passes. "a.b" leaves dot2 at npos, and "a.b.c.d" has a third
  // dot; both are refused.
  const size_t dot1 = token.find('.');
  const size_t dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) {
    return fail("token contains an invalid number of segments");
  }
  const std::string_view signed_part = token.substr(0, dot2);
  boost::json::object header = TRY(parse_object(token.substr(0, dot1), "header"));
  boost::json::object claims = TRY(parse_object(token.substr(dot1 + 1, dot2 - dot1 - 1), "claims"));

  auto alg_it = header.find("alg");
  if (alg_it == header.end() || !alg_it->value().is_string()) return fail("signing method (alg) is unavailable");
  std::string_view alg = alg_it->value().as_string();
  const Alg method = hmac_method(alg);
  if (method == Alg::None) {
    if (registered_elsewhere(alg)) return fail("unexpected signing method: " + std::string(alg));
    return fail("signing method (alg) is unavailable");
  }

  std::string sig;
  if (!base64url_decode(token.substr(dot2 + 1), sig)) return fail("illegal base64 data in signature");
  Digest d;
  if (!hmac(method, key_, key_id_, signed_part, d)) return fail("signing failed");
  // The length test comes first, so CRYPTO_memcmp reads exactly d.size bytes of each; that compare
  // takes the same time whichever byte differs.
  if (sig.size() != d.size || CRYPTO_memcmp(sig.data(), d.bytes.data(), d.size) != 0) {
    return fail("signature is invalid");
  }

  // exp passes while now <= exp, so exp=100 still passes at now=100 and fails at 101; iat and nbf
  // pass once now has reached them.
  TRY(time_claim(claims, "exp", [](double n, double t) { return n <= t; }, now));
  TRY(time_claim(claims, "iat", [](double n, double t) { return n >= t; }, now));
  TRY(time_claim(claims, "nbf", [](double n, double t) { return n >= t; }, now));

  Decoded out;
  out.valid = true;
  // The checks above passed, so each present claim is a finite number.
  const auto claim = [&](std::string_view key) -> std::optional<double> {
    auto it = claims.find(key);
    if (it == claims.end()) return std::nullopt;
    return it->value().to_number<double>();
  };
  if (auto t = claim("exp")) out.expires = *t;
  // not_before ends as the later of iat and nbf; expires stays infinite when exp is absent.
  if (auto t = claim("iat")) out.not_before = std::max(out.not_before, *t);
  if (auto t = claim("nbf")) out.not_before = std::max(out.not_before, *t);
  // A sub that is not a positive number below 2^63 leaves id at 0. The cast drops any fraction, so
  // 12.7 gives 12.
  if (auto it = claims.find("sub"); it != claims.end() && it->value().is_number()) {
    double sub = it->value().to_number<double>();
    // Outside int64 the conversion would be undefined; such ids name nobody.
    if (sub > 0 && sub < 9223372036854775808.0) out.id = static_cast<int64_t>(sub);
  }
  // A jti of any other JSON type leaves jti empty while the token still counts as valid.
  if (auto it = claims.find("jti"); it != claims.end() && it->value().is_string()) {
    out.jti = std::string(it->value().as_string());
  }
  return out;
}

Decoded JWT::Decode(std::string_view token) const { return Decode(token, now_seconds()); }

// Any refusal, whatever its reason, becomes a default Decoded with valid false.
Decoded JWT::Decode(std::string_view token, int64_t now) const {
  auto r = check(token, now);
  if (!r) return Decoded{};
  return std::move(*r);
}

JWT NewJWT(std::string key, int64_t exp) { return JWT(std::move(key), exp); }

}  // namespace pkgs::jwt
