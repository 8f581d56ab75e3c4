// The fault guard of the C exports: every exception escaping an export body is contained, its
// temporaries released, "panic in a ZanQuill FFI call" stored and the failure value returned;
// the clearing and non-clearing frames treat an earlier failure text as the exports need.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/exclusive.h"
#include "base/fault.h"
#include "ffi_frame/export_guard.h"

namespace zq {
namespace {

std::string current() {
  const char* text = last_error_text();
  return text == nullptr ? std::string("<none>") : std::string(text);
}

// Counts its live instances, to show the guard's unwinding releases a body's temporaries.
struct Tracked {
  static inline int live = 0;
  Tracked() { ++live; }
  ~Tracked() { --live; }
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;
};

[[noreturn]] void throw_kind(int kind) {
  switch (kind) {
    case 0:
      ZQ_INVARIANT(false, "row page header was validated on construction");
    case 1:
      throw std::bad_alloc();
    case 2:
      throw std::runtime_error("a library below failed");
    default:
      throw 42;  // not even a std::exception
  }
}

TEST(ExportGuard, ContainsEveryKindOfExceptionAsPanic) {
  for (int kind = 0; kind < 4; ++kind) {
    SCOPED_TRACE(kind);
    Tracked::live = 0;
    int* failure = guarded_export<int*>(nullptr, [&]() -> int* {
      Tracked held;
      std::vector<Tracked> more(3);
      throw_kind(kind);
    });
    EXPECT_EQ(failure, nullptr);
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_EQ(current(), "panic in a ZanQuill FFI call");
  }
  clear_last_error();
}

TEST(ExportGuard, ReturnsTheFailureValueOfEachResultType) {
  EXPECT_EQ(guarded_export(0, [&]() -> int { throw_kind(0); }), 0);
  EXPECT_EQ(guarded_export<uint64_t>(0, [&]() -> uint64_t { throw_kind(1); }), 0u);
  EXPECT_EQ(guarded_export<size_t>(0, [&]() -> size_t { throw_kind(2); }), 0u);
  EXPECT_EQ(guarded_export<char*>(nullptr, [&]() -> char* { throw_kind(3); }), nullptr);
  clear_last_error();
}

TEST(ExportGuard, ReentrantUseOfAHandleIsContained) {
  ExclusiveFlag storage;
  int result = guarded_export(0, [&] {
    ExclusiveUse outer(storage, "the page cache");
    ExclusiveUse inner(storage, "the page cache");  // the overlap a handle detects
    return 1;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(current(), "panic in a ZanQuill FFI call");
  // The outer use was released by the unwinding: the handle can be used again.
  int again = guarded_export(0, [&] {
    ExclusiveUse use(storage, "the page cache");
    return 1;
  });
  EXPECT_EQ(again, 1);
  EXPECT_EQ(last_error_text(), nullptr);
}

TEST(ExportGuard, ClearingFrameEmptiesAnEarlierFailureOnSuccess) {
  set_last_error(std::string("earlier failure"));
  EXPECT_EQ(guarded_export(0, [] { return 7; }), 7);
  EXPECT_EQ(last_error_text(), nullptr);
}

TEST(ExportGuard, ClearingFrameKeepsTheBodysOwnFailureText) {
  set_last_error(std::string("earlier failure"));
  int status = guarded_export(0, [] {
    set_last_error(DbError::transaction("no transaction is active"));
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(current(), "transaction error: no transaction is active");
  clear_last_error();
}

TEST(ExportGuard, CloseFrameKeepsAnEarlierFailureAndReportsItsOwnFault) {
  set_last_error(std::string("earlier failure"));
  bool ran = false;
  guarded_close([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(current(), "earlier failure");

  clear_last_error();
  guarded_close([] { throw_kind(0); });
  EXPECT_EQ(current(), "panic in a ZanQuill FFI call");
  clear_last_error();
}

}  // namespace
}  // namespace zq
