// The leak test that keeps the MRP password out of everything passed on, and
// the result file rebuilt without MRP-K/S's echo of the connection details.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "exchange/mrp/mrp.h"

namespace orvik {

inline constexpr std::string_view kMRPLeakText =
    "MRP-K/S's answer holds the MRP password outside its connection details: it is not returned";

// Whether `data` holds the password as it is, entity-escaped, escaped as the
// command file writes it, or in Windows-1250, or, read as XML, in any text or
// attribute value once references are resolved. An empty password never leaks.
bool mrpLeaks(std::string_view data, std::string_view password);

struct MRPCleaned {
  std::string file;  // the rebuilt result file
  MRPResult result;  // its code, texts and count; the data stays in `file` alone
};

// The result file rebuilt from its result code, message, detail, count and
// data alone; an error when it cannot be read or would carry the password.
// The file is taken over: the rebuilt one is made in its bytes where it fits.
Result<MRPCleaned> mrpCleanResult(std::string resultFile, std::string_view password, std::string_view command);

}  // namespace orvik
