// Quote: the result is one double-quoted string of printable text, valid UTF-8 with no control
// bytes and no invisible code points left bare, and reading its escapes back gives the input.
#include <cstdint>
#include <optional>

#include "fuzz/check.h"
#include "runner/command_line/quote.h"

namespace {

// Decodes one strict UTF-8 sequence at the start of `text`; its length, or 0 when invalid.
std::size_t decode(std::string_view text, std::uint32_t& codePoint) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = lead < 0x80   ? 1
                       : lead < 0xc2 ? 0
                       : lead < 0xe0 ? 2
                       : lead < 0xf0 ? 3
                       : lead < 0xf5 ? 4
                                     : 0;
  if (length == 0 || text.size() < length) return 0;
  codePoint = length == 1 ? lead : lead & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(i) & 0x3f);
  }
  static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (codePoint < kSmallest[length] || codePoint > 0x10ffff ||
      (codePoint >= 0xd800 && codePoint <= 0xdfff)) {
    return 0;
  }
  return length;
}

void encode(std::uint32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

std::optional<std::uint32_t> hexValue(std::string_view digits) {
  std::uint32_t value = 0;
  for (char c : digits) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;  // lower-case only, as documented
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// Code points that must never be left bare (a part of the documented set).
bool mustBeEscaped(std::uint32_t c) {
  return (c >= 0x80 && c <= 0x9f) || c == 0xad || (c >= 0x200b && c <= 0x200f) ||
         (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0xfeff ||
         (c & 0xfffe) == 0xfffe;
}

// Reads the escapes of a quoted body back; nothing when the body is not well formed.
std::optional<std::string> unquote(std::string_view body) {
  std::string out;
  std::size_t i = 0;
  while (i < body.size()) {
    const char c = body[i];
    fuzz::Check(c != '"', "a quote inside is escaped");
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= body.size()) return std::nullopt;
    const char kind = body[i + 1];
    i += 2;
    static constexpr std::string_view kSimple = "\"\\abfnrtv";
    static constexpr std::string_view kMeaning = "\"\\\a\b\f\n\r\t\v";
    if (const std::size_t at = kSimple.find(kind); at != std::string_view::npos) {
      out.push_back(kMeaning[at]);
      continue;
    }
    const std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
    if (digits == 0 || i + digits > body.size()) return std::nullopt;
    const auto value = hexValue(body.substr(i, digits));
    if (!value) return std::nullopt;
    i += digits;
    if (kind == 'x') {
      fuzz::Check(*value < 0x20 || *value >= 0x7f, "\\x stands for a control or non-ASCII byte");
      out.push_back(static_cast<char>(*value));
    } else {
      fuzz::Check(*value >= 0x80 && *value <= 0x10ffff && (*value < 0xd800 || *value > 0xdfff),
                  "\\u and \\U stand for code points outside ASCII");
      fuzz::Check((kind == 'U') == (*value > 0xffff), "\\U only for code points past U+FFFF");
      encode(*value, out);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  const std::string quoted = plist::runner::Quote(text);
  fuzz::Check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"',
              "the text is in double quotes");

  for (std::size_t i = 0; i < quoted.size();) {
    std::uint32_t codePoint = 0;
    const std::size_t length = decode(std::string_view(quoted).substr(i), codePoint);
    fuzz::Check(length > 0, "the result is valid UTF-8");
    fuzz::Check(codePoint >= 0x20 && codePoint != 0x7f, "the result has no control character");
    fuzz::Check(!mustBeEscaped(codePoint), "no invisible code point is left bare");
    i += length;
  }

  const std::string_view body = std::string_view(quoted).substr(1, quoted.size() - 2);
  const auto original = unquote(body);
  fuzz::Check(original.has_value(), "every escape is well formed");
  fuzz::Check(*original == text, "reading the escapes back gives the input");
  return 0;
}
