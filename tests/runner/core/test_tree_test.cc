// The tree of tests: sub-tests' names, their selection level by level, what they tell the
// listeners and on which thread, a parent's verdict and clean-ups, and the parallel tests of a
// group with the places of -test.parallel.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <plist/runner/context.h>

#include "runner/command_line/pattern.h"
#include "runner/core/events.h"
#include "runner/core/inbox.h"
#include "runner/core/test_run.h"

namespace plist::runner {
namespace {

using namespace std::chrono_literals;

// The second "a" becomes "a#01"; an empty element starts at "#00" instead. A made-up name counts
// as given, so the literal "a#01" that comes later turns into "a#01#01", and the third "a" goes on
// to "a#02".
TEST(SubtestNames, GivesEachCallANameNoCallGaveBefore) {
  struct Case {
    const char* element;
    const char* name;
  };
  // In the order of the calls, under one parent.
  const Case calls[] = {
      {"a", "a"},    {"a", "a#01"},       {"", "#00"},
      {"", "#01"},   {"a#01", "a#01#01"},  // "a#01" was given to the second "a"
      {"a", "a#02"}, {"b", "b"},          {"a#02", "a#02#01"},
  };
  // One object serves all the rows, because each expected name depends on the calls before it.
  // Reordering the rows changes the answers.
  SubtestNames names;
  for (const Case& c : calls) EXPECT_EQ(names.Claim(c.element), c.name) << c.element;
}

// Notes each event as a line, with whether it came on the thread that runs the tree.
class Recorder final : public Listener {
 public:
  explicit Recorder(std::thread::id runner) : runner_(runner) {}

  void TaskStarted(TaskKind, std::string_view name) override { note("start " + std::string(name)); }
  // A failure is looked at before a skip, so a test with both flags reads as "fail". The suffix
  // "in parent@offset" says where in the parent's messages the sub-test's block belongs.
  void TaskEnded(const TaskEnd& end) override {
    std::string line = "end " + std::string(end.name) +
                       (end.failed    ? " fail"
                        : end.skipped ? " skip"
                                      : " pass");
    // A top-level test has an empty parent and gets no suffix: "end TestT pass".
    if (!end.parent.empty()) {
      line += " in " + std::string(end.parent) + "@" + std::to_string(end.parentOffset);
    }
    messages[std::string(end.name)] = end.messages;
    note(line);
  }
  void TaskPaused(std::string_view name) override { note("pause " + std::string(name)); }
  void TaskResumed(std::string_view name) override { note("cont " + std::string(name)); }

  std::vector<std::string> events;
  std::map<std::string, std::string> messages;  // of each test that ended
  // Once false it stays false, so one check after the run covers each event.
  bool allOnTheRunnersThread = true;

 private:
  // Nothing here takes a lock: the recorder counts on being called by one thread at a time, and
  // the flag keeps a note of calls from another thread.
  void note(std::string line) {
    if (std::this_thread::get_id() != runner_) allOnTheRunnersThread = false;
    events.push_back(std::move(line));
  }
  // Taken where the Tree is built, not where it runs. A test that reads allOnTheRunnersThread must
  // therefore build its Tree on the thread that calls Run.
  const std::thread::id runner_;
};

// A tree with the runner's rules for names and a -test.run pattern.
struct Tree {
  // The callbacks keep `this`, so a Tree has to stay where it was built. The body callback calls
  // the test's function directly, with nothing around it.
  explicit Tree(const std::string& pattern = "", std::int64_t parallel = 1, bool failfast = false)
      : selector(Selector::Compile(pattern, "-test.run")),
        recorder(std::this_thread::get_id()),
        tree(inbox,
             {[](std::string_view name) { return ReplaceWhiteSpace(name); },
              [this](std::size_t level, std::string_view element) {
                return selector.value().MatchesLevel(level, element);
              },
              [](std::string_view, const MessageLog*, std::chrono::steady_clock::time_point,
                 const std::function<void()>& body) { body(); }},
             {false, failfast, parallel}) {}

