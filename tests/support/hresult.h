// HRESULTs compared and printed in hex by GoogleTest: EXPECT_HR(S_OK, hr).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

namespace corva_test {

// A type of its own because HRESULT is a plain integer, which GoogleTest would print in decimal;
// the operator<< beside it is found through this namespace.
struct Hr {
  HRESULT value;
  bool operator==(const Hr& o) const { return value == o.value; }
  bool operator!=(const Hr& o) const { return value != o.value; }
};

inline std::ostream& operator<<(std::ostream& os, const Hr& hr) {
  char text[16];
  // The cast matches %lX and drops the sign: E_FAIL prints as 0x80004005, ten characters plus the
  // terminator.
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr.value));
  return os << text;
}

// GoogleTest passes the argument's source text as expr, so a failure names the call as well as its
// code.
inline ::testing::AssertionResult Succeeded(const char* expr, HRESULT hr) {
  if (SUCCEEDED(hr)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << expr << " failed with " << Hr{hr};
}

}  // namespace corva_test

// Any success code (S_OK, S_FALSE, ...).
#define EXPECT_SUCCEEDED(hr) EXPECT_PRED_FORMAT1(::corva_test::Succeeded, hr)
#define ASSERT_SUCCEEDED(hr) ASSERT_PRED_FORMAT1(::corva_test::Succeeded, hr)

#ifndef EXPECT_HR
// The casts let either side be an unsigned or wider constant, which the braces would otherwise
// reject as narrowing.
#define EXPECT_HR(expected, actual)                           \
  EXPECT_EQ(::corva_test::Hr{static_cast<HRESULT>(expected)}, \
            ::corva_test::Hr{static_cast<HRESULT>(actual)})
#define ASSERT_HR(expected, actual)                           \
  ASSERT_EQ(::corva_test::Hr{static_cast<HRESULT>(expected)}, \
            ::corva_test::Hr{static_cast<HRESULT>(actual)})
#endif
