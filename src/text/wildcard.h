// Wildcard patterns of Windows path elements: "*" any run of characters,
// "?" one character, "[...]" a class of characters or ranges ("[^...]"
// negates). "\" is a path separator here, never an escape: no wildcard
// matches it, and in a class it is an ordinary character.
#pragma once

#include <string_view>

namespace orvik::text {

// A pattern that cannot be parsed ("[" unclosed, an empty class, a range
// without an end, text that is not UTF-8 in a class) is invalid.
bool validWildcard(std::string_view pattern);
// Whether the whole name matches; an invalid pattern matches nothing.
// Case matters: callers fold both sides when it must not.
bool wildcardMatch(std::string_view pattern, std::string_view name);
// Whether the text holds any of "*", "?", "[".
bool hasWildcard(std::string_view s);

}  // namespace orvik::text
