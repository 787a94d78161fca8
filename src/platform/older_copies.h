// Ending other copies of the agent that run for this user.
#pragma once

#include <string>
#include <vector>

namespace orvik::platform {

// Ends every process but this one whose image file name is one of `names`
// (compared without regard to case) and that runs as the same user as this
// process; waits briefly for each to go. Gives how many were ended. A process
// that cannot be opened or whose user cannot be read is left alone.
int endOtherCopies(const std::vector<std::string>& names);

}  // namespace orvik::platform
