/*
 * Tests ScopedPowerLossModel, which records filesystem operations under a root from the moment it
 * is constructed, and materialize_all, which writes one tree per PowerCutVariant showing what
 * survives a power cut. Lost keeps file bytes only after a file flush, and keeps creations,
 * renames and removals only after the containing directory is flushed. Torn can also keep whole
 * sectors of unflushed writes, and Ordered can keep directory changes in order up to some point.
 * Later tests end a child process before its nth recorded operation and run a cut matrix over the
 * durable replacement helpers.
 */
#include "platform/power_loss.h"

#include <set>
#include <string>

#include "platform/durable.h"
#include "platform/file.h"
#include "platform/file_ops.h"
#include "platform/fs.h"
#include "support/child_process.h"
#include "support/power_cut.h"
#include "support/scratch_dir.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing_platform::bytes_of;
using testing_platform::run_in_child;

class PowerLossTest : public testing_platform::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    fs::create_directory(root());
  }
  fs::path root() const { return dir_ / "root"; }
  // This is the tree materialize_all wrote for one variant below dir_/cut.
  fs::path cut(PowerCutVariant variant) const {
    return dir_ / "cut" / power_cut_variant_name(variant);
  }

  // Materializes every variant of `model` below dir_ / "cut".
  void materialize(const ScopedPowerLossModel& model) {
    // Clearing the earlier output means a second materialize in the same test cannot mix with the
    // trees written before.
    fs::remove_all(dir_ / "cut");
    Status written = model.materialize_all(dir_ / "cut");
    ASSERT_TRUE(written) << format_error(written.error());
  }

  // Passing flush = false leaves the bytes unflushed; in either case the new name still needs its
  // directory flushed.
  static void write_new(const fs::path& path, const std::string& text, bool flush) {
    Result<File> file = File::create_exclusive(path);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_at(0, bytes_of(text)));
    if (flush) {
      ASSERT_TRUE(file->flush());
    }
  }
};

TEST_F(PowerLossTest, WhatExistedWhenRecordingBeganIsDurable) {
  fs::create_directory(root() / "d");
  put(root() / "d" / "f", "kept");
  // Everything under root before the model is constructed counts as durable in every variant.
  ScopedPowerLossModel model(root(), 1);
  materialize(model);
  for (PowerCutVariant variant : kPowerCutVariants) {
    EXPECT_EQ(get(cut(variant) / "d" / "f"), "kept") << power_cut_variant_name(variant);
  }
}

TEST_F(PowerLossTest, AWrittenButUnflushedFileIsGone) {
  put(root() / "old", "old text");
  ScopedPowerLossModel model(root(), 1);
  write_new(root() / "new", "new text", false);
  ASSERT_TRUE(flush_directory(root()));
  Result<File> old = File::open_read_write(root() / "old");
  ASSERT_TRUE(old);
  ASSERT_TRUE(old->write_at(0, bytes_of("NEW")));
  materialize(model);
  EXPECT_EQ(names_in(cut(PowerCutVariant::Lost)), (std::vector<std::string>{"new", "old"}));
  // The root flush made the new name durable, but its bytes were never flushed, so Lost shows an
  // empty file.
  EXPECT_EQ(get(cut(PowerCutVariant::Lost) / "new"), "") << "the name is durable, the bytes not";
  EXPECT_EQ(get(cut(PowerCutVariant::Lost) / "old"), "old text");

  ASSERT_TRUE(old->flush());
  materialize(model);
  // Only 3 bytes were overwritten, so once flushed, "old text" becomes "NEW text".
  EXPECT_EQ(get(cut(PowerCutVariant::Lost) / "old"), "NEW text");
}

TEST_F(PowerLossTest, AFlushedNewFileNeedsItsDirectoryFlushed) {
  fs::create_directory(root() / "d");
  ScopedPowerLossModel model(root(), 1);
  write_new(root() / "d" / "f", "flushed", true);
  ASSERT_TRUE(flush_directory(root()));  // another directory's flush does not help
  materialize(model);
  for (PowerCutVariant variant : {PowerCutVariant::Lost, PowerCutVariant::Torn}) {
    EXPECT_FALSE(fs::exists(cut(variant) / "d" / "f")) << power_cut_variant_name(variant);
  }
  ASSERT_TRUE(flush_directory(root() / "d"));
  materialize(model);
  for (PowerCutVariant variant : kPowerCutVariants) {
    EXPECT_EQ(get(cut(variant) / "d" / "f"), "flushed") << power_cut_variant_name(variant);
  }
}

