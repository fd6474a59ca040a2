#include "runner/core/test_run.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "runner/core/message_log.h"

namespace plist::runner {

std::string SubtestNames::Claim(std::string_view element) {
  const std::string base(element);
  int& claims = claims_[base];
  for (;;) {
    std::string name = base;
    if (claims > 0 || base.empty()) {
      char number[16];
      std::snprintf(number, sizeof number, "#%02d", claims);
      name += number;
    }
    ++claims;
    if (given_.insert(name).second) return name;
  }
}

// A test of the tree. Its fields other than those its own thread alone touches (the context,
// the body) are under the tree's mutex.
struct TestTree::Node {
  Node(std::string name, Node* parent, std::size_t depth)
      : context(std::move(name)), parent(parent), depth(depth) {}

  TestContext context;
  Node* const parent;  // null for the root
  const std::size_t depth;
  std::function<void(TestContext&)> body;
  std::thread thread;
  State state = State::kRunning;
  bool parallel = false;
  // A parallel test that resumed holds a place until it ends, or waits for sub-tests.
  bool holdsPlace = false;
  // A top-level test whose end its own thread told (a parallel one).
  bool told = false;
  std::uint64_t serial = 0;  // the order of the starts
  Clock::time_point start;   // of the time that counts now
  std::chrono::nanoseconds elapsed{0};
  // Its own sub-tests, and those of them that paused, in the order they paused; whether they
  // may resume.
  std::vector<std::unique_ptr<Node>> children;
  std::vector<Node*> paused;
  bool barrierOpen = false;
  SubtestNames names;
};

TestTree::TestTree(Inbox& inbox, TestTreeHooks hooks, TestTreeSettings settings)
    : inbox_(inbox),
      hooks_(std::move(hooks)),
      settings_(settings),
      root_(std::make_unique<Node>(std::string(), nullptr, 0)) {}

TestTree::~TestTree() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    for (auto& child : root_->children) {
      if (child->thread.joinable()) threads.push_back(std::move(child->thread));
    }
  }
  for (std::thread& thread : threads) thread.join();
}

TestTree::Node& TestTree::nodeOf(const TestContext& context) {
  return *static_cast<Node*>(TestRunAccess::HostTag(context));
}

bool TestTree::isTop(const Node& node) const { return node.parent == root_.get(); }

TestTree::Node& TestTree::start(Node& parent, std::string name, std::size_t depth,
                                std::function<void(TestContext&)> body) {
  auto made = std::make_unique<Node>(std::move(name), &parent, depth);
  Node& node = *made;
  node.body = std::move(body);
  TestRunAccess::SetShort(node.context, settings_.shortMode);
  TestRunAccess::SetHost(node.context, this, &node, isTop(node) ? nullptr : &parent.context);
  node.context.ObserveLocks(&inbox_);
  {
    std::lock_guard lock(mutex_);
    node.serial = ++lastSerial_;
    node.start = Clock::now();
    parent.children.push_back(std::move(made));
  }
  node.thread = std::thread([this, &node] { runNode(node); });
  return node;
}

void TestTree::runNode(Node& node) {
  Clock::time_point start;
  {
    std::lock_guard lock(mutex_);
    start = node.start;
  }
  hooks_.asRunning(node.context.Name(), &node.context.MessageRecord(), start,
                   [&node] { TestRunAccess::Run(node.context, node.body); });
  ended(node);
}

