/*
 * Checks bcrypt hashing with Bcryot and the free Verify function. It covers the hash format and
 * default cost, and agreement with Python's bcrypt module in both directions. It also checks that
 * over-long or NUL-containing passwords are refused rather than truncated, and that stored texts
 * that are not a well-formed bcrypt hash are rejected.
 */
#include "pkgs/pass/pass.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"

using namespace pkgs::pass;

namespace {

// Runs a python3 snippet with extra argv entries and fails the test on a nonzero exit status. It
// returns stdout minus one trailing newline, so the result compares equal to print() output.
std::string python(const std::string& code, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", code};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = testsupport::run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

}  // namespace

TEST(Bcrypt, HashesVerifyBothWays) {
  // A default-constructed Bcryot must produce a 60-byte $2a$ hash at cost 10, as the checks below
  // require.
  Bcryot b;
  auto hash = b.Encode("Secret.pw_1");
  ASSERT_TRUE(hash.has_value()) << hash.error().msg;
  EXPECT_EQ(hash->size(), 60u);
  EXPECT_TRUE(hash->starts_with("$2a$10$")) << *hash;
  EXPECT_TRUE(Verify(*hash, "Secret.pw_1"));
  EXPECT_FALSE(Verify(*hash, "secret.pw_1"));
  // On a wrong password, Decode reports this exact message, while Verify only returns false.
  EXPECT_EQ(b.Decode(*hash, "x").error().msg, "crypto/bcrypt: hashedPassword is not the hash of the given password");
  EXPECT_NE(*b.Encode("Secret.pw_1"), *hash);  // a fresh salt each time

  // An independent implementation agrees on ours, and ours on its ($2b$) hashes.
  EXPECT_EQ(python("import bcrypt,sys; print(bcrypt.checkpw(sys.argv[1].encode(), sys.argv[2].encode()))",
                   {"Secret.pw_1", *hash}),
            "True");
  // Cost 4 keeps the Python hash fast, and its $2b$ prefix must still be accepted by Verify.
  std::string theirs =
      python("import bcrypt,sys; print(bcrypt.hashpw(sys.argv[1].encode(), bcrypt.gensalt(4)).decode())", {"中文 pw"});
  EXPECT_TRUE(theirs.starts_with("$2b$04$")) << theirs;
  EXPECT_TRUE(Verify(theirs, "中文 pw"));
  EXPECT_FALSE(Verify(theirs, "中文 pW"));
}

TEST(Bcrypt, LengthAndNulAreRefusedNotTruncated) {
  Bcryot b;
  // 72 bytes is the largest accepted password; one byte more must fail in Encode and in Verify
  // alike.
  const std::string p72(72, 'a');
  auto h72 = b.Encode(p72);
  ASSERT_TRUE(h72.has_value());
  EXPECT_TRUE(Verify(*h72, p72));
  // bcrypt itself would read only the first 72 bytes and accept these.
  EXPECT_FALSE(Verify(*h72, p72 + "b"));
  EXPECT_EQ(b.Encode(p72 + "b").error().msg, "bcrypt: password length exceeds 72 bytes");

  auto hp = b.Encode("P");
  ASSERT_TRUE(hp.has_value());
  // The explicit length keeps the embedded NUL; constructing from the C string would stop at P,
  // and Verify would succeed.
  const std::string with_nul("P\0xyz", 5);
  EXPECT_FALSE(Verify(*hp, with_nul));
  EXPECT_EQ(b.Encode(with_nul).error().msg, "bcrypt: password contains NUL byte");
}

TEST(Bcrypt, StoredTextsThatAreNoBcryptHash) {
  // substr(7) keeps the salt and hash after the $2a$04$ prefix, so the rows below change only the
  // prefix, or cut or extend the text by one byte.
  const std::string valid = *Bcryot(4).Encode("secret");
  const std::string rows[] = {
      "noKuEzgvI7ty2",  // traditional DES crypt of "secret": crypt() itself would accept it
      "*0",
      "",
      "$1$abcdefgh$rBd0aXVSkHTxsFB.LYV5f/",  // MD5 crypt
      "$2a$99$" + valid.substr(7),             // a cost bcrypt refuses
      "$2x$04$" + valid.substr(7),
      valid.substr(0, 59),
      valid + "x",
  };
  for (const auto& h : rows) {
    EXPECT_FALSE(Verify(h, "secret")) << h;
    EXPECT_FALSE(Bcryot().Decode(h, "secret").has_value()) << h;
  }
  EXPECT_TRUE(Verify(valid, "secret"));
}
