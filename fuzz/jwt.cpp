// Session tokens as the codec reads them. Input: a first byte, then text. With a first byte
// of 0 modulo 4 the text is a token as a client sends it; otherwise the text is a header and
// claims object, one per line, that the target signs with the codec's key (HS256, HS384 or
// HS512 by the byte), so that the claims' reading is reached past the signature.
//
// Besides not crashing: a token that verifies stops verifying when any byte of it changes;
// a token the codec issues reads back to its id and token id; base64url has one text per
// byte string.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz.hpp"
#include "lib/text/utf8.hpp"
#include "pkgs/jwt/jwt.hpp"

namespace {

constexpr std::string_view kKey = "fuzz-signing-key";
constexpr int64_t kNow = 1700000000;  // fixed, so every input has one outcome

std::string sign(const char* digest, std::string_view header, std::string_view claims) {
  std::string token = pkgs::jwt::base64url_encode(header) + "." + pkgs::jwt::base64url_encode(claims);
  unsigned char mac[EVP_MAX_MD_SIZE];
  size_t n = 0;
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, digest, nullptr, kKey.data(), kKey.size(),
                 reinterpret_cast<const unsigned char*>(token.data()), token.size(), mac, sizeof mac, &n))
    std::abort();
  return token + "." + pkgs::jwt::base64url_encode(std::string_view(reinterpret_cast<const char*>(mac), n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const pkgs::jwt::JWT codec(std::string(kKey), 2592000);
  const std::string_view text = fuzz::text_of(data + 1, size - 1);

  std::string token;
  switch (data[0] % 4) {
    case 0: token = text; break;
    default: {
      std::string_view claims;
      const std::string_view header = fuzz::first_line(text, &claims);
      token = sign(data[0] % 4 == 1 ? "SHA256" : data[0] % 4 == 2 ? "SHA384" : "SHA512", header, claims);
    }
  }

  const auto checked = codec.check(token, kNow);
  const pkgs::jwt::Decoded d = codec.Decode(token, kNow);
  fuzz::expect(d.valid == checked.has_value(), "Decode and check disagree", token);
  if (d.valid) {
    fuzz::expect(d.id == checked->id && d.jti == checked->jti, "Decode and check disagree", token);
    fuzz::expect(d.id >= 0, "a negative user id", token);
    // Change bytes across the whole token (to one that keeps base64url text base64url).
    for (size_t i = 0; i < token.size(); i += 1 + token.size() / 64) {
      std::string changed = token;
      changed[i] = changed[i] == 'A' ? 'B' : 'A';
      if (changed[i] == token[i]) continue;
      fuzz::expect(!codec.Decode(changed, kNow).valid, "a changed token still verifies", changed);
    }
  } else {
    fuzz::expect(d.id == 0 && d.jti.empty(), "a refused token with an identity", token);
  }

  // What the codec issues reads back: ids up to 2^53 exactly (the claims hold doubles).
  const int64_t id = static_cast<int64_t>(fuzz::pick(text) % (int64_t{1} << 53)) + 1;
  if (lib::text::valid_utf8(text)) {
    auto issued = codec.Encode(id, text, kNow);
    fuzz::expect(issued.has_value(), "the codec cannot issue a token");
    const pkgs::jwt::Decoded back = codec.Decode(*issued, kNow);
    fuzz::expect(back.valid && back.id == id && back.jti == text, "an issued token does not read back", *issued);
  }

  std::string bytes;
  fuzz::expect(pkgs::jwt::base64url_decode(pkgs::jwt::base64url_encode(text), bytes) && bytes == text,
               "base64url does not read back", text);
  if (pkgs::jwt::base64url_decode(text, bytes))
    fuzz::expect(pkgs::jwt::base64url_encode(bytes) == text, "two base64url texts of one byte string", text);
  return 0;
}