  // Runs the top-level tests, then their group's parallel ones.
  void Run(std::initializer_list<std::pair<const char*, void (*)(TestContext&)>> tests) {
    // The start of a top-level test is announced here; the tree announces the sub-tests. An
    // announcement missing here would be missing from the recorded events too.
    for (const auto& [name, function] : tests) {
      recorder.TaskStarted(TaskKind::kTest, name);
      // The result is not the verdict: a test that fails still has to give true here. ASSERT_TRUE
      // leaves only this helper, and the calling test goes on to its own checks.
      ASSERT_TRUE(tree.RunTop(name, function, recorder));
    }
    // Top-level tests that called Parallel are still paused after the loop; they resume and end in
    // this call.
    ASSERT_TRUE(tree.FinishGroup(recorder));
  }

  // The order of these four members matters. The tree is handed the inbox and reads the selector
  // through its callback, so it is built last and destroyed first.
  Expected<Selector> selector;
  Inbox inbox;
  Recorder recorder;
  TestTree tree;
};

// What the tests' functions note, in order, from any thread.
std::mutex notesMutex;
// Shared by all the tests here. Each test that notes something must take its notes, or the next
// one finds them among its own.
std::vector<std::string> notes;
void Note(std::string text) {
  std::lock_guard lock(notesMutex);
  notes.push_back(std::move(text));
}
// Empties the list in the same locked step, so a loop over cases starts each case with no notes.
std::vector<std::string> TakeNotes() {
  std::lock_guard lock(notesMutex);
  return std::exchange(notes, {});
}

TEST(TestTree, SubtestsRunInTurnUnderFullNamesAndTheirFailureFailsTheParent) {
  Tree t;
  t.Run({{"TestT", [](TestContext& t) {
            t.Log("before");
            // Run returns once the sub-test has ended, and to_string turns its bool into "1" or
            // "0". The note therefore follows everything that "first" did.
            Note("first " + std::to_string(t.Run("first", [](TestContext& t) {
                   t.Log("inside");
                   t.Run("deep  down", [](TestContext&) {});
                 })));
            // The failure gives "0" and marks the parent as failed, but the parent's function goes
            // on to the next sub-tests.
            Note("second " +
                 std::to_string(t.Run("second", [](TestContext& t) { t.Error("second failed"); })));
            // A skipped sub-test counts as not failed, hence "skip 1". With an empty name it
            // becomes "#00", and the next one "#01".
            Note("skip " + std::to_string(t.Run("", [](TestContext& t) { t.SkipNow(); })));
            t.Run("", [](TestContext& t) { Note("name " + t.Name()); });
          }}});
  // Message lines of this file, whose line numbers have three digits.
  const std::size_t before = std::string("\ttest_tree_test.cc:000: before\n").size();
  // An offset is the size of the parent's own messages when the sub-test ran. Both lines come to
  // 31 bytes: a tab, 17 for the file name, 6 for ":000: ", 6 for the word and the newline.
  const std::size_t inside = std::string("\ttest_tree_test.cc:000: inside\n").size();
  // The four direct sub-tests share one offset, since TestT logs nothing after "before" and their
  // messages do not add to its own. Two spaces in "deep  down" give two underscores.
  EXPECT_EQ(t.recorder.events,
            (std::vector<std::string>{
                "start TestT",
                "start TestT/first",
                "start TestT/first/deep__down",
                "end TestT/first/deep__down pass in TestT/first@" + std::to_string(inside),
                "end TestT/first pass in TestT@" + std::to_string(before),
                "start TestT/second",
                "end TestT/second fail in TestT@" + std::to_string(before),
                "start TestT/#00",
                "end TestT/#00 skip in TestT@" + std::to_string(before),
                "start TestT/#01",
                "end TestT/#01 pass in TestT@" + std::to_string(before),
                "end TestT fail",
            }));
  EXPECT_TRUE(t.recorder.allOnTheRunnersThread);
  EXPECT_EQ(TakeNotes(),
            (std::vector<std::string>{"first 1", "second 0", "skip 1", "name TestT/#01"}));
  EXPECT_TRUE(t.tree.AnyFailed());
}

// Each part of the pattern between slashes selects at its own level. An empty part lets everything
// through, and levels below the last part are not restricted: "TestT/a" also runs x and y under a.
TEST(TestTree, RunSelectsSubtestsLevelByLevel) {
  struct Case {
    const char* pattern;
    std::vector<std::string> ran;
  };
  const Case cases[] = {
      {"", {"TestT/a", "TestT/a/x", "TestT/a/y", "TestT/b_c", "TestT/b_c/x"}},
      {"TestT/a", {"TestT/a", "TestT/a/x", "TestT/a/y"}},
      {"TestT/^a$/y", {"TestT/a", "TestT/a/y"}},
      // White space in the pattern reads as "_", as in the names.
      {"TestT/b c", {"TestT/b_c", "TestT/b_c/x"}},
      {"TestT//x", {"TestT/a", "TestT/a/x", "TestT/b_c", "TestT/b_c/x"}},
      {"TestT/none", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    Tree t(c.pattern);
    t.Run({{"TestT", [](TestContext& t) {
              const auto twoDeep = [](TestContext& t) {
                Note(t.Name());
                t.Run("x", [](TestContext& t) { Note(t.Name()); });
                // Only a has a y, so a pattern that picks y shows whether the third level is
                // really applied.
                if (t.Name() == "TestT/a") t.Run("y", [](TestContext& t) { Note(t.Name()); });
              };
              t.Run("a", twoDeep);
              t.Run("b c", twoDeep);
            }}});
    EXPECT_EQ(TakeNotes(), c.ran);
  }
}

TEST(TestTree, AfterAFailureUnderFailFastNoSubtestStarts) {
  Tree t("", 1, true);
  t.Run({{"TestT", [](TestContext& t) {
            t.Run("fails", [](TestContext& t) { t.Error("no"); });
            // Run gives true for a sub-test that did not start: "later 1" is noted and "ran" is
            // not. True means "did not fail", not "ran".
            Note("later " + std::to_string(t.Run("later", [](TestContext&) { Note("ran"); })));
          }}});
  EXPECT_EQ(TakeNotes(), std::vector<std::string>{"later 1"});
  EXPECT_EQ(t.recorder.events.back(), "end TestT fail");
}

// A sub-test's clean-ups run after it and its own sub-tests; the parent's after all of its
// sub-tests, the parallel ones too.
TEST(TestTree, CleanUpsRunAfterTheSubtestsOfTheirTest) {
  Tree t("", 2);
  t.Run({{"TestT", [](TestContext& t) {
            t.Cleanup([] { Note("parent's clean-up"); });
            t.Run("seq", [](TestContext& t) {
              t.Cleanup([] { Note("seq's clean-up"); });
              t.Run("inner", [](TestContext& t) {
                t.Cleanup([] { Note("inner's clean-up"); });
                Note("inner");
              });
              Note("seq");
            });
            t.Run("par", [](TestContext& t) {
              t.Cleanup([] { Note("par's clean-up"); });
              // Pauses par and lets Run return in the parent, so "parent's function ends" is noted
              // before "par".
              t.Parallel();
              Note("par");
            });
            Note("parent's function ends");
          }}});
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"inner", "inner's clean-up", "seq",
                                                   "seq's clean-up", "parent's function ends",
                                                   "par", "par's clean-up", "parent's clean-up"}));
}

