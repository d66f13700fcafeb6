#pragma once
// One opened generation-5 encoder context per test suite (its block is
// 116 MB, cleared once, as a block fresh from the system is: the tests run
// parts of the coding without the intra picture that writes the rest of a
// context first), re-initialised per test at the size the test asks for.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>

#include "encoder/codec/gen5/slice.h"

namespace gen5_test {

class ResidualSlice : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qvel5::CodecInitOnce(0);
        block_ = new uint8_t[qvel5::kEncMemSize]();
        slice_ = new qvel5::CSlice{};
        ASSERT_EQ(qvel5::CodecEncOpen(slice_, block_, qvel5::kEncMemSize), 0);
    }
    static void TearDownTestSuite() {
        delete slice_;
        delete[] block_;
        slice_ = nullptr;
        block_ = nullptr;
    }
    // A slice of the size with 12-bit samples, jobs off.
    qvel5::CSlice* Slice(int width, int height, int chromaFormat = 1, int bitDepth = 12) {
        EXPECT_EQ(qvel5::CodecEncInitSlice(slice_, width, height, chromaFormat, 0, bitDepth, 0, nullptr), 0);
        slice_->workerCount = 1;
        return slice_;
    }

    static uint8_t* block_;
    static qvel5::CSlice* slice_;
};
inline uint8_t* ResidualSlice::block_ = nullptr;
inline qvel5::CSlice* ResidualSlice::slice_ = nullptr;

}  // namespace gen5_test
