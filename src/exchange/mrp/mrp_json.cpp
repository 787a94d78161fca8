// The JSON forms of the MRP-K/S records.
#include <limits>

#include "base/base64.h"
#include "base/json_fields.h"
#include "base/json_text.h"
#include "exchange/mrp/mrp.h"

namespace orvik {
namespace {

using json = nlohmann::json;
using namespace jsonfields;

// The depth is measured on the raw text before parsing, so deeply nested input never reaches the
// parser.
constexpr int kMaxDepth = 64;

// --- reading ---------------------------------------------------------------------

template <class T, class F>
Result<T> decode(std::string_view text, std::string_view what, F&& fill) {
  // The parse does not throw: a malformed text comes back as a discarded value. A JSON null
  // decodes to a default-constructed record, and errors raised while members are read become a
  // failed Result carrying their text.
  if (jsonDepth(text, kMaxDepth) > kMaxDepth) return fail(std::string(what) + " nested too deeply");
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return fail(std::string(what) + " is not JSON");
  T out{};
  if (j.is_null()) return out;
  try {
    eachMember(j, what, [&](const std::string& k, const json& v) { fill(out, k, v); });
  } catch (const jsonfields::JsonFieldError& b) {
    return fail(b.what);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  return out;
}

}  // namespace

// Each writer lives in its own block, so it is finished before `out` is returned.
std::string encodeMRPConn(const MRPConn& c) {
  std::string out;
  {
    JsonObjectWriter w(out);
    w.text("server", c.server, true);
    w.text("database", c.database, true);
    w.integer("firm", c.firm, true);
    w.text("user", c.user, true);
    w.text("profFV", c.profFV);
    w.text("profFP", c.profFP);
    w.text("profPDF", c.profPDF);
    w.text("api", c.api);
    w.text("apiUser", c.apiUser);
    w.texts("apiReads", c.apiReads);
  }
  return out;
}

Result<MRPConn> decodeMRPConn(std::string_view text) {
  return decode<MRPConn>(text, "the MRP connection", [](MRPConn& c, const std::string& k, const json& v) {
    if (keyIs(k, "server")) readText(v, k, c.server);
    else if (keyIs(k, "database")) readText(v, k, c.database);
    else if (keyIs(k, "firm")) readInt(v, k, c.firm);
    else if (keyIs(k, "user")) readText(v, k, c.user);
    else if (keyIs(k, "profFV")) readText(v, k, c.profFV);
    else if (keyIs(k, "profFP")) readText(v, k, c.profFP);
    else if (keyIs(k, "profPDF")) readText(v, k, c.profPDF);
    else if (keyIs(k, "api")) readText(v, k, c.api);
    else if (keyIs(k, "apiUser")) readText(v, k, c.apiUser);
    else if (keyIs(k, "apiReads")) readTexts(v, k, c.apiReads);
  });
}

// The filter is written as an object with one string value per filter. "api" is written only when
// true, and the decoder leaves it false when absent.
std::string encodeMRPRequest(const MRPRequest& r) {
  std::string out;
  {
    JsonObjectWriter w(out);
    w.text("conn", r.conn, true);
    w.text("rev", r.rev, true);
    w.text("command", r.command, true);
    if (!r.filter.empty()) {
      std::string& o = w.key("filter");
      o += '{';
      bool first = true;
      for (auto& [k, v] : r.filter) {
        if (!first) o += ',';
        first = false;
        appendJsonString(o, k);
        o += ':';
        appendJsonString(o, v);
      }
      o += '}';
    }
    w.bytes("data", r.data);
    if (r.api) w.key("api") += "true";
    w.text("requestId", r.requestId);
    w.integer("from", r.from);
    w.integer("to", r.to);
  }
  return out;
}

// Keys not listed here are skipped. A null filter leaves the map empty, and each filter member
// must be text.
Result<MRPRequest> decodeMRPRequest(std::string_view text) {
  return decode<MRPRequest>(text, "the MRP request", [](MRPRequest& r, const std::string& k, const json& v) {
    if (keyIs(k, "conn")) readText(v, k, r.conn);
    else if (keyIs(k, "rev")) readText(v, k, r.rev);
    else if (keyIs(k, "command")) readText(v, k, r.command);
    else if (keyIs(k, "filter")) {
      if (v.is_null()) return;
      eachMember(v, k, [&](const std::string& name, const json& val) { readText(val, name, r.filter[name]); });
    } else if (keyIs(k, "data")) readBytes(v, k, r.data);
    else if (keyIs(k, "api")) readBool(v, k, r.api);
    else if (keyIs(k, "requestId")) readText(v, k, r.requestId);
    else if (keyIs(k, "from")) readInt(v, k, r.from);
    else if (keyIs(k, "to")) readInt(v, k, r.to);
  });
}

// For a file with no bytes an explicit empty string is written under "data".
std::string encodeMRPReply(const MRPReply& r) {
  std::string out;
  {
    JsonObjectWriter w(out);
    w.bytes("result", r.result);
    if (!r.files.empty()) {
      std::string& o = w.key("files");
      o += '[';
      for (size_t i = 0; i < r.files.size(); ++i) {
        if (i) o += ',';
        JsonObjectWriter f(o);
        f.text("name", r.files[i].name, true);
        f.bytes("data", r.files[i].data);
        if (r.files[i].data.empty()) f.key("data") += "\"\"";
      }
      o += ']';
    }
    w.text("log", r.log);
    w.bytes("data", r.data);
    if (r.error) {
      JsonObjectWriter e(w.key("error"));
      e.text("code", r.error->code);
      e.text("class", r.error->errorClass);
      e.text("message", r.error->message);
    }
  }
  return out;
}

// A non-null "files" that is not an array goes to typeError. The list is cleared before it is
// filled, so when the key repeats the last list stands. A null "error" leaves the reply without an
// error.
Result<MRPReply> decodeMRPReply(std::string_view text) {
  return decode<MRPReply>(text, "the MRP reply", [](MRPReply& r, const std::string& k, const json& v) {
    if (keyIs(k, "result")) readBytes(v, k, r.result);
    else if (keyIs(k, "files")) {
      if (v.is_null()) return;
      if (!v.is_array()) typeError(k, "list of files");
      r.files.clear();
      for (auto& e : v) {
        MRPFile f;
        eachMember(e, k, [&](const std::string& fk, const json& fv) {
          if (keyIs(fk, "name")) readText(fv, fk, f.name);
          else if (keyIs(fk, "data")) readBytes(fv, fk, f.data);
        });
        r.files.push_back(std::move(f));
      }
    } else if (keyIs(k, "log")) readText(v, k, r.log);
    else if (keyIs(k, "data")) readBytes(v, k, r.data);
    else if (keyIs(k, "error")) {
      if (v.is_null()) return;
      MRPAPIError e;
      eachMember(v, k, [&](const std::string& ek, const json& ev) {
        if (keyIs(ek, "code")) readText(ev, ek, e.code);
        else if (keyIs(ek, "class")) readText(ev, ek, e.errorClass);
        else if (keyIs(ek, "message")) readText(ev, ek, e.message);
      });
      r.error = std::move(e);
    }
  });
}

}  // namespace orvik
