#include "exchange/mrp/mrp_leaks.h"

#include <cstring>
#include <functional>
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

// Character data and attribute values with references resolved, token by
// token. Adjacent pieces of text (a CDATA section beside plain text) are
// tested joined.
class XmlLeakWatch {
 public:
  explicit XmlLeakWatch(std::string_view password) : password_(password) {}

  void see(const xml::Token& t) {
    if (found_) return;
    if (t.kind == xml::Kind::CharData) {
      text_.append(t.text);
      return;
    }
    found_ = holdsText(text_, password_);
    text_.clear();
    if (t.kind == xml::Kind::StartElement)
      for (const auto& a : t.attrs) found_ = found_ || holdsText(a.value, password_);
  }
  // After the last token (or where reading stopped).
  bool found() const { return found_ || holdsText(text_, password_); }

 private:
  std::string_view password_;
  std::string text_;
  bool found_ = false;
};

bool leaksAsXml(std::string_view data, std::string_view password) {
  xml::Options opts;
  opts.charset = mrpCharset;
  opts.singleRoot = false;
  xml::Reader rd(data, opts);
  XmlLeakWatch watch(password);
  for (;;) {
    auto more = rd.next();
    if (!more || !*more) return watch.found();
    watch.see(rd.token());
    if (watch.found()) return true;
  }
}

// The password as it is, entity-escaped, escaped as the command file writes
// it, or in Windows-1250, anywhere in the bytes.
bool holdsAnyForm(std::string_view data, std::string_view password) {
  std::vector<std::string> forms = {std::string(password), entityEscaped(password), mrpXmlText(password)};
  if (auto cp = cp1250Encode(password)) forms.push_back(std::move(*cp));
  for (const auto& f : forms) {
    if (holdsText(data, f)) return true;
  }
  return false;
}

}  // namespace

bool mrpLeaks(std::string_view data, std::string_view password) {
  if (password.empty()) return false;
  return holdsAnyForm(data, password) || leaksAsXml(data, password);
}

Result<MRPCleaned> mrpCleanResult(std::string resultFile, std::string_view password, std::string_view command) {
  std::string_view data;
  auto parsed = parseMRPResult(resultFile, command, {}, &data);
  if (!parsed) return parsed.error();
  const MRPResult& r = *parsed;
  std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  head += "<MRPKSCmdLineData><CommandList><Command><CommandCode>";
  head += mrpXmlText(command);
  head += "</CommandCode><Results><Result>";
  head += std::to_string(r.code);
  head += "</Result><Message>";
  head += mrpXmlText(r.message);
  head += "</Message><MessageDetail>";
  head += mrpXmlText(r.detail);
  head += "</MessageDetail><Count>";
  head += std::to_string(r.count);
  head += "</Count>";
  if (!data.empty()) head += "<Data>";
  std::string_view tail = data.empty() ? "</Results></Command></CommandList></MRPKSCmdLineData>\r\n"
                                       : "</Data></Results></Command></CommandList></MRPKSCmdLineData>\r\n";
  const size_t len = data.size();
  const size_t at = len > 0 ? static_cast<size_t>(data.data() - resultFile.data()) : 0;
  std::string out;
  if (len > 0 && head.size() <= at) {
    // Rebuilt in the file's own bytes, the data moved over what is dropped
    // before it: a result of tens of MiB needs no second buffer of fresh
    // memory, which costs more than reading it twice.
    std::memmove(resultFile.data() + head.size(), resultFile.data() + at, len);
    std::memcpy(resultFile.data(), head.data(), head.size());
    resultFile.resize(head.size() + len);
    resultFile += tail;
    out = std::move(resultFile);
  } else {
    out.reserve(head.size() + len + tail.size());
    out.append(head).append(data).append(tail);
  }
  // The leak test and the check that the rebuilt file reads as a result
  // share one reading of it.
  if (!password.empty() && holdsAnyForm(out, password)) return fail(std::string(kMRPLeakText));
  XmlLeakWatch watch(password);
  std::function<void(const xml::Token&)> see;
  if (!password.empty()) see = [&watch](const xml::Token& t) { watch.see(t); };
  std::string_view checkedData;  // read, not kept
  auto again = parseMRPResult(out, command, see, &checkedData);
  if (!password.empty() && watch.found()) return fail(std::string(kMRPLeakText));
  if (!again) return again.error();
  return MRPCleaned{std::move(out), std::move(*parsed)};
}

}  // namespace orvik
