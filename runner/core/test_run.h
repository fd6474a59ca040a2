// One run of a test function through its context, and the tree of tests that a top-level test
// grows: its sub-tests, each on a thread of its own, and the parallel tests of each group. The
// runner's side of TestContext, which tests never call.
//
// A group is the top-level tests of one repetition of the table, or the sub-tests of one test.
// Its sequential tests run one after the other; a test that calls Parallel pauses until the
// group's sequential part has ended (the table's rows, or the parent's function), then resumes
// beside the group's other paused tests. At most -test.parallel tests run at a time: a place is
// held by the runner's own sequence of tests and by each resumed parallel test, a sequential
// sub-test runs in its parent's place, and a test that waits for its parallel sub-tests frees
// its place meanwhile.
//
// Every event goes to the listeners from the runner's thread: a sub-test's thread hands its
// events over with Inbox::Relay, and the runner's thread, waiting in the tree's calls, delivers
// them.
#ifndef PLIST_RUNNER_CORE_TEST_RUN_H_
#define PLIST_RUNNER_CORE_TEST_RUN_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <plist/runner/context.h>

#include "runner/core/events.h"
#include "runner/core/inbox.h"

namespace plist::runner {

// What TestContext's Run and Parallel ask of the runner.
class TestHost {
 public:
  // Runs the sub-test `name` (as given) of `parent`, called from `parent`'s thread: as
  // TestContext::Run.
  virtual bool RunSubtest(TestContext& parent, std::string_view name,
                          std::function<void(TestContext&)> body) = 0;
  // `test` called Parallel: returns when it may go on.
  virtual void Pause(TestContext& test) = 0;
  // `test`'s function has ended: returns when its parallel sub-tests have ended too.
  virtual void FunctionEnded(TestContext& test) = 0;

 protected:
  ~TestHost() = default;
};

class TestRunAccess {
 public:
  // What -test.short says, for TestContext::Short. Set before the test starts.
  static void SetShort(TestContext& context, bool shortMode) { context.short_ = shortMode; }
  // The host of the context's sub-tests and `tag`, its record of the context; `parent` the test
  // that runs it (null for a top-level test). Set before the test starts.
  static void SetHost(TestContext& context, TestHost* host, void* tag, const TestContext* parent) {
    context.host_ = host;
    context.hostTag_ = tag;
    context.parent_ = parent;
  }
  static void* HostTag(const TestContext& context) { return context.hostTag_; }
  // Marks `context` failed, without a message: a sub-test of it failed.
  static void MarkFailed(TestContext& context);

  // Calls `function` with `context`, ending it quietly at a stop (TestStopped), waits for its
  // parallel sub-tests (TestHost::FunctionEnded), then runs the clean-ups the same way, last
  // registered first, those registered meanwhile too. A stop that the function (or a clean-up)
  // caught itself and went on after fails the test with a message at the stop's line. Other
  // exceptions pass through.
  static void Run(TestContext& context, const std::function<void(TestContext&)>& function);

 private:
  // Calls `body`, catching a stop; then fails the test if a stop was swallowed.
  template <class Body>
  static void stoppable(TestContext& context, const Body& body);
};

// The names of one test's sub-tests. Claim gives each call a name that no call gave before:
// `element` itself the first time, then `element` with "#01", "#02" and so on; an empty
// `element` reads "#00", "#01"... A name that was given already (a sub-test named "a#01" by
// its caller, say) is passed over for the next number.
class SubtestNames {
 public:
  std::string Claim(std::string_view element);

