// A strict JSON reader that builds no tree: it checks a whole text (grammar,
// UTF-8 in strings, escapes, nesting) and hands over the members of a
// top-level object as their raw texts. Long strings of plain characters are
// checked eight bytes at a time and taken without a copy, so a message that
// carries megabytes of base64 costs little more than one pass over it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvik {

enum class JsonFault { None, Syntax, TooDeep };

struct JsonMember {
  std::string key;         // decoded
  std::string_view value;  // the value's text as it stands, white space trimmed
};

struct JsonTop {
  JsonFault fault = JsonFault::None;
  char kind = 0;  // the first character of the value: '{', '[', '"', 'n', 't', 'f' or a number's
  std::vector<JsonMember> members;  // when the value is an object, in document order
};

// Reads one JSON value that fills `text` (white space around it allowed),
// nested at most `maxDepth` arrays and objects deep.
JsonTop scanJson(std::string_view text, int maxDepth);

// The text of a string value already checked by scanJson (quotes included in
// `literal`): a view into `literal` when it holds no escape, else the decoded
// text in `storage`.
std::string_view jsonStringText(std::string_view literal, std::string& storage);

}  // namespace orvik
