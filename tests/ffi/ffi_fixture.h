// Helpers for tests that drive the library through its public header and shared library: the
// calling thread's last error as a comparable text, result strings taken over and freed, a
// database handle closed at scope exit, and a scratch directory per test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/scratch_dir.h"
#include "zanquill.h"

namespace zq_ffi_test {

namespace fs = std::filesystem;

// The calling thread's last error, or "<none>".
inline std::string last_error() {
  const char* text = zq_last_error();
  return text == nullptr ? std::string("<none>") : std::string(text);
}

// Copies a result string and frees it; NULL gives "<null>".
inline std::string take(char* result) {
  if (result == nullptr) return "<null>";
  std::string text(result);
  zq_string_free(result);
  return text;
}

// A database handle released with zq_close when it goes out of scope.
class Db {
 public:
  explicit Db(ZqDatabase* handle = nullptr) : handle_(handle) {}
  ~Db() { zq_close(handle_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  Db(Db&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

  ZqDatabase* get() const { return handle_; }
  operator ZqDatabase*() const { return handle_; }
  ZqDatabase* release() {
    ZqDatabase* out = handle_;
    handle_ = nullptr;
    return out;
  }

 private:
  ZqDatabase* handle_;
};

// A database handle closed at scope exit that can also be closed, or replaced, in place.
struct CloseDb {
  void operator()(ZqDatabase* db) const { zq_close(db); }
};
using Handle = std::unique_ptr<ZqDatabase, CloseDb>;

// The exported image of a handle as a vector; empty (with the last error set) on failure.
inline std::vector<uint8_t> export_bytes(ZqDatabase* db) {
  size_t len = 0;
  uint8_t* image = zq_export(db, &len);
  if (image == nullptr) return {};
  std::vector<uint8_t> bytes(image, image + len);
  zq_bytes_free(image, len);
  return bytes;
}

// A fresh directory per test, removed afterwards.
using ScratchTest = zq::testing_platform::ScratchDirTest;

}  // namespace zq_ffi_test
