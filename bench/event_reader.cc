/*
 * Cuts the stream into lines, parses each one that is not blank into a Json tree and copies the
 * members it needs into a StreamEvent. The Parser is recursive descent over one line: its methods
 * share a position, and a fault comes back as an empty optional that passes up to ReadEventStream.
 * That drops the events read so far and returns the message with the line number in front.
 * RebuiltReport and BenchResults then work on the events alone, and ReadSavedRun chooses between
 * this path and ReadReport.
 */
#include "bench/event_reader.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <memory>
#include <system_error>
#include <utility>

#include "bench/report_reader.h"

namespace plist::bench {
namespace {

// Objects and arrays nest at most this deep; the stream's nest two.
constexpr int kMaxDepth = 16;

// A JSON value.
struct Json {
  enum class Kind { kNull, kBoolean, kNumber, kText, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  // A linear search in which the first of duplicate names wins; a value that is no object has no
  // members and gives null. The pointer is into this value, so it is good only while the value
  // lives unchanged.
  const Json* Member(std::string_view name) const {
    for (const auto& [key, value] : members) {
      if (key == name) return &value;
    }
    return nullptr;
  }
};

// The lead byte carries the high bits and each byte after it six more: 0xe9 becomes 0xc3 0xa9.
// Expects a code point up to 0x10ffff that is no surrogate, which parseText sees to before it
// calls.
void appendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

// Reads one JSON value from a line; `error` says what was wrong at the first fault.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::optional<Json> Document() {
    std::optional<Json> value = parseValue(0);
    skipSpace();
    if (value && position_ != text_.size()) return fail("text after the value");
    return value;
  }
  const std::string& Error() const { return error_; }

 private:
  // Keeps only the first message and counts columns from 1. The nullopt converts to whichever
  // optional the caller returns, so a fault is recorded and passed up in one statement.
  std::nullopt_t fail(std::string what) {
    if (error_.empty()) error_ = std::move(what) + " at column " + std::to_string(position_ + 1);
    return std::nullopt;
  }
  void skipSpace() {
    while (position_ < text_.size() && (text_[position_] == ' ' || text_[position_] == '\t' ||
                                        text_[position_] == '\r' || text_[position_] == '\n')) {
      ++position_;
    }
  }
  // Skips white space even when another character follows, so a failed take leaves the position at
  // the next token.
  bool take(char c) {
    skipSpace();
    if (position_ < text_.size() && text_[position_] == c) {
      ++position_;
      return true;
    }
    return false;
  }
  // Skips no white space, which parseText relies on: the second half of a surrogate pair must
  // follow at once. Near the end substr yields a shorter view, which compares unequal.
  bool takeWord(std::string_view word) {
    if (text_.substr(position_, word.size()) != word) return false;
    position_ += word.size();
    return true;
  }

  std::optional<Json> parseValue(int depth) {
    // Each array or object adds one to the depth, so this bounds the recursion, and with it the
    // stack, on a line of many opening brackets.
    if (depth > kMaxDepth) return fail("nested too deep");
    skipSpace();
    if (position_ == text_.size()) return fail("a value missing");
    Json value;
    const char c = text_[position_];
    if (c == '{') return parseObject(depth);
    if (c == '[') return parseArray(depth);
    if (c == '"') {
      std::optional<std::string> text = parseText();
      if (!text) return std::nullopt;
      value.kind = Json::Kind::kText;
      value.text = std::move(*text);
      return value;
    }
    // The words are matched as prefixes: nullx passes here, and the x left over fails where a
    // comma, a closing bracket or the end is expected.
    if (takeWord("null")) return value;
    if (takeWord("true")) {
      value.kind = Json::Kind::kBoolean;
      value.boolean = true;
      return value;
    }
    if (takeWord("false")) {
      value.kind = Json::Kind::kBoolean;
      return value;
    }
    return parseNumber();
  }

  // Starts on the opening brace, which parseValue has seen but not consumed. A name must follow
  // each comma, so {"a":1,} fails. Duplicate names are all kept, in order.
  std::optional<Json> parseObject(int depth) {
    ++position_;
    Json value;
    value.kind = Json::Kind::kObject;
    if (take('}')) return value;
    do {
      skipSpace();
      if (position_ == text_.size() || text_[position_] != '"') return fail("a name missing");
      std::optional<std::string> name = parseText();
      if (!name) return std::nullopt;
      if (!take(':')) return fail("':' missing");
      std::optional<Json> member = parseValue(depth + 1);
      if (!member) return std::nullopt;
      value.members.emplace_back(std::move(*name), std::move(*member));
    } while (take(','));
    if (!take('}')) return fail("'}' missing");
    return value;
  }

