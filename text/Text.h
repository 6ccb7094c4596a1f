#pragma once

// Small text helpers shared by every layer: ASCII letter case, and UTF-8 <-> UTF-16 for ODBC's wide
// calls and the TDS wire. Nothing here throws except for memory and, on Windows, the two path
// functions, whose conversions are the standard library's: std::filesystem::filesystem_error for a
// text that is not valid UTF-8 or a path that is not valid UTF-16.

#include <filesystem>
#include <string>
#include <string_view>

namespace text {

// ASCII letters only: names, keywords and attribute keys are ASCII, and a locale must not change them.
constexpr char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
std::string lowerAscii(std::string_view text);
std::string upperAscii(std::string_view text);
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Invalid UTF-8 sequences become U+FFFD, so a stray byte never cuts a text short.
std::u16string toUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string toUtf8(std::u16string_view utf16);

// File names held as UTF-8 text, whatever the system's own encoding of paths.
std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string utf8FromPath(const std::filesystem::path& path);

} // namespace text
