// Tests of the wrap-around arithmetic helpers (these run under UBSan, which would flag a signed overflow).
#include "runtime/base/wrap.h"

#include <gtest/gtest.h>

namespace kv::runtime {
namespace {

TEST(Wrap, ArithmeticWrapsLikeTheConsole) {
  EXPECT_EQ(wrap_add(INT32_MAX, 1), INT32_MIN);
  EXPECT_EQ(wrap_sub(INT32_MIN, 1), INT32_MAX);
  EXPECT_EQ(wrap_mul(0x10000, 0x10000), 0);
  EXPECT_EQ(wrap_mul(-3, 7), -21);
  EXPECT_EQ(wrap_neg(INT32_MIN), INT32_MIN);
  EXPECT_EQ(wrap_shl(1, 31), INT32_MIN);
  EXPECT_EQ(wrap_shl(1, 33), 2);
  EXPECT_EQ(sra(-8, 1), -4);
  EXPECT_EQ(sra(-1, 31), -1);
  EXPECT_EQ(mul64(INT32_MIN, INT32_MIN), 0x4000000000000000LL);
  EXPECT_EQ(low32(0x1'8000'0000LL), INT32_MIN);
}

TEST(Wrap, DivisionNeverTraps) {
  EXPECT_EQ(console_div(7, 0), -1);
  EXPECT_EQ(console_div(-7, 0), 1);
  EXPECT_EQ(console_rem(-7, 0), -7);
  EXPECT_EQ(console_div(INT32_MIN, -1), INT32_MIN);
  EXPECT_EQ(console_rem(INT32_MIN, -1), 0);
  EXPECT_EQ(console_div(-7, 2), -3);
  EXPECT_EQ(console_rem(-7, 2), -1);
}

}  // namespace
}  // namespace kv::runtime
