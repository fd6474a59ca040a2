#include <plist/priority_list.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <ranges>
#include <thread>
#include <utility>
#include <vector>

#include <plist/node_arena.h>
#include "runner/core/allocation_counter.h"
#include "tests/package/small_stack.h"

namespace {

using plist::Node;
using plist::PriorityList;

TEST(PriorityListTest, NewListIsEmpty) {
  PriorityList list;
  EXPECT_EQ(list.Size(), 0);
  EXPECT_EQ(list.String(), "");
  EXPECT_EQ(list.head, nullptr);
}

// Inserts at the head (cur null) and after a given node, reading the chain after each step.
TEST(PriorityListTest, NodeInsertAtHeadAndAfterANode) {
  PriorityList list;
  for (plist::Value v : {1, 2, 3}) list.nodeInsert(nullptr, v);
  EXPECT_EQ(list.String(), "3-2-1");
  EXPECT_EQ(list.Size(), 0) << "nodeInsert leaves size alone";

  Node* two = list.head->next;
  ASSERT_EQ(two->value, 2);
  list.nodeInsert(two, 9);
  EXPECT_EQ(list.String(), "3-2-9-1");

  Node* tail = list.head;
  while (tail->next != nullptr) tail = tail->next;
  list.nodeInsert(tail, 0);
  EXPECT_EQ(list.String(), "3-2-9-1-0");
  EXPECT_EQ(tail->next->next, nullptr);
  EXPECT_EQ(list.Size(), 0);
}

TEST(PriorityListTest, StringForms) {
  struct Case {
    const char* name;
    std::initializer_list<plist::Value> headFirst;  // each inserted at the head in turn
    const char* text;
  };
  const Case cases[] = {
      {"negatives", {-3, -1}, "-1--3"},
      {"one negative", {-7}, "-7"},
      {"equal values", {5, 5}, "5-5"},
      {"extremes", {INT64_MIN, INT64_MAX}, "9223372036854775807--9223372036854775808"},
  };
  for (const Case& c : cases) {
    PriorityList list;
    for (plist::Value v : c.headFirst) list.nodeInsert(nullptr, v);
    EXPECT_EQ(list.String(), c.text) << c.name;
  }
}

TEST(PriorityListTest, MovingTransfersTheChain) {
  PriorityList source;
  for (plist::Value v : {1, 2}) source.nodeInsert(nullptr, v);
  source.size = 2;
  Node* head = source.head;

  PriorityList moved(std::move(source));
  EXPECT_EQ(moved.head, head);
  EXPECT_EQ(moved.Size(), 2);
  EXPECT_EQ(moved.String(), "2-1");
  EXPECT_EQ(source.head, nullptr);
  EXPECT_EQ(source.Size(), 0);
  EXPECT_EQ(source.String(), "");

  PriorityList target;
  target.nodeInsert(nullptr, 7);  // released by the assignment
  target = std::move(moved);
  EXPECT_EQ(target.head, head);
  EXPECT_EQ(target.Size(), 2);
  EXPECT_EQ(target.String(), "2-1");
  EXPECT_EQ(moved.head, nullptr);
  EXPECT_EQ(moved.Size(), 0);

  source.nodeInsert(nullptr, 4);  // a moved-from list is an empty, usable list
  EXPECT_EQ(source.String(), "4");
}

TEST(PriorityListTest, RangeForReadsTheValuesHeadFirst) {
  static_assert(std::forward_iterator<PriorityList::Iterator>);
  static_assert(std::ranges::forward_range<const PriorityList>);
  PriorityList list;
  EXPECT_EQ(list.begin(), list.end());
  for (plist::Value v : {1, 2, 2, -3}) list.nodeInsert(nullptr, v);
  std::vector<plist::Value> values;
  for (plist::Value v : list) values.push_back(v);
  EXPECT_EQ(values, (std::vector<plist::Value>{-3, 2, 2, 1}));
  EXPECT_EQ(std::distance(list.begin(), list.end()), 4);
  auto it = list.begin();
  auto copy = it++;
  EXPECT_EQ(*copy, -3);
  EXPECT_EQ(*it, 2);
  EXPECT_EQ(it.node(), list.head->next);
}

// A list with no chain takes one block for its arena and first nodes: a request of 512 bytes and
// the longest way to a page boundary (4592), whose room holds 25 nodes at least and, where the
// heap's piece starts early in its page, the rest of that page; the node past it takes the next
// block. Released, the first block waits for the thread's next list, so a list made and released
// in a loop allocates once (on a new thread, which has no spare yet).
TEST(PriorityListTest, AListsFirstNodeMakesOneSmallArena) {
  std::thread([] {
    const plist::runner::AllocationTotals before = plist::runner::CurrentAllocationTotals();
    {
      PriorityList list;
      for (int v = 0; v < 25; ++v) list.nodeInsert(nullptr, v);
      const plist::runner::AllocationTotals filled = plist::runner::CurrentAllocationTotals();
      EXPECT_EQ(filled.allocations - before.allocations, 1u);
      EXPECT_EQ(filled.bytes - before.bytes, 512u + 4096u - 16u);
      int nodes = 25;
      while (plist::runner::CurrentAllocationTotals().allocations == filled.allocations) {
        ASSERT_LT(nodes, 4592 / 16) << "past the first block's room";
        list.nodeInsert(nullptr, nodes++);
      }
      const plist::runner::AllocationTotals grown = plist::runner::CurrentAllocationTotals();
      EXPECT_EQ(grown.allocations - filled.allocations, 1u);
      EXPECT_EQ(plist::NodeArena::Of(list.head)->Holders(), 1);
    }
    const plist::runner::AllocationTotals released = plist::runner::CurrentAllocationTotals();
    for (int round = 0; round < 1000; ++round) {
      PriorityList list;
      for (plist::Value k = 0; k < 5; ++k) list.nodeInsert(nullptr, k);
      ASSERT_EQ(list.String(), "4-3-2-1-0");
    }
    EXPECT_EQ(plist::runner::CurrentAllocationTotals().allocations, released.allocations);
  }).join();
}

// nodeInsert on one list with a node of another: the node joins the other's chain and comes
// from its arena, and the list the call was made on stays as it was. Released in either order.
TEST(PriorityListTest, NodeInsertAfterANodeOfAnotherList) {
  for (bool ownerFirst : {true, false}) {
    SCOPED_TRACE(ownerFirst ? "the owner released first" : "the caller released first");
    auto owner = std::make_unique<PriorityList>();
    auto caller = std::make_unique<PriorityList>();
    for (plist::Value v : {1, 2}) owner->nodeInsert(nullptr, v);
    caller->nodeInsert(nullptr, 9);
    caller->nodeInsert(owner->head, 5);
    EXPECT_EQ(owner->String(), "2-5-1");
    EXPECT_EQ(caller->String(), "9");
    EXPECT_EQ(plist::NodeArena::Of(owner->head->next), plist::NodeArena::Of(owner->head));
    EXPECT_NE(plist::NodeArena::Of(caller->head), plist::NodeArena::Of(owner->head));
    if (ownerFirst) owner.reset();
    caller.reset();
    owner.reset();
  }
}

// Lists outlive the thread that filled them, are released when a thread ends, and at static
// destruction: nothing of a list is kept per thread. LeakSanitizer checks the releases at the
// end of the sanitizer build's run (valgrind finds every block freed, too).
PriorityList staticList;  // released at static destruction, after every test

TEST(PriorityListTest, ListsAndThreads) {
  {
    PriorityList fromThread;
    std::thread([&fromThread] {
      PriorityList list;
      for (plist::Value v = 0; v < 1000; ++v) list.nodeInsert(nullptr, v);
      fromThread = std::move(list);
      thread_local PriorityList threadList;  // released as the thread ends
      for (plist::Value v = 0; v < 1000; ++v) threadList.nodeInsert(nullptr, v);
    }).join();
    EXPECT_EQ(fromThread.head->value, 999);
    fromThread.nodeInsert(fromThread.head, 5000);  // its arena goes on after the thread
    EXPECT_EQ(fromThread.head->next->value, 5000);
  }

  std::thread([] { staticList.nodeInsert(nullptr, 7); }).join();
  EXPECT_EQ(staticList.String(), "7");
}

// Builds a chain of 10^8 nodes (kLongChainNodes) and lets it go on a thread whose stack is
// 256 KiB: a release that walked or recursed through the nodes would be slow or overflow that
// stack.
TEST(PriorityListTest, LongChainIsReleasedOnASmallStack) {
  using plist::testing_support::kLongChainNodes;
  EXPECT_TRUE(plist::testing_support::RunOnSmallStack([] {
    PriorityList list;
    for (plist::Value v = 0; v < kLongChainNodes; ++v) list.nodeInsert(nullptr, v);
    // The list is released on return, on the small stack.
    return list.head->value == kLongChainNodes - 1;
  }));
}

}  // namespace
