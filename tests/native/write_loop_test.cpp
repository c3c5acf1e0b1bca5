#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "common/write_loop.h"

namespace velmo {
namespace {

// Records each write call's size; answers from a script of results, then
// accepts everything.
struct RecordingWriter {
  std::vector<std::uint32_t> calls;
  std::deque<Result<std::uint32_t>> script;

  WriteCall call() {
    return [this](const std::byte*, std::uint32_t size) -> Result<std::uint32_t> {
      calls.push_back(size);
      if (script.empty()) return size;
      Result<std::uint32_t> next = script.front();
      script.pop_front();
      return next;
    };
  }
};

const std::vector<std::byte> kData(125'196'733);

struct ChunkCase {
  std::uint64_t size;
  std::size_t calls;
  std::uint32_t last;
};

class ChunkingTest : public testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkingTest, WritesWholeChunksOfOneMebibyte) {
  RecordingWriter writer;
  ASSERT_TRUE(write_in_chunks(kData.data(), GetParam().size, kStagingChunkSize, writer.call()));
  ASSERT_EQ(writer.calls.size(), GetParam().calls);
  for (std::size_t i = 0; i + 1 < writer.calls.size(); ++i) EXPECT_EQ(writer.calls[i], 1'048'576u);
  if (!writer.calls.empty()) EXPECT_EQ(writer.calls.back(), GetParam().last);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChunkingTest,
                         testing::Values(ChunkCase{0, 0, 0}, ChunkCase{1, 1, 1},
                                         ChunkCase{1'048'576, 1, 1'048'576},
                                         ChunkCase{1'048'577, 2, 1},
                                         ChunkCase{2'097'152, 2, 1'048'576},
                                         ChunkCase{2'420'496, 3, 323'344},
                                         ChunkCase{125'196'733, 120, 416'189}));

TEST(WriteInChunks, ShortWriteContinuesWithTheRestOfTheChunk) {
  RecordingWriter writer;
  writer.script = {Result<std::uint32_t>(1000u)};
  ASSERT_TRUE(write_in_chunks(kData.data(), 1'048'577, kStagingChunkSize, writer.call()));
  EXPECT_EQ(writer.calls, (std::vector<std::uint32_t>{1'048'576, 1'047'576, 1}));
}

TEST(WriteInChunks, ZeroByteWriteStops) {
  RecordingWriter writer;
  writer.script = {Result<std::uint32_t>(1'048'576u), Result<std::uint32_t>(0u)};
  Status status = write_in_chunks(kData.data(), 3'000'000, kStagingChunkSize, writer.call());
  ASSERT_FALSE(status);
  EXPECT_FALSE(status.error().has_os_code());
  EXPECT_EQ(status.error().text(), "failed to write whole buffer");
  EXPECT_EQ(writer.calls.size(), 2u);
}

TEST(WriteInChunks, FailedWriteStopsWithItsWindowsError) {
  RecordingWriter writer;
  writer.script = {Result<std::uint32_t>(500u), Result<std::uint32_t>(Error::os(112))};
  Status status = write_in_chunks(kData.data(), 3'000'000, kStagingChunkSize, writer.call());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), Error::os(112));
  EXPECT_EQ(writer.calls, (std::vector<std::uint32_t>{1'048'576, 1'048'076}));
}

}  // namespace
}  // namespace velmo
