// The parts of an API request that need no network: what may be sent, the
// request XML, the reading of an answer and the leak test.
#include <gcrypt.h>

#include "base/base64.h"
#include "base/format.h"
#include "base/hex.h"
#include "exchange/mrp/mrp_api.h"
#include "exchange/mrp/mrp_command_file.h"
#include "exchange/mrp/mrp_envelope.h"
#include "exchange/mrp/mrp_leaks.h"
#include "exchange/xml.h"
#include "identity/p256.h"
#include "text/simple_case.h"
#include "base/ascii.h"

namespace orvik {
namespace {

// The four white-space characters XML allows.
bool xmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// A missing element and a missing attribute both give an empty string, so mrpAPIAnswer sees either
// one as a mismatch unless the expected value is empty.
std::string attrOr(const xml::Element* e, std::string_view name) {
  const std::string* v = e ? e->attr(name) : nullptr;
  return v ? *v : std::string();
}

}  // namespace

Status mrpAPIAllowed(const MRPConn& conn, std::string_view serviceKey, const MRPRequest& request,
                     const std::vector<std::string>& refusals) {
  if (!request.api) return fail("not an API request");
  // A set API needs both an address and a key of exactly kMRPKeySize bytes.
  if (conn.api.empty() || serviceKey.size() != kMRPKeySize)
    return fail("no MRP-K/S API is set in orvik-mcp's window: nothing was sent");
  // Imports pass here; a read passes only when the connection lists it as approved.
  if (!mrpAPIWrite(request.command) && !conn.apiRead(request.command))
    return fail(fmt("%s is not among the API's reads the administrator approved in orvik-mcp's window: nothing was sent",
                    request.command));
  const MRPAPIExport* e = mrpAPIExport(request.command);
  // Commands that are not exports, and exports without an agenda, are not checked against the
  // refusals.
  if (!e || e->agenda.empty()) return {};
  std::vector<std::string> agendas{std::string(e->agenda)};
  // EXPFVPDF also needs the EXPFAKVYPDF agenda, and a refusal of either one blocks it.
  if (request.command == "EXPFVPDF") agendas.emplace_back("EXPFAKVYPDF");
  const std::string id = conn.id();
  for (const auto& agenda : agendas) {
    for (const auto& refused : refusals) {
      // A refusal counts when it is kept for this connection as "<id>/<agenda>" or bare, for every
      // connection: with id "c1", both "c1/X" and "X" refuse agenda X.
      if (refused == id + "/" + agenda || refused == agenda)
        return fail(fmt("the MRP user lacks the right to read %s (the command line's result 3): Orvik does not read it "
                        "through the API instead; nothing was sent",
                        agenda));
    }
  }
  return {};
}

Result<std::string> mrpUTF8(std::string_view document) {
  std::string_view rest = document;
  size_t start = 0;
  while (start < document.size() && xmlSpace(document[start])) ++start;
  if (document.substr(start, 5) == "<?xml") {
    size_t close = document.find("?>", start);
    size_t gt = document.find('>', start);
    // The text counts as a declaration only when the first '>' is the one closing "?>"; otherwise
    // the whole document, whatever it starts with, is kept.
    if (close != std::string_view::npos && gt == close + 1) {
      std::string_view decl = document.substr(start, close + 2 - start);
      rest = document.substr(close + 2);
      size_t at = decl.find("encoding=");
      // Only a quoted encoding value is read; a missing, unquoted or unclosed one leaves the text
      // as UTF-8, with the declaration still dropped.
      if (at != std::string_view::npos && at + 9 < decl.size() && (decl[at + 9] == '"' || decl[at + 9] == '\'')) {
        size_t end = decl.find(decl[at + 9], at + 10);
        if (end != std::string_view::npos) {
          std::string_view name = decl.substr(at + 10, end - at - 10);
          // The name is compared without regard to case, so "UTF-8" and "utf-8" both skip
          // conversion; any other name goes to mrpCharset, and its failure is returned.
          if (lowerAscii(name) != "utf-8") {
            auto converted = mrpCharset(name, rest);
            if (!converted) return converted.error();
            return std::string(trimSpace(*converted));
          }
        }
      }
    }
  }
  // For example, "  <?xml version=\"1.0\"?>\r\n<a/> " gives "<a/>".
  return std::string(trimSpace(rest));
}

Result<std::string> mrpAPIBody(const MRPRequest& request, std::string_view requestId) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<mrpRequest><request command=\"";
  out += mrpXmlText(request.command);
  out += "\" requestId=\"";
  out += mrpXmlText(requestId);
  out += "\"/><data>";
  // Paging is written only when from is above zero; to is written as given.
  if (request.from > 0) {
    out += fmt("<paging><RowFrom>%d</RowFrom><RowTo>%d</RowTo></paging>", request.from, request.to);
  }
  if (!request.filter.empty()) {
    // A map of std::string is in ascending byte order already.
    out += "<filter>";
    for (const auto& [name, value] : request.filter)
      out += "<fltvalue name=\"" + mrpXmlText(name) + "\">" + mrpXmlText(value) + "</fltvalue>";
    out += "</filter>";
  }
  // Only an import carries its document, without the document's own declaration and converted to
  // UTF-8; a conversion failure stops the request. For reads, request.data is not sent.
  if (mrpAPIWrite(request.command)) {
    auto doc = mrpUTF8(request.data);
    if (!doc) return doc.error();
    out += *doc;
  }
  out += "</data></mrpRequest>\r\n";
  return out;
}

