// The package's structures next to the standard containers a user would pick instead, timed by
// Google Benchmark. Every case reports the counter `values`, the values one iteration handles,
// so that time per iteration divided by it reads as nanoseconds per value.
//
// Cases, by the first part of their names:
//   push_rising, push_falling,      one iteration each: a fresh container, N values pushed,
//   push_random, push_16_distinct,  walked once, then released. Meant to run one case per
//   push_sawtooth                   process (bench/run.sh does), so that every container starts
//                                   on memory the process has never used and on an allocator
//                                   with nothing cached. The values are 0..N-1, N-1..0, uniform
//                                   63-bit draws, draws from 16 distinct 63-bit values, or
//                                   0..999 over and over (kSawtoothTooth). A call still pushing
//                                   after the cap (--plist_cap_seconds=S, default 10) stops
//                                   there and fails with "over cap".
//                                   --plist_prefault_per_value=BYTES touches and frees that
//                                   much memory per value first (see prefaultPerValue).
//   mirror_BenchmarkPQ              what the test program's BenchmarkPQ does per call
//   map_insert, map_floor           the ordered map against std::map at 10^6 keys
//   list_five                       what BenchmarkPList does per iteration
//
// The push cases time the container's whole life (construction, the pushes, the release) and
// add counters, each per value: fill_ns and release_ns (wall time of the two parts), user_ns
// and sys_ns (the process's processor time over both), peak_bytes (the growth of the resident
// set's peak while the container filled), held_bytes (the growth of the resident set once it
// was full) and iterate_ns (one walk over every value, in the container's own order, between
// filling and releasing; not part of the case's time).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <forward_list>
#include <functional>
#include <iterator>
#include <map>
#include <new>
#include <numeric>
#include <optional>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/btree_set.h>

#include <plist/container/avl_map.h>
#include <plist/priority_list.h>
#include <plist/priority_queue.h>

namespace {

using plist::Value;

constexpr std::uint64_t kSeed = 20240601;

// How long one push case may go on before it stops and fails with "over cap"; set from
// --plist_cap_seconds. The filing rule's quadratic orders would otherwise run for most of an hour.
double capSeconds = 10;

// Bytes per value that a push case touches and hands back before it starts, set from
// --plist_prefault_per_value (0, the default: none). On a virtual machine the first touch of
// memory that the guest has not used lately costs the host's work on top of the kernel's zeroing,
// and a fresh process gets such memory or not by chance: 1.5 to 21 ns per 16 bytes here. Memory
// touched and unmapped just before comes back with only the kernel's zeroing to pay, as on a
// machine of its own. The container still gets pages never used by the process and an allocator
// with nothing cached.
double prefaultPerValue = 0;

enum class Order { kRising, kFalling, kRandom, kSixteenDistinct, kSawtooth };

// The values of one tooth of the sawtooth order: 0 up to one less than this, then again.
constexpr std::int64_t kSawtoothTooth = 1000;

// The filing rule of the queue written with the standard containers: buckets in a std::map,
// each a std::forward_list kept largest first.
class StdBucketQueue {
 public:
  void Push(Value value) {
    ++size_;
    auto next = buckets_.upper_bound(value);
    if (next == buckets_.begin()) {
      buckets_.emplace_hint(next, value, std::forward_list<Value>{value});
      return;
    }
    std::forward_list<Value>& bucket = std::prev(next)->second;
    auto cur = bucket.begin();
    if (value > *cur) {
      bucket.push_front(value);
      return;
    }
    for (auto after = std::next(cur); after != bucket.end() && value < *after; ++after) cur = after;
    bucket.insert_after(cur, value);
  }

  std::int64_t Size() const { return size_; }

  // Every value once, bucket by bucket in key order, each from its head, into `visit`.
  template <class Visit>
  void Walk(Visit visit) const {
    for (const auto& [key, bucket] : buckets_) {
      for (Value v : bucket) visit(v);
    }
  }

