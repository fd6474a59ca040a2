/*
 * Reads the test protocol's variables through a replaceable lookup and merges them into the parsed
 * options. ReadProtocolEnvironment settles the shard pair first, because only that can fail, then
 * copies the remaining variables as plain text with unset and empty both becoming "".
 * WithProtocolEnvironment runs after command-line parsing, since it needs to know which options
 * were given as well as their values.
 */
#include "runner/command_line/protocol_environment.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "runner/command_line/quote.h"

namespace plist::runner {
namespace {

constexpr std::string_view kTotalShards = "TEST_TOTAL_SHARDS";
constexpr std::string_view kShardIndex = "TEST_SHARD_INDEX";

// The variable's value; unset and empty alike give nothing.
std::optional<std::string> valueOf(const EnvironmentLookup& lookup, std::string_view name) {
  std::optional<std::string> value = lookup(name);
  if (value && value->empty()) value.reset();
  return value;
}

// Decimal digits alone: the tools write the numbers plainly, and anything else is a mistake
// better shown than guessed at.
std::optional<std::uint64_t> parseCount(std::string_view text) {
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for uint64 gives an error here, so it is refused rather than cut short.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string invalid(std::string_view name, const std::string& value, std::string_view want) {
  return "testing: invalid value " + Quote(value) + " for " + std::string(name) + ": want " +
         std::string(want);
}

Expected<Shard> readShard(const EnvironmentLookup& lookup) {
  std::optional<std::string> total = valueOf(lookup, kTotalShards);
  std::optional<std::string> index = valueOf(lookup, kShardIndex);
  // The default shard has index 0 and total 1, and since any position modulo 1 is 0, it owns every
  // row.
  if (!total && !index) return Shard{};
  if (!total || !index) {
    return Expected<Shard>::Failure("testing: " + std::string(total ? kTotalShards : kShardIndex) +
                                    " is set without " +
                                    std::string(total ? kShardIndex : kTotalShards));
  }
  // The total is checked before the index because the index's range depends on it, and a total of
  // at least 1 keeps the subtraction in the message below from wrapping. With total 4, index 3
  // passes and index 4 fails with "from 0 to 3".
  std::optional<std::uint64_t> totalCount = parseCount(*total);
  if (!totalCount || *totalCount < 1) {
    return Expected<Shard>::Failure(
        invalid(kTotalShards, *total, "a decimal integer of at least 1"));
  }
  std::optional<std::uint64_t> indexCount = parseCount(*index);
  if (!indexCount || *indexCount >= *totalCount) {
    return Expected<Shard>::Failure(invalid(
        kShardIndex, *index, "a decimal integer from 0 to " + std::to_string(*totalCount - 1)));
  }
  return Shard{*indexCount, *totalCount};
}

}  // namespace

EnvironmentLookup ProcessEnvironment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a null-terminated name, which a string_view does not promise, so the name is
    // copied into a string first. The value is returned as a copy too, so it does not depend on
    // the environment's own storage.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

Expected<ProtocolEnvironment> ReadProtocolEnvironment(const EnvironmentLookup& lookup) {
  Expected<Shard> shard = readShard(lookup);
  if (!shard.ok()) return Expected<ProtocolEnvironment>::Failure(shard.error());
  auto text = [&lookup](std::string_view name) { return valueOf(lookup, name).value_or(""); };
  ProtocolEnvironment protocol;
  protocol.shard = shard.value();
  protocol.shardStatusFile = text("TEST_SHARD_STATUS_FILE");
  protocol.xmlOutputFile = text("XML_OUTPUT_FILE");
  protocol.testFilter = text("TESTBRIDGE_TEST_ONLY");
  protocol.prematureExitFile = text("TEST_PREMATURE_EXIT_FILE");
  protocol.undeclaredOutputsDir = text("TEST_UNDECLARED_OUTPUTS_DIR");
  protocol.eventsFile = text("PLIST_TEST_EVENTS");
  return protocol;
}

Options WithProtocolEnvironment(const CommandLine& line, const ProtocolEnvironment& protocol) {
  Options options = line.options;
  // Asks whether the option was given, not whether its value is empty: "-test.run=" leaves run
  // empty and still overrides the filter.
  if (!protocol.testFilter.empty() && !line.Gave("test.run")) options.run = protocol.testFilter;
  if (!protocol.undeclaredOutputsDir.empty() && !line.Gave("test.outputdir")) {
    options.outputdir = protocol.undeclaredOutputsDir;
  }
  return options;
}

}  // namespace plist::runner
