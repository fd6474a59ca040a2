// One run of a test function through its context: the function, the catch of its stop, then its
// clean-ups, last first. The runner's side of TestContext, which tests never call.
#ifndef PLIST_RUNNER_CORE_TEST_RUN_H_
#define PLIST_RUNNER_CORE_TEST_RUN_H_

#include <plist/runner/context.h>

namespace plist::runner {

class TestRunAccess {
 public:
  // What -test.short says, for TestContext::Short. Set before the test starts.
  static void SetShort(TestContext& context, bool shortMode) { context.short_ = shortMode; }

  // Calls `function` with `context`, ending it quietly at a stop (TestStopped), then runs the
  // clean-ups the same way, last registered first, those registered meanwhile too. A stop that
  // the function (or a clean-up) caught itself and went on after fails the test with a message
  // at the stop's line. Other exceptions pass through.
  static void Run(TestContext& context, void (*function)(TestContext&));

 private:
  // Calls `body`, catching a stop; then fails the test if a stop was swallowed.
  template <class Body>
  static void stoppable(TestContext& context, const Body& body);
};

}  // namespace plist::runner

#endif  // PLIST_RUNNER_CORE_TEST_RUN_H_
