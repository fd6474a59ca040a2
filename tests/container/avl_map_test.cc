#include <plist/container/avl_map.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <plist/text/text_form.h>

namespace {

struct ThreeWay {
  int operator()(std::int64_t a, std::int64_t b) const { return (a > b) - (a < b); }
};

using IntMap = plist::container::AvlMap<std::int64_t, std::int64_t, ThreeWay>;

// The AVL bound on the height of a tree of n entries, exactly: an AVL tree of height h has at
// least N(h) = N(h-1) + N(h-2) + 1 entries, N(0) = 0, N(1) = 1. This implies, and is tighter
// than, h <= 1.44 * log2(n + 2).
bool WithinAvlHeight(int height, std::int64_t n) {
  std::int64_t shorter = 0, fewest = 0;  // N(h - 2), N(h - 1), then N(h - 1), N(h)
  for (int h = 1; h <= height; ++h) {
    std::int64_t next = fewest + shorter + 1;
    shorter = fewest;
    fewest = next;
  }
  return n >= fewest && height <= 1.44 * std::log2(static_cast<double>(n) + 2);
}

std::vector<std::pair<std::int64_t, std::int64_t>> InOrder(IntMap& map) {
  std::vector<std::pair<std::int64_t, std::int64_t>> entries;
  for (auto it = map.Begin(); it.Next();) entries.emplace_back(it.Key(), it.Value());
  return entries;
}

std::vector<std::pair<std::int64_t, std::int64_t>> InOrder(
    const std::map<std::int64_t, std::int64_t>& map) {
  return {map.begin(), map.end()};
}

class AvlMapFixedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::int64_t key : {9, 2, 3, 4, 5, 6, 8, 1}) map.Insert(key, key);
  }
  IntMap map{ThreeWay{}};
};

TEST_F(AvlMapFixedTest, ValuesAndIterationAreInKeyOrder) {
  EXPECT_EQ(map.Values(), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 8, 9}));
  EXPECT_EQ(map.Size(), 8);
  auto it = map.Begin();
  ASSERT_TRUE(it.Next());
  EXPECT_EQ(it.Key(), 1);
  EXPECT_EQ(&it.entry().value, &it.Value());
  std::vector<std::int64_t> keys{it.Key()};
  while (it.Next()) keys.push_back(it.Key());
  EXPECT_EQ(keys, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 8, 9}));
  EXPECT_FALSE(it.Next()) << "a finished cursor stays finished";
}

TEST_F(AvlMapFixedTest, FloorAndCeiling) {
  struct Case {
    std::int64_t probe;
    bool floorFound;
    std::int64_t floorKey;
    bool ceilingFound;
    std::int64_t ceilingKey;
  };
  const Case cases[] = {
      {10, true, 9, false, 0},        {9, true, 9, true, 9},  {7, true, 6, true, 8},
      {1, true, 1, true, 1},          {0, false, 0, true, 1}, {INT64_MIN, false, 0, true, 1},
      {INT64_MAX, true, 9, false, 0},
  };
  const IntMap& constMap = map;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.probe);
    auto [floor, floorFound] = map.Floor(c.probe);
    auto [ceiling, ceilingFound] = map.Ceiling(c.probe);
    ASSERT_EQ(floorFound, c.floorFound);
    ASSERT_EQ(ceilingFound, c.ceilingFound);
    EXPECT_EQ(constMap.Floor(c.probe).first, floor);
    EXPECT_EQ(constMap.Ceiling(c.probe).first, ceiling);
    if (floorFound) {
      EXPECT_EQ(floor->key, c.floorKey);
      EXPECT_EQ(floor->value, c.floorKey);
    } else {
      EXPECT_EQ(floor, nullptr);
    }
    if (ceilingFound) {
      EXPECT_EQ(ceiling->key, c.ceilingKey);
    } else {
      EXPECT_EQ(ceiling, nullptr);
    }
  }
}

