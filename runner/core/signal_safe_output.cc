#include "runner/core/signal_safe_output.h"

#include <cstring>
#include <utility>

#include "runner/core/output.h"

namespace plist::runner {

std::size_t FormatDecimal(char* out, std::uint64_t value) noexcept {
  char reversed[kMaxNumberLength];
  std::size_t count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (std::size_t i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
  return count;
}

std::size_t FormatHex(char* out, std::uint64_t value) noexcept {
  constexpr char kDigits[] = "0123456789abcdef";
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

void SignalSafeWriter::Add(std::string_view text) noexcept {
  while (!text.empty()) {
    if (used_ == kCapacity) Flush();
    const std::size_t piece = text.size() < kCapacity - used_ ? text.size() : kCapacity - used_;
    std::memcpy(buffer_ + used_, text.data(), piece);
    used_ += piece;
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
  if (used_ > 0 && WriteFully(fd_, std::string_view(buffer_, used_)) != 0) ok_ = false;
  used_ = 0;
  return std::exchange(ok_, true);
}

}  // namespace plist::runner
