// Selection patterns: which tests and benchmarks -test.run, -test.bench and -test.list pick.
//
//   auto selector = plist::runner::Selector::Compile("PQ/push", "-test.run");
//   selector.value().Selects("TestPQ");                 // true: "PQ" matches part of the name
//   selector.value().MatchesLevel(1, "push_pop");       // true: the second element, one level down
//   plist::runner::SplitPattern("a[/]b/(x/y)/c\\/d");           // {"a[/]b", "(x/y)", "c\\/d"}
//
// A pattern for -test.run and -test.bench is a list of regular expressions (RE2 syntax) joined
// by "/", one for each level of the name: the top-level test, then each level of subtests.
// Each element matches when it matches any part of the name at its level.
#ifndef PLIST_RUNNER_COMMAND_LINE_PATTERN_H_
#define PLIST_RUNNER_COMMAND_LINE_PATTERN_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runner/command_line/expected.h"

namespace re2 {
class RE2;
}

namespace plist::runner {

// Replaces each white-space character (ASCII and Unicode white space, read as UTF-8) by one "_";
// the same rule makes the names of subtests.
std::string ReplaceWhiteSpace(std::string_view text);

// Splits `pattern` at each "/" that is outside a character class and outside parentheses
// (nesting counted) and not escaped by a backslash, then applies ReplaceWhiteSpace to each
// element. A backslash keeps the character after it, backslash included, in the element. A
// character class runs from "[" to the "]" that closes it as RE2 reads it: a "]" right after "["
// or "[^" is literal, and so is the one of a POSIX class like "[:alpha:]". An unclosed class or
// parenthesis runs to the end. An empty pattern has no elements; "/" has two empty ones.
std::vector<std::string> SplitPattern(std::string_view pattern);

// A compiled selection pattern. Movable, not copyable (compiled expressions are not shared).
// Thread-safe for concurrent calls of its const members.
class Selector {
 public:
  // Compiles each element of SplitPattern(pattern). On a bad element fails with
  // "testing: invalid regexp for element I of OPTION (%q): REASON", the element index from 0,
  // `optionName` as given (e.g. "-test.run") and RE2's reason.
  static Expected<Selector> Compile(std::string_view pattern, std::string_view optionName);

  // Compiles the whole of `pattern` as one expression, unsplit, for -test.list. Fails with
  // "testing: invalid regexp in -test.list (%q): REASON".
  static Expected<Selector> CompileList(std::string_view pattern);

  Selector(Selector&&) noexcept;
  Selector& operator=(Selector&&) noexcept;
  ~Selector();

  // Whether the first element matches any part of `name`; true when there are no elements.
  bool Selects(std::string_view name) const;

  // Whether element `level` matches any part of `name`; true when `level` is past the last.
  bool MatchesLevel(std::size_t level, std::string_view name) const;

  // The number of elements: 0 for an empty pattern; 1 for every list pattern.
  std::size_t ElementCount() const;

 private:
  Selector() = default;
  std::vector<std::unique_ptr<re2::RE2>> elements_;
};

}  // namespace plist::runner

#endif  // PLIST_RUNNER_COMMAND_LINE_PATTERN_H_
