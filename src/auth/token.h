// Login tokens: compact JWS (RFC 7515) signed with HMAC-SHA-256.
//
// Claims, in this order: "username", "password" (always empty), "exp"
// (seconds since the epoch, 43200 s after issue), "iss", and "terminal":
// true in a terminal's token (/authlogin) only. Only HS256 tokens
// are accepted: any other "alg" (including "none") is refused, the
// signature is compared in constant time and "exp" must be present and in
// the future.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>
#include <openssl/types.h>

#include "common/status.h"

namespace rd::auth {

// MD5 of the bytes as 32 lowercase hexadecimal digits.
std::string EncodeMD5(std::string_view value);

// Result codes of a token check.
inline constexpr int kTokenOk = 200;
inline constexpr int kTokenMissing = 400;
inline constexpr int kTokenInvalid = 20001;
inline constexpr int kTokenExpired = 20002;  // expiry is the only fault

struct Claims {
  std::string Username;
  std::string Password;
  int64_t ExpiresAt = 0;
  std::string Issuer;
  bool Terminal = false;  // "terminal" is true
  nlohmann::json map;  // every claim as sent
};

struct Checked {
  int code = kTokenInvalid;
  Claims claims;       // filled when the payload could be read
  std::string error;   // why, when code is not kTokenOk
};

class Tokens {
 public:
  static constexpr int64_t kLifetimeSeconds = 43200;
  using Clock = std::function<int64_t()>;  // seconds since the epoch

  Tokens(std::string secret, std::string issuer, Clock now = nullptr);

  // `terminal`: the token of a mixer terminal's login, which holds the
  // role [app] TerminalRole instead of its user's (api/access.h).
  Result<std::string> GenerateToken(std::string_view username, std::string_view password,
                                    bool terminal = false) const;
  Checked ParseToken(std::string_view token) const;

  // The request guard's check: ParseToken's code and, when it is kTokenOk,
  // the "username" claim. A client sends the same token with every
  // request, and verifying it (three decodings, two JSON parses, an HMAC)
  // costs more than the rest of a cached page read's own work, so tokens
  // that passed are remembered, keyed by the whole token: a changed byte
  // anywhere is a miss and is verified in full. The expiry is compared with
  // the clock at every use. At most kRemembered tokens are kept; the memory
  // is emptied when it is full.
  struct Admission {
    int code = kTokenInvalid;
    std::string username;
    bool terminal = false;
  };
  static constexpr std::size_t kRemembered = 4096;
  Admission Admit(std::string_view token) const;

 private:
  std::string Sign(std::string_view signing_input) const;

  std::string secret_;
  std::string issuer_;
  Clock now_;
  // HMAC-SHA-256 keyed with secret_, set up once: every signature starts
  // from a copy of it instead of looking the algorithms up again.
  std::shared_ptr<const EVP_MAC_CTX> keyed_mac_;

  struct Admitted {
    std::string username;
    int64_t expires_at = 0;
    bool terminal = false;
  };
  struct TokenHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  mutable std::shared_mutex admitted_mu_;
  mutable std::unordered_map<std::string, Admitted, TokenHash, std::equal_to<>> admitted_;
};

// The text form of the claim `key` when `claims` is an object, else "".
std::string GetIdFromClaims(std::string_view key, const nlohmann::json& claims);

// base64url without padding, and its strict inverse (nullopt when invalid).
std::string Base64UrlEncode(std::string_view bytes);
std::optional<std::string> Base64UrlDecode(std::string_view text);

}  // namespace rd::auth
