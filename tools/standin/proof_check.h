// The server side of the device proof: the signature over the challenge
// bytes checked against the public key that `hello` carried (OpenSSL, so the
// agent's own DER forms are checked by an independent implementation).
#pragma once

#include <string>
#include <string_view>

namespace standin {

bool verifyProof(std::string_view spki_der, std::string_view nonce, std::string_view der_signature);

}  // namespace standin