void TestTree::ended(Node& node) {
  const Clock::time_point now = Clock::now();
  const bool failed = node.context.Failed();
  std::chrono::nanoseconds elapsed;
  {
    std::lock_guard lock(mutex_);
    node.elapsed += now - node.start;
    elapsed = node.elapsed;
    if (failed) anyFailed_ = true;
  }
  const bool top = isTop(node);
  bool parallel;
  {
    std::lock_guard lock(mutex_);
    parallel = node.parallel;
  }
  // A sub-test tells of its end itself, and so does a parallel top-level test, before it gives
  // its place to the next: the report shows its end before the next one resumes.
  if (!top || parallel) {
    TestContext* parent = top ? nullptr : &node.parent->context;
    if (failed && parent != nullptr) TestRunAccess::MarkFailed(*parent);
    const std::string messages = node.context.Messages();
    const TaskEnd end{TaskKind::kTest,
                      node.context.Name(),
                      failed,
                      elapsed,
                      messages,
                      !failed && node.context.Skipped(),
                      parent != nullptr ? std::string_view(parent->Name()) : std::string_view(),
                      parent != nullptr ? parent->Messages().size() : 0};
    inbox_.Relay([&end](Listener& listener) { listener.TaskEnded(end); });
  }
  {
    std::lock_guard lock(mutex_);
    if (node.holdsPlace) releasePlace();
    node.holdsPlace = false;
    node.told = top && parallel;
    node.state = State::kEnded;
    if (top) endedTops_.push_back(&node);
  }
  changed_.notify_all();
  // Wakes the runner's thread, which waits in the inbox for its tests.
  if (top) inbox_.TaskEnded();
}

bool TestTree::RunSubtest(TestContext& parentContext, std::string_view name,
                          std::function<void(TestContext&)> body) {
  Node& parent = nodeOf(parentContext);
  const std::string element = hooks_.element(name);
  std::string own;
  {
    std::lock_guard lock(mutex_);
    own = parent.names.Claim(element);
    if (settings_.failfast && anyFailed_) return true;
  }
  if (!hooks_.selects(parent.depth + 1, own)) return true;
  const std::string full = parent.context.Name() + "/" + own;
  inbox_.Relay([&full](Listener& listener) { listener.TaskStarted(TaskKind::kTest, full); });
  Node& child = start(parent, full, parent.depth + 1, std::move(body));
  std::unique_lock lock(mutex_);
  // Once the parent's function has ended (a clean-up runs the sub-test), a paused sub-test
  // resumes at once, and this waits for its end.
  changed_.wait(lock, [&] {
    return child.state == State::kEnded || (child.state == State::kPaused && !parent.barrierOpen);
  });
  if (child.state == State::kEnded) {
    lock.unlock();
    child.thread.join();
  }
  return !child.context.Failed();
}

void TestTree::Pause(TestContext& test) {
  Node& node = nodeOf(test);
  Node& owner = *node.parent;
  {
    std::lock_guard lock(mutex_);
    node.parallel = true;
    node.elapsed += Clock::now() - node.start;
  }
  const std::string& name = node.context.Name();
  inbox_.Relay([&name](Listener& listener) { listener.TaskPaused(name); });
  const bool top = isTop(node);
  {
    std::lock_guard lock(mutex_);
    node.state = State::kPaused;
    owner.paused.push_back(&node);
  }
  changed_.notify_all();
  if (top) inbox_.TaskEnded();
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&owner] { return owner.barrierOpen; });
    acquirePlace(lock);
    node.holdsPlace = true;
    node.state = State::kRunning;
    node.start = Clock::now();
  }
  inbox_.Relay([&name](Listener& listener) { listener.TaskResumed(name); });
}

void TestTree::FunctionEnded(TestContext& test) {
  Node& node = nodeOf(test);
  std::unique_lock lock(mutex_);
  const std::vector<Node*> paused = std::move(node.paused);
  node.paused.clear();
  // A sub-test that a clean-up runs need not wait: RunSubtest waits for all of it.
  node.barrierOpen = true;
  changed_.notify_all();
  if (paused.empty()) return;
  // Waits without a place: the paused sub-tests take them. A parallel test gives its own up for
  // good; a sequential one hands over the place of the sequence it belongs to, and takes it back.
  if (node.parallel) {
    if (node.holdsPlace) releasePlace();
    node.holdsPlace = false;
  } else {
    releasePlace();
  }
  changed_.wait(lock, [&paused] {
    return std::all_of(paused.begin(), paused.end(),
                       [](const Node* sub) { return sub->state == State::kEnded; });
  });
  lock.unlock();
  for (Node* sub : paused) sub->thread.join();
  lock.lock();
  // A sequential test goes on in the place it had; a parallel one gave its own up.
  if (!node.parallel) acquirePlace(lock);
}

