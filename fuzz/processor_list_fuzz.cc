// ParseProcessorList against a plain model of its contract: the pieces between commas, trimmed,
// blank ones skipped, each a decimal count from 1 to the int64 maximum; the first bad one named in
// the message; no pieces at all giving {current}.
#include <cstdint>
#include <optional>

#include "fuzz/check.h"
#include "runner/command_line/processor_list.h"
#include "runner/command_line/quote.h"

namespace {

std::string_view trimmed(std::string_view piece) {
  constexpr std::string_view kBlank = " \t\n\v\f\r";
  const std::size_t first = piece.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return piece.substr(first, piece.find_last_not_of(kBlank) - first + 1);
}

// The count a trimmed piece stands for, or nothing when it is not a valid one.
std::optional<std::int64_t> countOf(std::string_view piece) {
  std::int64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1) return std::nullopt;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  const std::int64_t current = 1 + static_cast<std::int64_t>(size % 512);

  std::vector<std::int64_t> expected;
  std::optional<std::string_view> firstBad;
  for (std::string_view piece : fuzz::SplitAt(text, ',')) {
    piece = trimmed(piece);
    if (piece.empty()) continue;
    if (const auto count = countOf(piece)) {
      expected.push_back(*count);
    } else {
      firstBad = piece;
      break;
    }
  }
  if (expected.empty()) expected.push_back(current);

  const auto parsed = plist::runner::ParseProcessorList(text, current);
  if (firstBad) {
    fuzz::Check(!parsed.ok(), "a bad piece fails the list");
    fuzz::Check(parsed.error() ==
                    "testing: invalid value " + plist::runner::Quote(*firstBad) + " for -test.cpu",
                "the message quotes the first bad piece: " + parsed.error());
    return 0;
  }
  fuzz::Check(parsed.ok(), "a list of valid pieces parses: " + parsed.error());
  fuzz::Check(parsed.value() == expected, "the counts are the pieces in order");

  // The counts written back as a list give the same counts.
  std::vector<std::string> pieces;
  for (std::int64_t count : parsed.value()) pieces.push_back(std::to_string(count));
  const auto again = plist::runner::ParseProcessorList(fuzz::JoinWith(pieces, ","), current);
  fuzz::Check(again.ok() && again.value() == parsed.value(), "the list round-trips");
  return 0;
}
