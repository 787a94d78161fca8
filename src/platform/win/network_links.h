// Links read before they are followed: a symbolic link, junction or mount
// point whose target is on the network is refused while a path is resolved,
// so that opening a path on this computer never connects to a server (and
// never hands the user's network login to one).
#pragma once

#include <string>

#include "base/result.h"

namespace orvik::platform {

// Walks `path` one element at a time as Windows resolves it, opening each
// element as itself (not followed) and reading the target of each link, and
// refuses a link that leads to "\\server\...", "\\?\UNC\...", a mapped
// network drive or a network device or volume. `followLast` tells whether
// the caller follows the last element. A path that is itself on the network
// or a device is left to the caller's own rules; a walk that cannot go on
// (a missing element, too many links) leaves the answer to the open itself.
Status refuseNetworkLinks(const std::string& op, const std::string& path, bool followLast);

// Whether a link's target, as the link holds it (an NT path such as
// "\??\UNC\server\share" or "\??\C:\x", or a path relative to the
// link's folder), is on the network. Only the forms known to stay on this
// computer's disks pass.
bool linkLeadsToNetwork(const std::wstring& target);

}  // namespace orvik::platform
