#include "platform/older_copies.h"

namespace orvik::platform {

// Copies of the Windows agent run only on Windows; the host build runs the
// agent in tests beside other processes of the same user, which must live.
int endOtherCopies(const std::vector<std::string>&) { return 0; }

}  // namespace orvik::platform
