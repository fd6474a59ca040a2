// The queue's memory and lifetime: everything from its arena, buckets that outlive it, nodes
// inserted across chains, moves, static storage, failed allocations, and a release that does
// not walk the nodes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/wait.h>

#include <plist/node_arena.h>
#include <plist/priority_queue.h>
#include "runner/core/allocation_counter.h"
#include "structure/priority_queue/memory_check.h"
#include "tests/package/filing_model.h"
#include "tests/package/small_stack.h"

namespace {

using plist::PriorityList;
using plist::PriorityQueue;
using plist::Value;

// The buckets as "key:text" in key order.
std::vector<std::string> Buckets(PriorityQueue& queue) {
  std::vector<std::string> buckets;
  for (auto it = queue.avl.Begin(); it.Next();) {
    buckets.push_back(std::to_string(it.Key()) + ":" + it.Value().String());
  }
  return buckets;
}

// The queue's size, its buckets' sizes and texts, and its node count against the model's.
void ExpectAgreesWithModel(PriorityQueue& queue, const plist::testing_support::FilingModel& model,
                           std::int64_t pushes) {
  EXPECT_EQ(queue.size, pushes);
  std::vector<std::string> want;
  for (const auto& [key, chain] : model.buckets) {
    std::string text;
    for (const auto& item : chain) text += (text.empty() ? "" : "-") + std::to_string(item.value);
    want.push_back(std::to_string(key) + ":" + text);
  }
  EXPECT_EQ(Buckets(queue), want);
  std::int64_t sizes = 0;
  std::int64_t nodes = 0;
  for (const auto& [key, bucket] : queue.avl) {
    sizes += bucket.Size();
    nodes += std::distance(bucket.begin(), bucket.end());
  }
  EXPECT_EQ(sizes, pushes);
  EXPECT_EQ(nodes, pushes);
}

int Reversed(Value a, Value b) { return plist::compareInts(b, a); }

TEST(ValueOrderTest, AgreesWithItsFunction) {
  struct Case {
    Value a, b;
  };
  const Case cases[] = {{3, 5}, {5, 3}, {4, 4}, {INT64_MIN, INT64_MAX}, {INT64_MAX, INT64_MIN}};
  for (const Case& c : cases) {
    EXPECT_EQ(plist::ValueOrder{plist::compareInts}(c.a, c.b), plist::compareInts(c.a, c.b))
        << c.a << " vs " << c.b;
    EXPECT_EQ(plist::ValueOrder{Reversed}(c.a, c.b), -plist::compareInts(c.a, c.b))
        << c.a << " vs " << c.b;
  }
}

// Everything a queue takes comes in a few dozen blocks through the global operator new: 16
// bytes per rising value, 64 per falling one (its node and its map entry), about 43 per random
// one (its node and its share of an index); never an allocation per node or per bucket.
TEST(PriorityQueueLifetimeTest, MemoryPerValueAndCounted) {
  struct Case {
    const char* name;
    Value n;
    Value (*value)(Value i, std::mt19937_64& random);
    double bytesPerValue;  // what the values themselves need
  };
  const Case cases[] = {
      {"rising", 4'000'000, [](Value i, std::mt19937_64&) { return i; }, 16},
      {"falling", 1'000'000, [](Value i, std::mt19937_64&) { return -i; }, 16 + 32},
      {"random", 300'000, [](Value, std::mt19937_64& r) { return Value(r() >> 1); }, 16 + 27},
      {"16 distinct", 1'000'000, [](Value, std::mt19937_64& r) { return Value(r() % 16); }, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 random(3);
    const plist::runner::AllocationTotals before = plist::runner::CurrentAllocationTotals();
    PriorityQueue queue = plist::NewWithIntComparator();
    for (Value i = 0; i < c.n; ++i) queue.Push(c.value(i, random));
    const plist::runner::AllocationTotals after = plist::runner::CurrentAllocationTotals();
    const double bytes = static_cast<double>(after.bytes - before.bytes);
    EXPECT_GE(bytes, 16.0 * static_cast<double>(c.n));
    // Region headers, the newest block's spare quarter and the first small blocks on top.
    EXPECT_LE(bytes, c.bytesPerValue * 1.26 * static_cast<double>(c.n) + 8.0 * (1 << 20))
        << bytes / static_cast<double>(c.n) << " bytes per value";
    EXPECT_LE(after.allocations - before.allocations, 100u);
  }
}

// A bucket opened for a value costs its node and its map entry, 32 bytes, whose links are the
// names of arena pieces (half a pointer each), side by side: falling values take 48 bytes each,
// one after the other from the arena, the first node right before its entry. Then the map still
// finds, orders and releases every entry.
TEST(PriorityQueueLifetimeTest, ABucketTakesItsNodeAndA32ByteEntrySideBySide) {
  constexpr int kBuckets = 2000;
  PriorityQueue queue = plist::NewWithIntComparator();
  for (Value v = 0; v < kBuckets; ++v) queue.Push(-v);
  std::vector<std::uintptr_t> entries;
  int besideItsNode = 0;
  for (Value v = 0; v < kBuckets; ++v) {
    auto [entry, found] = queue.avl.Floor(-v);
    ASSERT_TRUE(found);
    ASSERT_EQ(entry->key, -v);
    const auto at = reinterpret_cast<std::uintptr_t>(entry);
    entries.push_back(at);
    besideItsNode += reinterpret_cast<std::uintptr_t>(entry->value.head) + 16 == at;
  }
  int steps = 0;
  for (std::size_t i = 1; i < entries.size(); ++i) steps += entries[i] - entries[i - 1] == 48;
  EXPECT_GE(steps, kBuckets * 9 / 10);  // all but where a region or a block ends
  EXPECT_GE(besideItsNode, kBuckets * 9 / 10);
  Value expected = -(kBuckets - 1);
  for (const auto& entry : queue.avl) {
    ASSERT_EQ(entry.key, expected);
    ASSERT_EQ(entry.value.Size(), 1);
    ++expected;
  }
  EXPECT_EQ(expected, 1);
  EXPECT_LE(queue.avl.Height(), 16);  // an AVL tree of 2000 entries: at most 1.44 log2(2002)
  EXPECT_TRUE(queue.avl.Balanced());
}

// A bucket of many distinct values, indexed, and then pushes into its middle while something
// else changes: a node put in by hand (here or elsewhere in the arena), buckets swapped between
// queues. The arenas must grow by no more than the pushed nodes need (an index reuses its
// tree), and an index must be built again only when its own chain changed in a way it cannot
// follow, once for each such change.
TEST(PriorityQueueLifetimeTest, IndexesStayBoundedWhateverTheEdits) {
  constexpr int kValues = 20000;
  constexpr int kPushes = 300;
  struct World {
    PriorityQueue a = plist::NewWithIntComparator();
    PriorityQueue b = plist::NewWithIntComparator();
    PriorityList taken;  // a list moved out of `a`
  };
  struct Case {
    const char* name;
    void (*setUp)(World& world);
    void (*between)(World& world, int push);  // before every push
    std::int64_t builds;                      // of a's and b's indexes after the first, at most
  };
  const Case cases[] = {
      {"nothing else", [](World&) {}, [](World&, int) {}, 0},
      {"a node by hand breaks the order near the tail",
       [](World& w) {
         plist::Node* tail = w.a.avl.Floor(0).first->value.head;
         while (tail->next != nullptr) tail = tail->next;
         w.a.avl.Floor(0).first->value.nodeInsert(tail, Value{1} << 50);
       },
       [](World&, int) {}, 1},
      {"nodes by hand into a list moved out of the queue", [](World&) {},
       [](World& w, int) { w.taken.nodeInsert(w.taken.head, 5); }, 0},
      {"nodes by hand into the bucket, in order", [](World&) {},
       [](World& w, int push) {
         plist::Node* node = w.a.avl.Floor(0).first->value.head;
         for (int i = 0; i < push % 50; ++i) node = node->next;
         w.a.avl.Floor(0).first->value.nodeInsert(node, node->value);
       },
       0},
      {"a bucket moved into another queue, which pushes into it",
       [](World& w) { w.b.avl.Floor(0).first->value = std::move(w.taken); },
       [](World& w, int push) { w.b.Push(Value(push) * 7919 % (Value{1} << 40) + 1); }, 1},
      {"buckets swapped between two queues",
       [](World& w) { std::swap(w.a.avl.Floor(0).first->value, w.b.avl.Floor(0).first->value); },
       [](World& w, int push) { w.b.Push(Value(push) * 7919 % (Value{1} << 40) + 1); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    std::mt19937_64 random(5);
    for (PriorityQueue* queue : {&w.a, &w.b}) {
      queue->Push(0);
      for (int i = 0; i < kValues; ++i) queue->Push(Value(random() >> 24) + 1);
    }
    w.a.Push(-10);
    w.a.Push(-20);
    w.taken = std::move(w.a.avl.Floor(-20).first->value);
    for (PriorityQueue* queue : {&w.a, &w.b}) {
      ASSERT_EQ(queue->indexCount(), 1);
      ASSERT_EQ(queue->indexBuilds(), 1);
    }
    c.setUp(w);
    plist::NodeArena* arenas[] = {plist::NodeArena::Of(w.a.avl.Floor(0).first),
                                  plist::NodeArena::Of(w.b.avl.Floor(0).first)};
    const std::size_t before = arenas[0]->ReservedBytes() + arenas[1]->ReservedBytes();
    for (int push = 0; push < kPushes; ++push) {
      c.between(w, push);
      w.a.Push(Value(random() >> 24) + 1);
    }
    const std::size_t grown = arenas[0]->ReservedBytes() + arenas[1]->ReservedBytes() - before;
    // Three nodes a push at most (a push into each queue, one by hand) and the index's share of
    // a new value, and the blocks they fall into.
    EXPECT_LE(grown, std::size_t{kPushes} * (3 * 16 + 30) * 5 / 4 + (256 << 10));
    EXPECT_LE(w.a.indexBuilds() + w.b.indexBuilds() - 2, c.builds);
  }
}

// The orders of values that the small-queue tests fill queues with.
struct SmallQueueOrder {
  const char* name;
  Value (*value)(Value i, std::mt19937_64& random);
};
constexpr SmallQueueOrder kSmallQueueOrders[] = {
    {"rising", [](Value i, std::mt19937_64&) { return i; }},
    {"falling", [](Value i, std::mt19937_64&) { return -i; }},
    {"random", [](Value, std::mt19937_64& r) { return Value(r() >> 1); }},
    {"16 distinct", [](Value, std::mt19937_64& r) { return Value(r() % 16) << 40; }},
};

// Fills a new queue with `n` values of `order` on a thread of its own, and gives what `read`
// makes of the queue's arena.
template <class Read>
auto FillOnItsOwnThread(const SmallQueueOrder& order, Value n, Read read) {
  decltype(read(std::declval<const plist::NodeArena&>())) figure{};
  std::thread([&] {
    std::mt19937_64 random(3);
    PriorityQueue queue = plist::NewWithIntComparator();
    for (Value i = 0; i < n; ++i) queue.Push(order.value(i, random));
    figure = read(*plist::NodeArena::Of(queue.avl.First().first));
  }).join();
  return figure;
}

// A small queue pays for blocks in proportion to what it holds: from 10^3 values up, the bytes
// its arena reserves per value stay within twice what a queue of 10^6 such values reserves. The
// queues fill in a fresh process, on a thread of its own: where a block falls depends on the
// holes that earlier work left in the heap (a block that falls elsewhere than after the one
// before is up to a page short; see node_arena.h), and a thread's heap can be one that an
// earlier test's thread left behind. Run after other tests in one process, 16 distinct values
// reserved 36.4 bytes a value at 10^3 against a bound of 35.2.
TEST(PriorityQueueLifetimeTest, SmallQueuesReserveInProportion) {
  auto reservedPerValue = [](const SmallQueueOrder& order, Value n) {
    return FillOnItsOwnThread(order, n, [n](const plist::NodeArena& arena) {
      return static_cast<double>(arena.ReservedBytes()) / static_cast<double>(n);
    });
  };
  // The child runs the program again from its start, with this test alone, and names in its
  // error output every size past its bound.
  auto checkAndExit = [&] {
    int over = 0;
    for (const SmallQueueOrder& c : kSmallQueueOrders) {
      const double large = reservedPerValue(c, 1'000'000);
      for (Value n : {1'000, 3'000, 10'000, 30'000, 100'000}) {
        if (const double small = reservedPerValue(c, n); small > 2 * large) {
          std::fprintf(stderr, "%s, %lld values: %.2f bytes a value, over 2 x %.2f\n", c.name,
                       static_cast<long long>(n), small, large);
          ++over;
        }
      }
    }
    std::_Exit(over == 0 ? 0 : 1);
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(checkAndExit(), testing::ExitedWithCode(0), "");
}

// A small queue lies on the pages that its values fill: each block from the heap starts on the
// page where the one before ends, with no page between them touched for the heap's header alone
// (blocks of the same sizes asked for with page alignment have one each, before them: 8 pages
// for 10^3 rising values where these take 6, 17 for falling ones where these take 14). Each
// queue fills in a fresh process, on a thread of its own, whose heap (glibc's, for the first new
// thread) hands out its pieces one after the other, as a program's does when it starts: in a
// process that ran other tests first the heap has holes, and blocks start wherever they are.
// The sanitizers' heaps keep room between pieces, so there it is skipped. With random and 16
// distinct values the bucket index's build takes a piece of the heap between two blocks, and
// the block after it starts out of line: 15 to 16 pages and 6 to 8 as built here.
TEST(PriorityQueueLifetimeTest, SmallQueuesLieOnThePagesTheirValuesFill) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' heap keeps room between its pieces";
#endif
  // At most, at 10^3 values of each of kSmallQueueOrders: what the values and the map take (16
  // bytes a value; 48 a value that opens a bucket; an index for the longer buckets), and the page
  // where the first block's piece starts, anywhere in it.
  const int pagesAtMost[] = {7, 15, 16, 9};
  static_assert(std::size(pagesAtMost) == std::size(kSmallQueueOrders));
  // The child runs the program again from its start, with this test alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (std::size_t i = 0; i < std::size(kSmallQueueOrders); ++i) {
    const SmallQueueOrder& order = kSmallQueueOrders[i];
    const int pages = pagesAtMost[i];
    auto fillAndExitWithPages = [&order] {
      const std::size_t bytes = FillOnItsOwnThread(
          order, 1000, [](const plist::NodeArena& arena) { return arena.PageBytes(); });
      std::_Exit(static_cast<int>(bytes / plist::kRegionBytes));
    };
    const auto withinPages = [pages](int status) {
      return WIFEXITED(status) && WEXITSTATUS(status) <= pages;
    };
    EXPECT_EXIT(fillAndExitWithPages(), withinPages, "")
        << order.name << ": the status is the pages, at most " << pages;
  }
}

// A queue with many buckets is destroyed: the buckets must not free the arena's nodes one by one
// (which glibc would stop as an invalid free), and every bucket read before is intact.
TEST(PriorityQueueLifetimeTest, DestroyingManyBucketsFreesNoNodeTwice) {
  for (int round = 0; round < 3; ++round) {
    PriorityQueue queue = plist::NewWithIntComparator();
    for (Value v = 100'000; v > 0; --v) queue.Push(v * 10);           // a bucket for each
    for (Value v = 1; v <= 100'000; ++v) queue.Push(v * 10 + round);  // one more in each
    ASSERT_EQ(queue.avl.Size(), 100'000);
    auto it = queue.avl.Begin();
    ASSERT_TRUE(it.Next());
    EXPECT_EQ(it.Value().String(), std::to_string(10 + round) + "-10");
    EXPECT_EQ(it.Value().Size(), 2);
  }
}

TEST(PriorityQueueLifetimeTest, MoveAssignmentReplacesTheTargetAndKeepsBoth) {
  PriorityQueue source = plist::NewWithIntComparator();
  for (Value v : {5, 3, 7}) source.Push(v);
  PriorityQueue target = plist::NewWithIntComparator();
  for (Value v = 1000; v > 0; --v) target.Push(v);  // many buckets, released by the assignment
  for (Value v = 0; v < 3000; ++v) target.Push(v * 7919 % 100'000 + 2000);  // and an index
  ASSERT_GT(target.indexCount(), 0);

  target = std::move(source);
  EXPECT_EQ(Buckets(target), (std::vector<std::string>{"3:3", "5:7-5"}));
  EXPECT_EQ(target.size, 3);
  EXPECT_EQ(target.comparator, &plist::compareInts);
  target.Push(4);
  EXPECT_EQ(Buckets(target), (std::vector<std::string>{"3:4-3", "5:7-5"}));

  PriorityQueue& alias = target;
  target = std::move(alias);  // moving a queue into itself leaves it as it was
  EXPECT_EQ(Buckets(target), (std::vector<std::string>{"3:4-3", "5:7-5"}));
}

// Moved from, by construction or assignment, a queue is empty and files values as a new one.
TEST(PriorityQueueLifetimeTest, AMovedFromQueueIsEmptyAndWorks) {
  for (bool assign : {false, true}) {
    SCOPED_TRACE(assign ? "assigned" : "constructed");
    PriorityQueue source = plist::NewWithIntComparator();
    for (Value v = 0; v < 100; ++v) source.Push(v % 7 == 0 ? -v : v);
    std::optional<PriorityQueue> target;
    if (assign) {
      target.emplace(plist::NewWithIntComparator());
      target->Push(1);
      *target = std::move(source);
    } else {
      target.emplace(std::move(source));
    }
    EXPECT_EQ(target->size, 100);
    EXPECT_EQ(source.size, 0);
    EXPECT_EQ(source.avl.Size(), 0);
    EXPECT_EQ(source.splitlimit, 0);
    EXPECT_EQ(source.comparator, &plist::compareInts);
    EXPECT_EQ(source.Min(), std::make_pair(Value{0}, false));
    EXPECT_EQ(source.Max(), std::make_pair(Value{0}, false));
    EXPECT_TRUE(Buckets(source).empty());
    for (Value v : {2, 9, 1}) source.Push(v);
    EXPECT_EQ(Buckets(source), (std::vector<std::string>{"1:1", "2:9-2"}));
    EXPECT_EQ(source.size, 3);
  }
}

// A bucket moved out of its queue keeps the queue's arena: it is read, extended and moved on
// after the queue is gone (AddressSanitizer checks every access). The queue's entry is left
// with an empty bucket, which the next value filed there starts again.
TEST(PriorityQueueLifetimeTest, ABucketMovedOutWorksAfterItsQueue) {
  struct Case {
    const char* name;
    void (*use)(PriorityList& taken);
    const char* text;
  };
  const Case cases[] = {
      {"read", [](PriorityList&) {}, "7-5-5"},
      {"a new head", [](PriorityList& l) { l.nodeInsert(nullptr, 9); }, "9-7-5-5"},
      {"after the tail", [](PriorityList& l) { l.nodeInsert(l.head->next->next, 5); }, "7-5-5-5"},
      {"moved on and extended",
       [](PriorityList& l) {
         PriorityList again = std::move(l);
         again.nodeInsert(again.head, 6);
         l = std::move(again);
       },
       "7-6-5-5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PriorityList taken;
    {
      PriorityQueue queue = plist::NewWithIntComparator();
      for (Value v : {5, 3, 7, 5, 1}) queue.Push(v);
      auto [entry, found] = queue.avl.Floor(5);
      ASSERT_TRUE(found);
      taken = std::move(entry->value);
      EXPECT_EQ(queue.Max(), std::make_pair(Value{7}, true)) << "the figures are of the pushes";
      queue.Push(6);
      queue.Push(8);
      EXPECT_EQ(Buckets(queue), (std::vector<std::string>{"1:1", "3:3", "5:8-6"}));
      EXPECT_EQ(queue.Max(), std::make_pair(Value{8}, true));
      for (Value v = 0; v < 10000; ++v) queue.Push(1000 + v);  // the queue's blocks grow on
    }
    EXPECT_EQ(taken.Size(), 3);
    c.use(taken);
    EXPECT_EQ(taken.String(), c.text);
  }
}

// The queue's figures are of the values pushed: buckets moved out (and lists moved in) change
// none of them, and pushes afterwards, inline or not, keep all three in step.
TEST(PriorityQueueLifetimeTest, TheFiguresAfterBucketsLeave) {
  struct Case {
    const char* name;
    std::vector<Value> moveOut;  // the buckets, by key, moved out after pushing 50, 30, 70, 10
    std::vector<Value> moveIn;   // lists of one value moved into the buckets keyed 10, 30, 50
    std::vector<Value> after;    // pushed then
    Value min, max;
  };
  const Case cases[] = {
      {"the last bucket", {50}, {}, {}, 10, 70},
      {"the first bucket", {10}, {}, {}, 10, 70},
      {"every bucket", {10, 30, 50}, {}, {}, 10, 70},
      {"every bucket, then rising values into the last", {10, 30, 50}, {}, {60, 61, 62}, 10, 70},
      {"the last, then greater values", {50}, {}, {80, 90, 91, 95}, 10, 95},
      {"the last, then a new least", {50}, {}, {5, 6}, 5, 70},
      {"lists with greater values moved in", {}, {1000, 2000, 3000}, {55}, 10, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PriorityQueue queue = plist::NewWithIntComparator();
    for (Value v : {50, 30, 70, 10}) queue.Push(v);
    std::vector<PriorityList> taken;
    for (Value key : c.moveOut) taken.push_back(std::move(queue.avl.Floor(key).first->value));
    Value key = 10;
    for (Value v : c.moveIn) {
      PriorityList list;
      list.nodeInsert(nullptr, v);
      queue.avl.Floor(key).first->value = std::move(list);
      key += 20;
    }
    for (Value v : c.after) queue.Push(v);
    EXPECT_EQ(queue.size, static_cast<std::int64_t>(4 + c.after.size()));
    EXPECT_EQ(queue.Min(), std::make_pair(c.min, true));
    EXPECT_EQ(queue.Max(), std::make_pair(c.max, true));
  }
}

// nodeInsert across a queue's bucket and a list on its own, in both directions: the node joins
// the chain of the node it follows and is released with it, in either order of release.
TEST(PriorityQueueLifetimeTest, NodeInsertAcrossABucketAndAList) {
  struct Case {
    const char* name;
    bool intoBucket;  // the list's call extends the bucket; else the bucket's call the list
    bool queueFirst;
    const char* bucketText;  // bucket 50 after pushing 52 too
    const char* listText;
  };
  const Case cases[] = {
      {"a list's call extends a bucket, queue released first", true, true, "60-55-52-50", "1-2-3"},
      {"a list's call extends a bucket, list released first", true, false, "60-55-52-50", "1-2-3"},
      {"a bucket's call extends a list, queue released first", false, true, "60-52-50", "1-1-2-3"},
      {"a bucket's call extends a list, list released first", false, false, "60-52-50", "1-1-2-3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto queue = std::make_unique<PriorityQueue>(plist::NewWithIntComparator());
    for (Value v : {50, 40, 60, 45}) queue->Push(v);
    auto list = std::make_unique<PriorityList>();
    for (Value v : {3, 2, 1}) list->nodeInsert(nullptr, v);
    PriorityList& bucket = queue->avl.Floor(50).first->value;
    if (c.intoBucket) {
      list->nodeInsert(bucket.head, 55);
      EXPECT_EQ(plist::NodeArena::Of(bucket.head->next), plist::NodeArena::Of(bucket.head));
    } else {
      bucket.nodeInsert(list->head, 1);
      EXPECT_EQ(plist::NodeArena::Of(list->head->next), plist::NodeArena::Of(list->head));
    }
    queue->Push(52);
    EXPECT_EQ(bucket.String(), c.bucketText);
    EXPECT_EQ(bucket.Size(), 3);
    EXPECT_EQ(list->String(), c.listText);
    if (c.queueFirst) queue.reset();
    list.reset();
    queue.reset();
  }
}

// A list moved into a bucket brings its own arena; the values filed there afterwards come from
// it, so the bucket stays one chain in one arena and is released whole.
TEST(PriorityQueueLifetimeTest, AListMovedIntoABucketKeepsItsArena) {
  PriorityList list;
  for (Value v : {12, 15}) list.nodeInsert(nullptr, v);
  plist::NodeArena* listArena = plist::NodeArena::Of(list.head);
  PriorityList taken;
  {
    PriorityQueue queue = plist::NewWithIntComparator();
    for (Value v : {10, 5}) queue.Push(v);
    PriorityList& bucket = queue.avl.Floor(10).first->value;
    bucket = std::move(list);  // the old chain of the bucket is released with the assignment
    queue.Push(13);
    queue.Push(20);
    EXPECT_EQ(bucket.String(), "20-15-13-12");
    EXPECT_EQ(bucket.Size(), 2);
    for (const plist::Node* node = bucket.head; node != nullptr; node = node->next) {
      EXPECT_EQ(plist::NodeArena::Of(node), listArena);
    }
    taken = std::move(bucket);
  }
  EXPECT_EQ(taken.String(), "20-15-13-12");
}

// Queues and buckets with static storage are released at static destruction, the queue before
// the bucket taken from it (LeakSanitizer checks at the end of the sanitizer build's run).
PriorityList staticBucket;
PriorityQueue staticQueue = plist::NewWithIntComparator();

TEST(PriorityQueueLifetimeTest, StaticQueueAndBucket) {
  for (Value v = 0; v < 5000; ++v) staticQueue.Push(v % 100 == 0 ? -v : v * 7919 % 5000);
  staticBucket = std::move(staticQueue.avl.Last().first->value);
  EXPECT_GT(staticBucket.Size(), 1000);
}

// A push that cannot get memory, wherever in the push the request fails (a new arena, a region
// for nodes, for a map entry, for an index): it throws std::bad_alloc, the queue's size, the
// buckets' sizes and the node count still agree with the pushes that completed, and the next
// push files as if nothing had happened.
TEST(PriorityQueueLifetimeTest, AFailedPushLeavesTheQueueAsItWas) {
  struct Case {
    const char* name;
    int n;
    Value (*value)(int i, std::mt19937_64& random);
  };
  const Case cases[] = {
      {"random (indexed buckets)", 4000, [](int, std::mt19937_64& r) { return Value(r() >> 1); }},
      {"falling (a map entry each)", 2000, [](int i, std::mt19937_64&) { return Value(-i); }},
      {"rising (the inline cursor)", 5000, [](int i, std::mt19937_64&) { return Value(i); }},
      {"few distinct", 3000, [](int, std::mt19937_64& r) { return Value(r() % 20); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int granted = 0;; ++granted) {
      SCOPED_TRACE("requests granted: " + std::to_string(granted));
      std::mt19937_64 random(11);
      std::vector<Value> values;
      for (int i = 0; i < c.n; ++i) values.push_back(c.value(i, random));
      PriorityQueue queue = plist::NewWithIntComparator();
      plist::testing_support::FilingModel model;
      int failed = -1;
      plist::internal::FailArenaRequestsAfterForTesting(granted);
      for (int i = 0; i < c.n; ++i) {
        try {
          queue.Push(values[static_cast<std::size_t>(i)]);
        } catch (const std::bad_alloc&) {
          failed = i;
          break;
        }
        model.Push(values[static_cast<std::size_t>(i)], i);
      }
      plist::internal::FailArenaRequestsAfterForTesting(-1);
      if (failed < 0) {
        EXPECT_GT(granted, 10);
        break;
      }
      ExpectAgreesWithModel(queue, model, failed);
      queue.Push(values[static_cast<std::size_t>(failed)]);
      model.Push(values[static_cast<std::size_t>(failed)], failed);
      ExpectAgreesWithModel(queue, model, failed + 1);
      if (HasFailure()) return;
    }
  }
}

// 10^8 values in one bucket, built and released on a thread whose stack is 256 KiB: a release
// that recursed through the nodes would overflow that stack long before the end.
TEST(PriorityQueueLifetimeTest, LargeQueueIsReleasedOnASmallStack) {
  EXPECT_TRUE(plist::testing_support::RunOnSmallStack([] {
    using plist::testing_support::kLongChainNodes;
    PriorityQueue queue = plist::NewWithIntComparator();
    for (Value v = 0; v < kLongChainNodes; ++v) queue.Push(v);
    auto it = queue.avl.Begin();
    // The queue is released on return, on the small stack.
    return it.Next() && it.Value().Size() == kLongChainNodes &&
           it.Value().head->value == kLongChainNodes - 1;
  }));
}

}  // namespace
