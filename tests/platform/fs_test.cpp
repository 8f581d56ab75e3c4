/*
 * Tests the platform filesystem helpers against a scratch directory: each test builds a small tree
 * with std::filesystem, calls one helper, then checks the result and the tree left behind. The
 * tests cover how path queries treat links, how directory creation and tree removal stop at or
 * skip links, the rename and exchange variants, linking with a copy fallback under fault
 * injection, listing, canonicalizing, and whole-file reads and writes. Errors are mostly checked
 * through os_code() or is_not_found(). One case pins the full formatted message.
 */
#include "platform/fs.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/file_ops.h"
#include "support/scratch_dir.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing_platform::bytes_of;
using FsTest = testing_platform::ScratchDirTest;

// Each case names a path and the kind and size read_path_info must report for the path itself,
// without following a final link. A link reports Symlink whether its target is a file, a directory
// or missing. A path that is absent, even one below a regular file, is a successful Missing result
// rather than an error.
TEST_F(FsTest, PathInfoJudgesThePathItself) {
  put(at("file"), "12345");
  fs::create_directory(at("dir"));
  fs::create_symlink(at("file"), at("link_to_file"));
  fs::create_directory_symlink(at("dir"), at("link_to_dir"));
  fs::create_symlink(at("nowhere"), at("dangling"));
  // mkfifo makes a path that is neither file, directory nor link, and it is the only entry here
  // that yields PathKind::Other.
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);

  struct Case {
    const char* name;
    PathKind kind;
    // Only the regular file holding "12345" has a nonzero size (5); every other kind reports 0.
    uint64_t size;
  };
  const Case cases[] = {
      {"file", PathKind::File, 5},
      {"dir", PathKind::Directory, 0},
      {"link_to_file", PathKind::Symlink, 0},
      {"link_to_dir", PathKind::Symlink, 0},
      {"dangling", PathKind::Symlink, 0},
      {"fifo", PathKind::Other, 0},
      {"missing", PathKind::Missing, 0},
      {"file/below", PathKind::Missing, 0},
  };
  for (const Case& c : cases) {
    Result<PathInfo> info = read_path_info(at(c.name));
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->kind, c.kind) << c.name;
    EXPECT_EQ(info->size, c.size) << c.name;
  }
  // Unlike read_path_info, path_exists resolves the link, so a link to a directory counts as
  // present and a dangling link does not.
  EXPECT_TRUE(path_exists(at("link_to_dir")));  // follows links by design
  EXPECT_FALSE(path_exists(at("dangling")));
}

TEST_F(FsTest, CreateDirectoriesMakesEveryMissingLevel) {
  // The second argument is the root bound; calling again when every level exists, or with the
  // target equal to the root, must also succeed.
  fs::path root = at("a/b/ws");  // the root's own parents are missing too
  ASSERT_TRUE(create_directories(root / "blobs/3f", root));
  EXPECT_TRUE(fs::is_directory(root / "blobs/3f"));
  ASSERT_TRUE(create_directories(root / "blobs/3f", root));  // already there: nothing to do
  ASSERT_TRUE(create_directories(root, root));
}

TEST_F(FsTest, CreateDirectoriesRefusesALinkOrFileInsideTheRoot) {
  fs::path root = at("ws");
  fs::path outside = at("outside");
  fs::create_directories(root);
  fs::create_directory(outside);
  fs::create_directory_symlink(outside, root / "chunks");
  put(root / "blobs", "not a directory");

  // The level "chunks" is a link inside the root, so creation stops with ENOTDIR, and nothing is
  // made in the link's target: outside stays empty.
  Result<void> through_link = create_directories(root / "chunks/deeper", root);
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error().os_code(), ENOTDIR);
  EXPECT_TRUE(fs::is_empty(outside));

  // A regular file at an inner level is refused with the same ENOTDIR.
  Result<void> through_file = create_directories(root / "blobs/ab", root);
  ASSERT_FALSE(through_file);
  EXPECT_EQ(through_file.error().os_code(), ENOTDIR);

  // The root itself is the caller's path and may be reached through a link.
  fs::create_directory_symlink(root, at("ws_link"));
  // Only the root passed in may itself be a link: "fresh" is created through ws_link and appears
  // in the real ws.
  ASSERT_TRUE(create_directories(at("ws_link") / "fresh", at("ws_link")));
  EXPECT_TRUE(fs::is_directory(root / "fresh"));
}

