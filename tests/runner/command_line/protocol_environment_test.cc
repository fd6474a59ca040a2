/*
 * Checks how environment variables set up sharding, output files and a test filter, and how they
 * combine with the command line. The variables are read through a lookup function, so the tests
 * supply a map and never touch the real process environment. ReadProtocolEnvironment yields either
 * a filled ProtocolEnvironment or a message. Shard then decides which positions belong to it, and
 * WithProtocolEnvironment fills in options that the parsed command line did not give.
 */
#include "runner/command_line/protocol_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/runner/case_label.h"

namespace plist::runner {
namespace {

using Environment = std::map<std::string, std::string, std::less<>>;

// The returned function holds a reference to the map, so the map must outlive it. A temporary is
// fine only when the lookup is used within the same full expression.
EnvironmentLookup lookupIn(const Environment& environment) {
  return [&environment](std::string_view name) -> std::optional<std::string> {
    // The map's transparent comparator lets find take the string_view directly, without building a
    // string for each lookup.
    auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
}

struct ShardCase {
  Environment environment;
  std::optional<Shard> shard;  // nothing: the error below
  std::string error;
};

// Dropping five characters removes the "TEST_" prefix, which the variables in these cases share.
// The map is sorted, so index 2 of 3 is labelled from "SHARD_INDEX=2 TOTAL_SHARDS=3 ". substr
// throws on a name shorter than five characters.
void PrintTo(const ShardCase& c, std::ostream* os) {
  std::string label;
  for (const auto& [name, value] : c.environment) label += name.substr(5) + "=" + value + " ";
  *os << testing_support::CaseLabel(label);
}

class ShardVariablesTest : public testing::TestWithParam<ShardCase> {};

TEST_P(ShardVariablesTest, GiveTheShardOrSayWhatIsWrong) {
  const ShardCase& c = GetParam();
  Expected<ProtocolEnvironment> protocol = ReadProtocolEnvironment(lookupIn(c.environment));
  // The optional selects the expected outcome: with a shard present the error text is not looked
  // at, and without one the read must fail with exactly that text.
  if (c.shard) {
    ASSERT_TRUE(protocol.ok()) << protocol.error();
    EXPECT_EQ(protocol.value().shard, *c.shard);
  } else {
    ASSERT_FALSE(protocol.ok());
    EXPECT_EQ(protocol.error(), c.error);
  }
}

// With neither variable set the result is shard 0 of 1, which is the same as no sharding. The
// index must be below the total, and the message derives its range from that: a total of 3 gives
// "0 to 2". The largest valid pair is 2^64 - 2 of 2^64 - 1, and a total of 2^64 is refused rather
// than wrapped to 0. Values are not trimmed, unlike the pieces of a processor list, so " 3" and
// "1\n" are errors.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShardVariablesTest,
    testing::Values(
        ShardCase{{}, Shard{0, 1}, ""},
        ShardCase{{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "2"}}, Shard{2, 3}, ""},
        ShardCase{{{"TEST_TOTAL_SHARDS", "1"}, {"TEST_SHARD_INDEX", "0"}}, Shard{0, 1}, ""},
        ShardCase{{{"TEST_TOTAL_SHARDS", "007"}, {"TEST_SHARD_INDEX", "06"}}, Shard{6, 7}, ""},
        ShardCase{{{"TEST_TOTAL_SHARDS", "18446744073709551615"},
                   {"TEST_SHARD_INDEX", "18446744073709551614"}},
                  Shard{18446744073709551614u, 18446744073709551615u},
                  ""},
        // Empty is unset: both empty is no sharding, one empty is one missing.
        ShardCase{{{"TEST_TOTAL_SHARDS", ""}, {"TEST_SHARD_INDEX", ""}}, Shard{0, 1}, ""},
        ShardCase{{{"TEST_TOTAL_SHARDS", "3"}},
                  std::nullopt,
                  "testing: TEST_TOTAL_SHARDS is set without TEST_SHARD_INDEX"},
        ShardCase{{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", ""}},
                  std::nullopt,
                  "testing: TEST_TOTAL_SHARDS is set without TEST_SHARD_INDEX"},
        ShardCase{{{"TEST_SHARD_INDEX", "0"}},
                  std::nullopt,
                  "testing: TEST_SHARD_INDEX is set without TEST_TOTAL_SHARDS"},
        ShardCase{{{"TEST_TOTAL_SHARDS", "0"}, {"TEST_SHARD_INDEX", "0"}},
                  std::nullopt,
                  "testing: invalid value \"0\" for TEST_TOTAL_SHARDS: want a decimal integer of "
                  "at least 1"},
        ShardCase{{{"TEST_TOTAL_SHARDS", "-3"}, {"TEST_SHARD_INDEX", "0"}},
                  std::nullopt,
                  "testing: invalid value \"-3\" for TEST_TOTAL_SHARDS: want a decimal integer "
                  "of at least 1"},
        ShardCase{{{"TEST_TOTAL_SHARDS", "18446744073709551616"}, {"TEST_SHARD_INDEX", "0"}},
                  std::nullopt,
                  "testing: invalid value \"18446744073709551616\" for TEST_TOTAL_SHARDS: want a "
                  "decimal integer of at least 1"},
        ShardCase{{{"TEST_TOTAL_SHARDS", " 3"}, {"TEST_SHARD_INDEX", "0"}},
                  std::nullopt,
                  "testing: invalid value \" 3\" for TEST_TOTAL_SHARDS: want a decimal integer "
                  "of at least 1"},
        ShardCase{{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "3"}},
                  std::nullopt,
                  "testing: invalid value \"3\" for TEST_SHARD_INDEX: want a decimal integer from "
                  "0 to 2"},
        ShardCase{{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "+1"}},
                  std::nullopt,
                  "testing: invalid value \"+1\" for TEST_SHARD_INDEX: want a decimal integer "
                  "from 0 to 2"},
        ShardCase{{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "1\n"}},
                  std::nullopt,
                  "testing: invalid value \"1\\n\" for TEST_SHARD_INDEX: want a decimal integer "
                  "from 0 to 2"},
        ShardCase{{{"TEST_TOTAL_SHARDS", "1"}, {"TEST_SHARD_INDEX", "1"}},
                  std::nullopt,
                  "testing: invalid value \"1\" for TEST_SHARD_INDEX: want a decimal integer from "
                  "0 to 0"}));

