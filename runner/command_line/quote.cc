#include "runner/command_line/quote.h"

#include <cstddef>
#include <cstdint>

namespace plist::runner {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendHex(std::string& out, char prefix, std::uint32_t value, int digits) {
  out.push_back('\\');
  out.push_back(prefix);
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out.push_back(kHexDigits[(value >> shift) & 0xf]);
  }
}

// Code points outside ASCII that print as nothing or move the text around.
bool isInvisible(std::uint32_t c) {
  if (c >= 0x80 && c <= 0x9f) return true;  // C1 controls, U+0085 among them
  if (c == 0xad || c == 0x61c || c == 0x180e) return true;
  if (c >= 0x200b && c <= 0x200f) return true;  // zero-width characters and direction marks
  if (c >= 0x2028 && c <= 0x202e) return true;  // line and paragraph separators, embeddings
  if (c >= 0x2060 && c <= 0x206f) return true;  // word joiner, invisible operators, isolates
  if (c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb)) return true;
  if (c >= 0xfdd0 && c <= 0xfdef) return true;  // noncharacters
  if ((c & 0xfffe) == 0xfffe) return true;      // noncharacters at the end of each plane
  if (c == 0xe0001 || (c >= 0xe0020 && c <= 0xe007f)) return true;  // tag characters
  return false;
}

}  // namespace

std::size_t DecodeUtf8(std::string_view text, std::uint32_t& codePoint) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;   // the range of the second byte, narrowed for the lead bytes
  unsigned char high = 0xbf;  // that would otherwise allow overlong forms or surrogates
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    codePoint = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    codePoint = lead & 0x0f;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    codePoint = lead & 0x07;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf)) return 0;
    codePoint = (codePoint << 6) | (next & 0x3f);
  }
  return length;
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      switch (byte) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\a':
          out.append("\\a");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        case '\v':
          out.append("\\v");
          break;
        default:
          if (byte < 0x20 || byte == 0x7f) {
            appendHex(out, 'x', byte, 2);
          } else {
            out.push_back(static_cast<char>(byte));
          }
      }
      ++i;
      continue;
    }
    std::uint32_t codePoint = 0;
    const std::size_t length = DecodeUtf8(text.substr(i), codePoint);
    if (length == 0) {
      appendHex(out, 'x', byte, 2);
      ++i;
    } else if (isInvisible(codePoint)) {
      if (codePoint > 0xffff) {
        appendHex(out, 'U', codePoint, 8);
      } else {
        appendHex(out, 'u', codePoint, 4);
      }
      i += length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace plist::runner
