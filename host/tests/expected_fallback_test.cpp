// The stand-in expected the fuzzing build compiles, held against the standard one it replaces.
#include "pellora/expected_fallback.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>

namespace pellora {
namespace {

// The two spellings side by side, so every check runs on both and they cannot drift apart.
struct Standard {
  template <typename T, typename E>
  using expected = std::expected<T, E>;
  template <typename E>
  static std::unexpected<E> unexpected(E e) {
    return std::unexpected<E>(std::move(e));
  }
};
struct Fallback {
  template <typename T, typename E>
  using expected = fallback::expected<T, E>;
  template <typename E>
  static fallback::unexpected<E> unexpected(E e) {
    return fallback::unexpected<E>(std::move(e));
  }
};

template <typename Kind>
class Expected : public ::testing::Test {};
using Kinds = ::testing::Types<Standard, Fallback>;
TYPED_TEST_SUITE(Expected, Kinds);

TYPED_TEST(Expected, HoldsAValueOrAnErrorAndSaysWhich) {
  using R = typename TypeParam::template expected<std::string, int>;
  const R value = std::string("v");
  const R error = TypeParam::unexpected(7);
  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE(static_cast<bool>(value));
  EXPECT_EQ(*value, "v");
  EXPECT_EQ(value->size(), 1u);
  EXPECT_EQ(value.value(), "v");
  ASSERT_FALSE(error.has_value());
  EXPECT_FALSE(static_cast<bool>(error));
  EXPECT_EQ(error.error(), 7);
  EXPECT_ANY_THROW((void)error.value());
  // A value and an error of one type stay apart.
  using Same = typename TypeParam::template expected<std::string, std::string>;
  const Same same_error = TypeParam::unexpected(std::string("e"));
  const Same same_value = std::string("e");
  EXPECT_FALSE(same_error.has_value());
  EXPECT_TRUE(same_value.has_value());
}

TYPED_TEST(Expected, MovesWhatOnlyMoves) {
  using R = typename TypeParam::template expected<std::unique_ptr<int>, std::string>;
  R r = std::make_unique<int>(5);
  std::unique_ptr<int> taken = std::move(*r);
  EXPECT_EQ(*taken, 5);
  R failed = TypeParam::unexpected(std::string("gone"));
  std::string why = std::move(failed).error();
  EXPECT_EQ(why, "gone");
}

TYPED_TEST(Expected, VoidIsSuccessByDefault) {
  using R = typename TypeParam::template expected<void, std::string>;
  const R ok;
  const R failed = TypeParam::unexpected(std::string("no"));
  EXPECT_TRUE(ok.has_value());
  EXPECT_NO_THROW(ok.value());
  EXPECT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "no");
  EXPECT_ANY_THROW(failed.value());
}

}  // namespace
}  // namespace pellora
