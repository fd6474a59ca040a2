#include "runner/listeners/report_line.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace plist::runner {
namespace {

// The hundredths in `seconds`, rounded as "%.2f" rounds: the double is m * 2^e exactly, so
// m * 100 / 2^-e is split into quotient and remainder in integers and the remainder compared
// with one half, a tie going to the even quotient.
std::uint64_t hundredths(double seconds) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(seconds);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  if (biased == 0 && mantissa == 0) return 0;
  int exponent = biased == 0 ? -1074 : biased - 1075;
  if (biased != 0) mantissa |= std::uint64_t{1} << 52;
  // Report times come from 64-bit nanosecond counts: below 2^34 seconds, so the value is never a
  // whole number of more than 53 bits and the exponent is negative.
  if (exponent >= 0) return (mantissa << exponent) * 100;
  const std::uint64_t scaled = mantissa * 100;  // below 2^60
  const int shift = -exponent;
  if (shift >= 61) return 0;  // below one half of a hundredth
  const std::uint64_t quotient = scaled >> shift;
  const std::uint64_t remainder = scaled & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  return remainder > half || (remainder == half && (quotient & 1) != 0) ? quotient + 1 : quotient;
}

// Writes "X.XXs" for `elapsed` into `out`, which holds kMaxSecondsLength bytes; returns the
// length.
std::size_t writeSeconds(char* out, std::chrono::nanoseconds elapsed) noexcept {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  std::size_t length = 0;
  if (std::signbit(seconds)) out[length++] = '-';
  std::uint64_t value = hundredths(seconds < 0 ? -seconds : seconds);
  char digits[24];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 || count < 3);
  while (count > 2) out[length++] = digits[--count];
  out[length++] = '.';
  out[length++] = digits[1];
  out[length++] = digits[0];
  out[length++] = 's';
  return length;
}

class LineWriter {
 public:
  LineWriter(char* out, std::size_t capacity) noexcept : out_(out), capacity_(capacity) {}

  void Add(std::string_view text) noexcept {
    for (char c : text) {
      if (length_ < capacity_) out_[length_] = c;
      ++length_;
    }
  }
  std::size_t Length() const noexcept { return length_; }

 private:
  char* out_;
  std::size_t capacity_;
  std::size_t length_ = 0;
};

}  // namespace

std::size_t WriteReportLine(char* out, std::size_t capacity, std::string_view verdict,
                            std::string_view name, std::chrono::nanoseconds elapsed) noexcept {
  char seconds[kMaxSecondsLength];
  const std::size_t secondsLength = writeSeconds(seconds, elapsed);
  LineWriter line(out, capacity);
  line.Add("--- ");
  line.Add(verdict);
  line.Add(": ");
  line.Add(name);
  line.Add(" (");
  line.Add(std::string_view(seconds, secondsLength));
  line.Add(")\n");
  return line.Length();
}

std::string ReportLine(std::string_view verdict, std::string_view name,
                       std::chrono::nanoseconds elapsed) {
  std::string line(WriteReportLine(nullptr, 0, verdict, name, elapsed), '\0');
  WriteReportLine(line.data(), line.size(), verdict, name, elapsed);
  return line;
}

}  // namespace plist::runner
