/*
 * Issues and checks signed login tokens, and holds the text encodings they need. GenerateToken
 * writes the claims, encodes header and payload and appends the signature from Sign; ParseToken
 * undoes this and recomputes the signature with the same Sign. Admit puts a memory of accepted
 * tokens in front of ParseToken, guarded by a shared mutex. The key, issuer, clock and prepared
 * MAC context are set in the constructor and not changed by the methods, which are const and
 * differ only in that memory.
 */
#include "auth/token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>
#include <openssl/params.h>

#include <chrono>
#include <mutex>

#include "json/parse.h"
#include "json/writer.h"

namespace rd::auth {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kHeader = R"({"alg":"HS256","typ":"JWT"})";

int64_t WallSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Hex(const unsigned char* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

// The "exp" claim as whole seconds, clamped to the 64-bit range: converting
// a larger double (1e300) is undefined behaviour, and an unsigned value above
// INT64_MAX would wrap negative and make a far-future token look expired.
int64_t ExpirySeconds(const nlohmann::json& exp) {
  // The unsigned case is tested first because nlohmann's is_number_integer is true for unsigned
  // values as well.
  if (exp.is_number_unsigned()) {
    const uint64_t u = exp.get<uint64_t>();
    return u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
  }
  if (exp.is_number_integer()) return exp.get<int64_t>();
  const double d = exp.get<double>();
  if (d >= 9223372036854775808.0) return INT64_MAX;  // 2^63
  // Written as a negated comparison so that NaN, for which every ordered comparison is false,
  // lands here too and counts as long expired.
  if (!(d >= -9223372036854775808.0)) return INT64_MIN;
  return static_cast<int64_t>(d);
}

}  // namespace

std::string EncodeMD5(std::string_view value) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(value.data(), value.size(), digest, &len, EVP_md5(), nullptr);
  return Hex(digest, len);
}

// Packs three bytes into 24 bits and emits them as four 6-bit digits; one or two bytes left over
// give two or three digits. "M" is 77: its top six bits are 19, "T", and its low two, shifted up
// by four, are 16, "Q", so the result is "TQ".
std::string Base64UrlEncode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  if (i + 1 == in.size()) {
    uint32_t v = byte(i) << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
  } else if (i + 2 == in.size()) {
    uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
  }
  return out;
}

// Accepts exactly one text per byte string. "TQ" decodes to "M", but "TR" is refused: R is 17,
// which leaves a 1 in the four spare bits.
std::optional<std::string> Base64UrlDecode(std::string_view in) {
  // A single digit in the last group carries six bits, too few for a byte, so no encoder produces
  // this length.
  if (in.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(in.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-') v = 62;
    else if (c == '_') v = 63;
    else return std::nullopt;
    // Old bits fall off the top of the unsigned accumulator, which is harmless: at most the low 12
    // bits are still wanted here.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Leftover bits must be zero in a canonical encoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

namespace {

// Builds the HMAC context that Sign copies, or null when OpenSSL fails at some step. The context
// holds its own reference to the fetched algorithm, so `mac` may be released on return.
std::shared_ptr<const EVP_MAC_CTX> KeyedMac(const std::string& secret) {
  std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr), EVP_MAC_free);
  if (!mac) return nullptr;
  std::shared_ptr<EVP_MAC_CTX> ctx(EVP_MAC_CTX_new(mac.get()), EVP_MAC_CTX_free);
  if (!ctx) return nullptr;
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
  // An empty key is allowed; the provider wants a non-null pointer for it.
  static const unsigned char kNoKey = 0;
  const auto* key = secret.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(secret.data());
  if (EVP_MAC_init(ctx.get(), key, secret.size(), params) != 1) return nullptr;
  return ctx;
}

}  // namespace

// keyed_mac_ is built from the member secret_, because the parameter has been moved from by then;
// this relies on secret_ being declared before keyed_mac_. A null clock is replaced by the
// system's wall clock.
Tokens::Tokens(std::string secret, std::string issuer, Clock now)
    : secret_(std::move(secret)),
      issuer_(std::move(issuer)),
      now_(now ? std::move(now) : Clock(WallSeconds)),
      keyed_mac_(KeyedMac(secret_)) {}

std::string Tokens::Sign(std::string_view input) const {
  unsigned char mac[EVP_MAX_MD_SIZE];
  size_t len = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(input.data());
  // Works on a duplicate because update and final change the context, while keyed_mac_ is shared
  // by all callers of this object, possibly on several threads.
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(
      keyed_mac_ ? EVP_MAC_CTX_dup(keyed_mac_.get()) : nullptr, EVP_MAC_CTX_free);
  if (ctx && EVP_MAC_update(ctx.get(), data, input.size()) == 1 &&
      EVP_MAC_final(ctx.get(), mac, &len, sizeof mac) == 1) {
    return std::string(reinterpret_cast<const char*>(mac), len);
  }
  // The one-shot form, should the prepared context be unavailable.
  unsigned int one_shot_len = 0;
  if (!HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()), data, input.size(), mac,
            &one_shot_len)) {
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(mac), one_shot_len);
}

