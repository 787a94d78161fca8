// What an ABRA Flexi request may be: the server address, the path with its
// query, and the records of a write. No state; checked before anything is sent.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace orvik::flexi {

// Allowed query keys, agendas never reached, and the agendas a PUT may write.
bool queryKeyAllowed(std::string_view key);
bool agendaClosed(std::string_view agenda);
bool agendaWritable(std::string_view agenda);

// "scheme://host[:port]" from what the user typed: https only (http for a
// loopback host), the path dropped, the host in lower case.
Result<std::string> normalizeFlexiURL(std::string_view address);

// The path (with its query) and method of one request.
Status flexiPathOK(std::string_view method, std::string_view path);

// The agenda of "/c/<company>/<agenda>[...]", without ".json" and then ".pdf";
// "" when the path has no agenda.
std::string flexiAgenda(std::string_view path);

// The records of a PUT to `agenda`.
Status flexiBodyOK(std::string_view agenda, std::string_view body);

// "localhost" and loopback addresses.
bool flexiLoopback(std::string_view host);
// Loopback, private addresses and local names, whose certificates are pinned.
bool flexiLocal(std::string_view host);

// The host of "host[:port]" or "[v6][:port]", read as the HTTP client reads
// it (lower case, IPv4 dotted decimal); "" when it is not such an address.
std::string hostOnly(std::string_view address);

// The company of "/c/<company>/...": the third "/"-separated piece.
std::string flexiCompany(std::string_view path);

}  // namespace orvik::flexi
