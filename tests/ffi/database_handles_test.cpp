// Opening, closing, exporting and importing database handles through the public header: the
// argument checks in their order and with their texts, engine failures as display texts, images
// that travel between memory, a workspace and a read-only file, and LastError kept per thread
// and across closes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ffi/ffi_fixture.h"

namespace zq_ffi_test {
namespace {

using DatabaseHandles = ScratchTest;

// `len` starts at 77 so the "export NULL db" case can show that a null handle resets it to 0. The
// "export both NULL" case shows that out_len is checked before the handle. Each call's failure
// value is checked, and its message is read on the same thread right after.
TEST_F(DatabaseHandles, ArgumentChecksStoreTheExportsOwnTexts) {
  Db memory(zq_open_memory());
  size_t len = 77;
  struct Case {
    const char* name;
    std::function<bool()> call;  // true when the export returned its failure value
    std::string message;
  };
  const std::vector<Case> cases = {
      {"open_dev NULL", [] { return zq_open_dev(nullptr) == nullptr; },
       "zq_open_dev: path is NULL or not valid UTF-8"},
      {"open_dev bad UTF-8", [] { return zq_open_dev("/tmp/\xff\xfe") == nullptr; },
       "zq_open_dev: path is NULL or not valid UTF-8"},
      {"open_prod NULL", [] { return zq_open_prod(nullptr) == nullptr; },
       "zq_open_prod: path is NULL or not valid UTF-8"},
      {"open_prod cut sequence", [] { return zq_open_prod("a\xc3") == nullptr; },
       "zq_open_prod: path is NULL or not valid UTF-8"},
      {"import NULL", [] { return zq_import(nullptr, 24) == nullptr; }, "zq_import: bytes is NULL"},
      {"in_transaction NULL", [] { return zq_in_transaction(nullptr) == 0; },
       "zq_in_transaction: db handle is NULL"},
      {"current_tx NULL", [] { return zq_current_tx(nullptr) == 0; },
       "zq_current_tx: db handle is NULL"},
      {"export NULL out_len", [&] { return zq_export(memory, nullptr) == nullptr; },
       "zq_export: out_len is NULL"},
      {"export both NULL", [] { return zq_export(nullptr, nullptr) == nullptr; },
       "zq_export: out_len is NULL"},
      {"export NULL db", [&] { return zq_export(nullptr, &len) == nullptr && len == 0; },
       "zq_export: db handle is NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.call());
    EXPECT_EQ(last_error(), c.message);
  }
}

// Unlike the argument checks, these messages are the engine error's display text, with no export
// name in front.
TEST_F(DatabaseHandles, EngineFailuresStoreTheErrorsDisplayText) {
  const std::vector<uint8_t> short_image(3, 0);
  EXPECT_EQ(zq_import(short_image.data(), short_image.size()), nullptr);
  EXPECT_EQ(last_error(), "buffer too small: needed 24 bytes, got 3");

  std::vector<uint8_t> wrong_magic(24, 0);
  wrong_magic[0] = 'A';
  EXPECT_EQ(zq_import(wrong_magic.data(), wrong_magic.size()), nullptr);
  EXPECT_EQ(last_error(),
            "invalid signature: expected magic [5A, 51, 44, 42], found [41, 00, 00, 00]");

  // A zero length with a non-null pointer passes the NULL check and reaches the engine's size
  // check, which reports needing 24 bytes and getting 0.
  const uint8_t any = 0;
  EXPECT_EQ(zq_import(&any, 0), nullptr);
  EXPECT_EQ(last_error(), "buffer too small: needed 24 bytes, got 0");

  EXPECT_EQ(zq_open_prod(at("missing.zqdb").c_str()), nullptr);
  // Only the prefix is compared, because the rest of the text comes from the operating system.
  EXPECT_EQ(last_error().rfind("i/o error: ", 0), 0u) << last_error();

  put(at("plain_file"), {1, 2, 3});
  EXPECT_EQ(zq_open_dev(at("plain_file").c_str()), nullptr);
  EXPECT_EQ(last_error(), "i/o error: Not a directory (os error 20)");
}

// A failing call leaves a message. The next successful call, even one returning 0, removes it.
TEST_F(DatabaseHandles, SuccessfulCallsClearTheLastError) {
  ASSERT_EQ(zq_open_dev(nullptr), nullptr);
  Db memory(zq_open_memory());
  ASSERT_NE(memory.get(), nullptr);
  EXPECT_EQ(last_error(), "<none>");

  // zq_current_tx returns 0 both for a null handle and for a handle with no open transaction. Only
  // the last error tells the two apart.
  ASSERT_EQ(zq_current_tx(nullptr), 0u);
  EXPECT_EQ(zq_current_tx(memory), 0u);
  EXPECT_EQ(last_error(), "<none>");

  // 0 from zq_in_transaction is a failure only when it leaves a message.
  ASSERT_EQ(zq_in_transaction(nullptr), 0);
  EXPECT_EQ(zq_in_transaction(memory), 0);
  EXPECT_EQ(last_error(), "<none>");
}

// zq_close never changes the last error, whether the handle is null or valid.
TEST_F(DatabaseHandles, CloseKeepsTheLastErrorAndIgnoresNull) {
  ASSERT_EQ(zq_import(nullptr, 0), nullptr);
  zq_close(nullptr);
  EXPECT_EQ(last_error(), "zq_import: bytes is NULL");
  zq_close(zq_open_memory());  // the open clears, the close keeps what is there: nothing
  EXPECT_EQ(last_error(), "<none>");
  Db memory(zq_open_memory());
  ASSERT_EQ(zq_open_prod(nullptr), nullptr);
  // `release` hands the handle over to zq_close, so the Db wrapper does not close it a second time
  // at scope exit.
  zq_close(memory.release());
  EXPECT_EQ(last_error(), "zq_open_prod: path is NULL or not valid UTF-8");
}

// The image exported from a new workspace begins with "ZQDB". Importing it, or writing it to a
// file and opening that file read-only, gives handles that export the same bytes.
TEST_F(DatabaseHandles, ImageTravelsBetweenMemoryWorkspaceAndReadOnlyFile) {
  Db workspace(zq_open_dev(at("ws").c_str()));
  ASSERT_NE(workspace.get(), nullptr) << last_error();
  EXPECT_TRUE(fs::is_directory(at("ws")));
  const std::vector<uint8_t> image = export_bytes(workspace);
  ASSERT_FALSE(image.empty()) << last_error();
  EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "ZQDB");

  Db imported(zq_import(image.data(), image.size()));
  ASSERT_NE(imported.get(), nullptr) << last_error();
  EXPECT_EQ(export_bytes(imported), image);

  put(at("copy.zqdb"), image);
  Db production(zq_open_prod(at("copy.zqdb").c_str()));
  ASSERT_NE(production.get(), nullptr) << last_error();
  EXPECT_EQ(export_bytes(production), image);
  EXPECT_EQ(last_error(), "<none>");

  // The workspace opens again after its handle is gone.
  zq_close(workspace.release());
  Db reopened(zq_open_dev(at("ws").c_str()));
  ASSERT_NE(reopened.get(), nullptr) << last_error();
}

// Threads a and b fail concurrently, yet each reads only its own message. Thread c and the main
// thread never failed, so both see none.
TEST_F(DatabaseHandles, EachThreadSeesOnlyItsOwnLastError) {
  std::string seen_a, seen_b, seen_c;
  std::thread a([&] {
    zq_open_dev(nullptr);
    seen_a = last_error();
  });
  std::thread b([&] {
    zq_current_tx(nullptr);
    seen_b = last_error();
  });
  a.join();
  b.join();
  std::thread c([&] { seen_c = last_error(); });
  c.join();
  EXPECT_EQ(seen_a, "zq_open_dev: path is NULL or not valid UTF-8");
  EXPECT_EQ(seen_b, "zq_current_tx: db handle is NULL");
  EXPECT_EQ(seen_c, "<none>");
  EXPECT_EQ(last_error(), "<none>");
}

}  // namespace
}  // namespace zq_ffi_test
