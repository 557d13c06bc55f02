#pragma once
#include <concepts>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/json.hpp"

// The one adapter from what an area's function answers to a command's reply: records
// through their area's `to_json` (found by argument-dependent lookup), lists element by
// element, nothing and an absent value as null, text, numbers and flags as themselves.
namespace frim::commands {

using Result = std::expected<Json, std::string>;

namespace detail {
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_expected : std::false_type {};
template <class T>
struct is_expected<std::expected<T, std::string>> : std::true_type {};

template <class T>
Json value_json(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::same_as<V, Json> || std::same_as<V, std::string> || std::same_as<V, bool> ||
                std::is_arithmetic_v<V>) {
    return Json(std::forward<T>(value));
  } else if constexpr (is_optional<V>::value) {
    return value ? value_json(*std::forward<T>(value)) : Json(nullptr);
  } else if constexpr (is_vector<V>::value) {
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(value.size());
    for (auto& item : value) out.push_back(value_json(std::move(item)));
    return out;
  } else {
    // An answer handed over whole may give up its text to the reply instead of copying it.
    return to_json(std::forward<T>(value));
  }
}
}  // namespace detail

// An area's answer, with or without an error text, as the command's reply.
template <class T>
Result reply(T&& answer) {
  using V = std::remove_cvref_t<T>;
  if constexpr (detail::is_expected<V>::value) {
    if (!answer) return std::unexpected(std::move(answer.error()));
    if constexpr (std::is_void_v<typename V::value_type>)
      return Json(nullptr);
    else
      return detail::value_json(std::move(*answer));
  } else {
    return detail::value_json(std::forward<T>(answer));
  }
}

}  // namespace frim::commands
