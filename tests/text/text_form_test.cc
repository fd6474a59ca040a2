#include "text/text_form.h"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "structure/priority_queue/priority_list.h"

namespace {

struct Case {
  const char* name;
  std::string got;
  std::string want;
};

void ExpectAll(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// The form of a pointer inside a record: "0x" and its address in lower-case hex.
std::string Address(const void* pointer) {
  char digits[32];
  auto [end, ec] =
      std::to_chars(digits, digits + sizeof digits, reinterpret_cast<std::uintptr_t>(pointer), 16);
  return "0x" + std::string(digits, end);
}

// A record: an integer and a link to another record.
struct Link {
  std::int64_t value = 0;
  Link* next = nullptr;
};
auto TextFields(const Link& link) { return std::tie(link.value, link.next); }

// A type with a text form of its own.
struct Money {
  std::int64_t cents;
  std::string String() const {
    return std::to_string(cents / 100) + "." + std::to_string(cents % 100);
  }
};

// A record whose fields have forms of every kind.
struct Mixed {
  bool flag;
  std::string name;
  Money price;
  std::vector<int> counts;
  std::optional<int> maybe;
};
auto TextFields(const Mixed& m) { return std::tie(m.flag, m.name, m.price, m.counts, m.maybe); }

enum class Colour : std::int8_t { kRed = -2, kBlue = 7 };

TEST(TextFormTest, Numbers) {
  ExpectAll({
      {"zero", text::Format(0), "0"},
      {"positive", text::Format(42), "42"},
      {"negative", text::Format(-17), "-17"},
      {"INT64_MIN", text::Format(INT64_MIN), "-9223372036854775808"},
      {"INT64_MAX", text::Format(INT64_MAX), "9223372036854775807"},
      {"unsigned max", text::Format(UINT64_MAX), "18446744073709551615"},
      {"unsigned", text::Format(7u), "7"},
      {"short", text::Format(static_cast<short>(-5)), "-5"},
      {"true", text::Format(true), "true"},
      {"false", text::Format(false), "false"},
      {"enum", text::Format(Colour::kRed), "-2"},
  });
}

TEST(TextFormTest, Text) {
  const char* pointer = "pointer";
  char mutableText[] = "array";
  ExpectAll({
      {"std::string", text::Format(std::string("owned")), "owned"},
      {"string_view", text::Format(std::string_view("view")), "view"},
      {"const char*", text::Format(pointer), "pointer"},
      {"literal", text::Format("literal"), "literal"},
      {"char array", text::Format(mutableText), "array"},
      {"empty", text::Format(std::string()), ""},
      {"blanks kept", text::Format(" a  b "), " a  b "},
  });
}

TEST(TextFormTest, Ranges) {
  int first = 0;
  ExpectAll({
      {"vector", text::Format(std::vector{1, 2, 3}), "[1 2 3]"},
      {"empty vector", text::Format(std::vector<int>{}), "[]"},
      {"nested", text::Format(std::vector<std::vector<int>>{{1, 2}, {3}}), "[[1 2] [3]]"},
      {"array", text::Format(std::array{4, 5}), "[4 5]"},
      {"text elements", text::Format(std::vector<std::string>{"a", "b"}), "[a b]"},
      {"pointers inside", text::Format(std::vector<const int*>{&first, nullptr}),
       "[" + Address(&first) + " <nil>]"},
  });
}

TEST(TextFormTest, EmptyValues) {
  ExpectAll({
      {"nullptr", text::Format(nullptr), "<nil>"},
      {"monostate", text::Format(std::monostate{}), "<nil>"},
      {"empty optional", text::Format(std::optional<int>{}), "<nil>"},
      {"optional holding 5", text::Format(std::optional<int>{5}), "5"},
      {"null record pointer", text::Format(static_cast<Link*>(nullptr)), "<nil>"},
      {"null int pointer", text::Format(static_cast<int*>(nullptr)), "<nil>"},
      {"null text pointer", text::Format(static_cast<const char*>(nullptr)), "<nil>"},
      {"null smart pointer", text::Format(std::unique_ptr<Link>()), "<nil>"},
  });
}

TEST(TextFormTest, Records) {
  Link tail{2, nullptr};
  Link head{1, &tail};
  int number = 3;
  ExpectAll({
      {"record", text::Format(tail), "{2 <nil>}"},
      {"pointer argument", text::Format(&tail), "&{2 <nil>}"},
      {"pointer inside", text::Format(&head), "&{1 " + Address(&tail) + "}"},
      {"record value with pointer", text::Format(head), "{1 " + Address(&tail) + "}"},
      {"pointer to non-record", text::Format(&number), Address(&number)},
      {"smart pointer argument", text::Format(std::make_unique<Link>(Link{4, nullptr})),
       "&{4 <nil>}"},
      {"mixed fields", text::Format(Mixed{true, "pen", {250}, {1, 2}, std::nullopt}),
       "{true pen 2.50 [1 2] <nil>}"},
      {"pair", text::Format(std::pair{1, "x"}), "{1 x}"},
  });
  EXPECT_EQ(Address(&tail).find_first_not_of("0123456789abcdefx"), std::string::npos);
  EXPECT_NE(Address(&tail).substr(0, 3), "0x0") << "no leading zeros";
}

TEST(TextFormTest, OwnTextForm) {
  Money price{1999};
  ExpectAll({
      {"value", text::Format(price), "19.99"},
      {"pointer", text::Format(&price), "19.99"},
      {"in a range", text::Format(std::vector<Money>{{100}, {5}}), "[1.0 0.5]"},
  });
}

TEST(TextFormTest, PackageNode) {
  plist::Node tail{nullptr, 0};
  plist::Node head{&tail, -4};
  ExpectAll({
      {"tail", text::Format(&tail), "&{<nil> 0}"},
      {"head", text::Format(&head), "&{" + Address(&tail) + " -4}"},
  });
}

TEST(TextFormTest, Join) {
  Link link{5, nullptr};
  ExpectAll({
      {"message", text::Join("Floor", 9), "Floor 9"},
      {"nothing", text::Join(), ""},
      {"two texts", text::Join("a", "b"), "a b"},
      {"one", text::Join(7), "7"},
      {"empty text kept", text::Join("a", "", "b"), "a  b"},
      {"pointers as arguments", text::Join(&link, nullptr), "&{5 <nil>} <nil>"},
      {"mixed", text::Join("got", std::vector{1}, true), "got [1] true"},
  });
}

TEST(TextFormTest, AppendAddsToTheEnd) {
  std::string out = "x=";
  text::Append(out, 12);
  text::Append(out, std::vector{1});
  EXPECT_EQ(out, "x=12[1]");
}

}  // namespace
