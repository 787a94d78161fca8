// Small reads of the machine for the process operations: a registry number
// and a file's version language.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace orvik::platform {

// HKEY_LOCAL_MACHINE\path, value `name`, in the 32-bit or 64-bit view: a
// DWORD or QWORD as a number, anything else an error. An error on host.
Result<std::uint64_t> registryInt(const std::string& path, const std::string& name, bool view32);
// The language id of the first translation of the file's version resource;
// 0 when there is none (always on host).
std::uint16_t versionLanguage(const std::string& path);

}  // namespace orvik::platform
