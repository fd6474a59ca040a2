// Default text forms of values: the one place where the report learns how a value reads.
//
//   plist::text::Format(42)                       // "42"
//   plist::text::Format(std::vector{1, 2, 3})     // "[1 2 3]"
//   plist::text::Format(true)                     // "true"
//   plist::text::Format(&node)                    // "&{0xc0ffee 7}": a record with a next pointer
//   plist::text::Join("Floor", 9)                 // "Floor 9": arguments joined by single blanks
//
// The forms by kind of value:
//   signed and unsigned integers   decimal digits, "-" before a negative one
//   text                           its characters as they are, without quotes
//   bool                           "true" or "false"
//   ranges (vector, span, array)   "[", the elements' forms separated by blanks, "]"
//   empty values                   "<nil>": nullptr, std::monostate, an empty std::optional
//   records                        "{", the fields' forms in declaration order separated by
//                                  blanks, "}"; field names are not shown
//   pointers, as an argument       "&" and the record's form for a pointer to a record
//   pointers, inside a record or   "0x" and the address in lower-case hexadecimal
//     a range, or to a non-record
//   null pointers                  "<nil>"
//   types with a text form of      what their `String()` returns
//     their own
//
// Extending the set: a type with a text form of its own gives itself a const member
// `String()` returning text. A record names its fields for the printer with a function
// `TextFields(const T&)`, found by argument-dependent lookup, that returns `std::tie` of its
// fields in declaration order. A type that is none of the kinds above does not compile.
#ifndef PLIST_TEXT_TEXT_FORM_H_
#define PLIST_TEXT_TEXT_FORM_H_

#include <charconv>
#include <concepts>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace plist::text {

// A type with a text form of its own.
template <class T>
concept HasOwnTextForm = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};

// A record: a type that lists its fields through TextFields.
template <class T>
concept Record = requires(const T& v) {
  TextFields(v);
};

// Where a value stands: an argument of its own, or inside a record or a range. Pointers read
// differently in the two places.
enum class Place { kArgument, kNested };

namespace internal {

// nullptr converts to std::string_view through const char* (until C++23), which would read
// address zero: it is an empty value, not text.
template <class T>
concept TextLike =
    std::convertible_to<const T&, std::string_view> && !std::same_as<T, std::nullptr_t>;

template <class T>
concept Empty = std::same_as<T, std::nullptr_t> || std::same_as<T, std::monostate>;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsSmartPointer : std::false_type {};
template <class T, class D>
struct IsSmartPointer<std::unique_ptr<T, D>> : std::true_type {};
template <class T>
struct IsSmartPointer<std::shared_ptr<T>> : std::true_type {};

template <class T>
concept TupleLike = requires {
  std::tuple_size<T>::value;
}
&&!std::ranges::range<T>;

template <class Number>
void AppendNumber(std::string& out, Number number) {
  char digits[64];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
  out.append(digits, end);
}

inline void AppendAddress(std::string& out, const void* address) {
  char digits[2 * sizeof(std::uintptr_t)];
  auto [end, ec] =
      std::to_chars(digits, digits + sizeof digits, reinterpret_cast<std::uintptr_t>(address), 16);
  out.append("0x");
  out.append(digits, end);
}

}  // namespace internal

template <class T>
void Append(std::string& out, const T& value, Place place = Place::kArgument);

namespace internal {

template <class Tuple>
void AppendFields(std::string& out, const Tuple& fields) {
  out.push_back('{');
  std::apply(
      [&out](const auto&... field) {
        bool first = true;
        ((out.append(first ? "" : " "), first = false, Append(out, field, Place::kNested)), ...);
      },
      fields);
  out.push_back('}');
}

template <class Pointee>
void AppendPointer(std::string& out, const Pointee* pointer, Place place) {
  if (pointer == nullptr) {
    out.append("<nil>");
  } else if constexpr (HasOwnTextForm<Pointee>) {
    out.append(pointer->String());
  } else if constexpr (Record<Pointee>) {
    if (place == Place::kArgument) {
      out.push_back('&');
      AppendFields(out, TextFields(*pointer));
    } else {
      AppendAddress(out, pointer);
    }
  } else {
    AppendAddress(out, pointer);
  }
}

}  // namespace internal

// Appends the default text form of `value` to `out`.
template <class T>
void Append(std::string& out, const T& value, Place place) {
  using internal::AppendNumber;
  if constexpr (HasOwnTextForm<T>) {
    out.append(value.String());
  } else if constexpr (std::same_as<T, bool>) {
    out.append(value ? "true" : "false");
  } else if constexpr (std::is_integral_v<T> || std::is_floating_point_v<T>) {
    AppendNumber(out, value);
  } else if constexpr (std::is_enum_v<T>) {
    AppendNumber(out, static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (internal::TextLike<T>) {
    if constexpr (std::is_pointer_v<T>) {
      if (value == nullptr) {
        out.append("<nil>");
        return;
      }
    }
    out.append(std::string_view(value));
  } else if constexpr (internal::Empty<T>) {
    out.append("<nil>");
  } else if constexpr (internal::IsOptional<T>::value) {
    if (value.has_value()) {
      Append(out, *value, place);
    } else {
      out.append("<nil>");
    }
  } else if constexpr (std::is_pointer_v<T>) {
    internal::AppendPointer(out, static_cast<const std::remove_pointer_t<T>*>(value), place);
  } else if constexpr (internal::IsSmartPointer<T>::value) {
    internal::AppendPointer(out, static_cast<const typename T::element_type*>(value.get()), place);
  } else if constexpr (Record<T>) {
    internal::AppendFields(out, TextFields(value));
  } else if constexpr (std::ranges::range<T>) {
    out.push_back('[');
    bool first = true;
    for (const auto& element : value) {
      if (!first) out.push_back(' ');
      first = false;
      Append(out, element, Place::kNested);
    }
    out.push_back(']');
  } else if constexpr (internal::TupleLike<T>) {
    internal::AppendFields(out, value);
  } else {
    static_assert(sizeof(T) == 0, "this type has no default text form: give it String()");
  }
}

// The default text form of `value` as an argument of its own.
template <class T>
std::string Format(const T& value) {
  std::string out;
  Append(out, value);
  return out;
}

// The default text forms of the arguments, each as an argument of its own, joined by single
// blanks: the body of a report message.
template <class... Args>
std::string Join(const Args&... args) {
  std::string out;
  bool first = true;
  ((out.append(first ? "" : " "), first = false, Append(out, args)), ...);
  return out;
}

}  // namespace plist::text

#endif  // PLIST_TEXT_TEXT_FORM_H_
