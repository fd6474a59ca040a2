// A test program with its own global operator new and delete, linked with the installed runner:
// the plain forms only, operator new(std::size_t), operator delete(void*) and its sized form,
// which GCC asks for beside it. They win over the runner's: every plain allocation and release
// goes through them, whatever form the caller used (arrays and nothrow go through the runner's
// forms to them), and the runner's -test.benchmem counts what still reaches the runner's forms
// (here the over-aligned allocations).
#include <plist/runner/runner.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Each block starts with a mark, so that a block that reaches the program's operator delete
// without coming from its operator new, or that is released anywhere else (by std::free, say),
// ends the run instead of passing unseen.
constexpr std::size_t kHeader = alignof(std::max_align_t);
constexpr std::uint64_t kMark = 0x706c697374'6e6577;

// Counted per thread: the runner runs each test on a thread of its own.
thread_local std::uint64_t ownAllocations = 0;
thread_local std::uint64_t ownReleases = 0;

}  // namespace

// Out of line: inlined where a block of a known size is released, the mark's read in front of it
// looks to GCC like a read out of the block's bounds.
[[gnu::noinline]] void* operator new(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(kHeader + size));
  if (block == nullptr) throw std::bad_alloc();
  std::memcpy(block, &kMark, sizeof kMark);
  ++ownAllocations;
  return block + kHeader;
}

[[gnu::noinline]] void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  std::uint64_t mark;
  std::memcpy(&mark, block, sizeof mark);
  if (mark != kMark) std::abort();
  std::memset(block, 0, sizeof mark);
  ++ownReleases;
  std::free(block);
}

void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }

namespace {

// Keeps the compiler from removing an allocation whose result it can see is unused.
void escape(void* p) { asm volatile("" : : "g"(p) : "memory"); }

struct alignas(64) OverAligned {
  unsigned char bytes[64];
};

// Every form of a plain allocation, and its release, goes through the program's own forms.
void TestOwnPairServesEveryPlainForm(plist::runner::TestContext& t) {
  struct Case {
    const char* form;
    std::function<void()> allocateAndRelease;
  };
  const Case cases[] = {
      {"new and delete",
       [] {
         auto* p = new std::int64_t(1);
         escape(p);
         delete p;  // the sized form
       }},
      {"new[] and delete[]",
       [] {
         auto* p = new std::int64_t[4];
         escape(p);
         delete[] p;
       }},
      {"nothrow new",
       [] {
         auto* p = new (std::nothrow) std::int64_t(1);
         escape(p);
         delete p;
       }},
      {"std::allocator",
       [] {
         std::vector<std::int64_t> values(16);
         escape(values.data());
       }},
  };
  for (const Case& c : cases) {
    const std::uint64_t allocations = ownAllocations;
    const std::uint64_t releases = ownReleases;
    c.allocateAndRelease();
    const std::uint64_t allocated = ownAllocations - allocations;
    const std::uint64_t released = ownReleases - releases;
    if (allocated != 1 || released != 1) {
      t.Error(c.form, "allocated", allocated, "released", released,
              "through the own forms, want 1 1");
    }
  }
}

void BenchmarkOwnAndAligned(plist::runner::BenchmarkContext& b) {
  for (std::int64_t i = 0; i < b.N(); ++i) {
    auto own = std::make_unique<std::int64_t>(i);    // the program's operator new
    auto counted = std::make_unique<OverAligned>();  // the runner's aligned form
    escape(own.get());
    escape(counted.get());
  }
}

constexpr plist::runner::TestRow kTests[] = {
    {"TestOwnPairServesEveryPlainForm", TestOwnPairServesEveryPlainForm},
};

constexpr plist::runner::BenchmarkRow kBenchmarks[] = {
    {"BenchmarkOwnAndAligned", BenchmarkOwnAndAligned},
};

}  // namespace

int main(int argc, char** argv) {
  plist::runner::RunAndExit(
      {.tests = kTests, .benchmarks = kBenchmarks, .importPath = "example.com/own_new"}, argc,
      argv);
}
