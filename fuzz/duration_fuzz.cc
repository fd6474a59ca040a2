// ParseDuration and FormatDuration: every value printed parses back to itself, the printed form
// is canonical, a sign acts as a sign, and a failure gives one of the documented reasons.
#include <chrono>
#include <cstring>
#include <limits>

#include "fuzz/check.h"
#include "runner/command_line/duration.h"
#include "runner/command_line/quote.h"

namespace {

using std::chrono::nanoseconds;

void checkPrintedForm(nanoseconds value) {
  const std::string printed = plist::runner::FormatDuration(value);
  const auto parsed = plist::runner::ParseDuration(printed);
  fuzz::Check(parsed.ok(), "a printed duration parses: " + printed);
  fuzz::Check(parsed.value() == value, "a printed duration parses to its value: " + printed);
  fuzz::Check(plist::runner::FormatDuration(parsed.value()) == printed,
              "the printed form is canonical");
}

bool isDocumentedReason(const std::string& reason) {
  if (reason == "invalid duration" || reason == "missing unit in duration" ||
      reason == "duration out of range") {
    return true;
  }
  const std::string_view prefix = "unknown unit \"";
  const std::string_view suffix = "\" in duration";
  return reason.size() > prefix.size() + suffix.size() && reason.starts_with(prefix) &&
         reason.ends_with(suffix);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  const auto parsed = plist::runner::ParseDuration(text);
  if (parsed.ok()) {
    fuzz::Check(parsed.error().empty(), "a parsed duration has no message");
    checkPrintedForm(parsed.value());
  } else {
    fuzz::Check(isDocumentedReason(parsed.error()), "documented reason: " + parsed.error());
  }

  // A sign in front: "+" changes nothing, "-" negates (the most negative value has no positive
  // counterpart, so "-" may succeed where the unsigned text is out of range).
  if (!text.empty() && text.front() != '+' && text.front() != '-') {
    const auto plus = plist::runner::ParseDuration("+" + std::string(text));
    const auto minus = plist::runner::ParseDuration("-" + std::string(text));
    fuzz::Check(plus.ok() == parsed.ok(), "\"+\" keeps success");
    if (parsed.ok()) {
      fuzz::Check(plus.value() == parsed.value(), "\"+\" keeps the value");
      fuzz::Check(minus.ok() && minus.value() == -parsed.value(), "\"-\" negates");
    } else if (minus.ok()) {
      fuzz::Check(minus.value() == nanoseconds::min(), "only the most negative value needs \"-\"");
    }
  }

  // The input's first eight bytes as a count of nanoseconds: every count prints and parses back.
  if (size >= sizeof(std::int64_t)) {
    std::int64_t count = 0;
    std::memcpy(&count, data, sizeof count);
    checkPrintedForm(nanoseconds(count));
  }
  return 0;
}
