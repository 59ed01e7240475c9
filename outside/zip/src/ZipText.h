// Text helpers of the zip library: item lists, wildcard patterns, path separators.
#pragma once

#include <string>
#include <vector>

namespace ziptext {

// Splits a blank-separated list; an item may be enclosed in double quotes (and then hold
// blanks, and a doubled quote for a quote character). Empty quoted items are dropped.
std::vector<std::string> SplitList(const char* text);

// Wildcard match without regard to ASCII case: '*' any run of characters (separators
// included), '?' one character, "[...]" one of the characters listed. A pattern that ends in ".*" also
// matches names without a dot, as "*.*" matches every name.
bool WildMatch(const std::string& pattern, const std::string& name);

// ASCII upper-case letters become lower case, as the matcher compares them.
std::string AsciiLower(std::string text);

// Backslashes become forward slashes.
std::string ForwardSlashes(std::string text);

bool HasWildcard(const std::string& text);

}  // namespace ziptext