TEST_F(FsTest, RemoveTreeUnlinksLinksAndLeavesTheirTargetsAlone) {
  fs::path outside = at("outside");
  fs::create_directories(outside / "sub");
  put(outside / "keep.txt", "keep");
  put(outside / "sub/keep2.txt", "keep2");

  fs::path tree = at("tree");
  fs::create_directories(tree / "x/y");
  put(tree / "x/y/data", "d");
  fs::create_directory_symlink(outside, tree / "x/dir_link");
  fs::create_symlink(outside / "keep.txt", tree / "x/y/file_link");
  // Links inside the tree are unlinked, not descended into, so both link targets outside keep
  // their content.
  ASSERT_TRUE(remove_tree(tree));
  // symlink_status is used so that a leftover dangling link would still count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(get(outside / "keep.txt"), "keep");
  EXPECT_EQ(get(outside / "sub/keep2.txt"), "keep2");

  // A tree path that is itself a link: only the link goes.
  fs::create_directory_symlink(outside, at("top_link"));
  // When the path given is itself a link to a directory, only the link is removed, and the
  // directory it names is left whole.
  ASSERT_TRUE(remove_tree(at("top_link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("top_link"))));
  EXPECT_EQ(get(outside / "sub/keep2.txt"), "keep2");

  Result<void> missing = remove_tree(at("missing"));
  ASSERT_FALSE(missing);
  // A missing tree is a not-found error, not a silent success.
  EXPECT_TRUE(is_not_found(missing.error()));
}

// More directories on one level than a removal holds open at once, files in each, a deeper
// level, and links to a tree outside in a directory of the last group: all of it goes, the
// outside tree stays.
TEST_F(FsTest, RemoveTreeRemovesAWideTreeAndFollowsNoLink) {
  fs::path outside = at("outside");
  fs::create_directories(outside / "sub");
  put(outside / "sub/keep.txt", "keep");
  fs::path tree = at("wide");
  for (int d = 0; d < 150; ++d) {
    const fs::path dir = tree / "blobs" / std::to_string(d);
    fs::create_directories(dir);
    // Directory d gets d % 7 files: directory 13 gets 6 files named 0 to 5, and directory 14 gets
    // none, so empty and populated directories alternate during the walk.
    for (int f = 0; f < d % 7; ++f) put(dir / std::to_string(f), "x");
  }
  fs::create_directories(tree / "blobs/149/deeper/deepest");
  put(tree / "blobs/149/deeper/deepest/file", "y");
  fs::create_directory_symlink(outside, tree / "blobs/140/dir_link");
  fs::create_symlink(outside / "sub/keep.txt", tree / "blobs/149/deeper/file_link");
  put(tree / "top_file", "z");
  ASSERT_TRUE(remove_tree(tree));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  // The link in blobs/140 points at outside, so this check proves the removal never followed it.
  EXPECT_EQ(get(outside / "sub/keep.txt"), "keep");
}

// Links into many directories, handed over directory by directory, each end up naming its own
// source; one whose destination exists fails the call with EEXIST.
TEST_F(FsTest, LinkOrCopyFilesLinksAcrossDirectories) {
  std::vector<LinkRequest> requests;
  for (int d = 0; d < 20; ++d) {
    const fs::path from = at("src") / std::to_string(d);
    const fs::path to = at("dst") / std::to_string(d);
    fs::create_directories(from);
    fs::create_directories(to);
    // Directory d holds d % 5 + 1 files. For example, d = 7 gives 3. Over 20 directories that is 4
    // rounds of 1+2+3+4+5, which is 60 requests.
    for (int f = 0; f < d % 5 + 1; ++f) {
      put(from / std::to_string(f), std::to_string(d) + "/" + std::to_string(f));
      requests.push_back(LinkRequest{from / std::to_string(f), to / std::to_string(f)});
    }
  }
  ASSERT_TRUE(link_or_copy_files(requests, Durability::Flushed));
  for (const LinkRequest& request : requests) {
    // equivalent() confirms each destination is a hard link to its own source, not to another
    // request's file.
    EXPECT_TRUE(fs::equivalent(request.from, request.to)) << request.to;
  }

  for (const LinkRequest& request : requests) fs::remove(request.to);
  // Counting 1, 2, 3, 4, 5 and then 1, 2 files per directory, requests[17] is dst/6/1. A plain
  // file placed there must make the whole call fail with EEXIST.
  put(requests[17].to, "in the way");
  Result<void> linked = link_or_copy_files(requests, Durability::Flushed);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().os_code(), EEXIST);
  // The failing call leaves the file it ran into untouched.
  EXPECT_EQ(get(requests[17].to), "in the way");
}

TEST_F(FsTest, RemoveFileRemovesALinkButNotADirectory) {
  put(at("target"), "t");
  fs::create_symlink(at("target"), at("link"));
  // remove_file unlinks the link itself, and its target keeps its content.
  ASSERT_TRUE(remove_file(at("link")));
  EXPECT_EQ(get(at("target")), "t");
  fs::create_directory(at("dir"));
  Result<void> dir = remove_file(at("dir"));
  ASSERT_FALSE(dir);
  // A directory is refused with EISDIR and left in place.
  EXPECT_EQ(dir.error().os_code(), EISDIR);
  EXPECT_TRUE(fs::is_directory(at("dir")));
}

TEST_F(FsTest, RenameNoReplaceRefusesAnExistingFileOrEmptyDirectory) {
  put(at("src"), "new");
  put(at("dst"), "old");
  // rename_no_replace refuses an existing destination and leaves both sides as they were.
  Result<void> onto_file = rename_no_replace(at("src"), at("dst"));
  ASSERT_FALSE(onto_file);
  EXPECT_EQ(format_error(onto_file.error()), "i/o error: File exists (os error 17)");
  EXPECT_EQ(get(at("src")), "new");
  EXPECT_EQ(get(at("dst")), "old");

  fs::create_directory(at("src_dir"));
  put(at("src_dir/page"), "p");
  fs::create_directory(at("empty_dir"));
  // Even an empty directory as destination counts as existing and is refused with EEXIST, while
  // the source directory keeps its entry.
  Result<void> onto_dir = rename_no_replace(at("src_dir"), at("empty_dir"));
  ASSERT_FALSE(onto_dir);
  EXPECT_EQ(onto_dir.error().os_code(), EEXIST);
  EXPECT_TRUE(fs::is_empty(at("empty_dir")));
  EXPECT_TRUE(fs::exists(at("src_dir/page")));

  ASSERT_TRUE(rename_no_replace(at("src"), at("fresh")));
  EXPECT_EQ(get(at("fresh")), "new");
  // The replacing rename does replace both a file and an empty directory.
  ASSERT_TRUE(rename_replacing(at("fresh"), at("dst")));
  EXPECT_EQ(get(at("dst")), "new");
  ASSERT_TRUE(rename_replacing(at("src_dir"), at("empty_dir")));
  EXPECT_EQ(get(at("empty_dir/page")), "p");
}

TEST_F(FsTest, ExchangeSwapsTwoFilesOrRenamesOntoAMissingName) {
  put(at("new"), "new");
  put(at("cur"), "cur");
  // With both names present, the two files swap contents.
  ASSERT_TRUE(exchange_or_replace(at("new"), at("cur")));
  EXPECT_EQ(get(at("cur")), "new");
  EXPECT_EQ(get(at("new")), "cur");

  // With the destination absent, the call acts as a plain rename, so the source name disappears.
  ASSERT_TRUE(exchange_or_replace(at("new"), at("absent")));
  EXPECT_EQ(get(at("absent")), "cur");
  EXPECT_FALSE(fs::exists(at("new")));
  // "new" is gone after the previous step, so the call fails with ENOENT.
  EXPECT_EQ(exchange_or_replace(at("new"), at("cur")).error().os_code(), ENOENT);
}

TEST_F(FsTest, ListDirectoryGivesSortedNamesAndRefusesALink) {
  fs::create_directory(at("d"));
  for (const char* name : {"b", "a", "C", ".hidden"}) put(at("d") / name, "");
  fs::create_directory(at("d/sub"));
  Result<std::vector<std::string>> names = list_directory(at("d"));
  ASSERT_TRUE(names);
  // Names come sorted by byte value, so ".hidden" comes before "C" and "C" before "a".
  // Subdirectories and hidden names are included, while "." and ".." are not.
  EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "C", "a", "b", "sub"}));

  fs::create_directory_symlink(at("d"), at("d_link"));
  Result<std::vector<std::string>> via_link = list_directory(at("d_link"));
  ASSERT_FALSE(via_link);
  // A link to a directory is refused with ENOTDIR rather than listed through.
  EXPECT_EQ(via_link.error().os_code(), ENOTDIR);
}