 private:
  std::map<Value, std::forward_list<Value>> buckets_;
  std::int64_t size_ = 0;
};

// The floor that any structure of linked 16-byte nodes pays: each push writes one node, linked
// to the one before, at the next free place of a block of huge pages, and the release unmaps
// the blocks. No comparison and no search: what is left is the memory traffic and the kernel's
// zeroing of fresh pages.
class BumpLimit {
 public:
  BumpLimit() = default;
  // Blocks are owned; two limits must not unmap the same one.
  BumpLimit(const BumpLimit&) = delete;
  BumpLimit& operator=(const BumpLimit&) = delete;
  ~BumpLimit() {
    for (Block* block = newest_; block != nullptr;) {
      Block* previous = block->previous;
      munmap(block, kBlockBytes);
      block = previous;
    }
  }

  [[gnu::always_inline]] void Push(Value value) {
    if (free_ == end_) [[unlikely]]
      grow();
    head_ = ::new (static_cast<void*>(free_++)) Node{head_, value};
  }

  std::int64_t Size() const {
    if (newest_ == nullptr) return 0;
    const std::int64_t full = (blocks_ - 1) * (kNodesPerBlock - 1);
    return full + (free_ - reinterpret_cast<Node*>(newest_)) - 1;
  }

  // Every value once, newest first, along the links.
  template <class Visit>
  void Walk(Visit visit) const {
    for (const Node* node = head_; node != nullptr; node = node->next) visit(node->value);
  }

 private:
  struct Node {
    Node* next;
    Value value;
  };
  // A block's first 16 bytes, one node's room.
  struct Block {
    Block* previous;
    std::size_t unused;
  };
  static constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
  static constexpr std::size_t kBlockBytes = std::size_t{64} << 20;
  static constexpr std::int64_t kNodesPerBlock = kBlockBytes / sizeof(Node);

  void grow() {
    // 2 MiB more than a block, less the ends, so that the block starts on a huge page.
    const std::size_t mapped = kBlockBytes + kHugePageBytes;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const std::uintptr_t tail = aligned + kBlockBytes;
    if (start + mapped > tail) munmap(reinterpret_cast<void*>(tail), start + mapped - tail);
    void* block = reinterpret_cast<void*>(aligned);
    madvise(block, kBlockBytes, MADV_HUGEPAGE);  // before the first touch; a refusal costs speed
    newest_ = ::new (block) Block{newest_, 0};
    ++blocks_;
    Node* first = static_cast<Node*>(block);
    free_ = first + 1;
    end_ = first + kNodesPerBlock;
  }

  Node* free_ = nullptr;
  Node* end_ = nullptr;
  Node* head_ = nullptr;
  Block* newest_ = nullptr;
  std::int64_t blocks_ = 0;
};

// The rivals of the push cases, each behind the same three calls. Walk visits every value once
// in the container's own order: the ordered ones in their order (plist bucket by bucket in key
// order, each from its head), the heaps in their array's order.
struct PlistRival {
  plist::PriorityQueue queue = plist::NewWithIntComparator();
  [[gnu::always_inline]] void Push(Value v) { queue.Push(v); }
  std::int64_t Size() const { return queue.size; }
  template <class Visit>
  void Walk(Visit visit) {
    for (auto& [key, bucket] : queue.avl) {
      for (Value v : bucket) visit(v);
    }
  }
};
template <class Compare>
struct HeapRival {
  // The heap's array, which std::priority_queue keeps as a protected member.
  struct Heap : std::priority_queue<Value, std::vector<Value>, Compare> {
    using std::priority_queue<Value, std::vector<Value>, Compare>::c;
  };
  Heap heap;
  [[gnu::always_inline]] void Push(Value v) { heap.push(v); }
  std::int64_t Size() const { return static_cast<std::int64_t>(heap.size()); }
  template <class Visit>
  void Walk(Visit visit) const {
    for (Value v : heap.c) visit(v);
  }
};
template <class Set>
struct SetRival {
  Set set;
  [[gnu::always_inline]] void Push(Value v) { set.insert(v); }
  std::int64_t Size() const { return static_cast<std::int64_t>(set.size()); }
  template <class Visit>
  void Walk(Visit visit) const {
    for (Value v : set) visit(v);
  }
};
using MultisetRival = SetRival<std::multiset<Value>>;
using BtreeRival = SetRival<absl::btree_multiset<Value>>;
struct BucketsRival {
  StdBucketQueue queue;
  [[gnu::always_inline]] void Push(Value v) { queue.Push(v); }
  std::int64_t Size() const { return queue.Size(); }
  template <class Visit>
  void Walk(Visit visit) const {
    queue.Walk(visit);
  }
};

// The values of the drawn orders, made before the clock starts; empty for rising and falling
// values, which are computed as they are pushed. The same for every rival and every run.
std::vector<Value> DrawnValues(Order order, std::int64_t n) {
  std::mt19937_64 random(kSeed);
  const auto draw63 = [&random] { return static_cast<Value>(random() >> 1); };
  std::vector<Value> values;
  if (order == Order::kRandom) {
    values.resize(static_cast<std::size_t>(n));
    for (Value& v : values) v = draw63();
  } else if (order == Order::kSixteenDistinct) {
    std::array<Value, 16> distinct;
    for (Value& d : distinct) d = draw63();
    values.resize(static_cast<std::size_t>(n));
    for (Value& v : values) v = distinct[random() % distinct.size()];
  }
  return values;
}

// The process's resident set now and its peak, in bytes, from /proc/self/status (zeros where it
// cannot be read). Into a buffer on the stack, with no allocation: a reading between the empty
// and the full container must not touch memory of its own, or at 10^3 values the harness's
// first stream buffer and its pages (16 pages here, 65 bytes per value) count as the container's.
struct ResidentSet {
  std::int64_t now = 0;
  std::int64_t peak = 0;
};

ResidentSet ReadResidentSet() {
  ResidentSet set;
  char text[4096];
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return set;
  std::size_t length = 0;
  for (ssize_t got;
       length < sizeof text && (got = read(fd, text + length, sizeof text - length)) > 0;) {
    length += static_cast<std::size_t>(got);
  }
  close(fd);
  const std::string_view status(text, length);
  const auto kib = [status](std::string_view name) -> std::int64_t {
    const std::size_t at = status.find(name);
    if (at == std::string_view::npos) return 0;
    std::string_view rest = status.substr(at + name.size());
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    std::int64_t figure = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), figure);
    return figure;
  };
  set.now = kib("\nVmRSS:") * 1024;
  set.peak = kib("\nVmHWM:") * 1024;
  return set;
}

