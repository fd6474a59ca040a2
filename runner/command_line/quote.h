// Quoting text for messages: the form behind the "%q" placeholder.
//
//   plist::runner::Quote("a\"b")        // "\"a\\\"b\"": the text in double quotes, `"` and `\`
//   escaped plist::runner::Quote("tab\there")   // "\"tab\\there\"" plist::runner::Quote("\xff") //
//   "\"\\xff\"": a byte that is not UTF-8
//
// The result is plain printable text whatever the input holds, so a message that quotes a
// user's argument can be printed as it is.
#ifndef PLIST_RUNNER_COMMAND_LINE_QUOTE_H_
#define PLIST_RUNNER_COMMAND_LINE_QUOTE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plist::runner {

// Returns `text` in double quotes with a backslash before each `"` and `\`. Control bytes read
// as \a \b \f \n \r \t \v, or as \x and two lower-case hex digits (other ASCII controls, DEL, and
// each byte that is not part of a valid UTF-8 sequence). Valid UTF-8 outside ASCII stays as it
// is, except invisible or layout-changing code points (C1 controls, format characters such as
// U+200B and U+FEFF, U+2028, U+2029, noncharacters), which read as \u and four hex digits, or
// \U and eight above U+FFFF.
std::string Quote(std::string_view text);

// The length of the valid UTF-8 sequence at the start of `text`, which is not empty, with its
// code point in `codePoint`; 0 when the first byte does not start one (a stray continuation
// byte, a cut sequence, an overlong form, a surrogate, a code point past U+10FFFF). Allocates
// nothing.
std::size_t DecodeUtf8(std::string_view text, std::uint32_t& codePoint);

}  // namespace plist::runner

#endif  // PLIST_RUNNER_COMMAND_LINE_QUOTE_H_
