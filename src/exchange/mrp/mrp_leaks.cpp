#include "exchange/mrp/mrp_leaks.h"

#include <vector>

#include "exchange/mrp/mrp_command_file.h"
#include "exchange/xml.h"
#include "text/cp1250.h"

namespace orvik {
namespace {

std::string entityEscaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

bool holdsText(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Character data and attribute values with references resolved. Adjacent
// pieces of text (a CDATA section beside plain text) are tested joined.
bool leaksAsXml(std::string_view data, std::string_view password) {
  xml::Options opts;
  opts.charset = mrpCharset;
  opts.singleRoot = false;
  xml::Reader rd(data, opts);
  std::string text;
  for (;;) {
    auto more = rd.next();
    if (!more || !*more) return holdsText(text, password);
    const xml::Token& t = rd.token();
    if (t.kind == xml::Kind::CharData) {
      text.append(t.text);
      continue;
    }
    if (holdsText(text, password)) return true;
    text.clear();
    if (t.kind == xml::Kind::StartElement) {
      for (const auto& a : t.attrs) {
        if (holdsText(a.value, password)) return true;
      }
    }
  }
}

}  // namespace

bool mrpLeaks(std::string_view data, std::string_view password) {
  if (password.empty()) return false;
  std::vector<std::string> forms = {std::string(password), entityEscaped(password), mrpXmlText(password)};
  if (auto cp = cp1250Encode(password)) forms.push_back(std::move(*cp));
  for (const auto& f : forms) {
    if (holdsText(data, f)) return true;
  }
  return leaksAsXml(data, password);
}

Result<MRPCleaned> mrpCleanResult(std::string_view resultFile, std::string_view password, std::string_view command) {
  auto parsed = parseMRPResult(resultFile, command);
  if (!parsed) return parsed.error();
  const MRPResult& r = *parsed;
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  out += "<MRPKSCmdLineData><CommandList><Command><CommandCode>";
  out += mrpXmlText(command);
  out += "</CommandCode><Results><Result>";
  out += std::to_string(r.code);
  out += "</Result><Message>";
  out += mrpXmlText(r.message);
  out += "</Message><MessageDetail>";
  out += mrpXmlText(r.detail);
  out += "</MessageDetail><Count>";
  out += std::to_string(r.count);
  out += "</Count>";
  if (!r.data.empty()) out.append("<Data>").append(r.data).append("</Data>");
  out += "</Results></Command></CommandList></MRPKSCmdLineData>\r\n";
  if (mrpLeaks(out, password)) return fail(std::string(kMRPLeakText));
  if (auto again = parseMRPResult(out, command); !again) return again.error();
  return MRPCleaned{std::move(out), std::move(*parsed)};
}

}  // namespace orvik
