// A test's run through its context: stops, skips, clean-ups, the folder and the variable of one
// test, helpers that name their caller, and the comparisons.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <source_location>
#include <string>
#include <thread>
#include <vector>

#include <plist/runner/context.h>

#include "runner/core/test_run.h"

namespace plist::runner {
namespace {

// The messages of `t` without the file names: "LINE: text" a line, lines relative to `base`.
std::string lines(const TestContext& t) { return t.Messages(); }

// The stored form of a one-line message from this file: at(7, "x") is a tab, "test_run_test.cc:7:
// x" and a newline. The file's name is written out, so renaming the file means changing it here.
std::string at(unsigned line, const std::string& text) {
  return "\ttest_run_test.cc:" + std::to_string(line) + ": " + text + "\n";
}

// One function per case, as the table of a suite holds them: what the case's test does.
struct RunCase {
  const char* name;
  // A plain pointer, which a lambda converts to only when it captures nothing; a case gets what it
  // needs through the context.
  void (*function)(TestContext&);
  bool failed;
  // Not the opposite of failed: a swallowed skip leaves both true.
  bool skipped;
  std::vector<std::string> texts;  // the messages' texts, in order, without decoration
};

// Cuts the messages at their newlines and drops what comes before the first ": " of each line. The
// colon between file and line number has a digit after it, so "test_run_test.cc:5: Setenv: no"
// gives "Setenv: no". A line without ": " is kept whole, and a last piece without a newline is
// left out.
std::vector<std::string> texts(const std::string& messages) {
  std::vector<std::string> out;
  for (std::size_t begin = 0, end; (end = messages.find('\n', begin)) != std::string::npos;
       begin = end + 1) {
    const std::string line = messages.substr(begin, end - begin);
    const std::size_t colon = line.find(": ");
    out.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
  }
  return out;
}

TEST(TestRun, EndsEachWayATestCanEnd) {
  const RunCase cases[] = {
      {"passes", [](TestContext& t) { t.Log("ran"); }, false, false, {"ran"}},
      {"fails and goes on",
       [](TestContext& t) {
         // Error marks the test failed and returns, so the next line still runs; Fatal in the next
         // case does not return, and its "after" is missing from the expected texts.
         t.Error("e");
         t.Log("after");
       },
       true,
       false,
       {"e", "after"}},
      {"fatal",
       [](TestContext& t) {
         t.Fatal("f", 1);
         t.Log("after");
       },
       true,
       false,
       {"f 1"}},
      {"fail now",
       [](TestContext& t) {
         t.FailNow();
         t.Log("after");
       },
       true,
       false,
       {}},
      {"skip",
       [](TestContext& t) {
         t.Skip("why");
         t.Log("after");
       },
       false,
       true,
       {"why"}},
      {"skip now",
       [](TestContext& t) {
         t.SkipNow();
         t.Log("after");
       },
       false,
       true,
       {}},
      // A std::exception handler lets the stop by.
      {"through a std::exception handler",
       [](TestContext& t) {
         // The stop travels as an exception that is not a std::exception, so this handler is
         // passed over and "caught" is not logged.
         try {
           t.Fatal("f");
         } catch (const std::exception&) {
           t.Log("caught");
         }
       },
       true,
       false,
       {"f"}},
      // A catch (...) that rethrows is the rule's way.
      {"through a rethrowing catch",
       [](TestContext& t) {
         try {
           t.SkipNow();
         } catch (...) {
           t.Log("tidied");
           throw;
         }
       },
       false,
       true,
       {"tidied"}},
      {"swallowed",
       [](TestContext& t) {
         // The function returns normally although a stop was under way: the skip stays recorded,
         // and the run adds a failure with its own message.
         try {
           t.SkipNow();
         } catch (...) {
         }
       },
       true,
       true,
       {"the test caught its own stop and went on: a catch (...) must rethrow"}},
  };
  for (const RunCase& c : cases) {
    TestContext t(c.name);
    TestRunAccess::Run(t, c.function);
    EXPECT_EQ(t.Failed(), c.failed) << c.name;
    EXPECT_EQ(t.Skipped(), c.skipped) << c.name;
    EXPECT_EQ(texts(t.Messages()), c.texts) << c.name << "\n" << t.Messages();
  }
}

// A parent's stop called in its sub-test's function, on the sub-test's thread, cannot end the
// parent's function: it ends the sub-test's, and both fail with a message that names the two.
TEST(TestRun, AParentsStopInsideItsSubtestStopsTheSubtestAndFailsBoth) {
  struct StopCase {
    const char* name;
    void (*stop)(TestContext& parent);
    std::vector<std::string> parentTexts;  // what the stop itself records on the parent
  };
  const StopCase cases[] = {
      {"Fatal",
       [](TestContext& t) { t.Fatal("meant for the sub-test"); },
       {"meant for the sub-test"}},
      {"FailNow", [](TestContext& t) { t.FailNow(); }, {}},
      {"MustEqual", [](TestContext& t) { t.MustEqual(1, 2); }, {"got 1, want 2"}},
      {"Skip", [](TestContext& t) { t.Skip("not here"); }, {"not here"}},
      {"SkipNow", [](TestContext& t) { t.SkipNow(); }, {}},
  };
  const std::string what =
      "TestP/sub called a stop (Fatal, FailNow, Skip, SkipNow or a Must check) of TestP: a test's "
      "stops belong to its own function's thread, ";
  for (const StopCase& c : cases) {
    // Static, so that the lambdas can reach the case without capturing it. It is set anew on each
    // turn, as is sub below, whose context lives for one turn only.
    static const StopCase* current;
    current = &c;
    TestContext parent("TestP");
    static TestContext* sub;
    TestContext subContext("TestP/sub");
    sub = &subContext;
    TestRunAccess::Run(parent, [](TestContext& t) {
      // The sub-test needs a thread of its own, since a stop belongs to the thread of its test's
      // function. The join keeps the parent's last message behind those that come from the
      // sub-test.
      std::thread([&t] {
        TestRunAccess::Run(*sub, [&t](TestContext& s) {
          // Here t is the parent and s the sub-test: the call goes to the parent's context but
          // ends this function, so the log after it is not reached.
          current->stop(t);
          s.Log("the sub-test goes on");
        });
      }).join();
      t.Log("the parent goes on");
    });
    std::vector<std::string> parentTexts = c.parentTexts;
    parentTexts.push_back(what + "so TestP fails and TestP/sub stops instead");
    parentTexts.push_back("the parent goes on");
    EXPECT_TRUE(parent.Failed()) << c.name;
    // Also for Skip and SkipNow: a skip asked for from the sub-test's thread counts as a failure
    // of the parent.
    EXPECT_FALSE(parent.Skipped()) << c.name;
    EXPECT_EQ(texts(parent.Messages()), parentTexts) << c.name << "\n" << parent.Messages();
    EXPECT_TRUE(subContext.Failed()) << c.name;
    EXPECT_FALSE(subContext.Skipped()) << c.name;
    EXPECT_EQ(texts(subContext.Messages()),
              std::vector<std::string>{what + "so TestP/sub stops here and fails"})
        << c.name;
  }
}

// Clean-ups run from the last registered to the first, also after a stop: "4", then the SkipNow,
// which leaves no text, then "2 stops", and "1" at the end. The one registered meanwhile is by
// then the last, so it runs before "1". A stop in a clean-up ends that clean-up alone.
TEST(TestRun, RunsTheCleanUpsLastFirstWhateverEachDoes) {
  TestContext t("TestCleanUps");
  TestRunAccess::Run(t, [](TestContext& t) {
    t.Cleanup([&t] { t.Log("1"); });
    t.Cleanup([&t] {
      t.Cleanup([&t] { t.Log("registered by a clean-up"); });
      t.Fatal("2 stops");
    });
    t.Cleanup([&t] { t.SkipNow(); });
    t.Cleanup([&t] { t.Log("4"); });
    t.Fatal("the test stops");
  });
  EXPECT_TRUE(t.Failed());
  EXPECT_EQ(texts(t.Messages()), (std::vector<std::string>{"the test stops", "4", "2 stops",
                                                           "registered by a clean-up", "1"}));
}

std::string folderOf;
TEST(TestRun, TempDirIsNewForEachCallAndGoneAfterTheTest) {
  // The process number keeps runs side by side from sharing this folder, and with it the removal
  // at the end.
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("test_run_test." + std::to_string(::getpid()));
  std::filesystem::create_directories(base);
  const char* before = std::getenv("TMPDIR");
  // Copied, because setenv may overwrite or free what getenv returned; the pointer then serves
  // only to tell whether the variable was set.
  const std::string saved = before != nullptr ? before : "";
  setenv("TMPDIR", base.c_str(), 1);
  // Static for the lambda without captures, and cleared because it outlives the test and would
  // keep the folders of a repeated run.
  static std::vector<std::string> folders;
  folders.clear();
  TestContext t("Test/with odd*name");
  TestRunAccess::Run(t, [](TestContext& t) {
    folders.push_back(t.TempDir());
    folders.push_back(t.TempDir());
    // A file here and nested folders below, so the removal after the test has to take whole trees.
    std::ofstream(folders[0] + "/file") << "x";
    std::filesystem::create_directories(folders[1] + "/a/b");
    for (const std::string& folder : folders) {
      t.Check(std::filesystem::is_directory(folder), "no folder", folder);
    }
  });
  EXPECT_FALSE(t.Failed()) << t.Messages();
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_NE(folders[0], folders[1]);
  for (const std::string& folder : folders) {
    EXPECT_EQ(std::filesystem::path(folder).parent_path(), base) << folder;
    EXPECT_EQ(std::filesystem::path(folder).filename().string().find('/'), std::string::npos);
    // A search with rfind from place 0 can match only at the start, so this tests for a prefix.
    // The slash, the space and the star of the test's name have each become an underscore.
    EXPECT_EQ(
        std::filesystem::path(folder).filename().string().rfind("plist-Test_with_odd_name-", 0), 0u)
        << folder;
    EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
  }
  // A folder that cannot be made stops the test with the reason.
  setenv("TMPDIR", (base / "missing").c_str(), 1);
  TestContext missing("TestMissing");
  TestRunAccess::Run(missing, [](TestContext& t) {
    t.TempDir();
    t.Log("not reached");
  });
  EXPECT_TRUE(missing.Failed());
  EXPECT_NE(missing.Messages().find("TempDir: cannot make a folder in " +
                                    (base / "missing").string() + "/: No such file or directory\n"),
            std::string::npos)
      << missing.Messages();
  // The saved text is empty for an unset variable and for an empty one alike, so the pointer
  // decides between setting and unsetting.
  if (before != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  std::filesystem::remove_all(base);
}

TEST(TestRun, SetenvRestoresOrUnsetsAfterTheTest) {
  setenv("TEST_RUN_SET", "before", 1);
  unsetenv("TEST_RUN_UNSET");
  TestContext t("TestSetenv");
  TestRunAccess::Run(t, [](TestContext& t) {
    t.Setenv("TEST_RUN_SET", "inside");
    // A second change of the same variable: "before" must come back after the run, not "inside".
    t.Setenv("TEST_RUN_SET", "twice");
    t.Setenv("TEST_RUN_UNSET", "");
    t.CheckEqual(std::string(std::getenv("TEST_RUN_SET")), "twice");
    t.Check(std::getenv("TEST_RUN_UNSET") != nullptr, "an empty value is set");
  });
  EXPECT_FALSE(t.Failed()) << t.Messages();
  EXPECT_STREQ(std::getenv("TEST_RUN_SET"), "before");
  EXPECT_EQ(std::getenv("TEST_RUN_UNSET"), nullptr);
  unsetenv("TEST_RUN_SET");

  // An empty name and one with an equals sign cannot name a variable. Setenv stops the test on
  // both, with the name in its message.
  for (const char* name : {"", "A=B"}) {
    static const char* bad;
    bad = name;
    TestContext b("TestBadName");
    TestRunAccess::Run(b, [](TestContext& t) {
      t.Setenv(bad, "x");
      t.Log("not reached");
    });
    EXPECT_TRUE(b.Failed());
    EXPECT_EQ(texts(b.Messages()),
              (std::vector<std::string>{"Setenv: not a variable's name: " + std::string(name)}));
  }
}

TEST(TestRun, ShortIsWhatTheRunSays) {
  TestContext t("TestShort");
  EXPECT_FALSE(t.Short());
  TestRunAccess::SetShort(t, true);
  EXPECT_TRUE(t.Short());
}

// A helper two levels deep: its messages name the line in the test that called the outer one.
void innerHelper(TestContext& t, std::source_location caller = std::source_location::current()) {
  // The default argument is evaluated where the helper is called, so caller is that line. The
  // returned object must be held in a variable: messages of this thread take that line for as long
  // as it lives.
  auto helper = t.Helper(caller);
  t.Error("inner");
}
void outerHelper(TestContext& t, std::source_location caller = std::source_location::current()) {
  auto helper = t.Helper(caller);
  // This line is innerHelper's caller, but the one marked above is further out and wins.
  innerHelper(t);
  t.CheckEqual(1, 2);
}

TEST(Helper, MessagesNameTheLineThatCalledTheOutermostHelper) {
  TestContext t("TestHelper");
  TestContext other("TestOther");
  // The call is on the next line, and the offsets 4, 5 and 7 below count source lines from there;
  // a line added or taken away in between breaks them.
  const unsigned line = __LINE__ + 1;
  outerHelper(t);
  {
    auto helper = t.Helper(std::source_location::current());
    // Another context, and another thread, keep their own lines.
    other.Log("other");
    std::thread([&t] { t.Log("thread"); }).join();
  }
  t.Log("after");
  EXPECT_EQ(lines(t), at(line, "inner") + at(line, "got 1, want 2") + at(line + 5, "thread") +
                          at(line + 7, "after"));
  EXPECT_EQ(lines(other), at(line + 4, "other"));
}

// The comparisons: the text of each failing one, and the failing ones only.
TEST(Comparisons, ReportBothSidesInTheirTextForms) {
  TestContext t("TestComparisons");
  const std::vector<int> list = {1, 2};
  EXPECT_TRUE(t.CheckEqual(3, 3));
  EXPECT_TRUE(t.CheckNotEqual(std::string("a"), "b"));
  EXPECT_TRUE(t.CheckLess(1, 2));
  EXPECT_TRUE(t.Check(true, "never shown"));
  EXPECT_FALSE(t.Failed());
  // Each check from here to the next look at Failed returns false, records one message and goes
  // on, so the texts come out in this order; those that held above left none.
  EXPECT_FALSE(t.CheckEqual(list, std::vector<int>{1, 3}));
  EXPECT_FALSE(t.CheckNotEqual(7u, 7u));
  EXPECT_FALSE(t.CheckLess(2, 2));
  EXPECT_FALSE(t.CheckLess(std::string("b"), "a"));
  EXPECT_FALSE(t.Check(list.empty(), "not empty:", list));
  EXPECT_FALSE(t.Check(false));
  EXPECT_TRUE(t.Failed());
  EXPECT_EQ(texts(t.Messages()),
            (std::vector<std::string>{"got [1 2], want [1 3]", "got 7, want anything but 7",
                                      "got 2, want less than 2", "got b, want less than a",
                                      "not empty: [1 2]", "check failed"}));
}

TEST(Comparisons, TheMustFormsStopAtTheFirstThatFails) {
  const RunCase cases[] = {
      {"equal",
       [](TestContext& t) {
         // This one holds, so the test goes on to the next line, which stops it; the three cases
         // after this pair their checks the same way.
         t.MustEqual(1, 1);
         t.MustEqual(1, 2);
         t.Log("after");
       },
       true,
       false,
       {"got 1, want 2"}},
      {"not equal",
       [](TestContext& t) {
         t.MustNotEqual(1, 2);
         t.MustNotEqual(2, 2);
         t.Log("after");
       },
       true,
       false,
       {"got 2, want anything but 2"}},
      {"less",
       [](TestContext& t) {
         t.MustLess(1, 2);
         t.MustLess(3, 2);
         t.Log("after");
       },
       true,
       false,
       {"got 3, want less than 2"}},
      {"predicate",
       [](TestContext& t) {
         t.Must(true);
         t.Must(false, "why", 1);
         t.Log("after");
       },
       true,
       false,
       {"why 1"}},
      {"all hold",
       [](TestContext& t) {
         t.MustEqual(1, 1);
         t.Must(true);
         t.Log("after");
       },
       false,
       false,
       {"after"}},
  };
  for (const RunCase& c : cases) {
    TestContext t(c.name);
    TestRunAccess::Run(t, c.function);
    EXPECT_EQ(t.Failed(), c.failed) << c.name;
    EXPECT_EQ(texts(t.Messages()), c.texts) << c.name;
  }
}

TEST(Comparisons, NameTheLineOfTheCheck) {
  TestContext t("TestLines");
  // The first check is on the next line and the second right below it, so no line may come in
  // between.
  const unsigned line = __LINE__ + 1;
  t.CheckEqual(1, 2);
  t.Check(false, "x");
  EXPECT_EQ(lines(t), at(line, "got 1, want 2") + at(line + 1, "x"));
}

}  // namespace
}  // namespace plist::runner
