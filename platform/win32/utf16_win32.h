#pragma once

#include <string>
#include <string_view>

// Inside the program every text, file names included, is UTF-8; the Windows API takes and
// gives UTF-16 in its wide calls, which are the only ones used for names.

// Bytes that are not UTF-8 become U+FFFD.
std::wstring WideFromUtf8(std::string_view text);
// Stops at the end of `text`, not at a NUL inside it; a lone surrogate becomes U+FFFD.
std::string Utf8FromWide(std::wstring_view text);
