// The file operations' bounds as the policy guard answers them.
#pragma once

#include "desktop/file_bounds.h"
#include "policy/guard.h"

namespace orvik::desk {

// Bounds that ask `guard`, which must outlive their use.
FileBounds guardedFiles(policy::Guard& guard);

}  // namespace orvik::desk