// Starts the resident set's peak again from what the process holds now (Linux 4.0 on). Where
// the kernel refuses, the peak stays the process's own, which for a fresh process that has
// freed nothing large is about the same. The kernel starts it from its per-processor estimate
// of the resident set, which can be some pages above the exact figure that VmRSS shows
// (24–28 KiB here after the touch and unmap of `Prefault`): see PeakGrowth.
void ResetPeakResidentSet() {
  const int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t wrote = write(fd, "5", 1);
  close(fd);
}

// The growth of the resident set's peak from `empty`, read just after ResetPeakResidentSet, to
// `full`. While the peak is still the one that the reset set, no page that the container
// touched raised it: the peak of its filling was at most that estimate, and the exact figure
// now is the best known, so the estimate's excess is not counted as the container's.
std::int64_t PeakGrowth(const ResidentSet& empty, const ResidentSet& full) {
  const std::int64_t peak = full.peak > empty.peak ? full.peak : full.now;
  return std::max(peak, full.now) - empty.now;
}

// The processor time the process has used so far, in seconds.
struct CpuTimes {
  double user = 0;
  double system = 0;
};

CpuTimes ReadCpuTimes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// Maps every page of the program's and its libraries' loaded segments into the process. The
// resident set counts the file pages of code as well as memory: a container's code that runs for
// the first time during the fill would otherwise add the pages its faults map (up to 16 a fault,
// read around it), 28 to 37 KiB seen at 10^3 rising values, 29 to 37 bytes a value of noise.
void MapProgramPages() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) {
        const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD || (segment.p_flags & PF_R) == 0) continue;
          const std::uintptr_t start = (info->dlpi_addr + segment.p_vaddr) & ~(page - 1);
          const std::uintptr_t end = info->dlpi_addr + segment.p_vaddr + segment.p_filesz;
      // A read of each page faults it in where MADV_POPULATE_READ (Linux 5.14) is missing.
#ifdef MADV_POPULATE_READ
          if (madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_READ) == 0) {
            continue;
          }
#endif
          for (std::uintptr_t at = start; at < end; at += page) {
            static_cast<void>(*reinterpret_cast<const volatile char*>(at));
          }
        }
        return 0;
      },
      nullptr);
}