// Counts the tests that run at once and keeps the most, and lets tests meet: `Meet` waits, at most
// a few seconds, until `count` tests have come to it.
struct Overlap {
  std::mutex mutex;
  std::condition_variable changed;
  int now = 0;
  int most = 0;
  // Never goes down, so a test that comes after the meeting passes at once. With three tests and a
  // count of 2, the third arrives as number 3 and does not wait.
  int arrived = 0;

  void Enter() {
    std::lock_guard lock(mutex);
    most = std::max(most, ++now);
  }
  void Leave() {
    std::lock_guard lock(mutex);
    --now;
  }
  // The caller counts itself, so a count of 1 returns at once. The wait gives up the mutex, which
  // lets others enter and arrive; false means that five seconds went by without enough of them.
  bool Meet(int count) {
    std::unique_lock lock(mutex);
    ++arrived;
    changed.notify_all();
    return changed.wait_for(lock, 5s, [&] { return arrived >= count; });
  }
};
// The tests' functions are plain function pointers and cannot capture, so they reach the counters
// through this. It points to a local of the current test and must be set before the tree runs.
Overlap* overlap = nullptr;
int meeting = 1;

// Meets `meeting` parallel tests: as many as there are places.
void ParallelMeeting(TestContext& t) {
  // Has to come before Enter: the test waits here for its place, and would otherwise be counted as
  // running while paused.
  t.Parallel();
  overlap->Enter();
  t.Check(overlap->Meet(meeting), "the parallel tests never ran together");
  overlap->Leave();
}

