/*
 * Turns a selection pattern into compiled RE2 expressions and matches names against them.
 * SplitPattern cuts the text at the slashes between levels and passes each piece through
 * ReplaceWhiteSpace; Compile then builds one expression per piece, in order, so an index into
 * elements_ is a level of the name. CompileList takes neither step and stores the whole text as a
 * single expression. A level with no expression accepts every name.
 */
#include "runner/command_line/pattern.h"

#include <re2/re2.h>

#include <cstdint>

#include "runner/command_line/quote.h"

namespace plist::runner {
namespace {

// The length of the white-space character at the start of `text`, or 0 when it starts with
// something else. White space is Unicode's White_Space property, read as UTF-8.
std::size_t whiteSpaceLength(std::string_view text) {
  // Reads the first byte unchecked, so `text` must not be empty; ReplaceWhiteSpace calls this only
  // while its index is inside the text.
  const unsigned char first = static_cast<unsigned char>(text[0]);
  if (first == ' ' || (first >= '\t' && first <= '\r')) return 1;
  // Bytes 0x80 to 0xc1 cannot start a valid UTF-8 character.
  if (first < 0xc2) return 0;
  std::uint32_t codePoint = 0;
  std::size_t length = 0;
  if (first <= 0xdf && text.size() >= 2) {
    codePoint = ((first & 0x1fu) << 6) | (static_cast<unsigned char>(text[1]) & 0x3fu);
    length = 2;
  } else if (first >= 0xe0 && first <= 0xef && text.size() >= 3) {
    codePoint = ((first & 0x0fu) << 12) | ((static_cast<unsigned char>(text[1]) & 0x3fu) << 6) |
                (static_cast<unsigned char>(text[2]) & 0x3fu);
    length = 3;
  } else {
    return 0;  // no white space needs four bytes
  }
  // The masks above drop the top two bits of each following byte, so those bits are checked here:
  // 0xc2 and a plain space would otherwise compute as 0xa0 and be taken as one character.
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) return 0;
  }
  const bool white = codePoint == 0x85 || codePoint == 0xa0 || codePoint == 0x1680 ||
                     (codePoint >= 0x2000 && codePoint <= 0x200a) || codePoint == 0x2028 ||
                     codePoint == 0x2029 || codePoint == 0x202f || codePoint == 0x205f ||
                     codePoint == 0x3000;
  return white ? length : 0;
}

// The length of the character class that starts with the "[" at `text[0]`, up to and including
// the "]" that closes it, or to the end of `text` when nothing does.
std::size_t classLength(std::string_view text) {
  std::size_t i = 1;
  if (i < text.size() && text[i] == '^') ++i;
  if (i < text.size() && text[i] == ']') ++i;  // literal when first
  bool closerAhead = true;  // whether a ":]" may still follow; once none does, none will
  while (i < text.size() && text[i] != ']') {
    if (text[i] == '\\') {
      i += 2;
    } else if (closerAhead && text.substr(i, 2) == "[:") {
      // In "[[:alpha:]/]" the search from 3 finds ":]" at 8, i moves to 10, and the "]" at 11
      // closes the class, giving length 12. Once a search fails, later "[:" pairs skip it rather
      // than scan to the end again.
      const std::size_t end = text.find(":]", i + 2);
      closerAhead = end != std::string_view::npos;
      i = closerAhead ? end + 2 : i + 1;
    } else {
      ++i;
    }
  }
  // A trailing backslash can carry i past the end, so the result is held to the size of the text.
  return i < text.size() ? i + 1 : text.size();
}

std::unique_ptr<RE2> compile(std::string_view expression) {
  RE2::Options options;
  // RE2 logs parse errors by default; here the callers return them in their failure message
  // instead.
  options.set_log_errors(false);
  return std::make_unique<RE2>(re2::StringPiece(expression.data(), expression.size()), options);
}

bool partialMatch(const RE2& expression, std::string_view name) {
  return RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), expression);
}

}  // namespace

std::string ReplaceWhiteSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t length = whiteSpaceLength(text.substr(i)); length > 0) {
      out.push_back('_');
      i += length;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

std::vector<std::string> SplitPattern(std::string_view pattern) {
  std::vector<std::string> elements;
  if (pattern.empty()) return elements;
  std::size_t start = 0;
  std::size_t depth = 0;  // open parentheses
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '\\') {
      i += 2;
    } else if (c == '[') {
      i += classLength(pattern.substr(i));
    } else {
      if (c == '(') {
        ++depth;
      } else if (c == ')' && depth > 0) {
        // The depth test above keeps a stray ")" from wrapping the unsigned counter, so "a)/b"
        // still splits into "a)" and "b".
        --depth;
      } else if (c == '/' && depth == 0) {
        elements.push_back(ReplaceWhiteSpace(pattern.substr(start, i - start)));
        start = i + 1;
      }
      ++i;
    }
  }
  // The text after the last split is added even when empty, so "a/" gives "a" and "".
  elements.push_back(ReplaceWhiteSpace(pattern.substr(start)));
  return elements;
}

Expected<Selector> Selector::Compile(std::string_view pattern, std::string_view optionName) {
  Selector selector;
  const std::vector<std::string> elements = SplitPattern(pattern);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    std::unique_ptr<RE2> expression = compile(elements[i]);
    if (!expression->ok()) {
      return Expected<Selector>::Failure("testing: invalid regexp for element " +
                                         std::to_string(i) + " of " + std::string(optionName) +
                                         " (" + Quote(elements[i]) + "): " + expression->error());
    }
    selector.elements_.push_back(std::move(expression));
  }
  return selector;
}

Expected<Selector> Selector::CompileList(std::string_view pattern) {
  Selector selector;
  std::unique_ptr<RE2> expression = compile(pattern);
  if (!expression->ok()) {
    return Expected<Selector>::Failure("testing: invalid regexp in -test.list (" + Quote(pattern) +
                                       "): " + expression->error());
  }
  selector.elements_.push_back(std::move(expression));
  return selector;
}

// Defined here, where RE2 is a complete type: the header only declares it, and destroying a
// unique_ptr's object needs the full definition.
Selector::Selector(Selector&&) noexcept = default;
Selector& Selector::operator=(Selector&&) noexcept = default;
Selector::~Selector() = default;

bool Selector::Selects(std::string_view name) const { return MatchesLevel(0, name); }

bool Selector::MatchesLevel(std::size_t level, std::string_view name) const {
  // The bounds test must come first, since it guards the index into elements_.
  return level >= elements_.size() || partialMatch(*elements_[level], name);
}

std::size_t Selector::ElementCount() const { return elements_.size(); }

}  // namespace plist::runner
