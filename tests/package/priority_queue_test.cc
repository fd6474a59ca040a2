#include <plist/priority_queue.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "structure/priority_queue/memory_check.h"
#include "tests/package/filing_model.h"

namespace {

using plist::PriorityQueue;
using plist::Value;

struct Bucket {
  Value key;
  std::int64_t size;
  std::string text;
  bool operator==(const Bucket&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Bucket& b) {
  return out << "{" << b.key << " " << b.size << " \"" << b.text << "\"}";
}

std::vector<Bucket> Buckets(PriorityQueue& queue) {
  std::vector<Bucket> buckets;
  for (auto it = queue.avl.Begin(); it.Next();) {
    buckets.push_back({it.Key(), it.Value().Size(), it.Value().String()});
  }
  return buckets;
}

std::string Descending(Value from, Value downTo) {
  std::string text;
  for (Value v = from; v >= downTo; --v) text += std::to_string(v) + (v > downTo ? "-" : "");
  return text;
}

TEST(PriorityQueueTest, NewQueueIsEmpty) {
  PriorityQueue queue = plist::NewWithIntComparator();
  EXPECT_EQ(queue.size, 0);
  EXPECT_EQ(queue.avl.Size(), 0);
  EXPECT_EQ(queue.splitlimit, 0);
  EXPECT_EQ(queue.comparator, &plist::compareInts);
  EXPECT_TRUE(Buckets(queue).empty());
}

TEST(PriorityQueueTest, CompareInts) {
  struct Case {
    Value a, b;
    int want;
  };
  const Case cases[] = {
      {3, 5, -1},
      {5, 3, 1},
      {4, 4, 0},
      {INT64_MIN, INT64_MAX, -1},
      {INT64_MAX, INT64_MIN, 1},
      {-1, 0, -1},
      {0, -1, 1},
      {INT64_MIN, INT64_MIN, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plist::compareInts(c.a, c.b), c.want) << c.a << " vs " << c.b;
  }
}

// Pushed values and the buckets they end in, in key order.
TEST(PriorityQueueTest, PushFilesValuesIntoBuckets) {
  constexpr Value kMin = INT64_MIN, kMax = INT64_MAX;
  struct Case {
    const char* name;
    std::vector<Value> pushes;
    std::vector<Bucket> buckets;
  };
  const Case cases[] = {
      {"mixed", {5, 3, 7, 5, 1}, {{1, 1, "1"}, {3, 1, "3"}, {5, 3, "7-5-5"}}},
      {"all equal", {5, 5, 5, 5}, {{5, 4, "5-5-5-5"}}},
      {"equal values gather after greater ones", {5, 7, 5, 7, 5}, {{5, 5, "7-7-5-5-5"}}},
      {"ascending", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {{0, 10, Descending(9, 0)}}},
      {"descending",
       {4, 3, 2, 1, 0},
       {{0, 1, "0"}, {1, 1, "1"}, {2, 1, "2"}, {3, 1, "3"}, {4, 1, "4"}}},
      {"two buckets", {10, 2, 15, 12, 3, 2, 20}, {{2, 3, "3-2-2"}, {10, 4, "20-15-12-10"}}},
      {"negatives", {-3, -1}, {{-3, 2, "-1--3"}}},
      {"extremes",
       {kMax, kMin, 0, kMax, kMin},
       {{kMin, 3, "0--9223372036854775808--9223372036854775808"},
        {kMax, 2, "9223372036854775807-9223372036854775807"}}},
      {"extremes in one bucket",
       {kMin, kMax, kMin + 1, kMax - 1},
       {{kMin, 4,
         "9223372036854775807-9223372036854775806--9223372036854775807--9223372036854775808"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PriorityQueue queue = plist::NewWithIntComparator();
    for (Value v : c.pushes) queue.Push(v);
    EXPECT_EQ(Buckets(queue), c.buckets);
    EXPECT_EQ(queue.size, static_cast<std::int64_t>(c.pushes.size()));
    EXPECT_EQ(queue.avl.Size(), static_cast<std::int64_t>(c.buckets.size()));
  }
}

// Everything that must hold after every push: sizes agree, buckets are non-increasing and hold
// only values in [key, next key), and a new bucket opens only below every key.
void ExpectInvariants(PriorityQueue& queue, Value pushed, std::int64_t bucketsBefore,
                      Value lowestBefore) {
  std::int64_t sizes = 0;
  std::int64_t nodes = 0;
  std::int64_t buckets = 0;
  bool havePrevious = false;
  Value previousKey = 0;
  const plist::PriorityList* previous = nullptr;
  auto checkBucket = [&](Value key, const plist::PriorityList& bucket, const Value* nextKey) {
    ASSERT_NE(bucket.head, nullptr) << "bucket " << key;
    std::int64_t count = 0;
    for (const plist::Node* node = bucket.head; node != nullptr; node = node->next) {
      ++count;
      ASSERT_GE(node->value, key) << "bucket " << key;
      if (nextKey != nullptr) {
        ASSERT_LT(node->value, *nextKey) << "bucket " << key;
      }
      if (node->next != nullptr) {
        ASSERT_GE(node->value, node->next->value) << "bucket " << key;
      }
    }
    ASSERT_EQ(count, bucket.Size()) << "bucket " << key;
    nodes += count;
    sizes += bucket.Size();
  };
  for (auto it = queue.avl.Begin(); it.Next();) {
    ++buckets;
    if (havePrevious) {
      ASSERT_LT(previousKey, it.Key());
      checkBucket(previousKey, *previous, &it.Key());
    }
    havePrevious = true;
    previousKey = it.Key();
    previous = &it.Value();
  }
  if (havePrevious) checkBucket(previousKey, *previous, nullptr);
  ASSERT_EQ(queue.size, sizes);
  ASSERT_EQ(queue.size, nodes);
  ASSERT_EQ(buckets, queue.avl.Size());
  bool opens = bucketsBefore == 0 || pushed < lowestBefore;
  ASSERT_EQ(queue.avl.Size(), bucketsBefore + (opens ? 1 : 0)) << "after pushing " << pushed;
  if (opens) {
    auto it = queue.avl.Begin();
    ASSERT_TRUE(it.Next());
    ASSERT_EQ(it.Key(), pushed) << "a new bucket is keyed by its value and is the lowest";
  }
}

TEST(PriorityQueueTest, InvariantsHoldAfterEveryPush) {
  struct Case {
    const char* name;
    Value lowest;
    Value highest;
  };
  const Case cases[] = {{"narrow range", -20, 20},
                        {"wide range", -1'000'000, 1'000'000},
                        {"whole range", INT64_MIN, INT64_MAX}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 random(99);
    std::uniform_int_distribution<Value> values(c.lowest, c.highest);
    PriorityQueue queue = plist::NewWithIntComparator();
    for (int i = 0; i < 600; ++i) {
      std::int64_t bucketsBefore = queue.avl.Size();
      Value lowestBefore = 0;
      if (auto it = queue.avl.Begin(); it.Next()) lowestBefore = it.Key();
      Value v = values(random);
      queue.Push(v);
      ExpectInvariants(queue, v, bucketsBefore, lowestBefore);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(PriorityQueueTest, MovingKeepsTheBuckets) {
  PriorityQueue queue = plist::NewWithIntComparator();
  for (Value v : {5, 3, 7}) queue.Push(v);
  PriorityQueue moved(std::move(queue));
  EXPECT_EQ(Buckets(moved), (std::vector<Bucket>{{3, 1, "3"}, {5, 2, "7-5"}}));
  EXPECT_EQ(moved.size, 3);
  moved.Push(4);
  EXPECT_EQ(Buckets(moved), (std::vector<Bucket>{{3, 2, "4-3"}, {5, 2, "7-5"}}));
}

}  // namespace

namespace plist {
namespace {

using testing_support::FilingModel;

// A queue followed push by push against the model: each new node must stand exactly where the
// model's walk put it, and every node is named by the push that made it, so the chains can be
// compared node for node, equal values included.
class TrackedQueue {
 public:
  void Push(Value value) {
    const int push = static_cast<int>(nodes_.size());
    const FilingModel::Where where = model_.Push(value, push);
    queue.Push(value);
    const Node* node;
    if (where.after < 0) {
      auto [entry, found] = queue.avl.Floor(where.key);
      ASSERT_TRUE(found && entry->key == where.key) << "push " << push;
      node = entry->value.head;
    } else {
      node = nodes_[static_cast<std::size_t>(where.after)]->next;
    }
    record(node, value, push, where.key);
  }

  // A node put in by hand after the node of push `after`, holding that node's value plus
  // `raise` (so with 0 the chain stays in order); the bucket's size does not count it.
  void InsertByHand(int after, Value raise = 0) {
    const int push = static_cast<int>(nodes_.size());
    Node* cur = const_cast<Node*>(nodes_[static_cast<std::size_t>(after)]);
    const Value key = keys_[static_cast<std::size_t>(after)];
    auto [entry, found] = queue.avl.Floor(key);
    ASSERT_TRUE(found && entry->key == key);
    const Value value = cur->value + raise;
    entry->value.nodeInsert(cur, value);
    model_.InsertAfter(key, after, value, push);
    ++byHand_[key];
    record(cur->next, value, push, key);
  }

  void ExpectSameAsModel() {
    auto modelBucket = model_.buckets.begin();
    for (auto& [key, bucket] : queue.avl) {
      ASSERT_NE(modelBucket, model_.buckets.end());
      ASSERT_EQ(key, modelBucket->first);
      const auto& chain = modelBucket->second;
      ASSERT_EQ(bucket.Size(), static_cast<std::int64_t>(chain.size()) - byHand_[key]);
      auto item = chain.begin();
      for (const Node* node = bucket.head; node != nullptr; node = node->next, ++item) {
        ASSERT_NE(item, chain.end()) << "bucket " << key << " is longer";
        ASSERT_EQ(ids_.at(node), item->push) << "bucket " << key;
      }
      ASSERT_EQ(item, chain.end()) << "bucket " << key << " is shorter";
      ++modelBucket;
    }
    ASSERT_EQ(modelBucket, model_.buckets.end());
  }

  int Pushes() const { return static_cast<int>(nodes_.size()); }

  // The push whose node ends the run of equal values that the node of push `push` stands in.
  int LastOfItsValue(int push) const {
    const Node* node = nodes_[static_cast<std::size_t>(push)];
    while (node->next != nullptr && node->next->value == node->value) node = node->next;
    return ids_.at(node);
  }

  PriorityQueue queue = NewWithIntComparator();

 private:
  void record(const Node* node, Value value, int push, Value key) {
    ASSERT_NE(node, nullptr) << "push " << push;
    ASSERT_EQ(node->value, value) << "push " << push;
    ASSERT_TRUE(ids_.emplace(node, push).second) << "push " << push << " did not make a node";
    nodes_.push_back(node);
    keys_.push_back(key);
  }

  FilingModel model_;
  std::vector<const Node*> nodes_;  // by push
  std::vector<Value> keys_;         // by push: the key of the node's bucket
  std::unordered_map<const Node*, int> ids_;
  std::map<Value, std::int64_t> byHand_;
};

// Long buckets are filed through their indexes; short walks and new heads are not. Either way
// every node must land where the walk from the head puts it.
TEST(PriorityQueueTest, IndexedFilingKeepsTheWalksNodeOrder) {
  constexpr Value kMin = INT64_MIN, kMax = INT64_MAX;
  struct Case {
    const char* name;
    int pushes;
    std::function<Value(int, std::mt19937_64&)> value;
    bool indexed;           // some bucket's walks grow long
    int byHandEvery;        // a node put in by hand every so many pushes; 0 for none
    Value byHandRaise = 0;  // how much greater than the node before it such a node is, at most
    Value byHandLower = 0;  // how much smaller, at most; when not 0, after the last of a run
    int byHandBurst = 1;    // nodes by hand in a row, each after the one before it
  };
  auto uniform = [](Value low, Value high) {
    return [low, high](int, std::mt19937_64& random) {
      return std::uniform_int_distribution<Value>(low, high)(random);
    };
  };
  const Case cases[] = {
      {"random 63-bit", 6000, uniform(0, kMax), true, 0},
      {"whole range", 3000, uniform(kMin, kMax), true, 0},
      {"16 distinct", 5000, [](int, std::mt19937_64& r) { return Value(r() % 16) * 1000; }, true,
       0},
      {"3 distinct", 2000, [](int, std::mt19937_64& r) { return Value(r() % 3); }, true, 0},
      {"small range", 6000, uniform(0, 300), true, 0},
      {"many values and the greatest two", 4000,
       [](int i, std::mt19937_64& r) {
         return i % 40 == 39 ? kMax - Value(r() % 2) : Value(r() % 100000);
       },
       true, 0},
      {"extremes and neighbours", 3000,
       [](int, std::mt19937_64& r) {
         const Value values[] = {kMin, kMin + 1, -1, 0, 1, kMax - 1, kMax};
         return values[r() % 7];
       },
       true, 0},
      {"rising with dips", 4000,
       [](int i, std::mt19937_64& r) { return i % 7 == 0 ? Value(i) - Value(r() % 500) : i; }, true,
       0},
      {"sawtooth", 4000, [](int i, std::mt19937_64&) { return Value(i % 1000); }, true, 0},
      {"falling sawtooth", 4000, [](int i, std::mt19937_64&) { return Value(1000 - i % 1000); },
       false, 0},
      {"random with nodes put in by hand", 5000, uniform(0, 100000), true, 97},
      {"few distinct with nodes put in by hand", 3000,
       [](int, std::mt19937_64& r) { return Value(r() % 40); }, true, 13},
      {"random with a node by hand now and then out of order", 5000, uniform(0, 100000), true, 700,
       5000},
      {"random with nodes by hand often, some out of order", 3000, uniform(0, 100000), true, 3, 2},
      {"one bucket, nodes by hand into it in order", 3000, uniform(1 << 20, 1 << 21), true, 2},
      // By hand after the last node of a value, a copy or one less, which keeps the order: what
      // follows that node changes, and a push of the smaller value must go in before the new
      // node; in bursts, several such edits between two pushes.
      {"copies and smaller values by hand at the end of a run", 4000, uniform(0, 60), true, 5, 0,
       1},
      {"bursts of them", 4000, uniform(0, 300), true, 3, 0, 1, 4},
      // Values far apart, so that most such nodes are of a value new to the index.
      {"new values by hand at the end of a run", 4000, uniform(0, 1 << 30), true, 4, 0, 1 << 20},
      {"bursts of new values", 4000, uniform(0, 1 << 30), true, 3, 0, 1 << 20, 4},
      {"rising", 3000, [](int i, std::mt19937_64&) { return Value(i); }, false, 0},
      {"falling", 3000, [](int i, std::mt19937_64&) { return Value(-i); }, false, 0},
      {"all equal", 3000, [](int, std::mt19937_64&) { return Value(5); }, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 random(7);
    TrackedQueue tracked;
    for (int i = 0; i < c.pushes; ++i) {
      tracked.Push(c.value(i, random));
      if (c.byHandEvery != 0 && i % c.byHandEvery == c.byHandEvery - 1) {
        int after = static_cast<int>(random() % static_cast<unsigned>(tracked.Pushes()));
        for (int k = 0; k < c.byHandBurst; ++k) {
          if (c.byHandLower != 0) after = tracked.LastOfItsValue(after);
          const Value raise =
              c.byHandLower != 0
                  ? std::uniform_int_distribution<Value>(-c.byHandLower, c.byHandRaise)(random)
              : c.byHandRaise == 0 ? 0
                                   : Value(random() % static_cast<unsigned>(c.byHandRaise + 1));
          tracked.InsertByHand(after, raise);
          if (HasFatalFailure()) return;
          after = tracked.Pushes() - 1;
        }
      }
      if (HasFatalFailure()) return;
    }
    tracked.ExpectSameAsModel();
    if (HasFatalFailure()) return;
    EXPECT_EQ(tracked.queue.indexCount() > 0, c.indexed) << tracked.queue.indexCount();
  }
}

// Pushes into `bucket` through `queue`, each checked against the walk from the head as the chain
// was just before it: the new node must stand directly after the node that walk ends at.
void ExpectPushesWhereTheWalkPuts(PriorityQueue& queue, const PriorityList& bucket,
                                  const std::vector<Value>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Value value = values[i];
    const Node* before = nullptr;  // null: a new head
    if (value <= bucket.head->value) {
      before = bucket.head;
      while (before->next != nullptr && value < before->next->value) before = before->next;
    }
    const Node* next = before != nullptr ? before->next : bucket.head;
    queue.Push(value);
    const Node* made = before != nullptr ? before->next : bucket.head;
    ASSERT_NE(made, next) << "push " << i << " of " << value << " is elsewhere";
    ASSERT_EQ(made->value, value) << "push " << i;
    ASSERT_EQ(made->next, next) << "push " << i << " of " << value;
  }
}

// A chain moved in from elsewhere keeps its nodes in its own arena, whose names (not the
// queue's) the bucket's index must read; the arena grows under it, by the pushes into the chain,
// by the other queue's pushes and by nodes put in by hand (after the last node of a value, so
// that what follows it changes).
TEST(PriorityQueueTest, AChainMovedInIsFiledAsTheWalkWould) {
  enum class From { kQueue, kList };
  for (From from : {From::kQueue, From::kList}) {
    SCOPED_TRACE(from == From::kQueue ? "from another queue's bucket" : "from a list of its own");
    std::mt19937_64 random(11);
    auto draw = [&random] { return Value(random() % 100'000) + 1; };
    PriorityQueue other = NewWithIntComparator();
    PriorityQueue queue = NewWithIntComparator();
    queue.Push(0);
    for (int i = 0; i < 100; ++i) queue.Push(draw());
    PriorityList moved;
    if (from == From::kQueue) {
      other.Push(0);
      for (int i = 0; i < 3000; ++i) other.Push(draw());
      moved = std::move(other.avl.Floor(0).first->value);
    } else {
      for (Value v = 0; v < 3000; ++v) moved.nodeInsert(nullptr, v * 37);  // falling from the head
    }
    PriorityList& bucket = queue.avl.Floor(0).first->value;
    bucket = std::move(moved);
    ASSERT_NE(NodeArena::Of(bucket.head), NodeArena::Of(queue.avl.First().first));
    for (int round = 0; round < 300; ++round) {
      std::vector<Value> values(10);
      for (Value& v : values) v = draw();
      ExpectPushesWhereTheWalkPuts(queue, bucket, values);
      if (HasFatalFailure()) return;
      other.Push(draw());
      Node* node = bucket.head;
      for (auto steps = random() % 500; steps > 0 && node->next != nullptr; --steps) {
        node = node->next;
      }
      while (node->next != nullptr && node->next->value == node->value) node = node->next;
      bucket.nodeInsert(node, node->value - Value(random() % 2));
    }
    EXPECT_EQ(queue.indexCount(), 1);
    for (const Node* node = bucket.head; node->next != nullptr; node = node->next) {
      ASSERT_GE(node->value, node->next->value);
    }
  }
}

// Rising values are linked inline as new heads of the bucket that took the last value, while its
// head is the node the queue linked last. Each case changes the bucket's chain from outside
// between two runs of rising pushes (300 of them, past a region of nodes); the pushes after it
// go where the walk puts them, into whatever chain the bucket holds then, and the chains moved
// out keep theirs.
TEST(PriorityQueueTest, RisingHeadsFollowTheChainTheBucketHolds) {
  enum class Change { kNone, kMovedOutAndBack, kSwappedWithTheBucketAbove, kListMovedIn };
  struct Case {
    const char* name;
    Change change;
  };
  const Case cases[] = {
      {"unchanged", Change::kNone},
      {"moved out and back", Change::kMovedOutAndBack},
      {"swapped with the bucket above", Change::kSwappedWithTheBucketAbove},
      {"a list of its own moved in", Change::kListMovedIn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PriorityQueue queue = NewWithIntComparator();
    queue.Push(1'000'000);  // the bucket above, which bounds the rising one
    for (Value v = 0; v < 300; ++v) queue.Push(v);
    PriorityList& rising = queue.avl.Floor(0).first->value;
    PriorityList& above = queue.avl.Floor(1'000'000).first->value;
    ASSERT_EQ(rising.size, 300);
    ASSERT_EQ(rising.head->value, 299);
    PriorityList list;
    switch (c.change) {
      case Change::kNone:
        break;
      case Change::kMovedOutAndBack: {
        PriorityList out = std::move(rising);
        rising = std::move(out);
        break;
      }
      case Change::kSwappedWithTheBucketAbove: {
        PriorityList out = std::move(rising);
        rising = std::move(above);
        above = std::move(out);
        break;
      }
      case Change::kListMovedIn:
        list.nodeInsert(nullptr, 5);
        rising = std::move(list);
        break;
    }
    const std::int64_t aboveSize = above.size;
    const Value aboveHead = above.head->value;
    std::vector<Value> values;
    for (Value v = 300; v < 600; ++v) values.push_back(v);
    ExpectPushesWhereTheWalkPuts(queue, rising, values);
    if (HasFatalFailure()) return;
    EXPECT_EQ(above.size, aboveSize);
    EXPECT_EQ(above.head->value, aboveHead);
    EXPECT_EQ(queue.size, 601);
    EXPECT_EQ(queue.Max(), std::make_pair(Value{1'000'000}, true));
  }
}

// Nodes past the blocks that have names cannot be indexed: the bucket gives its index up, from
// its first build or in the middle of its pushes and of nodes put in by hand, and its pushes walk
// the chain, each where the walk puts it, with no build per push.
TEST(PriorityQueueTest, ChainsPastTheNamedBlocksAreWalked) {
  struct Limit {
    ~Limit() { plist::internal::LimitNamedBlocksForTesting(-1); }
  } restore;
  for (std::int64_t blocks : {0, 4, 6}) {
    SCOPED_TRACE(std::to_string(blocks) + " named blocks");
    plist::internal::LimitNamedBlocksForTesting(blocks);
    std::mt19937_64 random(3);
    TrackedQueue tracked;
    for (int i = 0; i < 4000; ++i) {
      tracked.Push(Value(random() % 1'000'000));
      if (i % 50 == 49) {
        const int push = static_cast<int>(random() % static_cast<unsigned>(tracked.Pushes()));
        tracked.InsertByHand(tracked.LastOfItsValue(push), -1);
      }
      if (HasFatalFailure()) return;
    }
    tracked.ExpectSameAsModel();
    if (HasFatalFailure()) return;
    EXPECT_GT(tracked.queue.indexCount(), 0);
    EXPECT_LE(tracked.queue.indexBuilds(), 2 * tracked.queue.indexCount());
  }
}

TEST(PriorityQueueTest, MinAndMax) {
  struct Case {
    const char* name;
    std::vector<Value> pushes;
    std::pair<Value, bool> min, max;
  };
  const Case cases[] = {
      {"empty", {}, {0, false}, {0, false}},
      {"one value", {4}, {4, true}, {4, true}},
      {"mixed", {5, 3, 7, 5, 1}, {1, true}, {7, true}},
      {"two buckets", {10, 2, 15, 12, 3, 2, 20}, {2, true}, {20, true}},
      {"rising", {0, 1, 2, 3}, {0, true}, {3, true}},
      {"falling", {4, 3, 2, 1, 0}, {0, true}, {4, true}},
      {"extremes", {INT64_MAX, INT64_MIN}, {INT64_MIN, true}, {INT64_MAX, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PriorityQueue queue = NewWithIntComparator();
    for (Value v : c.pushes) queue.Push(v);
    EXPECT_EQ(queue.Min(), c.min);
    EXPECT_EQ(queue.Max(), c.max);
  }
}

// Const operations of the map may run at once on several threads; reading the allocator of a
// queue's map must not touch its arena's count (ThreadSanitizer checks this in its build).
TEST(PriorityQueueTest, TheMapsAllocatorIsReadWithoutARace) {
  PriorityQueue queue = NewWithIntComparator();
  for (Value v : {5, 3, 7}) queue.Push(v);
  const PriorityQueue::Map& map = queue.avl;
  const NodeArena* arena = NodeArena::Of(map.First().first);
  const std::int64_t holders = arena->Holders();
  auto read = [&map, arena] {
    for (int i = 0; i < 10000; ++i) {
      if (map.get_allocator().Arena().get() != arena) std::abort();
    }
  };
  std::thread one(read);
  std::thread two(read);
  one.join();
  two.join();
  EXPECT_EQ(arena->Holders(), holders);
  const ArenaAllocator<PriorityList> copy = map.get_allocator();  // a copy holds the arena
  EXPECT_EQ(arena->Holders(), holders + 1);
}

// The map's entries and a bucket's values read by range-for, as standard forward ranges.
TEST(PriorityQueueTest, RangeForOverBucketsAndValues) {
  static_assert(std::forward_iterator<PriorityQueue::Map::iterator>);
  static_assert(std::forward_iterator<PriorityQueue::Map::const_iterator>);
  PriorityQueue queue = NewWithIntComparator();
  for (Value v : {10, 2, 15, 12, 3, 2, 20}) queue.Push(v);
  std::vector<std::string> seen;
  for (auto& [key, bucket] : queue.avl) {
    std::string text = std::to_string(key) + ":";
    for (Value v : bucket) text += " " + std::to_string(v);
    seen.push_back(text);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"2: 3 2 2", "10: 20 15 12 10"}));
  const PriorityQueue& reading = queue;
  EXPECT_EQ(std::distance(reading.avl.begin(), reading.avl.end()), 2);
  PriorityQueue::Map::const_iterator first = queue.avl.begin();  // mutable converts to const
  EXPECT_EQ(first->key, 2);
  EXPECT_EQ(++first, std::next(reading.avl.begin()));
  EXPECT_EQ(++first, reading.avl.end());
}

}  // namespace
}  // namespace plist
