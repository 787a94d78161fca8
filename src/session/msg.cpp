#include "session/msg.h"

#include <limits>

#include "base/base64.h"
#include "base/json_fields.h"
#include "base/json_text.h"

namespace orvik {
namespace {

using json = nlohmann::json;
using namespace jsonfields;

constexpr int kMaxDepth = 10000;

// --- encoding ---------------------------------------------------------------

void encodeDevice(std::string& out, const Device& d) {
  JsonObjectWriter w(out);
  w.bytes("key", d.key, true);
  w.text("keyKind", d.keyKind, true);
  w.bytes("ekPub", d.ekPub);
  w.bytes("ekCert", d.ekCert);
  if (d.ak) {
    JsonObjectWriter a(w.key("ak"));
    a.bytes("public", d.ak->publicKey, true);
    a.bytes("createData", d.ak->createData, true);
    a.bytes("createAttestation", d.ak->createAttestation, true);
    a.bytes("createSignature", d.ak->createSignature, true);
  }
  if (!d.ids.empty()) {
    JsonObjectWriter ids(w.key("ids"));
    for (auto& [k, v] : d.ids) ids.text(k, v, true);
  }
  w.text("computer", d.computer);
  w.text("user", d.user);
  w.text("windows", d.windows);
  w.boolean("vm", d.vm);
  w.boolean("remote", d.remote);
  w.text("localIP", d.localIP);
  w.texts("installed", d.installed);
  w.text("program", d.program);
}

// --- decoding ---------------------------------------------------------------

void readDevice(const json& v, Device& d) {
  eachMember(v, "device", [&](const std::string& k, const json& e) {
    if (keyIs(k, "key")) readBytes(e, k, d.key);
    else if (keyIs(k, "keyKind")) readText(e, k, d.keyKind);
    else if (keyIs(k, "ekPub")) readBytes(e, k, d.ekPub);
    else if (keyIs(k, "ekCert")) readBytes(e, k, d.ekCert);
    else if (keyIs(k, "ak")) {
      if (e.is_null()) return;
      AK ak;
      eachMember(e, k, [&](const std::string& ak_k, const json& ak_v) {
        if (keyIs(ak_k, "public")) readBytes(ak_v, ak_k, ak.publicKey);
        else if (keyIs(ak_k, "createData")) readBytes(ak_v, ak_k, ak.createData);
        else if (keyIs(ak_k, "createAttestation")) readBytes(ak_v, ak_k, ak.createAttestation);
        else if (keyIs(ak_k, "createSignature")) readBytes(ak_v, ak_k, ak.createSignature);
      });
      d.ak = std::move(ak);
    } else if (keyIs(k, "ids")) {
      if (e.is_null()) return;
      eachMember(e, k, [&](const std::string& id, const json& val) { readText(val, id, d.ids[id]); });
    } else if (keyIs(k, "computer")) readText(e, k, d.computer);
    else if (keyIs(k, "user")) readText(e, k, d.user);
    else if (keyIs(k, "windows")) readText(e, k, d.windows);
    else if (keyIs(k, "vm")) readBool(e, k, d.vm);
    else if (keyIs(k, "remote")) readBool(e, k, d.remote);
    else if (keyIs(k, "localIP")) readText(e, k, d.localIP);
    else if (keyIs(k, "installed")) readTexts(e, k, d.installed);
    else if (keyIs(k, "program")) readText(e, k, d.program);
  });
}

// The exact text of each top-level member's value, so that "call" and
// "reply" travel on as sent. The text has already been validated.
std::map<std::string, std::string_view> rawMembers(std::string_view t) {
  std::map<std::string, std::string_view> out;
  size_t i = 0;
  auto ws = [&] { while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i; };
  auto skipString = [&] {
    for (++i; i < t.size() && t[i] != '"'; ++i)
      if (t[i] == '\\') ++i;
    ++i;
  };
  ws();
  if (i >= t.size() || t[i] != '{') return out;
  ++i;
  for (;;) {
    ws();
    if (i >= t.size() || t[i] != '"') break;
    size_t ks = i;
    skipString();
    std::string key = json::parse(t.substr(ks, i - ks)).get<std::string>();
    ws();
    ++i;  // ':'
    ws();
    size_t vs = i;
    int depth = 0;
    for (; i < t.size(); ++i) {
      char c = t[i];
      if (c == '"') { skipString(); --i; continue; }
      if (c == '[' || c == '{') ++depth;
      else if (c == ']' || c == '}') {
        if (depth == 0) break;
        --depth;
      } else if (c == ',' && depth == 0) break;
    }
    size_t ve = i;
    while (ve > vs && (t[ve - 1] == ' ' || t[ve - 1] == '\t' || t[ve - 1] == '\n' || t[ve - 1] == '\r')) --ve;
    out[key] = t.substr(vs, ve - vs);
    if (i >= t.size() || t[i] != ',') break;
    ++i;
  }
  return out;
}

// Later members win, as with repeated keys; a null leaves the value absent.
std::string rawOf(const std::map<std::string, std::string_view>& raw, std::string_view name) {
  std::string found;
  for (auto& [k, v] : raw)
    if (keyIs(k, name)) found = std::string(v);
  return found;
}

}  // namespace

std::string encodeMsg(const Msg& m) {
  std::string out;
  out.reserve(256 + m.call.size() + m.reply.size() + m.text.size() + (m.nonce.size() + m.sig.size()) * 4 / 3);
  {
    JsonObjectWriter w(out);
    w.text("type", m.type, true);
    if (m.device) encodeDevice(w.key("device"), *m.device);
    w.text("version", m.version);
    w.text("lang", m.lang);
    w.text("role", m.role);
    w.texts("caps", m.caps);
    w.bytes("nonce", m.nonce);
    if (m.credential) {
      JsonObjectWriter c(w.key("credential"));
      c.bytes("credential", m.credential->credential, true);
      c.bytes("secret", m.credential->secret, true);
    }
    w.bytes("sig", m.sig);
    w.bytes("secret", m.secret);
    w.integer("seq", m.seq);
    w.raw("call", m.call);
    w.raw("reply", m.reply);
    w.text("text", m.text);
    w.text("exe", m.exe);
    w.text("db", m.db);
    w.text("err", m.err);
    w.text("product", m.product);
    w.text("method", m.method);
    w.text("path", m.path);
    w.integer("code", m.code);
    w.text("mime", m.mime);
  }
  out += '\n';
  return out;
}

Result<Msg> decodeMsg(std::string_view text) {
  if (jsonDepth(text, kMaxDepth) > kMaxDepth) return fail("message nested too deeply");
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return fail("message is not JSON");
  Msg m;
  if (j.is_null()) return m;
  if (!j.is_object()) return fail("message is not a JSON object");
  try {
    bool rawCall = false, rawReply = false;
    for (auto it = j.begin(); it != j.end(); ++it) {
      const std::string& k = it.key();
      const json& v = it.value();
      if (keyIs(k, "type")) readText(v, k, m.type);
      else if (keyIs(k, "device")) {
        if (!v.is_null()) {
          Device d;
          readDevice(v, d);
          m.device = std::move(d);
        }
      } else if (keyIs(k, "version")) readText(v, k, m.version);
      else if (keyIs(k, "lang")) readText(v, k, m.lang);
      else if (keyIs(k, "role")) readText(v, k, m.role);
      else if (keyIs(k, "caps")) readTexts(v, k, m.caps);
      else if (keyIs(k, "nonce")) readBytes(v, k, m.nonce);
      else if (keyIs(k, "credential")) {
        if (!v.is_null()) {
          Credential c;
          eachMember(v, k, [&](const std::string& ck, const json& cv) {
            if (keyIs(ck, "credential")) readBytes(cv, ck, c.credential);
            else if (keyIs(ck, "secret")) readBytes(cv, ck, c.secret);
          });
          m.credential = std::move(c);
        }
      } else if (keyIs(k, "sig")) readBytes(v, k, m.sig);
      else if (keyIs(k, "secret")) readBytes(v, k, m.secret);
      else if (keyIs(k, "seq")) readInt(v, k, m.seq);
      else if (keyIs(k, "call")) rawCall = true;
      else if (keyIs(k, "reply")) rawReply = true;
      else if (keyIs(k, "text")) readText(v, k, m.text);
      else if (keyIs(k, "exe")) readText(v, k, m.exe);
      else if (keyIs(k, "db")) readText(v, k, m.db);
      else if (keyIs(k, "err")) readText(v, k, m.err);
      else if (keyIs(k, "product")) readText(v, k, m.product);
      else if (keyIs(k, "method")) readText(v, k, m.method);
      else if (keyIs(k, "path")) readText(v, k, m.path);
      else if (keyIs(k, "code")) readInt(v, k, m.code);
      else if (keyIs(k, "mime")) readText(v, k, m.mime);
    }
    if (rawCall || rawReply) {
      auto raw = rawMembers(text);
      if (rawCall) m.call = rawOf(raw, "call");
      if (rawReply) m.reply = rawOf(raw, "reply");
    }
  } catch (const jsonfields::JsonFieldError& e) {
    return fail(e.what);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  return m;
}

}  // namespace orvik