TEST_F(FsTest, FlushDirectoryAndParentDirectory) {
  ASSERT_TRUE(flush_directory(dir_));
  // Flushing a missing directory is an error.
  EXPECT_FALSE(flush_directory(at("missing")));
  // A bare name's parent is ".", not an empty path.
  EXPECT_EQ(parent_directory("name"), fs::path("."));
  EXPECT_EQ(parent_directory("/a/b/name"), fs::path("/a/b"));
}

TEST_F(FsTest, CanonicalPathResolvesLinksAndDots) {
  fs::create_directory(at("real"));
  fs::create_directory_symlink(at("real"), at("link"));
  // "link/." is real, its ".." is the scratch directory, and the last "link" resolves again to
  // real, so the result equals the canonical form of real.
  Result<fs::path> p = canonical_path(at("link") / "." / ".." / "link");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, fs::canonical(at("real")));
  Result<fs::path> missing = canonical_path(at("missing"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is_not_found(missing.error()));
}

TEST_F(FsTest, CopyFileCreatesANewFileAndRefusesLinksAndExistingTargets) {
  std::string content(300000, 'q');
  put(at("src"), content);
  // copy_file creates a new file holding all 300000 bytes of the source.
  ASSERT_TRUE(copy_file(at("src"), at("copy"), Durability::Flushed));
  EXPECT_EQ(get(at("copy")), content);

  put(at("existing"), "keep");
  Result<void> onto_existing = copy_file(at("src"), at("existing"), Durability::Unflushed);
  ASSERT_FALSE(onto_existing);
  // The destination is created exclusively, so an existing one is refused with EEXIST and its
  // content kept.
  EXPECT_EQ(onto_existing.error().os_code(), EEXIST);
  EXPECT_EQ(get(at("existing")), "keep");

  fs::create_symlink(at("src"), at("src_link"));
  Result<void> from_link = copy_file(at("src_link"), at("copy2"), Durability::Unflushed);
  ASSERT_FALSE(from_link);
  // A source that is a link is refused with ELOOP, and no destination is left behind.
  EXPECT_EQ(from_link.error().os_code(), ELOOP);
  EXPECT_FALSE(fs::exists(at("copy2")));
}