TEST_F(AvlMapFixedTest, EntryReadsAsItsKey) {
  auto [entry, found] = map.Floor(10);
  ASSERT_TRUE(found);
  EXPECT_EQ(plist::text::Format(*entry), "9");
  EXPECT_EQ(entry->String(), "9");
  EXPECT_EQ(plist::text::Join("Floor", entry), "Floor 9");
}

TEST(AvlMapTest, EmptyMap) {
  IntMap map{ThreeWay{}};
  EXPECT_EQ(map.Size(), 0);
  EXPECT_EQ(map.Height(), 0);
  EXPECT_EQ(map.Floor(0), (std::pair<IntMap::Entry*, bool>{nullptr, false}));
  EXPECT_EQ(map.Ceiling(0), (std::pair<IntMap::Entry*, bool>{nullptr, false}));
  EXPECT_TRUE(map.Values().empty());
  auto it = map.Begin();
  EXPECT_FALSE(it.Next());
  map.Insert(4, 40);
  EXPECT_EQ(map.Height(), 1);
  EXPECT_EQ(map.Size(), 1);
}

// Three keys in each of the four orders that need a single or a double rotation.
TEST(AvlMapTest, EachRotationCaseBalancesThreeKeys) {
  const std::vector<std::int64_t> orders[] = {{1, 2, 3}, {3, 2, 1}, {3, 1, 2}, {1, 3, 2}};
  for (const auto& order : orders) {
    IntMap map{ThreeWay{}};
    for (std::int64_t key : order) map.Insert(key, key);
    EXPECT_EQ(map.Height(), 2) << plist::text::Format(order);
    EXPECT_EQ(map.Values(), (std::vector<std::int64_t>{1, 2, 3})) << plist::text::Format(order);
  }
}

// Inserting 1 .. 2^k - 1 in ascending order is the classic worst case of an unbalanced tree;
// AVL rotations turn it into the perfect tree of height k.
TEST(AvlMapTest, AscendingInsertsBuildAPerfectTree) {
  IntMap map{ThreeWay{}};
  constexpr int kLevels = 16;
  for (std::int64_t key = 1; key < (std::int64_t{1} << kLevels); ++key) map.Insert(key, -key);
  EXPECT_EQ(map.Height(), kLevels);
  EXPECT_EQ(map.Size(), (std::int64_t{1} << kLevels) - 1);
}