TEST(TestTree, ParallelTopLevelTestsResumeAfterTheTableAndShareThePlaces) {
  for (const std::int64_t parallel : {1, 2, 3}) {
    SCOPED_TRACE(parallel);
    Overlap counts;
    overlap = &counts;
    meeting = static_cast<int>(parallel);
    Tree t("", parallel);
    t.Run({{"TestA", ParallelMeeting},
           {"TestSeq", [](TestContext&) { Note("sequential"); }},
           {"TestB", ParallelMeeting},
           {"TestC", ParallelMeeting}});
    // Checks both bounds: more would mean that the places were exceeded, and fewer cannot pass
    // Meet, which waits for as many tests as there are places.
    EXPECT_EQ(counts.most, parallel);
    EXPECT_FALSE(t.tree.AnyFailed());
    EXPECT_EQ(TakeNotes(), std::vector<std::string>{"sequential"});
    const std::vector<std::string>& e = t.recorder.events;
    // The table runs first: each pauses and the next row starts.
    ASSERT_EQ(e.size(), 14u);
    // Of the 14 events, TestSeq makes 2 and each parallel test 4: start, pause, cont and end. Only
    // the first eight have a fixed order whatever the number of places.
    EXPECT_EQ(
        std::vector<std::string>(e.begin(), e.begin() + 8),
        (std::vector<std::string>{"start TestA", "pause TestA", "start TestSeq", "end TestSeq pass",
                                  "start TestB", "pause TestB", "start TestC", "pause TestC"}));
    // With one place, each ends before the next resumes.
    if (parallel == 1) {
      // Goes through the pairs 8-9, 10-11 and 12-13. Dropping the five characters of "cont "
      // leaves the name, so "cont TestA" must be followed by "end TestA pass"; which test resumes
      // first is left open.
      for (std::size_t i = 8; i + 1 < e.size(); i += 2) {
        EXPECT_TRUE(e[i].starts_with("cont ")) << e[i];
        EXPECT_EQ(e[i + 1], "end " + e[i].substr(5) + " pass");
      }
    }
    EXPECT_TRUE(t.recorder.allOnTheRunnersThread);
  }
}

TEST(TestTree, ParallelSubtestsResumeWhenTheParentsFunctionEnds) {
  Overlap counts;
  overlap = &counts;
  Tree t("", 2);
  t.Run({{"TestT", [](TestContext& t) {
            for (const char* name : {"a", "b"}) {
              // Run returns when the sub-test pauses, so the 1 says only that it has not failed so
              // far.
              Note(std::string("run returned ") + std::to_string(t.Run(name, [](TestContext& t) {
                     t.Parallel();
                     overlap->Enter();
                     t.Check(overlap->Meet(2), "the sub-tests never ran at once");
                     overlap->Leave();
                     Note(t.Name());
                   })));
            }
            t.Log("after the loop");
          }}});
  std::vector<std::string> n = TakeNotes();
  ASSERT_EQ(n.size(), 4u);
  EXPECT_EQ(n[0], "run returned 1");
  EXPECT_EQ(n[1], "run returned 1");
  // The two sub-tests run at once and may note their names in either order. The first two notes
  // come from the parent's function and stay in place.
  std::sort(n.begin() + 2, n.end());
  EXPECT_EQ(n[2], "TestT/a");
  EXPECT_EQ(n[3], "TestT/b");
  EXPECT_EQ(counts.most, 2);
  // They end after the parent's function: their blocks go after all of its messages.
  const std::string all = "\ttest_tree_test.cc:000: after the loop\n";
  // Searches by count, not by position, because a and b may end in either order. The offset is 39,
  // the whole of the parent's one message.
  EXPECT_EQ(std::count(t.recorder.events.begin(), t.recorder.events.end(),
                       "end TestT/a pass in TestT@" + std::to_string(all.size())),
            1);
  EXPECT_EQ(t.recorder.events.back(), "end TestT pass");
}

