// Tests of the unit types: conversions round as the console's shifts do, and arithmetic wraps.
#include "runtime/base/fixed_units.h"

#include <type_traits>

#include <gtest/gtest.h>

namespace kv::runtime {
namespace {

// A whole value and a 1.12 value never mix without a conversion: neither converts to the other, nor from a
// plain integer without naming it.
static_assert(!std::is_convertible_v<Whole, Fx12>);
static_assert(!std::is_convertible_v<Fx12, Whole>);
static_assert(!std::is_convertible_v<std::int32_t, Whole>);
static_assert(!std::is_convertible_v<std::int32_t, Fx12>);
static_assert(sizeof(Whole) == 4 && sizeof(Fx12) == 4);

// No operator mixes the two units, or a unit and a bare integer, except the scale by a plain count: each of
// these expressions must stay ill-formed, so an operator added for them fails here.
template <class A, class B>
concept Adds = requires(A a, B b) { a + b; };
template <class A, class B>
concept Subtracts = requires(A a, B b) { a - b; };
template <class A, class B>
concept Multiplies = requires(A a, B b) { a * b; };
template <class A, class B>
concept Divides = requires(A a, B b) { a / b; };
template <class A, class B>
concept Compares = requires(A a, B b) { a == b; } || requires(A a, B b) { a < b; };
template <class A, class B>
concept AddsInPlace = requires(A& a, B b) { a += b; } || requires(A& a, B b) { a -= b; };
template <class A, class B>
concept Mixes = Adds<A, B> || Adds<B, A> || Subtracts<A, B> || Subtracts<B, A> || Compares<A, B> ||
                Compares<B, A> || AddsInPlace<A, B> || AddsInPlace<B, A>;

static_assert(Adds<Whole, Whole> && Adds<Fx12, Fx12> && Compares<Fx12, Fx12> && AddsInPlace<Whole, Whole>);
static_assert(!Mixes<Whole, Fx12>);
static_assert(!Mixes<Fx12, std::int32_t> && !Mixes<Whole, std::int32_t>);
// A product or quotient of two values of a unit is not of that unit: 1.12 values multiply through fx12_mul, with
// its shift. A value scales by a plain count, and by nothing else.
static_assert(!Multiplies<Fx12, Fx12> && !Multiplies<Whole, Whole> && !Multiplies<Fx12, Whole> &&
              !Multiplies<Whole, Fx12>);
static_assert(Multiplies<Fx12, std::int32_t> && Multiplies<std::int32_t, Whole>);
static_assert(!Divides<Fx12, Fx12> && !Divides<Fx12, std::int32_t> && !Divides<Whole, Whole> &&
              !Divides<Whole, std::int32_t>);

TEST(FixedUnits, ConversionsShiftByTwelveAndFloor) {
  struct Case {
    std::int32_t raw;
    std::int32_t whole;
  };
  // to_whole floors: -1 raw step is still in the unit below zero.
  for (const Case c : {Case{0, 0}, Case{4095, 0}, Case{4096, 1}, Case{-1, -1}, Case{-4096, -1}, Case{-4097, -2},
                       Case{0x7FFFFFFF, 0x7FFFF}, Case{INT32_MIN, -0x80000}}) {
    EXPECT_EQ(to_whole(Fx12{c.raw}).value, c.whole) << c.raw;
  }
  EXPECT_EQ(from_whole(Whole{3}).raw, 3 * 4096);
  EXPECT_EQ(from_whole(Whole{-2}).raw, -8192);
  // Past 2^19 whole units the shift wraps, as the console's does.
  EXPECT_EQ(from_whole(Whole{0x80000}).raw, INT32_MIN);
}

TEST(FixedUnits, TowardZeroTruncatesWhereTheShiftFloors) {
  struct Case {
    std::int32_t raw;
    std::int32_t whole;
  };
  // -1.5 units: the division gives -1 where the shift gives -2; positive values agree with the shift.
  for (const Case c : {Case{0, 0}, Case{4095, 0}, Case{4096, 1}, Case{-1, 0}, Case{-4096, -1}, Case{-6144, -1},
                       Case{-8192, -2}, Case{INT32_MIN, -0x80000}}) {
    EXPECT_EQ(to_whole_toward_zero(Fx12{c.raw}).value, c.whole) << c.raw;
  }
}

TEST(FixedUnits, ArithmeticKeepsTheUnitAndWraps) {
  EXPECT_EQ((Fx12{INT32_MAX} + Fx12{1}).raw, INT32_MIN);
  EXPECT_EQ((Whole{5} - Whole{7}).value, -2);
  EXPECT_EQ((Fx12{4096} * 3).raw, 12288);
  EXPECT_EQ((-Whole{INT32_MIN}).value, INT32_MIN);
  EXPECT_LT(Fx12{-1}, Fx12{0});
  // 1.5 x 2.25 = 3.375 in 1.12; a negative product keeps the arithmetic shift.
  EXPECT_EQ(fx12_mul(Fx12{6144}, Fx12{9216}).raw, 13824);
  EXPECT_EQ(fx12_mul(Fx12{-6144}, Fx12{4096}).raw, -6144);
  EXPECT_EQ(fx12_scale(Fx12{8192}, 2048).raw, 4096);
}

}  // namespace
}  // namespace kv::runtime
