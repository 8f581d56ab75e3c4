/*
 * Checks the scratch span pool. Spans come in whole 2 MiB units, and a reset span is kept and
 * handed back to the next request that fits in it. A span that is lent out can be given back once
 * by its address, after which a new span of that size reuses it.
 */
#include "platform/scratch_spans.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zq {
namespace {

TEST(ScratchSpans, AreWholeUnitsAndKeptForReuse) {
  ScratchSpan a(1);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a.size() % (size_t{2} << 20), 0u);
  std::memset(a.data(), 7, a.size());
  char* const address = a.data();
  a.reset();
  EXPECT_TRUE(a.empty());
  ScratchSpan b(100);
  EXPECT_EQ(b.data(), address);    // the kept span comes back
  ScratchSpan c(size_t{5} << 20);  // too large for a kept one: a new span
  EXPECT_GE(c.size(), size_t{5} << 20);
  EXPECT_NE(c.data(), address);
}

TEST(ScratchSpans, ALentSpanIsFoundByItsAddressOnce) {
  ScratchSpan span(10);
  char* const text = span.lend();
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(span.empty());
  std::strcpy(text, "lent");
  int on_stack = 0;
  // Addresses the pool never lent, null among them, are refused and change nothing.
  EXPECT_FALSE(give_back_lent_span(&on_stack));
  EXPECT_FALSE(give_back_lent_span(nullptr));
  EXPECT_TRUE(give_back_lent_span(text));
  EXPECT_FALSE(give_back_lent_span(text));
  ScratchSpan again(10);
  EXPECT_EQ(again.data(), text);
}

}  // namespace
}  // namespace zq
