// The checks and the shaping of a POHODA/PAMICA XML job before the program
// runs: the request document, the database name, the command line and the
// job description file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvik::xmljob {

// The literal a print request holds as the PDF's file name.
inline constexpr std::string_view kPDFPlaceholder = "{{ORVIK_PDF_OUT}}";

// Checks a request (Windows-1250 bytes) and gives the bytes to write as
// "request.xml": a plain request unchanged; a print request with its one
// placeholder replaced by `pdfPath` (escaped for XML, in Windows-1250).
Result<std::string> prepareXMLRequest(std::string_view request, std::string_view pdfPath);

// 1 to 100 of A-Z a-z 0-9 _ . -, optionally a blank and 1 to 3 digits in
// parentheses; never "..".
bool xmlDatabaseNameOK(std::string_view name);

// Every argument in double quotes, joined with blanks; an argument holding a
// quote or NUL is refused (arguments 3 and 4 are the user name and password).
Result<std::string> programCmdLine(const std::vector<std::string>& args);

// The six lines of "job.ini" with CR LF, in Windows-1250.
Result<std::string> jobIni(std::string_view requestPath, std::string_view responsePath, std::string_view database);

}  // namespace orvik::xmljob
