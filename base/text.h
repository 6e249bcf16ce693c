// Text helpers shared by the track model and everything that matches or
// prints track text: Unicode lower-casing for gate and path matching, ASCII
// case folding for the names systems compare that way, white space trimming,
// console display widths and the report number forms (UTF-8 checks are in
// base/utf8.h).
//
// All functions take and return UTF-8. Bytes that are not valid UTF-8 pass
// through unchanged (they count as one character of width 1), so none of them
// can fail or lose input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qx {

// Unicode default full lower-case mapping, context rule for final sigma
// included ("ΑΣ" → "ας", "İ" → "i̇"), independent of the C locale. Every
// case-insensitive match of labels, ids and paths goes through this one
// function so that they all agree with each other and with the page.
std::string unicode_lower(std::string_view text);

// ASCII letters only, whatever the C locale: for names that systems and
// protocols compare that way (file extensions, Windows variable names, HTTP
// header names and schemes, hex digests, package folders). Every other byte,
// UTF-8 included, stays as it is.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);
bool ascii_iequal(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view text, std::string_view prefix);
bool ascii_iends_with(std::string_view text, std::string_view suffix);

// Strips Unicode White_Space (ASCII spaces and controls \t..\r, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) at both ends.
std::string_view trim_white_space(std::string_view text);

// Console columns: characters from U+2E81 on count two, all others one.
size_t display_width(std::string_view text);
// Appends spaces up to `width` columns; a text already as wide stays as it is.
std::string pad_to_width(std::string_view text, size_t width);

// The number form of the console reports: rounded to three decimals (halves
// up), whole values of magnitude below 1e15 without a point ("3", "-2"),
// others in their shortest decimal form ("2.5", "0.125"); "NaN" when not finite.
std::string format_number(double x);

// Shortest decimal digits that read back as x, never with an exponent
// ("0.015", "1000000000000000"). Non-finite values give "NaN", "inf", "-inf".
std::string shortest_decimal(double x);

}  // namespace qx