// The map against std::map: the same inserts, the same answers, and the AVL height bound after
// every insert.
TEST(AvlMapTest, MatchesStdMap) {
  struct Case {
    const char* name;
    std::int64_t count;
    std::int64_t lowest;
    std::int64_t highest;  // keys are drawn from [lowest, highest]
  };
  const Case cases[] = {
      {"many repeated keys", 2000, -50, 50},
      {"few repeats", 2000, -1'000'000, 1'000'000},
      {"whole int64 range", 2000, INT64_MIN, INT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 random(20240611);
    std::uniform_int_distribution<std::int64_t> keys(c.lowest, c.highest);
    IntMap map{ThreeWay{}};
    std::map<std::int64_t, std::int64_t> expected;
    for (std::int64_t i = 0; i < c.count; ++i) {
      std::int64_t key = keys(random);
      map.Insert(key, i);
      expected[key] = i;
      ASSERT_EQ(map.Size(), static_cast<std::int64_t>(expected.size()));
      ASSERT_TRUE(WithinAvlHeight(map.Height(), map.Size()))
          << "height " << map.Height() << " for " << map.Size() << " entries";
      ASSERT_TRUE(map.Balanced()) << "after inserting " << key;
      ASSERT_EQ(InOrder(map), InOrder(expected)) << "after inserting " << key;
      for (int lookup = 0; lookup < 4; ++lookup) {
        std::int64_t probe = keys(random);
        auto above = expected.upper_bound(probe);
        auto [floor, floorFound] = map.Floor(probe);
        ASSERT_EQ(floorFound, above != expected.begin()) << "Floor " << probe;
        if (floorFound) {
          ASSERT_EQ(floor->key, std::prev(above)->first) << "Floor " << probe;
        }
        auto atOrAbove = expected.lower_bound(probe);
        auto [ceiling, ceilingFound] = map.Ceiling(probe);
        ASSERT_EQ(ceilingFound, atOrAbove != expected.end()) << "Ceiling " << probe;
        if (ceilingFound) {
          ASSERT_EQ(ceiling->key, atOrAbove->first) << "Ceiling " << probe;
        }
      }
    }
    std::vector<std::int64_t> values;
    for (const auto& [key, value] : expected) values.push_back(value);
    EXPECT_EQ(map.Values(), values);
  }
}

// A key that knows whether it is a lookup's probe, and a comparison that records the roles of
// its arguments, to check the order in which lookups pass them.
struct TaggedKey {
  std::int64_t value;
  bool probe;
};

struct RecordingCompare {
  std::vector<std::pair<bool, bool>>* calls;  // (first is a probe, second is a probe)
  int operator()(const TaggedKey& a, const TaggedKey& b) const {
    calls->emplace_back(a.probe, b.probe);
    return (a.value > b.value) - (a.value < b.value);
  }
};

TEST(AvlMapTest, LookupsPassTheProbeFirst) {
  std::vector<std::pair<bool, bool>> calls;
  plist::container::AvlMap<TaggedKey, int, RecordingCompare> map(RecordingCompare{&calls});
  for (std::int64_t key : {50, 20, 80, 10, 30, 70, 90}) map.Insert({key, false}, 0);
  for (std::int64_t probe : {5, 10, 25, 95}) {
    calls.clear();
    map.Floor({probe, true});
    map.Ceiling({probe, true});
    ASSERT_FALSE(calls.empty());
    for (auto [firstIsProbe, secondIsProbe] : calls) {
      EXPECT_TRUE(firstIsProbe) << probe;
      EXPECT_FALSE(secondIsProbe) << probe;
    }
  }
}

// InsertLeast keeps the links of the left edge from one call to the next; whatever comes in
// between (an Insert anywhere, a move of the map) must not leave it a stale edge. Checked
// against std::map after every step: order, balance and the entries themselves.
TEST(AvlMapTest, InsertLeastInterleavedWithOtherChanges) {
  struct Case {
    const char* name;
    int insertEvery;  // an Insert of a key above the least every so many steps; 0 for none
    int moveEvery;    // the map moved to a new one and back every so many steps; 0 for none
  };
  const Case cases[] = {
      {"least keys only", 0, 0},
      {"an insert now and then", 7, 0},
      {"an insert every other step", 2, 0},
      {"moved now and then", 0, 5},
      {"both", 3, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 random(17);
    IntMap map{ThreeWay{}};
    std::map<std::int64_t, std::int64_t> want;
    std::int64_t least = 0;
    for (int step = 1; step <= 3000; ++step) {
      if (c.insertEvery != 0 && step % c.insertEvery == 0) {
        // Near the left edge, between the least keys, so that its rotations reach the edge.
        const std::int64_t key = least + 1 + static_cast<std::int64_t>(random() % 4999);
        map.Insert(key, step);
        want[key] = step;
      } else {
        least -= 1000;
        ASSERT_EQ(map.InsertLeast(least, step)->key, least);
        want[least] = step;
      }
      if (c.moveEvery != 0 && step % c.moveEvery == 0) {
        IntMap moved(std::move(map));
        map = std::move(moved);
      }
      ASSERT_EQ(map.Size(), static_cast<std::int64_t>(want.size()));
      ASSERT_TRUE(WithinAvlHeight(map.Height(), map.Size())) << "step " << step;
      ASSERT_TRUE(map.Balanced()) << "step " << step;
      if (step % 100 == 0) {
        ASSERT_EQ(InOrder(map), InOrder(want)) << "step " << step;
      }
    }
    EXPECT_EQ(InOrder(map), InOrder(want));
  }
}

// Keys that compare equal but can be told apart, to see which one the map keeps.
struct LabelledKey {
  std::int64_t order;
  std::string label;
};

struct ByOrder {
  int operator()(const LabelledKey& a, const LabelledKey& b) const {
    return (a.order > b.order) - (a.order < b.order);
  }
};

TEST(AvlMapTest, EqualKeyReplacesKeyAndValueInPlace) {
  plist::container::AvlMap<LabelledKey, std::string, ByOrder> map(ByOrder{});
  map.Insert({3, "three"}, "old");
  map.Insert({1, "one"}, "a");
  map.Insert({5, "five"}, "b");
  auto [before, found] = map.Floor({3, ""});
  ASSERT_TRUE(found);

  map.Insert({3, "THREE"}, "new");

  EXPECT_EQ(map.Size(), 3);
  auto [after, foundAfter] = map.Floor({3, ""});
  ASSERT_TRUE(foundAfter);
  EXPECT_EQ(after, before) << "the entry is overwritten where it stands";
  EXPECT_EQ(after->key.label, "THREE");
  EXPECT_EQ(after->value, "new");
  EXPECT_EQ(map.Values(), (std::vector<std::string>{"a", "new", "b"}));
}

// A key decides where its entry stands, so no way of reaching an entry lets it be changed; the
// value can be.
template <class Reached>
constexpr bool kKeyIsConst =
    std::is_const_v<std::remove_reference_t<decltype((std::declval<Reached>().key))>>;
TEST(AvlMapTest, KeysAreConstHoweverAnEntryIsReached) {
  static_assert(kKeyIsConst<IntMap::Entry&>);
  static_assert(kKeyIsConst<decltype(*std::declval<IntMap::iterator>())>);
  static_assert(kKeyIsConst<decltype(*std::declval<IntMap::const_iterator>())>);
  static_assert(kKeyIsConst<decltype(std::declval<IntMap::Iterator>().entry())>);
  static_assert(kKeyIsConst<decltype(*std::declval<IntMap&>().Floor(0).first)>);
  static_assert(!std::is_assignable_v<decltype((std::declval<IntMap::Entry&>().key)), int>);
  IntMap map{ThreeWay{}};
  map.Insert(1, 10);
  for (auto& [key, value] : map) {
    static_assert(std::is_const_v<std::remove_reference_t<decltype(key)>>);
    value = key + 1;
  }
  EXPECT_EQ(map.Floor(1).first->value, 2);
}

TEST(AvlMapTest, EntriesStayPutWhileTheTreeRotates) {
  IntMap map{ThreeWay{}};
  map.Insert(0, 0);
  IntMap::Entry* first = map.Floor(0).first;
  for (std::int64_t key = 1; key < 1000; ++key) map.Insert(key, key);
  EXPECT_EQ(map.Floor(0).first, first);
  EXPECT_EQ(first->key, 0);
}

using PointerMap = plist::container::AvlMap<std::int64_t, std::unique_ptr<int>, ThreeWay>;

// Values() copies, so it exists only for copyable mapped values.
template <class Map>
concept HasValues = requires(const Map& map) {
  map.Values();
};
static_assert(!HasValues<PointerMap>);
static_assert(HasValues<IntMap>);

TEST(AvlMapTest, HoldsMoveOnlyValues) {
  PointerMap map{ThreeWay{}};
  for (int key : {3, 1, 2}) map.Insert(key, std::make_unique<int>(key * 10));
  map.Insert(2, std::make_unique<int>(99));
  ASSERT_EQ(map.Size(), 3);
  EXPECT_EQ(*map.Floor(2).first->value, 99);

  std::vector<int> seen;
  for (auto it = map.Begin(); it.Next();) seen.push_back(*it.Value());
  EXPECT_EQ(seen, (std::vector<int>{10, 99, 30}));
}

// The queue opens a bucket with Insert(bucket.head->value, std::move(bucket)): the key is read
// out of the very value being handed over, whichever argument is evaluated first.
TEST(AvlMapTest, KeyMayBeReadFromTheValueBeingMoved) {
  PointerMap map{ThreeWay{}};
  for (int key : {8, 4, 6}) {
    auto value = std::make_unique<int>(key);
    map.Insert(*value, std::move(value));
  }
  std::vector<int> seen;
  for (auto it = map.Begin(); it.Next();)
    seen.push_back(*it.Value() * 100 + static_cast<int>(it.Key()));
  EXPECT_EQ(seen, (std::vector<int>{404, 606, 808}));
}

// A value that records its key when it is destroyed holding it (a moved-from one records
// nothing).
struct RecordsItsEnd {
  std::int64_t key;
  std::vector<std::int64_t>* ended;
  RecordsItsEnd(std::int64_t k, std::vector<std::int64_t>* e) : key(k), ended(e) {}
  RecordsItsEnd(RecordsItsEnd&& other) noexcept
      : key(other.key), ended(std::exchange(other.ended, nullptr)) {}
  RecordsItsEnd& operator=(RecordsItsEnd&&) = delete;
  ~RecordsItsEnd() {
    if (ended != nullptr) ended->push_back(key);
  }
};

// Destroying a map, or assigning another over it, destroys every entry exactly once, whatever
// the shape of the tree: deep left edges from InsertLeast, ascending runs, random keys.
TEST(AvlMapTest, DestructionEndsEveryEntryOnce) {
  using EndMap = plist::container::AvlMap<std::int64_t, RecordsItsEnd, ThreeWay>;
  struct Case {
    const char* name;
    std::vector<std::int64_t> keys;
    bool least;  // InsertLeast, each key below the ones before
  };
  std::vector<std::int64_t> ascending(3000), descending(3000), random(3000);
  std::mt19937_64 draw(23);
  for (std::int64_t i = 0; i < 3000; ++i) {
    ascending[i] = i;
    descending[i] = -i;
    random[i] = static_cast<std::int64_t>(draw() % 1'000'000'000);
  }
  const Case cases[] = {
      {"empty", {}, false},
      {"one entry", {5}, false},
      {"ascending", ascending, false},
      {"descending, at the least end", descending, true},
      {"random", random, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool byAssignment : {false, true}) {
      SCOPED_TRACE(byAssignment ? "assigned over" : "destroyed");
      std::vector<std::int64_t> ended;
      std::map<std::int64_t, int> held;
      {
        EndMap map{ThreeWay{}};
        for (std::int64_t key : c.keys) {
          if (c.least) {
            map.InsertLeast(key, RecordsItsEnd(key, &ended));
          } else {
            map.Insert(key, RecordsItsEnd(key, &ended));
          }
          held[key] = 1;
        }
        ended.clear();  // the ones that an equal key replaced
        if (byAssignment) {
          map = EndMap{ThreeWay{}};
          EXPECT_EQ(ended.size(), held.size());
        }
      }
      std::sort(ended.begin(), ended.end());
      std::vector<std::int64_t> want;
      for (const auto& [key, one] : held) want.push_back(key);
      EXPECT_EQ(ended, want);
    }
  }
}

TEST(AvlMapTest, MovingTransfersTheEntries) {
  PointerMap source{ThreeWay{}};
  for (int key : {1, 2, 3}) source.Insert(key, std::make_unique<int>(key));
  int* two = source.Floor(2).first->value.get();

  PointerMap moved(std::move(source));
  EXPECT_EQ(moved.Size(), 3);
  EXPECT_EQ(moved.Floor(2).first->value.get(), two);
  EXPECT_EQ(source.Size(), 0);
  EXPECT_EQ(source.Height(), 0);
  EXPECT_FALSE(source.Begin().Next());
  EXPECT_FALSE(source.Floor(2).second);

  source.Insert(7, std::make_unique<int>(7));  // a moved-from map is still usable
  EXPECT_EQ(*source.Floor(100).first->value, 7);

  moved = std::move(source);
  EXPECT_EQ(moved.Size(), 1);
  EXPECT_EQ(*moved.Ceiling(0).first->value, 7);
  EXPECT_EQ(source.Size(), 0);
  EXPECT_FALSE(source.Ceiling(0).second);
}

}  // namespace
