// fmt's out-of-line code, compiled once here for the static build rather than inline into every
// file that formats (header-only, each such file compiled all of it again). Debian ships fmt
// only as a shared library, which a start of kiv would have to load. With the shared library
// (the sanitizer build), this file is empty.
#if !defined(FMT_SHARED)
#include <fmt/format-inl.h>

namespace fmt {
inline namespace v9 {
namespace detail {

// The templates that fmt/format.h declares and leaves to its library.
template FMT_API auto dragonbox::to_decimal(float x) noexcept -> dragonbox::decimal_fp<float>;
template FMT_API auto dragonbox::to_decimal(double x) noexcept -> dragonbox::decimal_fp<double>;
template FMT_API locale_ref::locale_ref(const std::locale& loc);
template FMT_API auto locale_ref::get<std::locale>() const -> std::locale;
template FMT_API auto thousands_sep_impl(locale_ref) -> thousands_sep_result<char>;
template FMT_API auto decimal_point_impl(locale_ref) -> char;

}  // namespace detail
}  // namespace v9
}  // namespace fmt
#endif