  std::optional<Json> parseArray(int depth) {
    ++position_;
    Json value;
    value.kind = Json::Kind::kArray;
    if (take(']')) return value;
    do {
      std::optional<Json> item = parseValue(depth + 1);
      if (!item) return std::nullopt;
      value.items.push_back(std::move(*item));
    } while (take(','));
    if (!take(']')) return fail("']' missing");
    return value;
  }

  // The JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  std::optional<Json> parseNumber() {
    const std::size_t start = position_;
    auto digits = [this] {
      const std::size_t from = position_;
      while (position_ < text_.size() && text_[position_] >= '0' && text_[position_] <= '9') {
        ++position_;
      }
      return position_ - from;
    };
    auto at = [this](char c) { return position_ < text_.size() && text_[position_] == c; };
    if (at('-')) ++position_;
    const std::size_t whole = position_;
    const std::size_t wholeDigits = digits();
    // 0.5 and -0 pass, but 01 does not. A character that starts no kind of value also ends up
    // here, hence the general message.
    if (wholeDigits == 0 || (wholeDigits > 1 && text_[whole] == '0')) return fail("not a value");
    if (at('.')) {
      ++position_;
      if (digits() == 0) return fail("digits missing after '.'");
    }
    if (at('e') || at('E')) {
      ++position_;
      if (at('+') || at('-')) ++position_;
      if (digits() == 0) return fail("digits missing in the exponent");
    }
    Json value;
    value.kind = Json::Kind::kNumber;
    // The grammar is checked first because from_chars alone would also take inf and nan. The
    // conversion must use up exactly the scanned span; 1e400 is out of range for a double and
    // fails.
    const auto [end, error] =
        std::from_chars(text_.data() + start, text_.data() + position_, value.number);
    if (error != std::errc() || end != text_.data() + position_) return fail("a number too large");
    return value;
  }

  std::optional<std::uint32_t> parseHex4() {
    if (position_ + 4 > text_.size()) return std::nullopt;
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[position_++];
      code <<= 4;
      if (c >= '0' && c <= '9') {
        code |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return code;
  }

  // Starts on the opening quote and ends just past the closing one. Bytes from 0x80 up are copied
  // as they are, without a check that they form UTF-8.
  std::optional<std::string> parseText() {
    ++position_;
    std::string out;
    while (true) {
      if (position_ == text_.size()) return fail("'\"' missing");
      const char c = text_[position_++];
      if (c == '"') return out;
      // Without the cast, bytes from 0x80 up would be negative where char is signed and be taken
      // for control characters.
      if (static_cast<unsigned char>(c) < 0x20) return fail("a control character in a text");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (position_ == text_.size()) return fail("an escape cut short");
      const char escaped = text_[position_++];
      switch (escaped) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::optional<std::uint32_t> code = parseHex4();
          if (!code) return fail("an escape \\u without four hex digits");
          if (*code >= 0xdc80 && *code <= 0xdcff) {
            // A byte of the run's text that is not UTF-8.
            out += static_cast<char>(*code - 0xdc00);
          } else if (*code >= 0xd800 && *code <= 0xdbff) {
            std::optional<std::uint32_t> low;
            if (takeWord("\\u")) low = parseHex4();
            if (!low || *low < 0xdc00 || *low > 0xdfff) return fail("a lone high surrogate");
            appendUtf8(out, 0x10000 + ((*code - 0xd800) << 10) + (*low - 0xdc00));
          } else if (*code >= 0xdc00 && *code <= 0xdfff) {
            return fail("a lone low surrogate");
          } else {
            appendUtf8(out, *code);
          }
          break;
        }
        default:
          return fail(std::string("an unknown escape \\") + escaped);
      }
    }
  }

  std::string_view text_;
  std::size_t position_ = 0;
  std::string error_;
};