TEST_F(PowerLossTest, ANewDirectoryNeedsItsParentFlushed) {
  ScopedPowerLossModel model(root(), 1);
  // Flushing b and then a is not enough: a's own name lives in root, which is still unflushed, so
  // Lost is empty until root is flushed.
  ASSERT_TRUE(create_directories(root() / "a" / "b", root()));
  write_new(root() / "a" / "b" / "f", "x", true);
  ASSERT_TRUE(flush_directory(root() / "a" / "b"));
  ASSERT_TRUE(flush_directory(root() / "a"));
  materialize(model);
  EXPECT_TRUE(fs::is_empty(cut(PowerCutVariant::Lost)));
  ASSERT_TRUE(flush_directory(root()));
  materialize(model);
  EXPECT_EQ(get(cut(PowerCutVariant::Lost) / "a" / "b" / "f"), "x");
}

TEST_F(PowerLossTest, ARenameWhoseDirectoryWasNotFlushedIsUndone) {
  put(root() / "target", "old");
  fs::create_directory(root() / "other");
  ScopedPowerLossModel model(root(), 1);
  write_new(root() / "temp", "new", true);
  ASSERT_TRUE(flush_directory(root()));
  ASSERT_TRUE(rename_replacing(root() / "temp", root() / "target"));
  materialize(model);
  // The rename is undone, while temp keeps its flushed bytes under its durable name.
  EXPECT_EQ(get(cut(PowerCutVariant::Lost) / "target"), "old");
  EXPECT_EQ(get(cut(PowerCutVariant::Lost) / "temp"), "new");

  ASSERT_TRUE(flush_directory(root()));
  materialize(model);
  // After the root flush, temp has replaced target and only two names remain.
  EXPECT_EQ(names_in(cut(PowerCutVariant::Lost)), (std::vector<std::string>{"other", "target"}));
  EXPECT_EQ(get(cut(PowerCutVariant::Lost) / "target"), "new");

  // Between directories, each side becomes durable with its own directory's flush.
  ASSERT_TRUE(rename_no_replace(root() / "target", root() / "other" / "moved"));
  ASSERT_TRUE(flush_directory(root() / "other"));
  materialize(model);
  EXPECT_EQ(get(cut(PowerCutVariant::Lost) / "target"), "new");
  // Only the destination directory is flushed, so Lost briefly holds the content under both names
  // until root is flushed.
  EXPECT_EQ(get(cut(PowerCutVariant::Lost) / "other" / "moved"), "new");
  ASSERT_TRUE(flush_directory(root()));
  materialize(model);
  EXPECT_FALSE(fs::exists(cut(PowerCutVariant::Lost) / "target"));
}

TEST_F(PowerLossTest, AnExchangeIsUndoneWholeUntilItsDirectoryIsFlushed) {
  put(root() / "target", "old");
  ScopedPowerLossModel model(root(), 1);
  write_new(root() / "temp", "new", true);
  ASSERT_TRUE(flush_directory(root()));
  ASSERT_TRUE(exchange_or_replace(root() / "temp", root() / "target"));
  // The old file, now under the temporary name, is written over without a flush.
  {
    Result<File> reused = File::open_read_write(root() / "temp");
    ASSERT_TRUE(reused);
    ASSERT_TRUE(reused->write_at(0, bytes_of("NEXT")));
  }
  materialize(model);
  // Lost shows the state before the exchange, because neither the swap nor the write of "NEXT" was
  // made durable.
  EXPECT_EQ(get(cut(PowerCutVariant::Lost) / "target"), "old");
  EXPECT_EQ(get(cut(PowerCutVariant::Lost) / "temp"), "new");

  ASSERT_TRUE(flush_directory(root()));
  materialize(model);
  EXPECT_EQ(get(cut(PowerCutVariant::Lost) / "target"), "new");
  // After the flush the names are swapped, and temp holds "old" because "NEXT" was never flushed.
  EXPECT_EQ(get(cut(PowerCutVariant::Lost) / "temp"), "old");
}

TEST_F(PowerLossTest, RemovalsNeedTheDirectoryFlushed) {
  fs::create_directories(root() / "tree" / "sub");
  put(root() / "tree" / "sub" / "f", "f");
  put(root() / "g", "g");
  ScopedPowerLossModel model(root(), 1);
  ASSERT_TRUE(remove_tree(root() / "tree"));
  ASSERT_TRUE(remove_file(root() / "g"));
  materialize(model);
  EXPECT_EQ(get(cut(PowerCutVariant::Lost) / "tree" / "sub" / "f"), "f");
  EXPECT_EQ(get(cut(PowerCutVariant::Lost) / "g"), "g");
  ASSERT_TRUE(flush_directory(root()));
  materialize(model);
  // One root flush drops both g and the whole tree, since the tree's top name lives in root.
  EXPECT_TRUE(fs::is_empty(cut(PowerCutVariant::Lost)));
}

