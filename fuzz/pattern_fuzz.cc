// SplitPattern, ReplaceWhiteSpace and Selector compilation.
//
// The splitter cuts only at "/" bytes and never inside a UTF-8 sequence, so joining its elements
// with "/" gives back the pattern with white space replaced (the pattern itself when it holds no
// white space); each element, split again, is one element, itself; a pattern that RE2 accepts
// is cut into elements that it accepts (see checkSplit for the exceptions). A selector compiles
// exactly when RE2 accepts every element, and its message names the first element that it rejects.
#include <re2/re2.h>

#include <algorithm>
#include <memory>

#include "fuzz/check.h"
#include "runner/command_line/pattern.h"
#include "runner/command_line/quote.h"

namespace {

bool compiles(std::string_view expression) {
  RE2::Options options;
  options.set_log_errors(false);
  return RE2(re2::StringPiece(expression.data(), expression.size()), options).ok();
}

void checkSplit(std::string_view pattern) {
  const std::vector<std::string> elements = plist::runner::SplitPattern(pattern);
  if (pattern.empty()) {
    fuzz::Check(elements.empty(), "an empty pattern has no elements");
    return;
  }
  const std::string replaced = plist::runner::ReplaceWhiteSpace(pattern);
  fuzz::Check(plist::runner::ReplaceWhiteSpace(replaced) == replaced,
              "white space is replaced at once");
  fuzz::Check(fuzz::JoinWith(elements, "/") == replaced,
              "the elements joined by \"/\" are the pattern with white space replaced");
  if (replaced == pattern) {
    fuzz::Check(fuzz::JoinWith(elements, "/") == pattern, "no white space: joined back exactly");
  }
  const auto slashes = static_cast<std::size_t>(std::count(pattern.begin(), pattern.end(), '/'));
  fuzz::Check(elements.size() <= slashes + 1, "a cut is made only at a \"/\"");
  // A cut inside a class, a group or an escape leaves a piece that RE2 rejects: when RE2 accepts
  // the whole, it accepts each element too, unless the element starts with a repetition (which
  // applied to the "/" before it), the pattern quotes with \Q, which the splitter does not read,
  // or white space was replaced (an "_" can turn a class range around).
  const bool elementsCanStandAlone =
      replaced == pattern && compiles(pattern) && pattern.find("\\Q") == std::string_view::npos &&
      std::none_of(elements.begin(), elements.end(), [](const std::string& e) {
        return !e.empty() && std::string_view("*+?{").find(e.front()) != std::string_view::npos;
      });
  for (const std::string& element : elements) {
    if (elementsCanStandAlone) {
      fuzz::Check(compiles(element), "a cut leaves elements that compile: " + element);
    }
    const std::vector<std::string> again = plist::runner::SplitPattern(element);
    fuzz::Check(element.empty() ? again.empty() : again == std::vector<std::string>{element},
                "an element splits into itself");
  }
}

void checkSelector(std::string_view pattern) {
  const std::vector<std::string> elements = plist::runner::SplitPattern(pattern);
  const auto firstBad = std::find_if(elements.begin(), elements.end(),
                                     [](const std::string& e) { return !compiles(e); });
  auto selector = plist::runner::Selector::Compile(pattern, "-test.run");
  if (firstBad == elements.end()) {
    fuzz::Check(selector.ok(), "valid elements compile: " + selector.error());
    fuzz::Check(selector.value().ElementCount() == elements.size(), "one expression an element");
    fuzz::Check(selector.value().MatchesLevel(elements.size(), pattern), "past the last: true");
    selector.value().Selects(pattern);
  } else {
    const auto index = static_cast<std::size_t>(firstBad - elements.begin());
    const std::string head = "testing: invalid regexp for element " + std::to_string(index) +
                             " of -test.run (" + plist::runner::Quote(*firstBad) + "): ";
    fuzz::Check(!selector.ok(), "a bad element fails the selector");
    fuzz::Check(selector.error().starts_with(head) && selector.error().size() > head.size(),
                "the message names the first bad element and a reason: " + selector.error());
  }

  auto list = plist::runner::Selector::CompileList(pattern);
  const std::string listHead =
      "testing: invalid regexp in -test.list (" + plist::runner::Quote(pattern) + "): ";
  if (compiles(pattern)) {
    fuzz::Check(list.ok() && list.value().ElementCount() == 1, "a list pattern is one expression");
  } else {
    fuzz::Check(
        !list.ok() && list.error().starts_with(listHead) && list.error().size() > listHead.size(),
        "the list message quotes the pattern and gives a reason: " + list.error());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view pattern = fuzz::AsText(data, size);
  checkSplit(pattern);
  checkSelector(pattern);
  return 0;
}
