/*
 * Turns an UpdateState into JSON text and back, and keeps it in a file. stateText writes the
 * fields under fixed keys in record order, and parseState reads them back in any order. loadState
 * falls back to the empty state on any read or parse failure. saveState writes a temporary file
 * and then replaces the real one with it.
 */
#include "update/update_state.h"

#include <algorithm>

#include "base/json_fields.h"
#include "platform/fs.h"
#include "platform/private_file.h"

namespace orvik::update {

using jsonfields::json;

// A linear search over the skip list; a build listed more than once still answers true.
bool UpdateState::skips(std::int64_t build) const { return std::find(skip.begin(), skip.end(), build) != skip.end(); }

std::string statePath(const std::string& dir, const std::string& name) {
  return platform::joinPath(dir, "update-" + name + ".json");
}

std::string stateText(const UpdateState& s) {
  // Keys in the order of the record, not sorted, so the file reads as it is
  // meant to.
  nlohmann::ordered_json j;
  j["From"] = s.from;
  j["To"] = s.to;
  j["Prev"] = s.prev;
  j["Exe"] = s.exe;
  j["Starts"] = s.starts;
  j["Skip"] = s.skip.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(s.skip);
  j["LastError"] = s.lastError;
  // The replace handler puts replacement characters where the text fields hold invalid UTF-8
  // instead of throwing, so a stray byte in an error message cannot stop the save.
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

Result<UpdateState> parseState(const std::string& text) {
  // Parsing without exceptions yields a discarded value on bad text; the next line turns that into
  // an error, along with arrays, numbers and other non-objects.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail("update state: not a JSON object");
  UpdateState s;
  try {
    // Keys that match none of the names below are skipped without error.
    for (auto it = j.begin(); it != j.end(); ++it) {
      const std::string& k = it.key();
      const json& v = it.value();
      if (jsonfields::keyIs(k, "From")) jsonfields::readInt(v, k, s.from);
      else if (jsonfields::keyIs(k, "To")) jsonfields::readInt(v, k, s.to);
      else if (jsonfields::keyIs(k, "Prev")) jsonfields::readText(v, k, s.prev);
      else if (jsonfields::keyIs(k, "Exe")) jsonfields::readText(v, k, s.exe);
      else if (jsonfields::keyIs(k, "Starts")) jsonfields::readInt(v, k, s.starts);
      else if (jsonfields::keyIs(k, "LastError")) jsonfields::readText(v, k, s.lastError);
      else if (jsonfields::keyIs(k, "Skip") && !v.is_null()) {
        // A null Skip, which stateText writes for an empty list, leaves the list empty; any other
        // non-array value is a type error.
        if (!v.is_array()) jsonfields::typeError(k, "list of builds");
        for (const json& b : v) {
          std::int64_t n = 0;
          jsonfields::readInt(b, k, n);
          s.skip.push_back(n);
        }
      }
    }
  } catch (const jsonfields::JsonFieldError& e) {
    // A wrong type in any field ends the parse, and the fields read so far are dropped.
    return fail("update state: " + e.what);
  }
  return s;
}

UpdateState loadState(const std::string& path) {
  auto text = platform::readFile(path);
  if (!text) return {};
  auto s = parseState(*text);
  return s ? std::move(*s) : UpdateState{};
}

Status saveState(const std::string& path, const UpdateState& s) {
  std::string tmp = path + ".tmp";
  auto f = platform::NewFile::create(tmp);
  if (!f) return f.error();
  std::string text = stateText(s);
  Status st = (*f)->write(text);
  if (st) st = (*f)->flush();
  // A failed close is reported only when the write and the flush succeeded, so the first error is
  // the one returned.
  if (Status c = (*f)->close(); st && !c) st = c;
  if (st) st = platform::replaceFile(tmp, path);
  // On any failure the temporary file is removed so it is not left beside the state file.
  if (!st) (void)platform::removeFile(tmp);
  return st;
}

}  // namespace orvik::update
