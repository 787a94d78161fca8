/*
 * Never opens a database connection; every call fails with an error saying ADO is unavailable.
 */
#include "platform/database.h"

namespace orvik::platform {

Result<std::unique_ptr<DbConnection>> newDbConnection() {
  return fail("ADO is not available: no COM automation on this system");
}

}  // namespace orvik::platform
