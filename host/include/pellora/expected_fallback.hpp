// A small expected<T, E> with the standard spelling, for compilers whose library has none.
#pragma once
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

// The fuzzing build's clang cannot compile libstdc++'s <expected>; the files it builds use only
// what is here: construction from a value or an unexpected, the tests, the accessors and value().
namespace pellora::fallback {

template <typename E>
class unexpected {
 public:
  constexpr explicit unexpected(E error) : error_(std::move(error)) {}
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};

template <typename E>
unexpected(E) -> unexpected<E>;

class bad_expected_access : public std::exception {
 public:
  const char* what() const noexcept override { return "bad expected access"; }
};

template <typename T, typename E>
class expected {
 public:
  using value_type = T;
  using error_type = E;

  constexpr expected() requires std::is_default_constructible_v<T>
      : state_(std::in_place_index<0>) {}
  template <typename U = T>
  requires(!std::is_same_v<std::remove_cvref_t<U>, expected> &&
           !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t> &&
           std::is_constructible_v<T, U>) constexpr explicit(!std::is_convertible_v<U, T>)
      expected(U&& value)
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <typename G>
  constexpr expected(const unexpected<G>& u) : state_(std::in_place_index<1>, u.error()) {}
  template <typename G>
  constexpr expected(unexpected<G>&& u) : state_(std::in_place_index<1>, std::move(u).error()) {}

  constexpr bool has_value() const noexcept { return state_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  constexpr const T& operator*() const& noexcept { return std::get<0>(state_); }
  constexpr T& operator*() & noexcept { return std::get<0>(state_); }
  constexpr T&& operator*() && noexcept { return std::get<0>(std::move(state_)); }
  constexpr const T* operator->() const noexcept { return &std::get<0>(state_); }
  constexpr T* operator->() noexcept { return &std::get<0>(state_); }

  constexpr const T& value() const& {
    if (!has_value()) throw bad_expected_access();
    return std::get<0>(state_);
  }
  constexpr T& value() & {
    if (!has_value()) throw bad_expected_access();
    return std::get<0>(state_);
  }
  constexpr T&& value() && {
    if (!has_value()) throw bad_expected_access();
    return std::get<0>(std::move(state_));
  }

  constexpr const E& error() const& noexcept { return std::get<1>(state_); }
  constexpr E& error() & noexcept { return std::get<1>(state_); }
  constexpr E&& error() && noexcept { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

template <typename E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  constexpr expected() noexcept = default;
  template <typename G>
  constexpr expected(const unexpected<G>& u) : error_(u.error()), failed_(true) {}
  template <typename G>
  constexpr expected(unexpected<G>&& u) : error_(std::move(u).error()), failed_(true) {}

  constexpr bool has_value() const noexcept { return !failed_; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr void operator*() const noexcept {}
  constexpr void value() const {
    if (failed_) throw bad_expected_access();
  }

  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace pellora::fallback