// The password argument is ignored and the claim written empty. With the clock at 1000, "exp" is
// 44200. An ordinary token has no "terminal" claim at all, which ParseToken reads as false.
Result<std::string> Tokens::GenerateToken(std::string_view username, std::string_view, bool terminal) const {
  // The claims keep their fixed order, so they are written by hand.
  std::string payload;
  json::Writer w(payload);
  w.BeginObject();
  w.Key("username");
  w.String(username);
  w.Key("password");
  w.String("");
  w.Key("exp");
  w.Int(now_() + kLifetimeSeconds);
  w.Key("iss");
  w.String(issuer_);
  if (terminal) {
    w.Key("terminal");
    w.Bool(true);
  }
  w.EndObject();
  std::string input = Base64UrlEncode(kHeader) + "." + Base64UrlEncode(payload);
  std::string signature = Base64UrlEncode(Sign(input));
  return input + "." + signature;
}

Checked Tokens::ParseToken(std::string_view token) const {
  Checked out;
  const size_t d1 = token.find('.');
  // Exactly two dots are required; when the first is missing, d2 becomes npos as well and the next
  // test refuses the token.
  const size_t d2 = d1 == std::string_view::npos ? d1 : token.find('.', d1 + 1);
  if (d2 == std::string_view::npos || token.find('.', d2 + 1) != std::string_view::npos) {
    out.error = "token contains an invalid number of segments";
    return out;
  }
  auto header_text = Base64UrlDecode(token.substr(0, d1));
  auto payload_text = Base64UrlDecode(token.substr(d1 + 1, d2 - d1 - 1));
  auto signature = Base64UrlDecode(token.substr(d2 + 1));
  if (!header_text || !payload_text || !signature) {
    out.error = "illegal base64 data";
    return out;
  }
  nlohmann::json header = json::Parse(*header_text);
  nlohmann::json payload = json::Parse(*payload_text);
  if (!header.is_object() || !payload.is_object()) {
    out.error = "malformed token";
    return out;
  }
  auto alg = header.find("alg");
  if (alg == header.end() || !alg->is_string() || *alg != "HS256") {
    out.error = "signing method not accepted";
    return out;
  }
  // The signature covers the header and payload text as received, dot included; encoding the
  // parsed JSON again could give other bytes.
  const std::string expected = Sign(token.substr(0, d2));
  // The sizes are compared first because CRYPTO_memcmp reads the given length from both buffers.
  const bool signature_ok = signature->size() == expected.size() &&
                            CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) == 0;

  // The claims are filled in before the verdict, so they are present even beside "signature is
  // invalid"; callers must look at the code before relying on them. Everything needed from the
  // payload is read before it is moved into c.map.
  Claims& c = out.claims;
  c.Username = GetIdFromClaims("username", payload);
  c.Password = GetIdFromClaims("password", payload);
  c.Issuer = GetIdFromClaims("iss", payload);
  auto terminal = payload.find("terminal");
  c.Terminal = terminal != payload.end() && terminal->is_boolean() && terminal->get<bool>();
  auto exp = payload.find("exp");
  bool exp_ok = exp != payload.end() && exp->is_number();
  if (exp_ok) c.ExpiresAt = ExpirySeconds(*exp);
  c.map = std::move(payload);
  if (!signature_ok) {
    out.error = "signature is invalid";
    return out;
  }
  if (!exp_ok) {
    out.error = "token has no expiry";
    return out;
  }
  // Comes after the signature and expiry-claim checks, so kTokenExpired is given only to a token
  // that is otherwise valid.
  if (now_() > c.ExpiresAt) {
    out.code = kTokenExpired;
    out.error = "token is expired";
    return out;
  }
  out.code = kTokenOk;
  return out;
}

// Looks the token up under a shared lock, and on a miss verifies it with no lock held, so slow
// checks don't hold up other requests. Two threads may verify the same new token at once;
// insert_or_assign lets the second overwrite the first. Refused tokens are not remembered.
Tokens::Admission Tokens::Admit(std::string_view token) const {
  {
    std::shared_lock<std::shared_mutex> lock(admitted_mu_);
    auto it = admitted_.find(token);
    if (it != admitted_.end()) {
      // An expired entry stays in the map until the next clear; this comparison is what stops it
      // from being admitted.
      if (now_() > it->second.expires_at) return {kTokenExpired, ""};
      return {kTokenOk, it->second.username, it->second.terminal};
    }
  }
  Checked checked = ParseToken(token);
  if (checked.code != kTokenOk) return {checked.code, ""};
  std::unique_lock<std::shared_mutex> lock(admitted_mu_);
  if (admitted_.size() >= kRemembered) admitted_.clear();
  // Copies the username into the map; the return below moves it out, so the two must stay in this
  // order.
  admitted_.insert_or_assign(std::string(token), Admitted{checked.claims.Username, checked.claims.ExpiresAt,
                                                          checked.claims.Terminal});
  return {kTokenOk, std::move(checked.claims.Username), checked.claims.Terminal};
}

// A missing or null claim gives "", a string its bare text, an integer or boolean its JSON form
// (12 gives "12"), and an array or object its whole JSON text.
std::string GetIdFromClaims(std::string_view key, const nlohmann::json& claims) {
  if (!claims.is_object()) return "";
  auto it = claims.find(key);
  if (it == claims.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_float()) return json::FormatGeneralNumber(it->get<double>());
  if (it->is_number() || it->is_boolean()) return it->dump();
  return json::Dump(*it);
}

}  // namespace rd::auth
