// Output that a signal handler may write: text gathered in a fixed buffer (FixedText), written
// whole with WriteFully (output.h) by a SignalSafeWriter, numbers formatted into fixed buffers,
// and the one rounding of the times that the report and the JUnit file write, as printf rounds.
// Nothing here allocates, takes a lock or touches the locale.
//
//   FixedTextOf<256> line;
//   line.Add("--- FAIL: ");
//   line.Add(name);  // cut where the buffer is full; line.Length() counts it all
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

// `value` (finite, not negative) times `scale` (at most 1000), rounded to a whole number as
// printf's "%.Nf" rounds for scale 10^N: the exact binary value, a tie to the even neighbour.
std::uint64_t RoundedScaled(double value, std::uint64_t scale) noexcept;

// Text gathered in out[0, capacity), a buffer of the caller's; what does not fit is cut, and
// Length still counts it. Async-signal-safe.
class FixedText {
 public:
  constexpr FixedText(char* out, std::size_t capacity) noexcept : out_(out), capacity_(capacity) {}
  FixedText(const FixedText&) = delete;
  FixedText& operator=(const FixedText&) = delete;

  void Add(std::string_view text) noexcept;
  void AddDecimal(std::uint64_t value) noexcept;
  void AddHex(std::uint64_t value) noexcept;

  // What was kept: the first min(Length(), capacity) bytes added.
  std::string_view View() const noexcept { return {out_, Kept()}; }
  // The length of everything added, also what was cut.
  std::size_t Length() const noexcept { return length_; }
  // The bytes still free.
  std::size_t Room() const noexcept { return capacity_ - Kept(); }
  // Starts over, empty.
  void Clear() noexcept { length_ = 0; }

 private:
  std::size_t Kept() const noexcept { return length_ < capacity_ ? length_ : capacity_; }

  char* out_;
  std::size_t capacity_;
  std::size_t length_ = 0;
};

// A FixedText with a buffer of its own, `N` bytes.
template <std::size_t N>
class FixedTextOf : public FixedText {
 public:
  constexpr FixedTextOf() noexcept : FixedText(bytes_, N) {}

 private:
  char bytes_[N] = {};
};

// Gathers text in a FixedText of its own and writes it with WriteFully when the buffer fills, on
// Flush and on destruction. Texts longer than the buffer go through in pieces.
// Async-signal-safe.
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
  int fd_;
  bool ok_ = true;
  FixedTextOf<1024> text_;
};

}  // namespace plist::runner

#endif  // PLIST_RUNNER_CORE_SIGNAL_SAFE_OUTPUT_H_
