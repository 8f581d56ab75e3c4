/*
 * Tests ReadOnlyMapping::map_whole, which maps an open File's whole content. The mapping stays
 * readable after the File closes and its path is removed. Moving a mapping leaves the source
 * empty, and an empty file maps to an empty view.
 */
#include "platform/mmap.h"

#include "support/scratch_dir.h"

namespace zq {
namespace {

using MmapTest = testing_platform::ScratchDirTest;

TEST_F(MmapTest, MappingKeepsTheBytesAfterThePathIsUnlinked) {
  // 12312 bytes are three full 4096-byte pages plus 24 bytes, so the mapping has to cover a
  // partial last page.
  std::string content(3 * 4096 + 24, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  put(at("image.zqdb"), content);
  Result<ReadOnlyMapping> mapping = [&]() -> Result<ReadOnlyMapping> {
    ZQ_ASSIGN_OR_RETURN(File file, File::open_read(at("image.zqdb")));
    return ReadOnlyMapping::map_whole(file);  // the descriptor closes here
  }();
  ASSERT_TRUE(mapping);
  std::filesystem::remove(at("image.zqdb"));
  ASSERT_EQ(mapping->size(), content.size());
  EXPECT_EQ(std::string(mapping->bytes().begin(), mapping->bytes().end()), content);

  ReadOnlyMapping moved = std::move(*mapping);
  EXPECT_EQ(mapping->size(), 0u);
  EXPECT_EQ(moved.bytes()[4096], static_cast<uint8_t>(4096 * 7));
}

TEST_F(MmapTest, EmptyFileMapsToAnEmptyView) {
  put(at("empty"), "");
  Result<File> file = File::open_read(at("empty"));
  ASSERT_TRUE(file);
  Result<ReadOnlyMapping> mapping = ReadOnlyMapping::map_whole(*file);
  ASSERT_TRUE(mapping);
  EXPECT_TRUE(mapping->bytes().empty());
}

}  // namespace
}  // namespace zq