// A hard link is a second name of one file: one content, durable through a flush of either
// name, each name durable with its own directory; materialized as one file under both names.
TEST_F(PowerLossTest, AHardLinkIsASecondNameOfTheSameFile) {
  fs::create_directory(root() / "d");
  ScopedPowerLossModel model(root(), 1);
  write_new(root() / "f", "data", false);
  ASSERT_TRUE(flush_directory(root()));
  ASSERT_TRUE(link_or_copy_file(root() / "f", root() / "d" / "g", Durability::Flushed));
  materialize(model);
  // Even with Durability::Flushed, the new name g is missing in Lost until d is flushed.
  EXPECT_FALSE(fs::exists(cut(PowerCutVariant::Lost) / "d" / "g")) << "its directory unflushed";
  EXPECT_EQ(get(cut(PowerCutVariant::Lost) / "f"), "") << "the data unflushed";

  ASSERT_TRUE(flush_directory(root() / "d"));
  Result<File> through_link = File::open_read(root() / "d" / "g");
  ASSERT_TRUE(through_link);
  // Flushing through g makes the single content durable for both names.
  ASSERT_TRUE(through_link->flush());
  ASSERT_TRUE(remove_file(root() / "f"));
  materialize(model);
  for (PowerCutVariant variant : kPowerCutVariants) {
    EXPECT_EQ(get(cut(variant) / "d" / "g"), "data") << power_cut_variant_name(variant);
  }
  EXPECT_EQ(get(cut(PowerCutVariant::Lost) / "f"), "data") << "its removal unflushed";
  // Lost keeps f because its removal was never flushed, and materializes f and d/g as one file.
  EXPECT_TRUE(fs::equivalent(cut(PowerCutVariant::Lost) / "f",
                             cut(PowerCutVariant::Lost) / "d" / "g"));
}

TEST_F(PowerLossTest, ATornWriteKeepsWholeSectorsOnly) {
  const std::string before(4 * kPowerCutSectorSize, 'a');
  // The new content is 4 sectors plus 100 bytes, so a torn tree may have a fifth, partial sector.
  // Against `before`, that sector compares with an empty string, so it can only match the new
  // bytes.
  const std::string after(4 * kPowerCutSectorSize + 100, 'b');
  put(root() / "f", before);
  std::set<std::string> seen;
  // Each seed gets a new model, so 16 independent tears of the same write are sampled.
  for (uint64_t seed = 1; seed <= 16; ++seed) {
    ScopedPowerLossModel model(root(), seed);
    Result<File> file = File::open_read_write(root() / "f");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_at(0, bytes_of(after)));
    materialize(model);
    const std::string torn = get(cut(PowerCutVariant::Torn) / "f");
    EXPECT_EQ(get(cut(PowerCutVariant::Lost) / "f"), before);
    // The torn file is never shorter than the old content.
    ASSERT_GE(torn.size(), before.size());
    std::string pattern;
    for (size_t sector = 0; sector * kPowerCutSectorSize < torn.size(); ++sector) {
      const std::string part = torn.substr(sector * kPowerCutSectorSize, kPowerCutSectorSize);
      const bool old_sector = part == before.substr(sector * kPowerCutSectorSize, part.size());
      const bool new_sector = part == after.substr(sector * kPowerCutSectorSize, part.size());
      ASSERT_TRUE(old_sector || new_sector) << "seed " << seed << " sector " << sector;
      // One letter per sector: for example, "nono" plus a final "n" records which sectors kept new
      // or old bytes.
      pattern += new_sector ? 'n' : 'o';
    }
    seen.insert(pattern);
    ASSERT_TRUE(file->write_at(0, bytes_of(before)));  // the next round starts from `before`
    // Restoring both the bytes and the length keeps a longer torn result from carrying into the
    // next seed.
    ASSERT_TRUE(file->set_length(before.size()));
  }
  EXPECT_GT(seen.size(), 4u) << "the seed chooses the kept sectors";
}

TEST_F(PowerLossTest, OrderedVariantKeepsDirectoryChangesInOrderUpToAPoint) {
  std::set<size_t> kept_counts;
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    fs::remove_all(root());
    fs::create_directory(root());
    ScopedPowerLossModel model(root(), seed);
    // Six names are created and their bytes flushed, but root is never flushed, so only Ordered
    // can keep any of them.
    for (char c = '1'; c <= '6'; ++c) write_new(root() / std::string(1, c), "x", true);
    materialize(model);
    const std::vector<std::string> names = names_in(cut(PowerCutVariant::Ordered));
    for (size_t i = 0; i < names.size(); ++i) {
      // The kept names must be a prefix of the creation order, for example "1", "2" and "3" but
      // never "1" and "3".
      EXPECT_EQ(names[i], std::string(1, static_cast<char>('1' + i))) << "seed " << seed;
    }
    kept_counts.insert(names.size());
  }
  // More than two different prefix lengths across 12 seeds show that the seed chooses the cut
  // point.
  EXPECT_GT(kept_counts.size(), 2u);
}