// The text of member `name`, or empty; false when it is there and no text.
bool textMember(const Json& object, std::string_view name, std::string& out) {
  const Json* member = object.Member(name);
  // Null counts as absent. The output is then left as it was, so callers pass an empty string.
  if (member == nullptr || member->kind == Json::Kind::kNull) return true;
  if (member->kind != Json::Kind::kText) return false;
  out = member->text;
  return true;
}

std::optional<double> numberMember(const Json& object, std::string_view name) {
  const Json* member = object.Member(name);
  if (member == nullptr || member->kind != Json::Kind::kNumber) return std::nullopt;
  return member->number;
}

// The figures of a "bench" object, in the order of the result line; false when one is not of
// its form.
bool readFigures(const Json& object, StreamEvent& event) {
  const std::optional<double> n = numberMember(object, "n");
  // The upper bound lies just below the largest int64_t, about 9.22e18, so the cast that follows
  // stays in range.
  if (!n || *n < 1 || *n != std::floor(*n) || *n > 9.2e18) return false;
  event.n = static_cast<std::int64_t>(*n);
  constexpr std::pair<std::string_view, std::string_view> kFigures[] = {
      {"ns_per_op", "ns/op"},
      {"mb_per_s", "MB/s"},
      {"bytes_per_op", "B/op"},
      {"allocs_per_op", "allocs/op"},
  };
  // The table fixes the order of the figures, whatever the order of the members in the object; one
  // that is absent or not a number is skipped.
  for (const auto& [name, unit] : kFigures) {
    if (std::optional<double> value = numberMember(object, name)) {
      event.figures.push_back({*value, std::string(unit)});
    }
  }
  if (const Json* metrics = object.Member("metrics")) {
    if (metrics->kind != Json::Kind::kArray) return false;
    for (const Json& metric : metrics->items) {
      std::string unit;
      // On an item that is no object this finds no member and gives nothing, so it can run before
      // the check of the kind.
      const std::optional<double> value = numberMember(metric, "value");
      if (metric.kind != Json::Kind::kObject || !textMember(metric, "unit", unit) || unit.empty()) {
        return false;
      }
      // A figure that was not finite, null in the stream, is no sample.
      if (value) event.figures.push_back({*value, unit});
    }
  }
  return true;
}

}  // namespace

EventStreamRead ReadEventStream(std::string_view stream) {
  EventStreamRead read;
  std::size_t number = 0;
  while (!stream.empty()) {
    const std::size_t newline = stream.find('\n');
    std::string_view line = stream.substr(0, newline);
    stream = newline == std::string_view::npos ? std::string_view() : stream.substr(newline + 1);
    // Blank lines count too, so that the number in a message matches the file.
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    Parser parser(line);
    std::optional<Json> object = parser.Document();
    if (!object) return {{}, where + parser.Error()};
    StreamEvent event;
    if (object->kind != Json::Kind::kObject) return {{}, where + "not an object"};
    if (!textMember(*object, "action", event.action) || event.action.empty()) {
      return {{}, where + "no text \"action\""};
    }
    if (!textMember(*object, "test", event.test) || !textMember(*object, "output", event.output)) {
      return {{}, where + "\"test\" or \"output\" is not a text"};
    }
    event.elapsed = numberMember(*object, "elapsed");
    if (event.action == "bench" && !readFigures(*object, event)) {
      return {{}, where + "a \"bench\" object without its N or with a figure not of its form"};
    }
    read.events.push_back(std::move(event));
  }
  return read;
}

bool IsEventStream(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '{';
}

std::string RebuiltReport(const std::vector<StreamEvent>& events) {
  std::string report;
  for (const StreamEvent& event : events) report += event.output;
  return report;
}

BenchRun BenchResults(const std::vector<StreamEvent>& events) {
  BenchRun run;
  for (const StreamEvent& event : events) {
    if (event.action == "bench" && !event.test.empty()) {
      run.results.push_back({event.test, event.n, event.figures});
    }
  }
  return run;
}

SavedRun ReadSavedRun(std::string_view text) {
  // Text that is empty or all white space is no event stream, so it goes to ReadReport and gives a
  // run without results.
  if (!IsEventStream(text)) return {ReadReport(text), ""};
  const EventStreamRead read = ReadEventStream(text);
  if (!read.error.empty()) return {{}, read.error};
  return {BenchResults(read.events), ""};
}

}  // namespace plist::bench