Result<MRPReply> mrpAPIAnswer(std::string_view plain, std::string_view command, std::string_view requestId) {
  auto text = mrpUTF8(plain);
  // Every failure of mrpUTF8 is reported as a charset the service does not write.
  if (!text) return fail("the API's answer has a charset MRP-K/S does not write");
  xml::Options opts;
  opts.charset = mrpCharset;
  opts.singleRoot = false;
  xml::Reader rd(*text, opts);
  auto tree = xml::readFirstElement(rd);
  // The answer is refused when its first element is not mrpResponse or a directive appears
  // anywhere in it.
  if (!tree || tree->root().local != "mrpResponse" || mrpDirective(*text))
    return fail("the API's answer is not an mrpResponse");
  // After the root only comments and white space may follow; a second element, other text or a
  // reading error fails.
  for (;;) {
    auto more = rd.next();
    if (!more) return fail("the API's answer is not one mrpResponse");
    if (!*more) break;
    const xml::Token& t = rd.token();
    if (t.kind == xml::Kind::Comment || (t.kind == xml::Kind::CharData && trimSpace(t.text).empty())) continue;
    return fail("the API's answer is not one mrpResponse");
  }
  const xml::Element& root = tree->root();
  const xml::Element* status = tree->child(root, "status");
  const xml::Element* req = status ? tree->child(*status, "request") : nullptr;
  const std::string gotCommand = attrOr(req, "command"), gotId = attrOr(req, "requestId");
  // A missing status or request element gives empty strings, which fail here.
  if (gotCommand != command || gotId != requestId)
    return fail(fmt("the API's answer is not the answer to this request (%s %q)", gotCommand, gotId));

  MRPReply reply;
  // The data element's inner markup is kept as text, trimmed, and is not parsed; without it, data
  // stays empty.
  if (const xml::Element* data = tree->child(root, "data")) reply.data = std::string(trimSpace(data->inner));
  // An error is read only under status; its code and class stay empty when their attributes are
  // missing.
  if (const xml::Element* err = status ? tree->child(*status, "error") : nullptr) {
    const xml::Element* message = tree->child(*err, "errorMessage");
    reply.error = MRPAPIError{attrOr(err, "errorCode"), attrOr(err, "errorClass"),
                              message ? std::string(trimSpace(message->text)) : std::string()};
  }
  return reply;
}

std::string mrpAPIID() {
  initCrypto();
  unsigned char bytes[8];
  // 8 random bytes give 16 hex digits, and a to f are moved 32 down to upper case, so "0a" becomes
  // "0A".
  gcry_randomize(bytes, sizeof bytes, GCRY_STRONG_RANDOM);
  std::string hex = hexLower(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
  for (char& c : hex)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 32);
  return "ORQ" + hex;
}

bool mrpAPILeaks(const MRPReply& reply, std::string_view password, std::string_view serviceKey) {
  // The error's parts are joined with spaces and then searched together with the data and the log.
  std::string joined = reply.data + reply.log;
  if (reply.error) joined += reply.error->code + " " + reply.error->errorClass + " " + reply.error->message;
  if (mrpLeaks(joined, password)) return true;
  // Without a key, only the password test applies.
  if (serviceKey.empty()) return false;
  std::string padded = base64Encode(serviceKey);
  // The unpadded form is everything before the first '='; for a key whose length is a multiple of
  // 3, it is the same as the padded form.
  std::string bare = padded.substr(0, padded.find('='));
  if (contains(joined, padded) || contains(joined, bare)) return true;
  // Lower-casing the text lets the key's lower-case hex match hex written in either case.
  return contains(lowerAscii(joined), hexLower(serviceKey));
}

std::optional<Error> mrpAPIErrClean(const std::optional<Error>& error, std::string_view password,
                                    std::string_view serviceKey) {
  if (!error) return std::nullopt;
  MRPReply asLog;
  asLog.log = error->message;
  // The message is tested as a reply's log, so it gets the same search as a reply.
  if (!mrpAPILeaks(asLog, password, serviceKey)) return error;
  // The prefix is kept, so an import's withheld error still reads as outcome unknown.
  const bool unknown = error->message.starts_with("outcome_unknown");
  return Error(std::string(unknown ? kMRPOutcomeUnknown : "") +
               "the API's error holds the MRP password or the API's key and is not shown");
}

}  // namespace orvik
