#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The advice never costs the block its contents (an advice that drops
// pages would read them back as zeros), whatever part of it is named: a
// start inside a page, a size that ends inside one, less than a page.
TEST(Memory, LargePageAdviceKeepsTheContents) {
    std::vector<uint8_t> block((size_t{5} << 20) + 100);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 3);
    struct Range {
        size_t offset, size;
    };
    for (const Range r : {Range{0, block.size()}, Range{1, block.size() - 3}, Range{4095, 4099}, Range{10, 100},
                          Range{0, 0}})
        plat::AdviseLargePages(block.data() + r.offset, r.size);
    size_t differing = 0;
    for (size_t i = 0; i < block.size(); ++i) differing += block[i] != static_cast<uint8_t>(i * 7 + 3);
    EXPECT_EQ(differing, 0u);
}

}  // namespace
