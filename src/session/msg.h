// The one record of every session message, both directions, and its JSON.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvik {

// The TPM attestation key, in `Device`. Every field holds bytes.
struct AK {
  std::string publicKey, createData, createAttestation, createSignature;
};

// The description of this computer sent in `hello`. `key` and `keyKind` are
// always written; the rest only when set.
struct Device {
  std::string key;      // DER SubjectPublicKeyInfo
  std::string keyKind;  // "tpm" or "software"
  std::string ekPub, ekCert;
  std::optional<AK> ak;
  std::map<std::string, std::string> ids;
  std::string computer, user, windows;
  bool vm = false, remote = false;
  std::string localIP;
  std::vector<std::string> installed;
  std::string program;
};

// The server's TPM credential-activation challenge.
struct Credential {
  std::string credential, secret;
};

struct Msg {
  std::string type;
  std::optional<Device> device;
  std::string version, lang, role;
  std::vector<std::string> caps;
  std::string nonce;  // bytes
  std::optional<Credential> credential;
  std::string sig, secret;  // bytes
  std::int64_t seq = 0;
  std::string call;   // raw JSON value, empty when absent
  std::string reply;  // raw JSON value, empty when absent
  std::string text, exe, db, err, product, method, path;
  std::int64_t code = 0;
  std::string mime;
};

// The "login" message for a product key with the login's shown form (a
// user name, a mark, or "" when none is kept): never a password.
Msg loginMsg(const std::string& product, const std::string& shown);

// One JSON object followed by one line feed; keys other than "type" are
// left out when empty.
std::string encodeMsg(const Msg& m);

// Keys are matched without regard to case and unknown keys ignored; any
// other fault (not JSON, not an object, wrong types, numbers out of range,
// bad base64, nesting past 10000 levels) is an error.
Result<Msg> decodeMsg(std::string_view text);

}  // namespace orvik
