// The local address this computer would use to reach a host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvik::platform {

// Resolves `host` (a name or an address; IPv6 without brackets), connects a
// UDP socket to it and `port` (which sends nothing but makes the system pick
// a route and a source address) and answers that address as text: dotted
// IPv4 or IPv6 without brackets or zone. None on any failure.
std::optional<std::string> localAddressTowards(const std::string& host, std::uint16_t port);

}  // namespace orvik::platform
