// What may reach the ONIX API through the agent, and the small facts of a kept
// connection: its base address, its connection id, the database a token names.
// No state, no network; checked before anything is sent.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace orvik::onix {

// The ONIX API's own prefix of its tokens: three lower-case letters and "_".
inline constexpr std::string_view kTokenPrefix = "onx_";

// The probe that every connection answers: the document types.
inline constexpr std::string_view kProbeMethod = "GET";
inline constexpr std::string_view kProbePath = "documents/types";

// "scheme://host[:port]/path/api/v1/" from what the user typed ("server/ONIX_API",
// the Swagger page's address, the API's own address).
Result<std::string> normalizeONIXAPIURL(std::string_view address);

// The method and the path with its query of one request; the error's text is
// the refusal for the server.
Status onixAPIPathOK(std::string_view method, std::string_view path);

// 16 lower-case hex digits naming an address and a database together.
std::string onixConn(std::string_view address, std::string_view database);

bool onixAPIProbe(std::string_view method, std::string_view path);

// The probe's answer lists the agendas: a JSON array of at least one object,
// each with a non-zero "Id" and a "Name" that is not blank.
bool onixAgendasOK(std::string_view body);

// A company database's name as "DatabasePath" takes it.
bool onixDatabaseOK(std::string_view name);

// The database a token of the ONIX API names after its last "."; "" for none.
std::string onixAPITokenDatabase(std::string_view token);

// True when `body` holds `text` as it stands or, decoded, inside a JSON string
// or member name (a token echoed with escapes).
bool repeats(std::string_view body, std::string_view text);

}  // namespace orvik::onix
