// Quoting of user-typed values in messages, and the Unicode simple lower-case mapping.
#pragma once
#include <string>
#include <string_view>

// The text between double quotes, with escapes for quotes, backslashes, control
// characters, invalid UTF-8 and non-printable characters.
std::string quote(std::string_view s);

// Each code point mapped by the Unicode simple lower-case mapping; bytes that are not
// valid UTF-8 stay as they are.
std::string simpleLowerCase(std::string_view s);