// Maps `bytes` of huge pages, writes to each 4 KiB of them and unmaps them again.
void Prefault(std::size_t bytes) {
  if (bytes == 0) return;
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return;  // only the noise stays
  madvise(block, bytes, MADV_HUGEPAGE);
  for (std::size_t at = 0; at < bytes; at += 4096) static_cast<volatile char*>(block)[at] = 1;
  munmap(block, bytes);
}

// Values between two looks at the clock for the cap: rare enough to cost nothing measurable.
constexpr std::int64_t kValuesPerCapCheck = 1 << 14;

template <class Rival, Order kOrder>
void PushFresh(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  const std::int64_t n = state.range(0);
  const std::vector<Value> drawn = DrawnValues(kOrder, n);
  const auto valueAt = [&drawn, n](std::int64_t i) -> Value {
    if constexpr (kOrder == Order::kRising) {
      return i;
    } else if constexpr (kOrder == Order::kFalling) {
      return n - 1 - i;
    } else if constexpr (kOrder == Order::kSawtooth) {
      return i % kSawtoothTooth;
    } else {
      return drawn[static_cast<std::size_t>(i)];
    }
  };
  for (auto _ : state) {
    Prefault(static_cast<std::size_t>(prefaultPerValue * static_cast<double>(n)));
    MapProgramPages();
    ReadResidentSet();  // its first call's faults, before the figures start
    ResetPeakResidentSet();
    const ResidentSet empty = ReadResidentSet();
    const CpuTimes cpuBefore = ReadCpuTimes();
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(capSeconds));
    std::optional<Rival> rival(std::in_place);
    std::int64_t pushed = 0;
    bool overCap = false;
    while (pushed < n && !overCap) {
      const std::int64_t stop = std::min(n, pushed + kValuesPerCapCheck);
      for (; pushed < stop; ++pushed) rival->Push(valueAt(pushed));
      overCap = pushed < n && Clock::now() > deadline;
    }
    benchmark::DoNotOptimize(*rival);
    benchmark::ClobberMemory();
    const Clock::time_point filled = Clock::now();
    const ResidentSet full = ReadResidentSet();
    const std::int64_t held = rival->Size();
    std::int64_t visited = 0;
    Value sum = 0;
    const Clock::time_point walking = Clock::now();
    if (!overCap) {
      rival->Walk([&visited, &sum](Value v) {
        ++visited;
        sum += v;
      });
    }
    const Clock::time_point walked = Clock::now();
    benchmark::DoNotOptimize(sum);
    const Clock::time_point releasing = Clock::now();
    rival.reset();
    const Clock::time_point released = Clock::now();
    const CpuTimes cpuAfter = ReadCpuTimes();

    if (overCap) {
      char message[128];
      std::snprintf(message, sizeof message, "over cap of %g s at %lld of %lld values", capSeconds,
                    static_cast<long long>(pushed), static_cast<long long>(n));
      state.SkipWithError(message);
      break;
    }
    if (held != n || visited != n) {
      const std::string message = "holds " + std::to_string(held) + " values and walks " +
                                  std::to_string(visited) + ", not " + std::to_string(n);
      state.SkipWithError(message.c_str());
      break;
    }
    const double values = static_cast<double>(n);
    state.SetIterationTime(seconds(filled - start) + seconds(released - releasing));
    state.counters["values"] = values;
    state.counters["fill_ns"] = seconds(filled - start) * 1e9 / values;
    state.counters["release_ns"] = seconds(released - releasing) * 1e9 / values;
    state.counters["user_ns"] = (cpuAfter.user - cpuBefore.user) * 1e9 / values;
    state.counters["sys_ns"] = (cpuAfter.system - cpuBefore.system) * 1e9 / values;
    state.counters["peak_bytes"] = static_cast<double>(PeakGrowth(empty, full)) / values;
    state.counters["held_bytes"] = static_cast<double>(full.now - empty.now) / values;
    state.counters["iterate_ns"] = seconds(walked - walking) * 1e9 / values;
  }
}

std::vector<Value> RandomValues(std::int64_t n) {
  std::mt19937_64 random(kSeed);
  std::uniform_int_distribution<Value> draw(0, n - 1);
  std::vector<Value> values(static_cast<std::size_t>(n));
  for (Value& v : values) v = draw(random);
  return values;
}

