// The one way TPM 2.0 commands reach a TPM: a whole command in, a whole
// response out. Windows submits through TBS (tbs.dll, loaded at run time so
// that a system without it still starts); the host build talks to a
// software TPM (swtpm) listening on a loopback port.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvik::platform {

class TpmTransport {
 public:
  virtual ~TpmTransport() = default;
  // Sends one marshalled command and answers the TPM's response bytes
  // unread; only a failure to deliver is an error here.
  virtual Result<std::string> submit(std::string_view command) = 0;
};

// The largest response accepted from any transport: far above what a TPM
// answers (TPM2's largest buffers are a few KiB).
inline constexpr std::size_t kMaxTpmResponse = 64 * 1024;

// Windows: Tbsi_Context_Create with TPM 2.0 parameters; the context stays
// open until the transport goes. An absent TBS or TPM is an error
// ("TBS 0x8028400F" and the like). The host build answers the software TPM
// named by ORVIK_SWTPM_PORT, or "no TPM" when that is unset.
Result<std::unique_ptr<TpmTransport>> openTpm();

// The software TPM's command port on 127.0.0.1 (host builds only).
Result<std::unique_ptr<TpmTransport>> connectSoftwareTpm(std::uint16_t port);

using OpenTpm = std::function<Result<std::unique_ptr<TpmTransport>>()>;

}  // namespace orvik::platform
