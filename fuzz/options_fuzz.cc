// ParseCommandLine and UsageListing over command lines split from the input at NUL bytes (the
// first piece is the program's name).
//
// Properties: an error outcome always has a message with one of the documented prefixes, and
// other outcomes none; parsing stops at the first error or help request, so arguments after it
// change nothing; the options of a run, written back as a command line in either syntax, parse
// to the same options over any defaults; "--" ends the options; the usage listing has an entry
// for every option, in byte order of the names, showing each default that is not zero.
#include <algorithm>
#include <functional>
#include <type_traits>

#include "fuzz/check.h"
#include "runner/command_line/duration.h"
#include "runner/command_line/options.h"
#include "runner/command_line/quote.h"

namespace {

using plist::runner::CommandLine;
using plist::runner::Options;

// How the fuzzer sees one option, written from the documented option set, independently of the
// parser's own table.
struct Field {
  std::string_view name;
  bool isBool;
  std::function<std::string(const Options&)> value;  // as written on a command line
  std::function<bool(const Options&)> isZero;
  std::function<std::string(const Options&)> listed;  // as the listing shows a default
};

template <class T>
Field field(std::string_view name, T Options::*member) {
  Field f{name, std::is_same_v<T, bool>, nullptr,
          [member](const Options& o) { return o.*member == T{}; }, nullptr};
  if constexpr (std::is_same_v<T, bool>) {
    f.value = [member](const Options& o) { return std::string(o.*member ? "true" : "false"); };
    f.listed = [](const Options&) { return std::string("true"); };
  } else if constexpr (std::is_same_v<T, std::string>) {
    f.value = [member](const Options& o) { return o.*member; };
    f.listed = [member](const Options& o) { return plist::runner::Quote(o.*member); };
  } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
    f.value = [member](const Options& o) { return plist::runner::FormatDuration(o.*member); };
    f.listed = f.value;
  } else {
    f.value = [member](const Options& o) { return std::to_string(o.*member); };
    f.listed = f.value;
  }
  return f;
}

const std::vector<Field>& fields() {
  static const std::vector<Field> all = [] {
    std::vector<Field> f = {
        field("test.run", &Options::run),
        field("test.bench", &Options::bench),
        field("test.list", &Options::list),
        field("test.v", &Options::verbose),
        field("test.count", &Options::count),
        field("test.cpu", &Options::cpu),
        field("test.benchtime", &Options::benchtime),
        field("test.benchmem", &Options::benchmem),
        field("test.failfast", &Options::failfast),
        field("test.timeout", &Options::timeout),
        field("test.short", &Options::shortMode),
        field("test.parallel", &Options::parallel),
        field("test.coverprofile", &Options::coverprofile),
        field("test.outputdir", &Options::outputdir),
        field("test.memprofile", &Options::memprofile),
        field("test.cpuprofile", &Options::cpuprofile),
        field("test.blockprofile", &Options::blockprofile),
        field("test.mutexprofile", &Options::mutexprofile),
        field("test.trace", &Options::trace),
        field("test.testlogfile", &Options::testlogfile),
        field("test.memprofilerate", &Options::memprofilerate),
        field("test.blockprofilerate", &Options::blockprofilerate),
        field("test.mutexprofilefraction", &Options::mutexprofilefraction),
    };
    std::sort(f.begin(), f.end(), [](const Field& a, const Field& b) { return a.name < b.name; });
    return f;
  }();
  return all;
}

constexpr std::string_view kErrorPrefixes[] = {
    "bad flag syntax: ", "flag provided but not defined: -", "flag needs an argument: -",
    "invalid value \"",  "invalid boolean value \"",
};

CommandLine parse(const std::vector<std::string_view>& args, const Options& defaults) {
  return plist::runner::ParseCommandLine(args, defaults);
}

bool sameLine(const CommandLine& a, const CommandLine& b) {
  return a.outcome == b.outcome && a.options == b.options && a.error == b.error;
}

void checkOutcome(const CommandLine& line) {
  if (line.outcome != CommandLine::Outcome::kError) {
    fuzz::Check(line.error.empty(), "only an error has a message");
    return;
  }
  fuzz::Check(std::any_of(std::begin(kErrorPrefixes), std::end(kErrorPrefixes),
                          [&](std::string_view prefix) {
                            return line.error.size() > prefix.size() &&
                                   line.error.starts_with(prefix);
                          }),
              "an error message has a documented prefix: " + line.error);
}

// The options as a command line: each option once, "-name=value" or "--name value".
std::vector<std::string> written(const Options& options, bool separateValues) {
  std::vector<std::string> args;
  for (const Field& f : fields()) {
    if (separateValues && !f.isBool) {
      args.push_back("--" + std::string(f.name));
      args.push_back(f.value(options));
    } else {
      args.push_back("-" + std::string(f.name) + "=" + f.value(options));
    }
  }
  return args;
}

void checkRoundTrip(const Options& options) {
  const Options otherDefaults = plist::runner::DefaultOptions(options.parallel == 3 ? 5 : 3);
  for (bool separate : {false, true}) {
    const std::vector<std::string> args = written(options, separate);
    const CommandLine again = parse({args.begin(), args.end()}, otherDefaults);
    fuzz::Check(again.outcome == CommandLine::Outcome::kRun,
                "written options parse: " + again.error);
    fuzz::Check(again.options == options, "written options parse to the same options");
  }
}

void checkListing(std::string_view program, const Options& options) {
  const std::string listing = plist::runner::UsageListing(program, options);
  const std::string header = "Usage of " + std::string(program) + ":\n";
  fuzz::Check(listing.starts_with(header), "the listing starts with the program's name");
  const std::vector<std::string_view> lines =
      fuzz::SplitAt(std::string_view(listing).substr(header.size()), '\n');
  fuzz::Check(lines.size() == 2 * fields().size() + 1 && lines.back().empty(),
              "two lines for each option");
  for (std::size_t i = 0; i < fields().size(); ++i) {
    const Field& f = fields()[i];
    const std::string_view title = lines[2 * i];
    const std::string_view usage = lines[2 * i + 1];
    const std::string dash = "  -" + std::string(f.name);
    fuzz::Check(
        f.isBool ? title == dash : title.starts_with(dash + " ") && title.size() > dash.size() + 1,
        "an entry names its option, and its value unless boolean: " + std::string(title));
    fuzz::Check(usage.starts_with("    \t") && usage.size() > 5, "an entry has a usage line");
    if (!f.isZero(options)) {
      fuzz::Check(usage.ends_with(" (default " + f.listed(options) + ")"),
                  "a default other than zero is shown: " + std::string(usage));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> args = fuzz::SplitAt(fuzz::AsText(data, size), '\0');
  const std::string_view program = args.front();
  args.erase(args.begin());
  const Options defaults = plist::runner::DefaultOptions(1 + static_cast<std::int64_t>(size % 64));

  const CommandLine line = parse(args, defaults);
  checkOutcome(line);
  fuzz::Check(sameLine(parse(args, defaults), line), "parsing is a function of its input");

  std::vector<std::string_view> longer = args;
  if (line.outcome == CommandLine::Outcome::kRun) {
    longer.insert(longer.end(), {"--", "-no.such.option", "-test.v=maybe"});
    fuzz::Check(sameLine(parse(longer, defaults), line), "\"--\" ends the options");
    checkRoundTrip(line.options);
  } else if (!line.error.starts_with("flag needs an argument")) {
    longer.push_back("-test.v");
    fuzz::Check(sameLine(parse(longer, defaults), line), "parsing stops at an error or -h");
  }
  checkListing(program, line.options);
  checkListing(program, defaults);
  return 0;
}