TEST_F(PowerLossTest, ACutEndsTheProcessBeforeTheNthOperationAndWritesEveryVariant) {
  auto work = [&] {
    ASSERT_TRUE(write_file_atomically(root() / "f", bytes_of("one")));
    ASSERT_TRUE(write_file_atomically(root() / "f", bytes_of("two")));
  };
  uint64_t total = 0;
  {
    ScopedPowerLossModel model(root(), 1);
    work();
    total = model.operations();
  }
  EXPECT_EQ(total, 10u);  // create, write, flush, rename, directory flush; twice
  fs::remove_all(root());
  fs::create_directory(root());
  for (uint64_t n = 1; n <= total; ++n) {
    fs::remove_all(root());
    fs::create_directory(root());
    fs::remove_all(dir_ / "cut");
    // The child builds its own model and asks it to end the process before operation n, writing
    // the cut trees first. The exit status equal to kCrashExitCode proves the cut fired before
    // work could return 0.
    const int status = run_in_child([&] {
      ScopedPowerLossModel model(root(), n);
      model.cut_before(n, dir_ / "cut");
      work();
      return 0;
    });
    ASSERT_EQ(status, kCrashExitCode) << n;
    for (PowerCutVariant variant : kPowerCutVariants) {
      const fs::path f = cut(variant) / "f";
      const std::string text = fs::exists(f) ? get(f) : "missing";
      // Until the first directory flush (operation 5) has run nothing is durable, then "one"
      // is; the ordered variant may also keep the rename that comes before each flush.
      const std::string durable = n <= 5 ? "missing" : "one";
      // Cutting before operation n lets operations 1 to n-1 run. At n = 5 the first rename is done
      // but its directory flush is not, and at n = 10 the same holds for "two".
      const std::string renamed = n == 5 ? "one" : (n == 10 ? "two" : durable);
      if (variant == PowerCutVariant::Ordered) {
        EXPECT_TRUE(text == durable || text == renamed) << n << ": " << text;
      } else {
        EXPECT_EQ(text, durable) << n << " " << power_cut_variant_name(variant);
      }
    }
  }
}

// The durable replacement helpers under the model: at every cut, in every variant, each target
// holds its old or its new content whole, and the new one once the helpers returned.
TEST_F(PowerLossTest, DurableReplacementLeavesTheOldOrTheNewFileAtEveryCut) {
  const std::string old_a = "old a", new_a(3 * kPowerCutSectorSize, 'a');
  // The sizes differ by whole sectors plus a tail, so a torn mix of old and new bytes could never
  // equal either whole value.
  const std::string old_b(2 * kPowerCutSectorSize, 'o'), new_b(5 * kPowerCutSectorSize + 7, 'b');
  testing_platform::PowerCutMatrix matrix;
  matrix.root = root();
  matrix.output = dir_ / "cut";
  // reset rebuilds the starting tree before each cut.
  matrix.reset = [&] {
    fs::remove_all(root());
    fs::create_directories(root() / "d");
    put(root() / "a", old_a);
    put(root() / "d" / "b", old_b);
  };
  // work runs the three helpers and stops at the first one that fails.
  matrix.work = [&] {
    if (!write_file_atomically(root() / "a", bytes_of(new_a))) return;
    if (!write_file_atomically_via(root() / "d" / "b.tmp", root() / "d" / "b", bytes_of(new_b))) {
      return;
    }
    (void)rename_durably(root() / "a", root() / "d" / "a", Overwrite::Refuse);
  };
  // check gets each materialized tree, whether work had finished, and a label to report.
  matrix.check = [&](const fs::path& tree, bool finished, const std::string& where) {
    const bool a_here = fs::exists(tree / "a"), a_moved = fs::exists(tree / "d" / "a");
    // Before the final rename is durable a may sit at either name, but it must exist under at
    // least one.
    ASSERT_TRUE(a_here || a_moved) << where;
    const std::string a = get(a_moved ? tree / "d" / "a" : tree / "a");
    const std::string b = get(tree / "d" / "b");
    if (finished) {
      // Once work has finished, a must be only at d/a, and both files must hold their new content.
      EXPECT_TRUE(a_moved && !a_here) << where;
      EXPECT_EQ(a, new_a) << where;
      EXPECT_EQ(b, new_b) << where;
      return;
    }
    EXPECT_TRUE(a == old_a || a == new_a) << where;
    EXPECT_TRUE(b == old_b || b == new_b) << where;
  };
  EXPECT_GT(testing_platform::run_power_cut_matrix(matrix), 10u);
}

}  // namespace
}  // namespace zq
