#include "runner/command_line/options.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "runner/command_line/duration.h"
#include "runner/command_line/quote.h"

namespace plist::runner {
namespace {

// The kinds of value an option takes, in the order of the alternatives of Field.
enum class Kind { kBool, kInt, kUint, kText, kDuration };

using Field = std::variant<bool Options::*, std::int64_t Options::*, std::uint64_t Options::*,
                           std::string Options::*, std::chrono::nanoseconds Options::*>;

// Where an option's default comes from.
enum class DefaultSource {
  kDeclared,        // `defaultText`, read as a value given on the command line; empty is zero
  kProcessorCount,  // the processor count handed to DefaultOptions
};

struct OptionRow {
  std::string_view name;
  Kind kind;
  // The word between backquotes is the value's name in the usage listing.
  std::string_view usage;
  std::string_view defaultText;
  Field field;
  DefaultSource defaultSource = DefaultSource::kDeclared;
};

constexpr std::array kOptionTable = std::to_array<OptionRow>({
    {"test.run", Kind::kText, "run only tests and examples matching `regexp`", "", &Options::run},
    {"test.bench", Kind::kText, "run only benchmarks matching `regexp`", "", &Options::bench},
    {"test.list", Kind::kText, "list tests, examples, and benchmarks matching `regexp` then exit",
     "", &Options::list},
    {"test.v", Kind::kBool, "verbose: print additional output", "", &Options::verbose},
    {"test.count", Kind::kUint, "run tests and benchmarks `n` times", "1", &Options::count},
    {"test.cpu", Kind::kText, "comma-separated `list` of cpu counts to run each test with", "",
     &Options::cpu},
    {"test.benchtime", Kind::kDuration, "run each benchmark for duration `d`", "1s",
     &Options::benchtime},
    {"test.benchmem", Kind::kBool, "print memory allocations for benchmarks", "",
     &Options::benchmem},
    {"test.failfast", Kind::kBool, "do not start new tests after the first test failure", "",
     &Options::failfast},
    {"test.timeout", Kind::kDuration,
     "panic test binary after duration `d` (default 0, timeout disabled)", "0s", &Options::timeout},
    {"test.short", Kind::kBool, "run smaller test suite to save time", "", &Options::shortMode},
    {"test.parallel", Kind::kInt, "run at most `n` tests in parallel", "", &Options::parallel,
     DefaultSource::kProcessorCount},
    {"test.coverprofile", Kind::kText, "write a coverage profile to `file`", "",
     &Options::coverprofile},
    {"test.outputdir", Kind::kText, "write diagnostic files to `dir`", "", &Options::outputdir},
    {"test.memprofile", Kind::kText, "write a memory allocation profile to `file`", "",
     &Options::memprofile},
    {"test.memprofilerate", Kind::kInt,
     "record the size of every `n`th allocation in the memory profile (0: none)", "0",
     &Options::memprofilerate},
    {"test.cpuprofile", Kind::kText, "write a cpu time profile to `file`", "",
     &Options::cpuprofile},
    {"test.blockprofile", Kind::kText, "write a blocking profile to `file`", "",
     &Options::blockprofile},
    {"test.blockprofilerate", Kind::kInt,
     "record waits of at least `ns` nanoseconds in the blocking profile", "1",
     &Options::blockprofilerate},
    {"test.mutexprofile", Kind::kText, "write a lock contention profile to `file`", "",
     &Options::mutexprofile},
    {"test.mutexprofilefraction", Kind::kInt,
     "record one in `n` contended lock acquisitions in the contention profile (0: none)", "1",
     &Options::mutexprofilefraction},
    {"test.trace", Kind::kText, "write an event trace to `file`", "", &Options::trace},
    {"test.testlogfile", Kind::kText, "write a log of test actions to `file`", "",
     &Options::testlogfile},
});

constexpr bool kindsMatchFields() {
  for (const OptionRow& row : kOptionTable) {
    if (static_cast<std::size_t>(row.kind) != row.field.index()) return false;
  }
  return true;
}
static_assert(kindsMatchFields(), "an option's kind must be the type of the field it sets");

// The names that ask for the usage listing.
constexpr std::array<std::string_view, 2> kHelpNames{"h", "help"};

// The value's name in the listing when the usage text has no word in backquotes.
std::string_view kindName(Kind kind) {
  switch (kind) {
    case Kind::kBool:
      return "bool";
    case Kind::kInt:
      return "int";
    case Kind::kUint:
      return "uint";
    case Kind::kText:
      return "string";
    case Kind::kDuration:
      return "duration";
  }
  return "value";
}

const OptionRow* findOption(std::string_view name) {
  for (const OptionRow& row : kOptionTable) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal integer with an optional sign; the reason on failure. "-0" is an unsigned 0.
template <class Integer>
Expected<Integer> parseInteger(std::string_view text) {
  using Result = Expected<Integer>;
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (negative || digits.front() == '+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) {
    return Result::Failure("invalid syntax");
  }
  // A signed value is read with its "-", so that the most negative one fits.
  const std::string_view number = negative && std::is_signed_v<Integer> ? text : digits;
  Integer value{};
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error == std::errc::result_out_of_range ||
      (std::is_unsigned_v<Integer> && negative && value != 0)) {
    return Result::Failure("value out of range");
  }
  return value;
}

Expected<bool> parseBool(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kTrue{"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::array<std::string_view, 6> kFalse{"0", "f", "F", "false", "FALSE", "False"};
  if (std::find(kTrue.begin(), kTrue.end(), text) != kTrue.end()) return true;
  if (std::find(kFalse.begin(), kFalse.end(), text) != kFalse.end()) return false;
  return Expected<bool>::Failure("invalid syntax");
}

template <class T>
Expected<T> parseValue(std::string_view text) {
  if constexpr (std::is_same_v<T, bool>) {
    return parseBool(text);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return std::string(text);
  } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
    return ParseDuration(text);
  } else {
    return parseInteger<T>(text);
  }
}

// Sets the option's field from `text`; the reason when its kind does not accept the text.
std::optional<std::string> applyValue(const OptionRow& row, std::string_view text,
                                      Options& options) {
  return std::visit(
      [&](auto member) -> std::optional<std::string> {
        using T = std::remove_reference_t<decltype(options.*member)>;
        Expected<T> parsed = parseValue<T>(text);
        if (!parsed.ok()) return parsed.error();
        options.*member = std::move(parsed.value());
        return std::nullopt;
      },
      row.field);
}

// The default's text form for the listing, or nothing when it is the zero value of its kind.
std::optional<std::string> defaultForm(const OptionRow& row, const Options& options) {
  return std::visit(
      [&](auto member) -> std::optional<std::string> {
        const auto& value = options.*member;
        using T = std::remove_cvref_t<decltype(value)>;
        if (value == T{}) return std::nullopt;
        if constexpr (std::is_same_v<T, bool>) {
          return "true";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return Quote(value);
        } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
          return FormatDuration(value);
        } else {
          return std::to_string(value);
        }
      },
      row.field);
}

CommandLine stop(CommandLine line, CommandLine::Outcome outcome, std::string error = {}) {
  line.outcome = outcome;
  line.error = std::move(error);
  return line;
}

}  // namespace

