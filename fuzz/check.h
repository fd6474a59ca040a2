// What the fuzz targets share: property checks and ways to read the fuzz input.
//
// A failed check prints what was expected and aborts; libFuzzer records that as a crash and
// keeps the input that caused it.
#ifndef PLIST_FUZZ_CHECK_H_
#define PLIST_FUZZ_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

inline void Check(bool holds, std::string_view property, int line = __builtin_LINE(),
                  const char* file = __builtin_FILE()) {
  if (holds) return;
  std::fprintf(stderr, "%s:%d: property does not hold: %.*s\n", file, line,
               static_cast<int>(property.size()), property.data());
  std::abort();
}

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The pieces of `text` between the separators; one empty piece for empty text.
inline std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

template <class Range>
std::string JoinWith(const Range& pieces, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const auto& piece : pieces) {
    if (!first) out.append(separator);
    first = false;
    out.append(piece);
  }
  return out;
}

}  // namespace fuzz

#endif  // PLIST_FUZZ_CHECK_H_
