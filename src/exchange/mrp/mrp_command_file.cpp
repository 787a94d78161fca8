/*
 * Builds the command file and the command line for one run of MRP-K/S's command-line program.
 * mrpCommandFile writes the connection (password included) and one command, with its optional
 * profile and filter, as elements whose values all pass through mrpXmlText. mrpCommandLine quotes
 * the program and the file's path. mrpXmlText is also used by the API code to escape the request
 * XML.
 */
#include "exchange/mrp/mrp_command_file.h"

#include "base/utf8.h"

namespace orvik {
namespace {

// The XML 1.0 character ranges: surrogates, U+FFFE, U+FFFF and the C0 controls other than tab, LF
// and CR fall outside them.
bool xmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

void element(std::string& out, std::string_view name, std::string_view value) {
  out.append("<").append(name).append(">");
  out.append(mrpXmlText(value));
  out.append("</").append(name).append(">");
}

}  // namespace

std::string mrpXmlText(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size();) {
    char32_t c = 0;
    size_t n = decodeUtf8(value, i, c);
    // A byte that starts no valid UTF-8 sequence becomes one U+FFFD, and decoding goes on at the
    // next byte.
    if (n == 0) {
      appendUtf8(out, 0xFFFD);
      ++i;
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // Quotes are escaped as well, so the same text can stand inside an attribute value, as the
      // request id and filter names do in mrpAPIBody.
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      // As references, tab, LF and CR survive attribute-value normalisation, which would turn them
      // into spaces if they were written literally.
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default:
        // An allowed character is copied as its original bytes, not re-encoded.
        if (xmlChar(c)) out.append(value.substr(i, n));
        else appendUtf8(out, 0xFFFD);
    }
    i += n;
  }
  return out;
}

std::string mrpCommandFile(const MRPConn& conn, std::string_view password, const MRPRequest& request,
                           const MRPRunPaths& paths) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<MRPKSCmdLineData><ConnectionInfo>";
  element(out, "ServerIPAddress", conn.server);
  element(out, "DatabasePath", conn.database);
  element(out, "UserName", conn.user);
  element(out, "UserPwd", password);
  element(out, "FirNumber", std::to_string(conn.firm));
  element(out, "ResultsFileName", paths.resultFile);
  out += "</ConnectionInfo><CommandList><Command>";
  element(out, "CommandCode", request.command);
  // ProfCode is written only when the connection has a profile for this command.
  if (std::string prof = conn.profile(request.command); !prof.empty()) element(out, "ProfCode", prof);
  element(out, "Path", paths.dataFile);
  if (!request.filter.empty()) {
    // std::map orders its keys by bytes, ascending.
    out += "<Filter>";
    // Each filter entry becomes an element named after its key.
    for (const auto& [name, value] : request.filter) element(out, name, value);
    out += "</Filter>";
  }
  out += "</Command></CommandList></MRPKSCmdLineData>\r\n";
  return out;
}

// For example, program C:\m\mrpks.exe and file C:\t\c.xml give "C:\m\mrpks.exe" /c"C:\t\c.xml".
std::string mrpCommandLine(std::string_view program, std::string_view commandFile) {
  std::string out = "\"";
  out.append(program).append("\" /c\"").append(commandFile).append("\"");
  return out;
}

}  // namespace orvik
