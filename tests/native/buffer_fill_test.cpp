#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/buffer_fill.h"

namespace velmo {
namespace {

// A call that fills the buffer with `text` when it fits, the way the
// Windows calls that say what they need do, recording each size it got.
struct TextCall {
  std::string text;
  bool says_needed = true;
  std::vector<std::size_t> sizes;

  FillStep operator()(char* data, std::size_t size) {
    sizes.push_back(size);
    if (text.size() >= size) return TooSmall{says_needed ? text.size() + 1 : 0};
    std::copy(text.begin(), text.end(), data);
    return Filled{text.size()};
  }
};

TEST(FillGrowing, GrowsToTheSizeTheCallNeedsAndCutsToTheLength) {
  TextCall call{std::string(300, 'x')};
  const Result<std::vector<char>> filled = fill_growing<char>(16, call);
  ASSERT_TRUE(filled);
  EXPECT_EQ(std::string(filled->begin(), filled->end()), call.text);
  EXPECT_EQ(call.sizes, (std::vector<std::size_t>{16, 301}));
}

TEST(FillGrowing, DoublesWhereTheCallSaysNoSizeOrTooSmallASize) {
  TextCall silent{std::string(100, 'y'), false};
  ASSERT_TRUE(fill_growing<char>(16, silent));
  EXPECT_EQ(silent.sizes, (std::vector<std::size_t>{16, 32, 64, 128}));

  std::vector<std::size_t> sizes;
  const Result<std::vector<char>> filled = fill_growing<char>(8, [&](char*, std::size_t size) -> FillStep {
    sizes.push_back(size);
    if (size < 20) return TooSmall{size};  // a size no larger than the buffer's
    return Filled{size};
  });
  ASSERT_TRUE(filled);
  EXPECT_EQ(filled->size(), 32u);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{8, 16, 32}));
}

TEST(FillGrowing, GivesTheCallsErrorAndFillsEmptyWhenTheResultIsEmpty) {
  int calls = 0;
  const Result<std::vector<char>> failed = fill_growing<char>(4, [&](char*, std::size_t size) -> FillStep {
    ++calls;
    if (size < 8) return TooSmall{};
    return Error::os(5);
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), Error::os(5));
  EXPECT_EQ(calls, 2);

  const Result<std::vector<char>> empty =
      fill_growing<char>(4, [](char*, std::size_t) -> FillStep { return Filled{0}; });
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace velmo
