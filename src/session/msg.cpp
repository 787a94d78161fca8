/*
 * Turns a Msg into one line of JSON and back. encodeMsg writes the members in a fixed order
 * through JsonObjectWriter and ends the line with a line feed. decodeMsg first scans only the top
 * level with scanJson, which also bounds the nesting. It then hands each member to readMember in
 * order. String values of text and byte members are read straight from the raw text, and "call"
 * and "reply" are kept as raw JSON. Every other member is parsed as a small tree in
 * readTreeMember. Field and parse exceptions thrown while reading become a failed Result.
 */
#include "session/msg.h"

#include <limits>

#include "base/base64.h"
#include "base/json_fields.h"
#include "base/json_scan.h"
#include "base/json_text.h"

namespace orvik {
namespace {

using json = nlohmann::json;
using namespace jsonfields;

// scanJson reports TooDeep once nesting passes this many levels. decodeMsg turns that into an
// error before any member is read.
constexpr int kMaxDepth = 10000;

// --- encoding ---------------------------------------------------------------

void encodeDevice(std::string& out, const Device& d) {
  // The true arguments mark members written even when empty. That matches the header: key, keyKind
  // and all four ak fields always appear.
  JsonObjectWriter w(out);
  w.bytes("key", d.key, true);
  w.text("keyKind", d.keyKind, true);
  w.bytes("ekPub", d.ekPub);
  w.bytes("ekCert", d.ekCert);
  // The "ak" object is written only when an AK is set, and "ids" only when at least one id exists.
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
  // Unknown keys are ignored. A value of the wrong type throws JsonFieldError, which decodeMsg
  // turns into a failure.
  eachMember(v, "device", [&](const std::string& k, const json& e) {
    if (keyIs(k, "key")) readBytes(e, k, d.key);
    else if (keyIs(k, "keyKind")) readText(e, k, d.keyKind);
    else if (keyIs(k, "ekPub")) readBytes(e, k, d.ekPub);
    else if (keyIs(k, "ekCert")) readBytes(e, k, d.ekCert);
    else if (keyIs(k, "ak")) {
      // A null "ak" leaves d.ak absent. Any object, even {}, sets an AK whose missing fields stay
      // empty.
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
      // Every id's value must be text. A repeated id overwrites the earlier value.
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

// The text members, which may be long, taken straight from the message.
std::string* textField(Msg& m, std::string_view k) {
  // Returns a pointer into m, so the reader writes the member in place. Keys not among these
  // twelve give nullptr.
  for (auto [name, field] : {std::pair{"type", &m.type}, {"version", &m.version}, {"lang", &m.lang},
                             {"role", &m.role}, {"text", &m.text}, {"exe", &m.exe}, {"db", &m.db},
                             {"err", &m.err}, {"product", &m.product}, {"method", &m.method},
                             {"path", &m.path}, {"mime", &m.mime}})
    if (keyIs(k, name)) return field;
  return nullptr;
}

// The byte members, base64 in the message.
std::string* bytesField(Msg& m, std::string_view k) {
  // Only these three members hold base64 bytes. Any other key gives nullptr.
  for (auto [name, field] : {std::pair{"nonce", &m.nonce}, {"sig", &m.sig}, {"secret", &m.secret}})
    if (keyIs(k, name)) return field;
  return nullptr;
}

// Every other member, and text or byte members that are not strings, read
// through the JSON tree of the member's value alone; unknown members are
// never parsed.
void readTreeMember(Msg& m, const std::string& k, std::string_view raw) {
  // The value is parsed only inside the branch that needs it. For example, "lang": 5 reaches
  // readText as a tree, and readText reports the type error.
  auto tree = [&] { return json::parse(raw); };
  if (std::string* t = textField(m, k)) readText(tree(), k, *t);
  else if (std::string* b = bytesField(m, k)) readBytes(tree(), k, *b);
  else if (keyIs(k, "device")) {
    json v = tree();
    // A null "device" leaves m.device absent, as a null "credential" does below.
    if (!v.is_null()) {
      Device d;
      readDevice(v, d);
      m.device = std::move(d);
    }
  } else if (keyIs(k, "caps")) readTexts(tree(), k, m.caps);
  else if (keyIs(k, "credential")) {
    json v = tree();
    if (!v.is_null()) {
      Credential c;
      eachMember(v, k, [&](const std::string& ck, const json& cv) {
        if (keyIs(ck, "credential")) readBytes(cv, ck, c.credential);
        else if (keyIs(ck, "secret")) readBytes(cv, ck, c.secret);
      });
      m.credential = std::move(c);
    }
  } else if (keyIs(k, "seq")) readInt(tree(), k, m.seq);
  else if (keyIs(k, "code")) readInt(tree(), k, m.code);
}

void readMember(Msg& m, const JsonMember& member) {
  const std::string& k = member.key;
  std::string_view v = member.value;
  // "call" and "reply" travel on as sent; a null leaves them absent.
  if (keyIs(k, "call") || keyIs(k, "reply")) {
    (keyIs(k, "call") ? m.call : m.reply) = v == "null" ? std::string() : std::string(v);
    return;
  }
  // A leading quote means a JSON string. Only then can the fast path read it without building a
  // tree.
  if (v[0] == '"') {
    std::string storage;
    if (std::string* t = textField(m, k)) {
      std::string_view text = jsonStringText(v, storage);
      *t = text.data() == storage.data() ? std::move(storage) : std::string(text);
      return;
    }
    if (std::string* b = bytesField(m, k)) {
      auto bytes = base64Decode(jsonStringText(v, storage));
      // Text that is not valid base64 is reported as a type error on this key.
      if (!bytes) typeError(k, "base64 bytes");
      *b = std::move(*bytes);
      return;
    }
  }
  readTreeMember(m, k, v);
}

}  // namespace

Msg loginMsg(const std::string& product, const std::string& shown) {
  Msg m;
  m.type = "login";
  m.product = product;
  m.text = shown;
  return m;
}

// The whole message is a single JSON object followed by one line feed.
std::string encodeMsg(const Msg& m) {
  std::string out;
  // The reservation covers base64 growth of 4/3. A 32-byte nonce plus a 64-byte sig adds 128.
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
    // "call" and "reply" are written verbatim, as they were received.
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
  // TooDeep is tested before Syntax, so a deeply nested message is reported as too deep.
  JsonTop top = scanJson(text, kMaxDepth);
  if (top.fault == JsonFault::TooDeep) return fail("message nested too deeply");
  if (top.fault == JsonFault::Syntax) return fail("message is not JSON");
  Msg m;
  // A top-level null yields an empty Msg, not an error.
  if (top.kind == 'n') return m;
  if (top.kind != '{') return fail("message is not a JSON object");
  // Members are read in order, so a later one wins over an earlier one of the
  // same name.
  try {
    for (const JsonMember& member : top.members) readMember(m, member);
  } catch (const jsonfields::JsonFieldError& e) {
    return fail(e.what);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  return m;
}

}  // namespace orvik
