/*
 * Turns the comma-separated text into a list of counts, keeping order and duplicates, and stops at
 * the first bad piece.
 */
#include "runner/command_line/processor_list.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "runner/command_line/quote.h"

namespace plist::runner {
namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

}  // namespace

Expected<std::vector<std::int64_t>> ParseProcessorList(std::string_view text,
                                                       std::int64_t current) {
  std::vector<std::int64_t> counts;
  while (true) {
    const std::size_t comma = text.find(',');
    // With no comma left, `comma` is npos and substr takes all the remaining text, so the last
    // piece goes through the same checks.
    const std::string_view piece = trim(text.substr(0, comma));
    if (!piece.empty()) {
      std::int64_t count = 0;
      const char* end = piece.data() + piece.size();
      const bool digits =
          std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
      const auto [stop, error] = std::from_chars(piece.data(), end, count);
      // The digit test rejects "-0" and "-2", which from_chars would parse; the error code catches
      // numbers above the int64 maximum, and the last test rejects "0".
      if (!digits || error != std::errc() || stop != end || count < 1) {
        return Expected<std::vector<std::int64_t>>::Failure("testing: invalid value " +
                                                            Quote(piece) + " for -test.cpu");
      }
      counts.push_back(count);
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // Reached with an empty list for text such as "" or " , ".
  if (counts.empty()) counts.push_back(current);
  return counts;
}

}  // namespace plist::runner
