/*
 * Checks how a slash-separated test name pattern is split into elements, compiled with RE2 and
 * matched level by level against names. Tables of cases drive SplitPattern alone first, covering
 * where a slash splits and where it does not, and then Selector is compiled from whole patterns
 * and asked about names. Compile splits before it compiles, so its errors name an element by its
 * zero-based index, whereas CompileList takes the pattern as one expression. The closing tests
 * feed both stages very deep and very long input, where a reported error is acceptable and a crash
 * is not.
 */
#include "runner/command_line/pattern.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <string_view>
#include <vector>

#include "tests/runner/case_label.h"

namespace plist::runner {
namespace {

struct SplitCase {
  std::string pattern;
  std::vector<std::string> elements;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// SplitCase. Without it a failing case would be printed by the library's generic fallback.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << testing_support::CaseLabel(c.pattern); }

class SplitPatternTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitPatternTest, SplitsAtTopLevelSlashes) {
  EXPECT_EQ(SplitPattern(GetParam().pattern), GetParam().elements);
}

// Each slash here adds one element, even an empty one: "/" gives two empty elements and "a/" gives
// "a" and "". The empty pattern is the exception, giving no elements rather than one empty one.
INSTANTIATE_TEST_SUITE_P(Plain, SplitPatternTest,
                         testing::Values(SplitCase{"", {}}, SplitCase{"a", {"a"}},
                                         SplitCase{"a/b/c", {"a", "b", "c"}},
                                         SplitCase{"/", {"", ""}}, SplitCase{"a/", {"a", ""}},
                                         SplitCase{"/a", {"", "a"}}));

// A slash inside a bracket class does not split. A "]" directly after "[" or "[^" is a literal
// member, so "[]/]/x" splits only at its second slash. An escaped "]" and the one that ends
// "[:alpha:]" leave the outer class open too. A "(" within a class opens no group, and a class
// that is never closed takes in the rest of the pattern.
INSTANTIATE_TEST_SUITE_P(
    Classes, SplitPatternTest,
    testing::Values(SplitCase{"[/]", {"[/]"}}, SplitCase{"a[/]b/c", {"a[/]b", "c"}},
                    SplitCase{"[]/]/x", {"[]/]", "x"}}, SplitCase{"[^]/]/x", {"[^]/]", "x"}},
                    SplitCase{"[^/]/x", {"[^/]", "x"}}, SplitCase{"[a\\]/]/x", {"[a\\]/]", "x"}},
                    SplitCase{"[[:alpha:]/]/x", {"[[:alpha:]/]", "x"}},
                    SplitCase{"[(]/x", {"[(]", "x"}}, SplitCase{"[a/", {"[a/"}},
                    SplitCase{"[a]/[b]", {"[a]", "[b]"}}));

// Groups nest, and only a slash outside all of them splits. A stray ")" must not push the depth
// below zero, or the slash in ")/a" would no longer count as top level. In "([)]/x)/y" the first
// ")" belongs to the class, so the group ends at the second one.
INSTANTIATE_TEST_SUITE_P(Parentheses, SplitPatternTest,
                         testing::Values(SplitCase{"(a/b)/c", {"(a/b)", "c"}},
                                         SplitCase{"((a/b)/c)/d", {"((a/b)/c)", "d"}},
                                         SplitCase{"(a/b", {"(a/b"}}, SplitCase{")/a", {")", "a"}},
                                         SplitCase{"(a)/(b)", {"(a)", "(b)"}},
                                         SplitCase{"([)]/x)/y", {"([)]/x)", "y"}}));

// The C++ literals double each backslash: the first pattern reads a\/b/c, and its escaped slash
// stays in the element together with the backslash. In the second the backslash itself is escaped,
// so the slash after it splits. An escaped "(" or "[" opens nothing.
INSTANTIATE_TEST_SUITE_P(Escapes, SplitPatternTest,
                         testing::Values(SplitCase{"a\\/b/c", {"a\\/b", "c"}},
                                         SplitCase{"a\\\\/b", {"a\\\\", "b"}},
                                         SplitCase{"a\\", {"a\\"}},
                                         SplitCase{"\\(/x", {"\\(", "x"}},
                                         SplitCase{"\\[/]", {"\\[", "]"}}));

// White space becomes an underscore in the returned elements, even inside a class or after a
// backslash. The last case uses U+00A0 and U+3000, whose two and three bytes each give a single
// underscore.
INSTANTIATE_TEST_SUITE_P(WhiteSpace, SplitPatternTest,
                         testing::Values(SplitCase{"a b/c\td", {"a_b", "c_d"}},
                                         SplitCase{"\\ /x", {"\\_", "x"}},
                                         SplitCase{"[ /]\n", {"[_/]_"}},
                                         SplitCase{"x\xc2\xa0y/\xe3\x80\x80", {"x_y", "_"}}));

TEST(ReplaceWhiteSpaceTest, ReplacesEachWhiteSpaceCharacterOnce) {
  EXPECT_EQ(ReplaceWhiteSpace(" \t\n\v\f\r"), "______");
  // U+2028, U+0085 and U+200A each become one underscore. The literal is broken up because "b" and
  // "c" are hex digits and would otherwise be read as part of the preceding \x escape.
  EXPECT_EQ(ReplaceWhiteSpace("a\xe2\x80\xa8"
                              "b\xc2\x85"
                              "c\xe2\x80\x8a"),
            "a_b_c_");
  // Printable UTF-8, zero-width space and bytes that are not UTF-8 stay as they are.
  for (std::string_view kept : {"\xc3\xa9", "\xe2\x80\x8b", "\xc2", "\x85", "\xe2\x80", "_"}) {
    // "\xc2" and "\x85" are the two halves of U+0085, which is replaced above only when they stand
    // together.
    EXPECT_EQ(ReplaceWhiteSpace(kept), kept);
  }
}

TEST(SelectorTest, MatchesEachLevelAnywhereInTheName) {
  const auto selector = Selector::Compile("PQ/push", "-test.run");
  // The streamed text is evaluated only when the assertion fails, so error() is not asked of a
  // successful result.
  ASSERT_TRUE(selector.ok()) << selector.error();
  EXPECT_EQ(selector.value().ElementCount(), 2u);
  EXPECT_TRUE(selector.value().Selects("TestPQ"));
  // The match is an unanchored search: "PQ" may stand at the start, as here, or at the end, as in
  // "TestPQ".
  EXPECT_TRUE(selector.value().Selects("PQBench"));
  EXPECT_FALSE(selector.value().Selects("TestPList"));
  EXPECT_TRUE(selector.value().MatchesLevel(1, "push_pop"));
  EXPECT_FALSE(selector.value().MatchesLevel(1, "pop"));
  // The pattern has elements for levels 0 and 1 only, and a level past the last element accepts
  // any name.
  EXPECT_TRUE(selector.value().MatchesLevel(2, "anything"));
}

TEST(SelectorTest, AnchorsAndWhiteSpaceFollowTheElement) {
  const auto anchored = Selector::Compile("^TestA$", "-test.run");
  ASSERT_TRUE(anchored.ok());
  EXPECT_TRUE(anchored.value().Selects("TestA"));
  EXPECT_FALSE(anchored.value().Selects("TestAB"));

  const auto spaced = Selector::Compile("a b", "-test.run");
  ASSERT_TRUE(spaced.ok());
  EXPECT_TRUE(spaced.value().Selects("xa_by"));
  // Only the pattern is rewritten, to "a_b". The name is matched as given, so callers must pass
  // names whose white space has already been replaced.
  EXPECT_FALSE(spaced.value().Selects("a b"));
}

TEST(SelectorTest, EmptyPatternSelectsEveryName) {
  const auto selector = Selector::Compile("", "-test.bench");
  ASSERT_TRUE(selector.ok());
  EXPECT_EQ(selector.value().ElementCount(), 0u);
  EXPECT_TRUE(selector.value().Selects(""));
  EXPECT_TRUE(selector.value().Selects("BenchmarkPQ"));
}

TEST(SelectorTest, ListPatternIsOneExpression) {
  const auto selector = Selector::CompileList("a/b");
  ASSERT_TRUE(selector.ok());
  EXPECT_EQ(selector.value().ElementCount(), 1u);
  EXPECT_TRUE(selector.value().Selects("xa/by"));
  // The slash is an ordinary character of the single expression, so a name has to contain "a/b" in
  // full.
  EXPECT_FALSE(selector.value().Selects("a"));
  EXPECT_TRUE(selector.value().MatchesLevel(1, "anything"));
}

struct SelectorErrorCase {
  std::string pattern;
  std::string option;
  std::string message;
};

void PrintTo(const SelectorErrorCase& c, std::ostream* os) {
  *os << testing_support::CaseLabel(c.pattern);
}

class SelectorErrorTest : public testing::TestWithParam<SelectorErrorCase> {};

// The ASSERT comes first because error() is meaningful only once compiling has failed. The whole
// message is compared, including RE2's own wording, so a change of that wording shows up here.
TEST_P(SelectorErrorTest, NamesTheElementAndRe2sReason) {
  const auto selector = Selector::Compile(GetParam().pattern, GetParam().option);
  ASSERT_FALSE(selector.ok());
  EXPECT_EQ(selector.error(), GetParam().message);
}

// The quoted element is the one RE2 received, after white space was replaced: "[z-a] x" is shown
// as "[z-a]_x". Quoting also escapes, so a lone backslash appears doubled and byte 0xff as \xff,
// while RE2's reason after the colon keeps its single backslash.
INSTANTIATE_TEST_SUITE_P(
    Messages, SelectorErrorTest,
    testing::Values(
        SelectorErrorCase{
            "[", "-test.run",
            "testing: invalid regexp for element 0 of -test.run (\"[\"): missing ]: ["},
        SelectorErrorCase{"ok/(", "-test.bench",
                          "testing: invalid regexp for element 1 of -test.bench (\"(\"): missing "
                          "): ("},
        SelectorErrorCase{"a/b/x**", "-test.run",
                          "testing: invalid regexp for element 2 of -test.run (\"x**\"): bad "
                          "repetition operator: **"},
        SelectorErrorCase{")/a", "-test.run",
                          "testing: invalid regexp for element 0 of -test.run (\")\"): "
                          "unexpected ): )"},
        SelectorErrorCase{"a/\\", "-test.run",
                          "testing: invalid regexp for element 1 of -test.run (\"\\\\\"): "
                          "trailing \\"},
        SelectorErrorCase{"[z-a] x", "-test.run",
                          "testing: invalid regexp for element 0 of -test.run (\"[z-a]_x\"): "
                          "invalid character class range: z-a"},
        SelectorErrorCase{"\xff", "-test.run",
                          "testing: invalid regexp for element 0 of -test.run (\"\\xff\"): "
                          "invalid UTF-8"}));

TEST(SelectorErrorTest, ListPatternNamesTheWholePattern) {
  const auto selector = Selector::CompileList("a/[");
  ASSERT_FALSE(selector.ok());
  EXPECT_EQ(selector.error(), "testing: invalid regexp in -test.list (\"a/[\"): missing ]: [");
}

TEST(SelectorTest, DeeplyNestedPatternsDoNotCrash) {
  for (const std::size_t depth : {1'000u, 100'000u}) {
    const std::string nested = std::string(depth, '(') + "a/b" + std::string(depth, ')');
    EXPECT_EQ(SplitPattern(nested).size(), 1u);
    const auto selector = Selector::Compile(nested, "-test.run");
    // Whether RE2 accepts nesting this deep is left open. If it does, the groups must not alter
    // the match, and the slash still belongs to the expression; if not, the error must name
    // element 0.
    if (selector.ok()) {
      EXPECT_TRUE(selector.value().Selects("xa/b"));
      EXPECT_FALSE(selector.value().Selects("ab"));
    } else {
      EXPECT_NE(selector.error().find("element 0 of -test.run"), std::string::npos);
    }
    const auto unclosed = Selector::Compile(std::string(depth, '('), "-test.run");
    EXPECT_FALSE(unclosed.ok());
    EXPECT_EQ(SplitPattern(std::string(depth, '[')).size(), 1u);
  }
}

// A megabyte of -test.run, more than one argument can carry into a program: too large for RE2
// as one literal, which is a message, not a crash; split into elements it compiles.
TEST(SelectorTest, MegabytePatternsCompileOrFailWithAMessage) {
  constexpr std::size_t kMegabyte = 1 << 20;
  const auto literal = Selector::Compile(std::string(kMegabyte, 'a'), "-test.run");
  ASSERT_FALSE(literal.ok());
  // Only the two ends of the message are checked, and failure output is cut to 200 characters, so
  // that a failure does not print a megabyte.
  EXPECT_TRUE(
      literal.error().starts_with("testing: invalid regexp for element 0 of -test.run (\"aaa"))
      << literal.error().substr(0, 200);
  EXPECT_TRUE(literal.error().ends_with("\"): pattern too large - compile failed"))
      << literal.error().substr(literal.error().size() - 200);

  std::string levels;
  while (levels.size() < kMegabyte) levels += "Test/";
  // The loop stops at the first multiple of 5 that reaches 1048576, which is 1048580 bytes or
  // 209716 copies of "Test/". The final slash adds the empty element, making 209717.
  const auto split = Selector::Compile(levels, "-test.run");
  ASSERT_TRUE(split.ok()) << split.error().substr(0, 200);
  EXPECT_EQ(split.value().ElementCount(), levels.size() / 5 + 1);  // and an empty last one
  EXPECT_TRUE(split.value().Selects("TestPQ"));
}

}  // namespace
}  // namespace plist::runner