// Parallel twice, Parallel after Setenv and Setenv in a parallel test (or under one) fail the
// test with a message that says why, and stop it.
TEST(TestTree, ParallelAndSetenvRefuseEachOther) {
  struct Case {
    const char* name;
    void (*function)(TestContext&);
    const char* message;
  };
  const Case cases[] = {
      {"TestTwice",
       [](TestContext& t) {
         t.Parallel();
         t.Parallel();
         Note("not reached");
       },
       "Parallel: called twice"},
      {"TestAfterSetenv",
       [](TestContext& t) {
         t.Setenv("TEST_TREE_VARIABLE", "x");
         t.Parallel();
         Note("not reached");
       },
       "Parallel: called after Setenv"},
      {"TestSetenvWhenParallel",
       [](TestContext& t) {
         t.Parallel();
         t.Setenv("TEST_TREE_VARIABLE", "x");
         Note("not reached");
       },
       "Setenv: the environment is the whole process's, and this test runs in parallel"},
      {"TestSetenvUnderAParallelTest",
       [](TestContext& t) {
         t.Parallel();
         // The sub-test never calls Parallel itself; being under a parallel test is enough for the
         // refusal.
         t.Run("sub", [](TestContext& t) { t.Setenv("TEST_TREE_VARIABLE", "x"); });
       },
       "Setenv: the environment is the whole process's, and this test runs in parallel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t("", 2);
    t.Run({{c.name, c.function}});
    EXPECT_EQ(t.recorder.events.back(), std::string("end ") + c.name + " fail");
    std::string messages;
    // The refusal may be among a sub-test's messages and not the top-level test's, so all are
    // joined before the search.
    for (const auto& [name, text] : t.recorder.messages) messages += text;
    EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
    EXPECT_EQ(TakeNotes(), std::vector<std::string>{});
    // Also shows that the value set in TestAfterSetenv is gone once the test has ended. The
    // variable must not be set in the environment that starts the program.
    EXPECT_EQ(std::getenv("TEST_TREE_VARIABLE"), nullptr);
  }
}

TEST(TestTree, RunningTestsAreTheUnendedInTheOrderTheyStarted) {
  Tree t;
  std::vector<std::string> running;
  // Static so that the sub-test's function, which captures nothing, can reach them. They keep
  // their values between runs in one process, hence the reset below.
  static std::atomic<bool> release;
  static std::atomic<bool> inside;
  release = false;
  inside = false;
  std::thread runner([&t] {
    t.Run({{"TestT", [](TestContext& t) {
              t.Log("parent");
              t.Run("sub", [](TestContext& t) {
                t.Log("sub");
                // Set after both tests have logged, so the look from the other thread finds both
                // messages.
                inside = true;
                while (!release) std::this_thread::sleep_for(1ms);
              });
            }}});
  });
  while (!inside) std::this_thread::sleep_for(1ms);
  for (const TestTree::Running& test : t.tree.RunningTests()) {
    // Cuts off the file and line in front: the first ": " is the one just before the text, which
    // leaves "parent\n".
    running.push_back(test.name + ": " + test.messages.substr(test.messages.find(": ") + 2));
  }
  // Must come before the join, or the sub-test never leaves its loop. Only EXPECT checks fit
  // around here: an early return would destroy a thread not yet joined, which ends the program.
  release = true;
  runner.join();
  EXPECT_EQ(running, (std::vector<std::string>{"TestT: parent\n", "TestT/sub: sub\n"}));
  EXPECT_TRUE(t.tree.RunningTests().empty());
}

TEST(TestTree, RunOutsideTheRunnerFailsTheTest) {
  // Built directly, with no tree behind it: Run has nowhere to start a sub-test, so it fails this
  // test and never calls the function.
  TestContext t("TestAlone");
  EXPECT_FALSE(t.Run("sub", [](TestContext&) { Note("ran"); }));
  EXPECT_TRUE(t.Failed());
  EXPECT_NE(t.Messages().find("Run: sub-tests run only under the runner"), std::string::npos);
  EXPECT_EQ(TakeNotes(), std::vector<std::string>{});
}

}  // namespace
}  // namespace plist::runner
