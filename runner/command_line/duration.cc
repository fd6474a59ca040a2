#include "runner/command_line/duration.h"

#include <array>
#include <cstdint>
#include <limits>

#include "runner/command_line/quote.h"

namespace plist::runner {
namespace {

// The largest magnitude a duration can have: that of the most negative one.
constexpr std::uint64_t kMagnitudeLimit = std::uint64_t{1} << 63;
constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

// A unit's length in nanoseconds as factor * 10^exponent, which lets a fraction of any length
// be converted exactly.
struct Unit {
  std::string_view name;
  std::uint64_t factor;
  int exponent;
};

constexpr std::array<Unit, 6> kUnits{{
    {"ns", 1, 0},
    {"us", 1, 3},
    {"ms", 1, 6},
    {"s", 1, 9},
    {"m", 6, 10},
    {"h", 36, 11},
}};

std::uint64_t nanosOf(const Unit& unit) {
  std::uint64_t nanos = unit.factor;
  for (int i = 0; i < unit.exponent; ++i) nanos *= 10;
  return nanos;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// floor(0.digits * unit) in nanoseconds, exactly: the first `exponent` digits scale by whole
// powers of ten, and the rest times the unit's factor contribute only their carry.
std::uint64_t fractionNanos(std::string_view digits, const Unit& unit) {
  std::uint64_t head = 0;
  for (int i = 0; i < unit.exponent; ++i) {
    head = head * 10 + (static_cast<std::size_t>(i) < digits.size() ? digits[i] - '0' : 0);
  }
  std::uint64_t carry = 0;
  if (digits.size() > static_cast<std::size_t>(unit.exponent)) {
    for (std::size_t i = digits.size(); i-- > static_cast<std::size_t>(unit.exponent);) {
      carry = (static_cast<std::uint64_t>(digits[i] - '0') * unit.factor + carry) / 10;
    }
  }
  return head * unit.factor + carry;
}

// Appends `value` as a decimal fraction of `scale` (a power of ten): "1.5" for 1500, 1000.
void appendScaled(std::string& out, std::uint64_t value, std::uint64_t scale) {
  out.append(std::to_string(value / scale));
  std::uint64_t rest = value % scale;
  if (rest == 0) return;
  std::string digits;
  for (std::uint64_t s = scale / 10; s > 0; s /= 10) {
    digits.push_back(static_cast<char>('0' + rest / s));
    rest %= s;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  out.push_back('.');
  out.append(digits);
}

}  // namespace

Expected<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  using Result = Expected<std::chrono::nanoseconds>;
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text == "0") return std::chrono::nanoseconds(0);
  if (text.empty()) return Result::Failure("invalid duration");

  std::uint64_t total = 0;  // magnitude so far, at most kMagnitudeLimit
  while (!text.empty()) {
    std::size_t i = 0;
    std::uint64_t whole = 0;
    bool wholeTooLarge = false;
    while (i < text.size() && isDigit(text[i])) {
      const auto digit = static_cast<std::uint64_t>(text[i] - '0');
      if (wholeTooLarge || whole > (kMagnitudeLimit - digit) / 10) {
        wholeTooLarge = true;  // keep reading: the unit may still be missing or unknown
      } else {
        whole = whole * 10 + digit;
      }
      ++i;
    }
    const std::size_t wholeDigits = i;
    std::string_view fraction;
    if (i < text.size() && text[i] == '.') {
      const std::size_t start = ++i;
      while (i < text.size() && isDigit(text[i])) ++i;
      fraction = text.substr(start, i - start);
    }
    if (wholeDigits == 0 && fraction.empty()) return Result::Failure("invalid duration");
    const std::size_t unitStart = i;
    while (i < text.size() && text[i] != '.' && !isDigit(text[i])) ++i;
    const std::string_view unitName = text.substr(unitStart, i - unitStart);
    if (unitName.empty()) return Result::Failure("missing unit in duration");
    const Unit* unit = nullptr;
    for (const Unit& candidate : kUnits) {
      if (candidate.name == unitName) unit = &candidate;
    }
    if (unit == nullptr) {
      return Result::Failure("unknown unit " + Quote(unitName) + " in duration");
    }
    const std::uint64_t unitNanos = nanosOf(*unit);
    if (wholeTooLarge || whole > kMagnitudeLimit / unitNanos) {
      return Result::Failure("duration out of range");
    }
    // whole * unitNanos <= 2^63 and the fraction adds less than one unit: no wrap-around.
    const std::uint64_t part = whole * unitNanos + fractionNanos(fraction, *unit);
    if (part > kMagnitudeLimit - total) return Result::Failure("duration out of range");
    total += part;
    text.remove_prefix(i);
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (total == kMagnitudeLimit) {
      return std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min());
    }
    return std::chrono::nanoseconds(-static_cast<std::int64_t>(total));
  }
  if (total > kMax) return Result::Failure("duration out of range");
  return std::chrono::nanoseconds(static_cast<std::int64_t>(total));
}

std::string FormatDuration(std::chrono::nanoseconds duration) {
  const std::int64_t count = duration.count();
  if (count == 0) return "0s";
  // The magnitude in unsigned arithmetic, so that the most negative value has one too.
  const std::uint64_t magnitude = count < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(count)
                                            : static_cast<std::uint64_t>(count);
  std::string out = count < 0 ? "-" : "";
  if (magnitude < 1'000) {
    out.append(std::to_string(magnitude)).append("ns");
  } else if (magnitude < 1'000'000) {
    appendScaled(out, magnitude, 1'000);
    out.append("us");
  } else if (magnitude < kNanosPerSecond) {
    appendScaled(out, magnitude, 1'000'000);
    out.append("ms");
  } else {
    const std::uint64_t totalSeconds = magnitude / kNanosPerSecond;
    const std::uint64_t hours = totalSeconds / 3600;
    const std::uint64_t minutes = totalSeconds / 60 % 60;
    if (hours > 0) out.append(std::to_string(hours)).append("h");
    if (hours > 0 || minutes > 0) out.append(std::to_string(minutes)).append("m");
    appendScaled(out, totalSeconds % 60 * kNanosPerSecond + magnitude % kNanosPerSecond,
                 kNanosPerSecond);
    out.append("s");
  }
  return out;
}

}  // namespace plist::runner