TEST(ProtocolEnvironmentFiles, AreReadAsTheyAreAndEmptyIsNone) {
  // The relative path and the "|" in the filter must come through unchanged. TEST_TARGET is set to
  // show that an unrelated variable has no effect on the result.
  Environment environment = {
      {"TEST_SHARD_STATUS_FILE", "/out/shard"},   {"XML_OUTPUT_FILE", "/out/test.xml"},
      {"TESTBRIDGE_TEST_ONLY", "TestPQ|Heap"},    {"TEST_PREMATURE_EXIT_FILE", "relative/exited"},
      {"TEST_UNDECLARED_OUTPUTS_DIR", ""},        {"TEST_TARGET", "//ignored:target"},
      {"PLIST_TEST_EVENTS", "/out/events.jsonl"},
  };
  Expected<ProtocolEnvironment> protocol = ReadProtocolEnvironment(lookupIn(environment));
  ASSERT_TRUE(protocol.ok()) << protocol.error();
  // Starting from the defaults means that fields not assigned here are checked too: the shard
  // stays 0 of 1, and the empty outputs directory counts as not set.
  ProtocolEnvironment want;
  want.shardStatusFile = "/out/shard";
  want.xmlOutputFile = "/out/test.xml";
  want.testFilter = "TestPQ|Heap";
  want.prematureExitFile = "relative/exited";
  want.eventsFile = "/out/events.jsonl";
  EXPECT_EQ(protocol.value(), want);
  // The temporary map lives until the end of this statement, which is long enough because the
  // lookup is used up within it.
  EXPECT_EQ(ReadProtocolEnvironment(lookupIn({})).value(), ProtocolEnvironment{});
}