void TestTree::acquirePlace(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return placesTaken_ < settings_.parallel; });
  ++placesTaken_;
}

void TestTree::releasePlace() {
  --placesTaken_;
  changed_.notify_all();
}

bool TestTree::awaitUntil(Listener& listeners, const std::function<bool()>& done) {
  for (;;) {
    // Reset before the check: a wake that comes after it ends the wait below at once.
    inbox_.TaskStarts();
    if (done()) return true;
    if (inbox_.Await(listeners) == Inbox::Wake::kLimitPassed) return false;
  }
}

void TestTree::reportEnded(Listener& listeners) {
  std::vector<Node*> ended;
  {
    std::lock_guard lock(mutex_);
    ended.swap(endedTops_);
  }
  for (Node* node : ended) {
    node->thread.join();
    std::chrono::nanoseconds elapsed;
    bool told;
    {
      std::lock_guard lock(mutex_);
      elapsed = node->elapsed;
      told = node->told;
    }
    if (!told) {
      const bool failed = node->context.Failed();
      const std::string messages = node->context.Messages();
      listeners.TaskEnded({TaskKind::kTest,
                           node->context.Name(),
                           failed,
                           elapsed,
                           messages,
                           !failed && node->context.Skipped(),
                           {},
                           0});
    }
    std::lock_guard lock(mutex_);
    --untoldTops_;
    std::erase(root_->paused, node);
    std::erase_if(root_->children,
                  [node](const std::unique_ptr<Node>& n) { return n.get() == node; });
  }
}

bool TestTree::RunTop(std::string_view name, void (*function)(TestContext&), Listener& listeners) {
  {
    std::lock_guard lock(mutex_);
    ++untoldTops_;
  }
  Node& node = start(*root_, std::string(name), 0, function);
  const Clock::time_point waitStart = Clock::now();
  const bool inTime = awaitUntil(listeners, [&] {
    std::lock_guard lock(mutex_);
    return node.state != State::kRunning;
  });
  if (!inTime) return false;
  listeners.TaskAwaited(name, Clock::now() - waitStart);
  reportEnded(listeners);
  return true;
}

bool TestTree::FinishGroup(Listener& listeners) {
  {
    std::lock_guard lock(mutex_);
    if (untoldTops_ == 0) return true;
    releasePlace();
    root_->barrierOpen = true;
  }
  changed_.notify_all();
  const bool inTime = awaitUntil(listeners, [&] {
    reportEnded(listeners);
    std::lock_guard lock(mutex_);
    return untoldTops_ == 0;
  });
  if (!inTime) return false;
  std::unique_lock lock(mutex_);
  root_->barrierOpen = false;
  acquirePlace(lock);
  return true;
}

void TestTree::LetGo() {
  std::lock_guard lock(mutex_);
  for (auto& child : root_->children) {
    if (child->thread.joinable()) child->thread.detach();
  }
}

bool TestTree::AnyFailed() const {
  std::lock_guard lock(mutex_);
  return anyFailed_;
}

std::vector<TestTree::Running> TestTree::RunningTests() const {
  std::vector<std::pair<std::uint64_t, Running>> found;
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(mutex_);
  std::vector<const Node*> pending = {root_.get()};
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    for (const auto& child : node->children) pending.push_back(child.get());
    if (node == root_.get() || node->state == State::kEnded) continue;
    std::chrono::nanoseconds elapsed = node->elapsed;
    // A paused test's time stands still.
    if (node->state == State::kRunning) elapsed += now - node->start;
    found.push_back(
        {node->serial, {node->context.Name(), elapsed, node->context.MessageRecord().Text()}});
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Running> running;
  for (auto& [serial, test] : found) running.push_back(std::move(test));
  return running;
}

}  // namespace plist::runner
