/*
 * Checks tokens through three entries: ParseToken directly, the JWT guard in front of a routed
 * handler, and Admit, which keeps a limited number of tokens it has already verified. Tokens come
 * from GenerateToken or are assembled from the parts of a good one, so that a case differs from a
 * valid token in a chosen place. The clock is handed to Tokens as a function, so expiry depends on
 * the seconds a test sets and not on the machine's time. Across all three entries a bad signature
 * must be told apart from an expired token.
 */
#include "auth/token.h"

#include <gtest/gtest.h>

#include "auth/guard.h"
#include "http/router.h"

namespace rd::auth {
namespace {

// The literal expiry 1700043200 in the payloads below is this value plus 43200, so the two must
// change together.
constexpr int64_t kNow = 1700000000;

// Fixes the clock at one second. A token issued by one instance parses in another with the same
// secret, which lets a test issue at one time and check at a later one.
std::shared_ptr<const Tokens> At(int64_t now, std::string secret = "key") {
  return std::make_shared<const Tokens>(std::move(secret), "https://farm.example", [now] { return now; });
}

// Skips i dots, then cuts at the next one. For "h.p.s" and i = 1, a becomes 2 and b is 3, giving
// "p"; the last part has no dot after it, so the rest is taken. The token must hold at least i
// dots, because npos + 1 wraps to 0 and the search would start over.
std::string Part(const std::string& token, int i) {
  size_t a = 0;
  for (int k = 0; k < i; ++k) a = token.find('.', a) + 1;
  size_t b = token.find('.', a);
  return token.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

TEST(Tokens, IssuedTokenLayout) {
  auto token = At(kNow)->GenerateToken("admin", "secret-password");
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(*Base64UrlDecode(Part(*token, 0)), R"({"alg":"HS256","typ":"JWT"})");
  // The comparison is byte for byte, key order included. The password handed to GenerateToken must
  // not appear: its claim stays empty.
  EXPECT_EQ(*Base64UrlDecode(Part(*token, 1)),
            R"({"username":"admin","password":"","exp":1700043200,"iss":"https://farm.example"})");
  EXPECT_EQ(token->find('='), std::string::npos);
  // The second named by exp still counts as valid; expiry begins one second later, as the 43201
  // case in the guard table shows.
  auto checked = At(kNow + 43200)->ParseToken(*token);
  EXPECT_EQ(checked.code, kTokenOk);
  EXPECT_EQ(checked.claims.Username, "admin");
  // A numeric claim comes back as decimal text, while an absent key or claims that are not an
  // object give an empty string.
  EXPECT_EQ(GetIdFromClaims("exp", checked.claims.map), "1700043200");
  EXPECT_EQ(GetIdFromClaims("missing", checked.claims.map), "");
  EXPECT_EQ(GetIdFromClaims("username", nlohmann::json::array()), "");

  EXPECT_EQ(EncodeMD5("admin123"), "0192023a7bbd73250516f069df18b500");
  EXPECT_EQ(EncodeMD5(""), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Tokens, SignaturesMatchOtherImplementations) {
  // HS256 tokens signed elsewhere (the second with an empty key). They
  // carry no expiry, so a correct signature shows as that complaint.
  const std::string input =
      "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
      "eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwiaWF0IjoxNTE2MjM5MDIyfQ.";
  struct {
    const char* secret;
    const char* signature;
  } cases[] = {
      {"your-256-bit-secret", "SfnOezBBDAzXEU0UV3wufFlGr88ENc9eID_sfBvwk7n"},
      {"", "he0ErCNloe4J7Id0Ry2SEDg09lKkZkfsRiGsdX_vgEg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secret);
    // Reaching the expiry complaint proves the signature passed, because the signature is judged
    // first.
    EXPECT_EQ(At(kNow, c.secret)->ParseToken(input + c.signature).error, "token has no expiry");
    // Swaps in a key that differs from the case's own, so the same signature has to fail.
    EXPECT_EQ(At(kNow, c.secret == std::string("") ? "x" : "")->ParseToken(input + c.signature).error,
              "signature is invalid");
    auto own = At(kNow, c.secret)->GenerateToken("admin", "");
    ASSERT_TRUE(own.ok());
    EXPECT_EQ(At(kNow, c.secret)->ParseToken(*own).code, kTokenOk);
  }
}

TEST(Tokens, GuardTable) {
  const std::string good = *At(kNow)->GenerateToken("admin", "");
  const std::string header = Part(good, 0), payload = Part(good, 1), sig = Part(good, 2);
  // Well-formed and unexpired at kNow, so only the signature can give it away.
  const std::string tampered_payload =
      Base64UrlEncode(R"({"username":"root","password":"","exp":1700043200,"iss":"x"})");
  const std::string none_header = Base64UrlEncode(R"({"alg":"none","typ":"JWT"})");
  const std::string hs512_header = Base64UrlEncode(R"({"alg":"HS512","typ":"JWT"})");
  struct {
    const char* name;
    std::optional<std::string> token;  // nullopt: no header at all
    int64_t now;
    // 200 marks admission here. Otherwise 400 means no token or an empty one, 20002 a genuine
    // token past its expiry, and 20001 any other defect, even when the token is expired as well.
    int code;
  } cases[] = {
      {"valid", good, kNow + 100, 200},
      {"missing", std::nullopt, kNow, 400},
      {"empty", "", kNow, 400},
      {"expired only", good, kNow + 43201, 20002},
      {"tampered payload", header + "." + tampered_payload + "." + sig, kNow, 20001},
      {"tampered and expired", header + "." + tampered_payload + "." + sig, kNow + 99999, 20001},
      {"wrong key", *At(kNow, "other")->GenerateToken("admin", ""), kNow, 20001},
      {"alg none", none_header + "." + payload + ".", kNow, 20001},
      {"alg none with signature", none_header + "." + payload + "." + sig, kNow, 20001},
      {"other alg", hs512_header + "." + payload + "." + sig, kNow, 20001},
      {"garbage", "not-a-token", kNow, 20001},
      {"four parts", good + ".x", kNow, 20001},
      {"bad base64", header + ".%%%." + sig, kNow, 20001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::Router router;
    bool reached = false;
    // The guard runs ahead of the handler, so the flag stays false when it refuses.
    router.Post("/authdata/x", [&](http::Context&) { reached = true; }, JWT(At(c.now)));
    http::Request r;
    r.method = "POST";
    r.path = "/authdata/x";
    if (c.token) r.headers.emplace_back("token", *c.token);
    http::Context ctx(std::move(r));
    router.Serve(ctx);
    EXPECT_EQ(reached, c.code == 200);
    if (c.code == 200) {
      EXPECT_EQ(ctx.store().at("jwt_username"), "admin");
    } else {
      // A refusal still has HTTP status 200; the reason travels in the body's code.
      EXPECT_EQ(ctx.reply().status, 200);
      EXPECT_EQ(ctx.reply().body, R"({"code":)" + std::to_string(c.code) + R"(,"data":null,"msg":"登录超时"})");
      EXPECT_FALSE(ctx.store().count("jwt_username"));
    }
  }
}

TEST(Tokens, AdmittedTokensAreRememberedWholeAndStillExpire) {
  int64_t now = kNow;
  // Captures now by reference, so the same instance, with what it remembers, can be moved forward
  // in time.
  const Tokens tokens("key", "https://farm.example", [&now] { return now; });
  const std::string good = *tokens.GenerateToken("admin", "");
  for (int i = 0; i < 2; ++i) {  // verified, then remembered
    const auto admitted = tokens.Admit(good);
    EXPECT_EQ(admitted.code, kTokenOk);
    EXPECT_EQ(admitted.username, "admin");
  }
  // One changed byte anywhere is verified afresh.
  std::string tampered = good;
  // Picks a letter that differs from the present one, so the token really changes.
  tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
  EXPECT_EQ(tokens.Admit(tampered).code, kTokenInvalid);
  std::string longer = good + "A";
  EXPECT_EQ(tokens.Admit(longer).code, kTokenInvalid);
  EXPECT_EQ(tokens.Admit(good.substr(0, good.size() - 1)).code, kTokenInvalid);

  // More tokens than are kept: the first is verified again and still passes.
  for (std::size_t i = 0; i < Tokens::kRemembered; ++i) {
    // The clock stands still, so the distinct user names are what make these tokens differ.
    ASSERT_EQ(tokens.Admit(*tokens.GenerateToken("user" + std::to_string(i), "")).code, kTokenOk);
  }
  EXPECT_EQ(tokens.Admit(good).username, "admin");

  // A remembered token must still be held to its expiry: accepted at exactly kLifetimeSeconds,
  // refused one second later with no user name.
  now = kNow + Tokens::kLifetimeSeconds;
  EXPECT_EQ(tokens.Admit(good).code, kTokenOk);
  now += 1;
  const auto expired = tokens.Admit(good);
  EXPECT_EQ(expired.code, kTokenExpired);
  EXPECT_EQ(expired.username, "");
}

TEST(Tokens, Base64Url) {
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\xfe\x00"}) {
    EXPECT_EQ(*Base64UrlDecode(Base64UrlEncode(s)), s);
  }
  // The bits 111110 111111 1111 are padded to 62, 63 and 60, which the URL alphabet writes as "-",
  // "_" and "8".
  EXPECT_EQ(Base64UrlEncode("\xfb\xff"), "-_8");
  EXPECT_FALSE(Base64UrlDecode("a").has_value());
  EXPECT_FALSE(Base64UrlDecode("ab=c").has_value());
  // "9" is 61, or 111101; its last two bits belong to no byte and must be zero.
  EXPECT_FALSE(Base64UrlDecode("-_9").has_value()) << "non-zero trailing bits";
}

}  // namespace
}  // namespace rd::auth
