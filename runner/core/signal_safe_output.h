// Output that a signal handler may write: text gathered in a fixed buffer and written whole
// with WriteFully (output.h), and numbers formatted into fixed buffers. Nothing here allocates,
// takes a lock or touches the locale.
//
//   SignalSafeWriter err(STDERR_FILENO);
//   err.Add("  #");
//   err.AddDecimal(3);
//   err.Add(" ");
//   err.AddHex(0x7f00);
//   err.Flush();  // also done by the destructor
#ifndef PLIST_RUNNER_CORE_SIGNAL_SAFE_OUTPUT_H_
#define PLIST_RUNNER_CORE_SIGNAL_SAFE_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plist::runner {

// The longest text of the formatters below.
inline constexpr std::size_t kMaxNumberLength = 20;

// Writes `value` in decimal / as "0x" and lower-case hexadecimal without leading zeros into
// `out` (kMaxNumberLength bytes) and returns the length.
std::size_t FormatDecimal(char* out, std::uint64_t value) noexcept;
std::size_t FormatHex(char* out, std::uint64_t value) noexcept;

// Gathers text in a fixed buffer and writes it with WriteFully when the buffer fills, on Flush
// and on destruction. Texts longer than the buffer go through in pieces. Async-signal-safe.
class SignalSafeWriter {
 public:
  explicit SignalSafeWriter(int fd) noexcept : fd_(fd) {}
  ~SignalSafeWriter() { Flush(); }
  SignalSafeWriter(const SignalSafeWriter&) = delete;
  SignalSafeWriter& operator=(const SignalSafeWriter&) = delete;

  void Add(std::string_view text) noexcept;
  void AddDecimal(std::uint64_t value) noexcept;
  void AddHex(std::uint64_t value) noexcept;
  // Writes what is gathered; false when a write failed since the last Flush.
  bool Flush() noexcept;

 private:
  static constexpr std::size_t kCapacity = 1024;

  int fd_;
  bool ok_ = true;
  std::size_t used_ = 0;
  char buffer_[kCapacity];
};

}  // namespace plist::runner

#endif  // PLIST_RUNNER_CORE_SIGNAL_SAFE_OUTPUT_H_