TEST(ShardOwnership, SplitsPositionsIntoDisjointSharesThatCoverThemAll) {
  for (std::uint64_t total : {1u, 2u, 3u, 7u}) {
    constexpr std::size_t kPositions = 20;
    // Counts how many shards claim each position. After the loop a 0 would be a test that no shard
    // runs, and a 2 one that runs twice.
    std::vector<int> owners(kPositions, 0);
    std::vector<std::size_t> shareSizes;
    for (std::uint64_t index = 0; index < total; ++index) {
      std::size_t size = 0;
      for (std::size_t position = 0; position < kPositions; ++position) {
        if (Shard{index, total}.Owns(position)) {
          ++owners[position];
          ++size;
        }
      }
      shareSizes.push_back(size);
    }
    for (std::size_t position = 0; position < kPositions; ++position) {
      EXPECT_EQ(owners[position], 1) << "position " << position << " of " << total << " shards";
    }
    // Balanced: no share is more than one row larger than another.
    auto [smallest, largest] = std::minmax_element(shareSizes.begin(), shareSizes.end());
    // For 20 positions, 3 shards must get 7, 7 and 6, and 7 shards get six shares of 3 and one of
    // 2.
    EXPECT_LE(*largest - *smallest, 1u) << total << " shards";
  }
  // Round robin: neighbours go to different shards.
  EXPECT_TRUE((Shard{1, 3}.Owns(1)));
  // Position 4 leaves remainder 1 when divided by 3, so it goes to shard 1, while position 2 goes
  // to shard 2. The extra parentheses keep the comma inside the braces from splitting the macro's
  // argument.
  EXPECT_TRUE((Shard{1, 3}.Owns(4)));
  EXPECT_FALSE((Shard{1, 3}.Owns(2)));
}

struct OptionsCase {
  std::string name;
  // These views do not own their text. The cases below use string literals, which last for the
  // whole run.
  std::vector<std::string_view> args;
  ProtocolEnvironment protocol;
  std::string run;
  std::string outputdir;
};

void PrintTo(const OptionsCase& c, std::ostream* os) { *os << testing_support::CaseLabel(c.name); }

class ProtocolOptionsTest : public testing::TestWithParam<OptionsCase> {};

TEST_P(ProtocolOptionsTest, FillWhatTheCommandLineLeftOut) {
  const OptionsCase& c = GetParam();
  CommandLine line = ParseCommandLine(c.args, DefaultOptions(4));
  ASSERT_EQ(line.outcome, CommandLine::Outcome::kRun) << line.error;
  // The whole parsed line is passed, not just its options, because the options alone cannot tell
  // "-test.run=" from an option that was never given: both leave run empty.
  Options options = WithProtocolEnvironment(line, c.protocol);
  EXPECT_EQ(options.run, c.run);
  EXPECT_EQ(options.outputdir, c.outputdir);
  // Nothing else changes.
  options.run = line.options.run;
  options.outputdir = line.options.outputdir;
  // With the two fields put back, comparing the whole structs reveals a change to any other option
  // that takes part in the comparison.
  EXPECT_EQ(options, line.options);
}

// Sets the two variables that can stand in for options: the filter for -test.run and the folder
// for -test.outputdir.
ProtocolEnvironment filterAndFolder(std::string filter, std::string folder) {
  ProtocolEnvironment protocol;
  protocol.testFilter = std::move(filter);
  protocol.undeclaredOutputsDir = std::move(folder);
  return protocol;
}

// Each option is decided separately, so a given -test.run does not stop the folder from being
// filled in. Being given is what counts, not being non-empty: "-test.run=" keeps the filter "PQ"
// out. Text after "--" is no longer an option, so in the last case "PQ" still applies.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProtocolOptionsTest,
    testing::Values(
        OptionsCase{"nothing set", {"-test.v"}, ProtocolEnvironment{}, "", ""},
        OptionsCase{
            "the environment fills both", {"-test.v"}, filterAndFolder("PQ", "/u"), "PQ", "/u"},
        OptionsCase{"the command line wins",
                    {"-test.run=Heap", "-test.outputdir=/o"},
                    filterAndFolder("PQ", "/u"),
                    "Heap",
                    "/o"},
        OptionsCase{"an empty option given counts",
                    {"-test.run=", "-test.outputdir="},
                    filterAndFolder("PQ", "/u"),
                    "",
                    ""},
        OptionsCase{
            "each on its own", {"-test.run=Heap"}, filterAndFolder("PQ", "/u"), "Heap", "/u"},
        OptionsCase{"after the options end",
                    {"-test.v", "--", "-test.run=Heap"},
                    filterAndFolder("PQ", ""),
                    "PQ",
                    ""}));

}  // namespace
}  // namespace plist::runner