 private:
  std::unordered_map<std::string, int> claims_;
  std::unordered_set<std::string> given_;
};

// What the tree needs of the run around it.
struct TestTreeHooks {
  // A sub-test's name as given, as its element of the full name: white space as "_".
  std::function<std::string(std::string_view name)> element;
  // Whether the run selects a sub-test with this element at this level (1 for a top-level
  // test's sub-tests).
  std::function<bool(std::size_t level, std::string_view element)> selects;
  // Runs `body` on the calling thread marked, for the crash path, as running `name`, which
  // started at `start` and keeps its messages in `messages`.
  std::function<void(std::string_view name, const MessageLog* messages,
                     std::chrono::steady_clock::time_point start,
                     const std::function<void()>& body)>
      asRunning;
};

// What the tree is asked to do.
struct TestTreeSettings {
  bool shortMode = false;
  // -test.failfast: after a failure no test or sub-test starts.
  bool failfast = false;
  // -test.parallel: tests that may run at a time; at least 1.
  std::int64_t parallel = 1;
};

// The tests of a run, from the runner's thread: each top-level test, its sub-tests and the
// parallel tests of its group. Ended top-level tests are told to the listeners by the runner's
// thread, inside RunTop and FinishGroup, in the order they ended; sub-tests by their own
// threads, through the inbox.
class TestTree final : private TestHost {
 public:
  TestTree(Inbox& inbox, TestTreeHooks hooks, TestTreeSettings settings);
  // Waits for every thread of the tree; none runs at the end of a run that was not aborted.
  ~TestTree();
  TestTree(const TestTree&) = delete;
  TestTree& operator=(const TestTree&) = delete;

  // Runs the top-level test `name` on a thread of its own (the listeners heard of its start
  // already) and delivers what comes to `listeners` until it has ended, then tells of its end,
  // or until it paused (Parallel): it then ends in FinishGroup. False when the time limit passed
  // first: the runner ends the program.
  bool RunTop(std::string_view name, void (*function)(TestContext&), Listener& listeners);
  // The table's rows of a repetition have run: the paused tests resume, and this delivers what
  // comes until they have all ended, and tells of their ends. False when the time limit passed
  // first.
  bool FinishGroup(Listener& listeners);

  // Whether a test or sub-test has failed in the run.
  bool AnyFailed() const;

  // The tests that run now (paused ones too), in the order they started, with their times and
  // messages so far: for the time limit's abort. The names and messages stay valid until the
  // tree changes; the runner reads them when it ends the program.
  struct Running {
    std::string name;
    std::chrono::nanoseconds elapsed{0};
    std::string messages;
  };
  std::vector<Running> RunningTests() const;

  // The runner's thread, when the time limit ends the program: the top-level tests' threads are
  // never joined, the program ends with them wherever they are.
  void LetGo();

 private:
  using Clock = std::chrono::steady_clock;
  enum class State { kRunning, kPaused, kEnded };
  struct Node;

  bool RunSubtest(TestContext& parent, std::string_view name,
                  std::function<void(TestContext&)> body) override;
  void Pause(TestContext& test) override;
  void FunctionEnded(TestContext& test) override;

  static Node& nodeOf(const TestContext& context);
  bool isTop(const Node& node) const;
  // Makes a node under `parent` (root_ for a top-level test) and starts its thread.
  Node& start(Node& parent, std::string name, std::size_t depth,
              std::function<void(TestContext&)> body);
  // The node's thread.
  void runNode(Node& node);
  void ended(Node& node);
  // The runner's thread: delivers until `done` holds; false when the time limit passed.
  bool awaitUntil(Listener& listeners, const std::function<bool()>& done);
  // The runner's thread: tells of the top-level tests that ended since.
  void reportEnded(Listener& listeners);
  // Under mutex_: the places of -test.parallel.
  void acquirePlace(std::unique_lock<std::mutex>& lock);
  void releasePlace();

  Inbox& inbox_;
  const TestTreeHooks hooks_;
  const TestTreeSettings settings_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // The group of the top-level tests; its children are the tests of the repetition.
  std::unique_ptr<Node> root_;
  // Top-level tests that ended and were not told yet, in the order they ended.
  std::vector<Node*> endedTops_;
  std::size_t untoldTops_ = 0;
  std::int64_t placesTaken_ = 1;  // the runner's sequence of tests holds one
  std::uint64_t lastSerial_ = 0;
  bool anyFailed_ = false;
};

}  // namespace plist::runner

#endif  // PLIST_RUNNER_CORE_TEST_RUN_H_
