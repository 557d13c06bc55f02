#pragma once
#include <expected>
#include <utility>

// The value of an `std::expected`, or an early return of its error from the enclosing
// function (which answers an `std::expected` of its own): one line instead of the same
// three at every step. A GCC statement expression, so it can stand inside an expression.
#define FRIM_TRY(...)                                                                   \
  ({                                                                                    \
    auto&& frim_try_result_ = (__VA_ARGS__);                                            \
    if (!frim_try_result_) return std::unexpected(std::move(frim_try_result_).error()); \
    *std::move(frim_try_result_);                                                       \
  })
