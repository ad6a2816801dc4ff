// Propagating the error of a Result or Status to the caller in one line. Both macros take any
// std::expected whose error type the enclosing function's Result can hold; the error is moved,
// not copied. Names are written in full since the macros expand in every namespace.
//
//   KIV_RETURN_IF_ERROR(SaveProfile(p));               // returns the error, if any
//   KIV_ASSIGN_OR_RETURN(auto text, ReadFile(path));   // text is the value, or the error returns
//   KIV_ASSIGN_OR_RETURN(existing, ReadFile(other));   // assigns to a variable declared before
#ifndef KIV_BASE_TRY_H_
#define KIV_BASE_TRY_H_

#include <expected>
#include <utility>

#define KIV_TRY_CONCAT_INNER_(a, b) a##b
#define KIV_TRY_CONCAT_(a, b) KIV_TRY_CONCAT_INNER_(a, b)

// Evaluates the expression once and returns its error from the enclosing function.
#define KIV_RETURN_IF_ERROR(...)                                      \
  do {                                                                \
    auto kiv_try_status_ = (__VA_ARGS__);                             \
    if (!kiv_try_status_.has_value()) [[unlikely]] {                  \
      return ::std::unexpected(::std::move(kiv_try_status_).error()); \
    }                                                                 \
  } while (false)

// Evaluates the expression once; on success moves its value into `lhs` (a declaration such as
// `auto x` or an existing variable), otherwise returns its error. The expression may contain
// commas; `lhs` may not, so declare such types with auto.
#define KIV_ASSIGN_OR_RETURN(lhs, ...) \
  KIV_ASSIGN_OR_RETURN_IMPL_(KIV_TRY_CONCAT_(kiv_try_result_, __COUNTER__), lhs, __VA_ARGS__)

#define KIV_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, ...)       \
  auto tmp = (__VA_ARGS__);                             \
  if (!tmp.has_value()) [[unlikely]] {                  \
    return ::std::unexpected(::std::move(tmp).error()); \
  }                                                     \
  lhs = ::std::move(*tmp) /* NOLINT(bugprone-macro-parentheses) */

#endif  // KIV_BASE_TRY_H_
