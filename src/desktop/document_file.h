// Which files count as documents: the kinds the user keeps invoices, scans
// and spreadsheets in. The document operations and the policy guard share it.
#pragma once

#include <string>

namespace orvik::desk {

// A path whose base name ends in one of the document extensions (".pdf",
// ".xml", ".jpg", ...), compared in lower case; a name without an extension
// or a path ending in a separator is none.
bool documentFile(const std::string& path);

}  // namespace orvik::desk