TEST_F(FsTest, LinkOrCopyFileLinksAndCopiesOnlyWhereLinkingIsRefused) {
  put(at("src"), "blob bytes");
  // Without faults the destination becomes a hard link to the source.
  ASSERT_TRUE(link_or_copy_file(at("src"), at("link"), Durability::Flushed));
  EXPECT_TRUE(fs::equivalent(at("src"), at("link")));

  struct Case {
    int injected;
    bool copied;  // else the call fails and leaves nothing
  };
  // The first four errors are treated as refusals to link, so the call falls back to a copy that
  // is a separate file with the same bytes. EIO and ENOSPC fail the call with that same code and
  // leave no destination.
  for (const Case c : {Case{EXDEV, true}, Case{EPERM, true}, Case{EMLINK, true},
                       Case{EOPNOTSUPP, true}, Case{EIO, false}, Case{ENOSPC, false}}) {
    // Removing the previous round's copy makes each round start with "other" absent; the injection
    // is scoped to the loop body, so it ends with each round.
    fs::remove(at("other"));
    ScopedFaultInjection injection;
    // Failing the first Create lands on the link attempt, as the copied cases show by ending with
    // a separate file.
    injection.fail_nth(FaultOp::Create, 1, c.injected);
    Result<void> placed = link_or_copy_file(at("src"), at("other"), Durability::Flushed);
    EXPECT_EQ(placed.has_value(), c.copied) << c.injected;
    if (c.copied) {
      EXPECT_EQ(get(at("other")), "blob bytes") << c.injected;
      EXPECT_FALSE(fs::equivalent(at("src"), at("other"))) << c.injected;
    } else {
      EXPECT_EQ(placed.error().os_code(), c.injected);
      EXPECT_FALSE(fs::exists(at("other"))) << c.injected;
    }
  }

  // An existing destination is refused with EEXIST even though linking would otherwise succeed.
  Result<void> onto_existing = link_or_copy_file(at("src"), at("link"), Durability::Flushed);
  ASSERT_FALSE(onto_existing);
  EXPECT_EQ(onto_existing.error().os_code(), EEXIST);
  fs::create_symlink(at("src"), at("src_link"));
  Result<void> from_link = link_or_copy_file(at("src_link"), at("copy2"), Durability::Flushed);
  ASSERT_FALSE(from_link);
  EXPECT_EQ(from_link.error().os_code(), ELOOP);
  EXPECT_FALSE(fs::exists(at("copy2")));
}

TEST_F(FsTest, ReadAndWriteWholeFiles) {
  ASSERT_TRUE(write_file(at("f"), bytes_of("first version")));
  // Writing "second" over "first version" truncates, leaving exactly 6 bytes.
  ASSERT_TRUE(write_file(at("f"), bytes_of("second")));  // truncates
  EXPECT_EQ(*read_file(at("f")), bytes_of("second"));
  // With a limit of 3, read_file returns only the first 3 bytes, "sec".
  EXPECT_EQ(*read_file(at("f"), 3), bytes_of("sec"));
  fs::create_symlink(at("f"), at("link"));
  EXPECT_FALSE(read_file(at("link")));
  // Both calls refuse a link path, and the file behind the link still holds "second".
  EXPECT_FALSE(write_file(at("link"), bytes_of("x")));
  EXPECT_EQ(get(at("f")), "second");
}

}  // namespace
}  // namespace zq