// BenchmarkPQ's body: a fresh queue, 0..N-1 pushed, the first bucket read, all released.
void MirrorPlist(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  for (auto _ : state) {
    plist::PriorityQueue pq = plist::NewWithIntComparator();
    for (Value i = 0; i < n; ++i) pq.Push(i);
    plist::PriorityQueue::Map::Iterator iter = pq.avl.Begin();
    iter.Next();
    plist::PriorityList& pl = iter.Value();
    benchmark::DoNotOptimize(pl.head);
    benchmark::DoNotOptimize(pq.size);
  }
  state.counters["values"] = static_cast<double>(n);
}

// The same work for std::priority_queue: a fresh heap, 0..N-1 pushed, its top read.
void MirrorStdPriorityQueue(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  for (auto _ : state) {
    std::priority_queue<Value> heap;
    for (Value i = 0; i < n; ++i) heap.push(i);
    Value top = heap.top();
    benchmark::DoNotOptimize(top);
  }
  state.counters["values"] = static_cast<double>(n);
}

constexpr std::int64_t kMapKeys = 1'000'000;

std::vector<Value> ShuffledKeys() {
  std::vector<Value> keys(kMapKeys);
  std::iota(keys.begin(), keys.end(), Value{0});
  std::shuffle(keys.begin(), keys.end(), std::mt19937_64(kSeed));
  for (Value& k : keys) k *= 2;  // even keys, so odd probes fall between them
  return keys;
}

template <class Compare>
void AvlInsert(benchmark::State& state, Compare compare) {
  const std::vector<Value> keys = ShuffledKeys();
  for (auto _ : state) {
    plist::container::AvlMap<Value, Value, Compare> map(compare);
    for (Value k : keys) map.Insert(k, k);
    benchmark::DoNotOptimize(map);
  }
  state.counters["values"] = static_cast<double>(keys.size());
}

void StdMapInsert(benchmark::State& state) {
  const std::vector<Value> keys = ShuffledKeys();
  for (auto _ : state) {
    std::map<Value, Value> map;
    for (Value k : keys) map.emplace(k, k);
    benchmark::DoNotOptimize(map);
  }
  state.counters["values"] = static_cast<double>(keys.size());
}

std::vector<Value> Probes() {
  std::vector<Value> probes = RandomValues(2 * kMapKeys);
  probes.resize(kMapKeys);
  return probes;
}

template <class Compare>
void AvlFloor(benchmark::State& state, Compare compare) {
  plist::container::AvlMap<Value, Value, Compare> map(compare);
  for (Value k : ShuffledKeys()) map.Insert(k, k);
  const std::vector<Value> probes = Probes();
  for (auto _ : state) {
    Value sum = 0;
    for (Value p : probes) sum += map.Floor(p).first->value;
    benchmark::DoNotOptimize(sum);
  }
  state.counters["values"] = static_cast<double>(probes.size());
}

void StdMapFloor(benchmark::State& state) {
  std::map<Value, Value> map;
  for (Value k : ShuffledKeys()) map.emplace(k, k);
  const std::vector<Value> probes = Probes();
  for (auto _ : state) {
    Value sum = 0;
    for (Value p : probes) sum += std::prev(map.upper_bound(p))->second;
    benchmark::DoNotOptimize(sum);
  }
  state.counters["values"] = static_cast<double>(probes.size());
}

// BenchmarkPList's body: a new list, k = 0..4 each inserted after a walk of k steps from the
// head, which ends past the tail, so at the head; then released.
void ListFivePlist(benchmark::State& state) {
  for (auto _ : state) {
    plist::PriorityList pl;
    for (Value k = 0; k < 5; ++k) {
      plist::Node* cur = pl.head;
      for (Value step = 0; step < k; ++step) cur = cur->next;
      pl.nodeInsert(cur, k);
    }
    plist::Node* head = pl.head;
    benchmark::DoNotOptimize(head);
  }
  state.counters["values"] = 1;
}

void ListFiveStd(benchmark::State& state) {
  for (auto _ : state) {
    std::forward_list<Value> list;
    for (Value k = 0; k < 5; ++k) {
      auto cur = list.begin();
      for (Value step = 0; step < k; ++step) ++cur;
      if (cur == list.end()) {
        list.push_front(k);
      } else {
        list.insert_after(cur, k);
      }
    }
    auto head = list.begin();
    benchmark::DoNotOptimize(head);
  }
  state.counters["values"] = 1;
}

