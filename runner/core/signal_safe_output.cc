/*
 * Formats numbers and gathers text in fixed buffers, then writes it to a descriptor. The
 * formatters produce digits from the lowest up and reverse them into the output. FixedText cuts
 * text at its capacity, whereas SignalSafeWriter flushes when its buffer has no room left and
 * carries on. RoundedScaled stands apart and rounds a double with integer arithmetic alone.
 */
#include "runner/core/signal_safe_output.h"

#include <bit>
#include <cstring>
#include <utility>

#include "runner/core/output.h"

namespace plist::runner {

std::size_t FormatDecimal(char* out, std::uint64_t value) noexcept {
  char reversed[kMaxNumberLength];
  std::size_t count = 0;
  // The body runs before the test, so zero still yields one digit.
  do {
    reversed[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (std::size_t i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
  return count;
}

std::size_t FormatHex(char* out, std::uint64_t value) noexcept {
  constexpr char kDigits[] = "0123456789abcdef";
  // A 64-bit value has at most 16 hexadecimal digits; with the prefix that makes 18 bytes, within
  // kMaxNumberLength.
  char reversed[16];
  std::size_t count = 0;
  do {
    reversed[count++] = kDigits[value & 0xf];
    value >>= 4;
  } while (value != 0);
  out[0] = '0';
  out[1] = 'x';
  for (std::size_t i = 0; i < count; ++i) out[2 + i] = reversed[count - 1 - i];
  return 2 + count;
}

std::uint64_t RoundedScaled(double value, std::uint64_t scale) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  if (biased == 0 && mantissa == 0) return 0;
  // The value is mantissa * 2^exponent exactly, so mantissa * scale / 2^-exponent is split into
  // quotient and remainder in integers and the remainder compared with one half.
  const int exponent = biased == 0 ? -1074 : biased - 1075;
  // Normal numbers have an implicit leading bit; subnormals lack it.
  if (biased != 0) mantissa |= std::uint64_t{1} << 52;
  const std::uint64_t scaled = mantissa * scale;  // below 2^53 * 2^10
  if (exponent >= 0) return exponent < 10 ? scaled << exponent : ~std::uint64_t{0};
  const int shift = -exponent;
  if (shift >= 64) return 0;  // below one half
  const std::uint64_t quotient = scaled >> shift;
  const std::uint64_t remainder = scaled & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  // At scale 100, 0.125 gives quotient 12 and a remainder of exactly half, so it stays 12; 0.375
  // gives 37 and half, so it becomes 38.
  return remainder > half || (remainder == half && (quotient & 1) != 0) ? quotient + 1 : quotient;
}

void FixedText::Add(std::string_view text) noexcept {
  const std::size_t kept = Kept();
  const std::size_t piece = text.size() < capacity_ - kept ? text.size() : capacity_ - kept;
  if (piece > 0) std::memcpy(out_ + kept, text.data(), piece);
  // Grows by the full size even after a cut, so once length_ reaches capacity_ later pieces copy
  // nothing.
  length_ += text.size();
}

void FixedText::AddDecimal(std::uint64_t value) noexcept {
  char digits[kMaxNumberLength];
  Add(std::string_view(digits, FormatDecimal(digits, value)));
}

void FixedText::AddHex(std::uint64_t value) noexcept {
  char digits[kMaxNumberLength];
  Add(std::string_view(digits, FormatHex(digits, value)));
}

void SignalSafeWriter::Add(std::string_view text) noexcept {
  while (!text.empty()) {
    // Flushing first leaves room for at least one byte, so each pass makes progress, even when the
    // write fails, since Flush clears the buffer regardless.
    if (text_.Room() == 0) Flush();
    const std::size_t piece = text.size() < text_.Room() ? text.size() : text_.Room();
    text_.Add(text.substr(0, piece));
    text.remove_prefix(piece);
  }
}

void SignalSafeWriter::AddDecimal(std::uint64_t value) noexcept {
  char digits[kMaxNumberLength];
  Add(std::string_view(digits, FormatDecimal(digits, value)));
}

void SignalSafeWriter::AddHex(std::uint64_t value) noexcept {
  char digits[kMaxNumberLength];
  Add(std::string_view(digits, FormatHex(digits, value)));
}

bool SignalSafeWriter::Flush() noexcept {
  // Add ignores the result of its flushes, so ok_ carries a failure to the next caller that
  // checks.
  if (!text_.View().empty() && WriteFully(fd_, text_.View()) != 0) ok_ = false;
  text_.Clear();
  return std::exchange(ok_, true);
}

}  // namespace plist::runner