Options DefaultOptions(std::int64_t processorCount) {
  Options options;
  for (const OptionRow& row : kOptionTable) {
    if (row.defaultSource == DefaultSource::kProcessorCount) {
      options.*std::get<std::int64_t Options::*>(row.field) = processorCount;
    } else if (row.defaultText.empty()) {
      std::visit([&options](auto member) { options.*member = {}; }, row.field);
    } else {
      [[maybe_unused]] const auto failure = applyValue(row, row.defaultText, options);
      assert(!failure && "an option's declared default must parse");
    }
  }
  return options;
}

CommandLine ParseCommandLine(std::span<const std::string_view> args, const Options& defaults) {
  using Outcome = CommandLine::Outcome;
  CommandLine line{Outcome::kRun, defaults, {}, {}};
  auto markGiven = [&line](const OptionRow& row) {
    if (!line.Gave(row.name)) line.given.push_back(row.name);
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg.size() < 2 || arg.front() != '-') break;
    std::string_view name = arg.substr(1);
    if (name.front() == '-') {
      name.remove_prefix(1);
      if (name.empty()) break;  // "--" ends the options
    }
    if (name.front() == '-' || name.front() == '=') {
      return stop(std::move(line), Outcome::kError, "bad flag syntax: " + std::string(arg));
    }
    std::optional<std::string_view> value;
    if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    if (std::find(kHelpNames.begin(), kHelpNames.end(), name) != kHelpNames.end()) {
      return stop(std::move(line), Outcome::kHelp);
    }
    const OptionRow* row = findOption(name);
    const std::string flag = "-" + std::string(name);
    if (row == nullptr) {
      return stop(std::move(line), Outcome::kError, "flag provided but not defined: " + flag);
    }
    if (row->kind == Kind::kBool) {
      if (const auto reason = applyValue(*row, value.value_or("true"), line.options)) {
        return stop(std::move(line), Outcome::kError,
                    "invalid boolean value " + Quote(*value) + " for " + flag + ": " + *reason);
      }
      markGiven(*row);
      continue;
    }
    if (!value) {
      if (i + 1 == args.size()) {
        return stop(std::move(line), Outcome::kError, "flag needs an argument: " + flag);
      }
      value = args[++i];
    }
    if (const auto reason = applyValue(*row, *value, line.options)) {
      return stop(std::move(line), Outcome::kError,
                  "invalid value " + Quote(*value) + " for flag " + flag + ": " + *reason);
    }
    markGiven(*row);
  }
  return line;
}

bool CommandLine::Gave(std::string_view name) const {
  return std::find(given.begin(), given.end(), name) != given.end();
}

std::string UsageListing(std::string_view program, const Options& defaults) {
  std::vector<const OptionRow*> sorted;
  for (const OptionRow& row : kOptionTable) sorted.push_back(&row);
  std::sort(sorted.begin(), sorted.end(),
            [](const OptionRow* a, const OptionRow* b) { return a->name < b->name; });

  std::string out = "Usage of " + std::string(program) + ":\n";
  for (const OptionRow* row : sorted) {
    std::string usage(row->usage);
    std::string_view valueName = kindName(row->kind);
    const std::size_t open = usage.find('`');
    const std::size_t close = open == std::string::npos ? open : usage.find('`', open + 1);
    std::string quotedName;
    if (close != std::string::npos) {
      quotedName = usage.substr(open + 1, close - open - 1);
      valueName = quotedName;
      usage.erase(close, 1);
      usage.erase(open, 1);
    }
    out.append("  -").append(row->name);
    if (row->kind != Kind::kBool) out.append(" ").append(valueName);
    out.append("\n    \t").append(usage);
    if (const auto form = defaultForm(*row, defaults))
      out.append(" (default ").append(*form).append(")");
    out.push_back('\n');
  }
  return out;
}

}  // namespace plist::runner