template <class Rival, Order kOrder>
void RegisterPush(const std::string& order, const std::string& rival, std::int64_t n) {
  benchmark::RegisterBenchmark(("push_" + order + "/" + rival).c_str(), PushFresh<Rival, kOrder>)
      ->Arg(n)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

// Every rival at one size before the next size, so that a pass over the cases in order, one
// process each, has the rivals side by side in time.
template <Order kOrder>
void RegisterPushes(const std::string& order, std::initializer_list<std::int64_t> sizes) {
  for (std::int64_t n : sizes) {
    RegisterPush<PlistRival, kOrder>(order, "plist", n);
    RegisterPush<BumpLimit, kOrder>(order, "bump_limit", n);
    RegisterPush<HeapRival<std::greater<Value>>, kOrder>(order, "std_priority_queue_min", n);
    RegisterPush<HeapRival<std::less<Value>>, kOrder>(order, "std_priority_queue_max", n);
    RegisterPush<MultisetRival, kOrder>(order, "std_multiset", n);
    RegisterPush<BtreeRival, kOrder>(order, "absl_btree_multiset", n);
    RegisterPush<BucketsRival, kOrder>(order, "std_map_of_forward_lists", n);
  }
}

void RegisterAll() {
  const std::initializer_list<std::int64_t> sizes = {1'000, 10'000, 100'000, 1'000'000, 10'000'000};
  RegisterPushes<Order::kRising>("rising", sizes);
  RegisterPushes<Order::kFalling>("falling", sizes);
  RegisterPushes<Order::kRandom>("random", sizes);
  RegisterPushes<Order::kSixteenDistinct>("16_distinct", sizes);
  RegisterPushes<Order::kSawtooth>("sawtooth", sizes);

  for (std::int64_t n : {1'000'000, 10'000'000, 100'000'000}) {
    benchmark::RegisterBenchmark("mirror_BenchmarkPQ/plist", MirrorPlist)
        ->Arg(n)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("mirror_BenchmarkPQ/std_priority_queue", MirrorStdPriorityQueue)
        ->Arg(n)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }

  benchmark::RegisterBenchmark("map_insert/plist_avl_inline_order", AvlInsert<plist::ValueOrder>,
                               plist::ValueOrder{plist::compareInts})
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("map_insert/plist_avl_function_pointer",
                               AvlInsert<plist::Comparator>, plist::compareInts)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("map_insert/std_map", StdMapInsert)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("map_floor/plist_avl_inline_order", AvlFloor<plist::ValueOrder>,
                               plist::ValueOrder{plist::compareInts})
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("map_floor/plist_avl_function_pointer", AvlFloor<plist::Comparator>,
                               plist::compareInts)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("map_floor/std_map", StdMapFloor)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);

  benchmark::RegisterBenchmark("list_five/plist_PriorityList", ListFivePlist)->UseRealTime();
  benchmark::RegisterBenchmark("list_five/std_forward_list", ListFiveStd)->UseRealTime();
}

// Takes this program's own flags (--plist_cap_seconds=S, --plist_prefault_per_value=BYTES) out
// of the arguments, before Google Benchmark's parser, which refuses what it does not know. False
// after a message when a value is not a number in its range.
bool TakeOwnFlags(int& argc, char** argv) {
  struct Flag {
    std::string_view prefix;
    double* value;
    double least;  // the value must be greater, or equal when zero
  };
  const std::array<Flag, 2> flags = {{{"--plist_cap_seconds=", &capSeconds, 0},
                                      {"--plist_prefault_per_value=", &prefaultPerValue, -1}}};
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto flag = std::find_if(flags.begin(), flags.end(),
                                   [arg](const Flag& f) { return arg.starts_with(f.prefix); });
    if (flag == flags.end()) {
      argv[kept++] = argv[i];
      continue;
    }
    const std::string_view text = arg.substr(flag->prefix.size());
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !(value > flag->least)) {
      std::fprintf(stderr, "%s: not a %s number\n", argv[i],
                   flag->least < 0 ? "non-negative" : "positive");
      return false;
    }
    *flag->value = value;
  }
  argc = kept;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!TakeOwnFlags(argc, argv)) return 1;
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
