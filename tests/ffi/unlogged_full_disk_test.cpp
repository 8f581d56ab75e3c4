// Rows inserted one statement at a time on an unlogged workspace until the file system refuses
// more: a forked child runs under a small file-size limit (RLIMIT_FSIZE, with SIGXFSZ ignored,
// so the write past the limit fails with EFBIG as a full disk fails with ENOSPC) and inserts
// ~1 KB rows outside a transaction until one fails. The failed INSERT must change nothing: the
// same handle and a new one read exactly the acknowledged rows while the limit holds, and once
// the limit is lifted the same handle inserts that very row again. The parent, without a limit,
// then opens the workspace, finds exactly those rows and goes on writing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include "ffi/ffi_fixture.h"
#include "support/child_process.h"

namespace zq_ffi_test {
namespace {

using zq::testing_platform::run_in_child;

constexpr char kMutatedOne[] = R"({"mutated":1})";
constexpr char kSelectAll[] = "SELECT * FROM t ORDER BY id";
constexpr char kFileTooLarge[] = "i/o error: File too large (os error 27)";

std::string answer(ZqDatabase* db, const std::string& sql) {
  char* out = zq_query(db, sql.c_str());
  return out != nullptr ? take(out) : "error: " + last_error();
}

// A row whose body has about `length` bytes; up to 16, a short body kept inside the row.
std::string insert_sql(int64_t id, size_t length) {
  std::string body = length <= 16 ? "r" + std::to_string(id) : "row " + std::to_string(id) + ":";
  while (body.size() < length && length > 16)
    body += " lorem ipsum " + std::to_string(id * 7 + body.size());
  return "INSERT INTO t VALUES (" + std::to_string(id) + ", '" + body + "')";
}

// What kSelectAll answers when t holds rows 1..count, from an in-memory database.
std::string rows_answer(const char* create, size_t length, int64_t count) {
  Db memory(zq_open_memory());
  std::string out = answer(memory, create);
  for (int64_t id = 1; id <= count; ++id) out = answer(memory, insert_sql(id, length));
  return answer(memory, kSelectAll);
}

// In the child: false (after telling stderr) when `got` is not `want`.
bool child_same(const char* what, const std::string& got, const std::string& want) {
  if (got == want) return true;
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  at = at > 100 ? at - 100 : 0;
  std::fprintf(stderr, "child: %s: got ...%.300s\n  expected ...%.300s\n", what, got.c_str() + at,
               want.c_str() + at);
  return false;
}

// The table, its rows and the file-size limit. The manifest, which names every blob (a body longer
// than 16 bytes is one) and carries the key's column index, outgrows the limit first; short rows
// in a table without a key leave it small, and the table's chunk file reaches the limit instead.
struct Limit {
  const char* name;
  const char* create;
  size_t row_length;
  rlim_t bytes;
};

void PrintTo(const Limit& limit, std::ostream* out) {
  *out << limit.name;
}

class UnloggedFullDisk : public ScratchTest, public ::testing::WithParamInterface<Limit> {};

TEST_P(UnloggedFullDisk, AFailedInsertChangesNothingAndWritingGoesOnOnceThereIsRoom) {
  const std::string dir = (dir_ / "ws").string();
  {
    Db db(zq_open_dev(dir.c_str()));
    ASSERT_NE(db.get(), nullptr) << last_error();
    ASSERT_EQ(answer(db, GetParam().create), R"({"done":true})");
  }
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const rlim_t limit = GetParam().bytes;
  const char* create = GetParam().create;
  const size_t length = GetParam().row_length;
  const int status = run_in_child([&]() -> int {
    ::close(channel[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = {limit, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return 10;
    Db db(zq_open_dev(dir.c_str()));
    if (db.get() == nullptr) return 11;
    int64_t acknowledged = 0;
    std::string failure;
    for (int64_t id = 1; id <= 20000; ++id) {
      const std::string got = answer(db, insert_sql(id, length));
      if (got != kMutatedOne) {
        failure = got;
        break;
      }
      acknowledged = id;
    }
    if (::write(channel[1], &acknowledged, sizeof acknowledged) != sizeof acknowledged) return 12;
    if (!child_same("the failed insert", failure, std::string("error: ") + kFileTooLarge)) {
      return 13;
    }
    const std::string rows = rows_answer(create, length, acknowledged);
    if (!child_same("the same handle, limit held", answer(db, kSelectAll), rows)) return 14;
    {
      Db other(zq_open_dev(dir.c_str()));
      if (!child_same("a new handle, limit held",
                      other.get() != nullptr ? answer(other, kSelectAll) : last_error(), rows)) {
        return 15;
      }
    }
    struct rlimit lifted = {RLIM_INFINITY, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_FSIZE, &lifted) != 0) return 16;
    if (!child_same("the failed row again, limit lifted",
                    answer(db, insert_sql(acknowledged + 1, length)), kMutatedOne)) {
      return 17;
    }
    return 0;
  });
  ::close(channel[1]);
  int64_t acknowledged = -1;
  const bool reported =
      ::read(channel[0], &acknowledged, sizeof acknowledged) == sizeof acknowledged;
  ::close(channel[0]);
  ASSERT_TRUE(reported) << "the child exited with " << status << " before it reported";
  EXPECT_EQ(status, 0) << acknowledged << " inserts acknowledged; see the child's output above";
  ASSERT_GT(acknowledged, 0);

  // The child put the failed row in once the limit was lifted (when it got that far).
  const int64_t stored = status == 0 ? acknowledged + 1 : acknowledged;
  {
    Db db(zq_open_dev(dir.c_str()));
    ASSERT_NE(db.get(), nullptr) << last_error();
    EXPECT_EQ(answer(db, kSelectAll), rows_answer(create, length, stored));
    for (int64_t id = stored + 1; id <= stored + 5; ++id) {
      EXPECT_EQ(answer(db, insert_sql(id, length)), kMutatedOne);
    }
  }
  Db fresh(zq_open_dev(dir.c_str()));
  ASSERT_NE(fresh.get(), nullptr) << last_error();
  EXPECT_EQ(answer(fresh, kSelectAll), rows_answer(create, length, stored + 5));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, UnloggedFullDisk,
    ::testing::Values(Limit{"ManifestAt64KiB", "CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT)",
                            1000, rlim_t{64} << 10},
                      Limit{"ChunkAt64KiB", "CREATE TABLE t (id, body)", 12, rlim_t{64} << 10}),
    [](const ::testing::TestParamInfo<Limit>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zq_ffi_test
