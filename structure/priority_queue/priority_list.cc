#include "structure/priority_queue/priority_list.h"

#include <utility>

#include "text/text_form.h"

namespace plist {

PriorityList::PriorityList(PriorityList&& other) noexcept
    : size(std::exchange(other.size, 0)), head(std::exchange(other.head, nullptr)) {}

PriorityList& PriorityList::operator=(PriorityList&& other) noexcept {
  if (this != &other) {
    release();
    size = std::exchange(other.size, 0);
    head = std::exchange(other.head, nullptr);
  }
  return *this;
}

PriorityList::~PriorityList() { release(); }

void PriorityList::release() noexcept {
  // A loop, not a recursion through the nodes: a bucket can hold a benchmark's whole run.
  Node* node = std::exchange(head, nullptr);
  while (node != nullptr) {
    delete std::exchange(node, node->next);
  }
}

void PriorityList::nodeInsert(Node* cur, Value value) {
  if (cur == nullptr) {
    head = new Node{head, value};
  } else {
    cur->next = new Node{cur->next, value};
  }
}

std::string PriorityList::String() const {
  std::string text;
  for (const Node* node = head; node != nullptr; node = node->next) {
    text::Append(text, node->value);
    text.push_back('-');
  }
  if (!text.empty() && text.back() == '-') text.pop_back();
  return text;
}

}  // namespace plist
