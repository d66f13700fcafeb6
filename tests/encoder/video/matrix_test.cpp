/*
 * Checks matrix arithmetic on small cases whose results can be worked out by hand. Inputs are
 * built row by row, and most results are compared by their largest element difference, which is
 * infinite when the sizes differ, so a small bound checks shape and values together. Operations
 * write into a target passed by the caller or replace the object itself, and the failure cases
 * look at what is left in that target.
 */
#include "encoder/video/matrix.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/log_capture.h"

namespace {

// Values go in row by row. Nothing checks i against the storage, so the list must hold at most
// rows * cols values.
Matrix Of(int rows, int cols, std::initializer_list<double> v) {
    Matrix m(rows, cols);
    int i = 0;
    for (double x : v) m.data[i++] = x;
    return m;
}

TEST(Matrix, DeterminantAndInverseByCofactors) {
    Matrix a = Of(2, 2, {1, 2, 3, 4});
    EXPECT_DOUBLE_EQ(a.Determinant(), -2.0);
    Matrix inv;
    a.Inverse(inv);
    EXPECT_LT(MatrixMaxDifference(inv, Of(2, 2, {-2, 1, 1.5, -0.5})), 1e-12);

    Matrix id, idInv;
    id.SetIdentity(3);
    id.Inverse(idInv);
    EXPECT_EQ(MatrixMaxDifference(id, idInv), 0.0);

    // A 3x3 that is not symmetric checks the (j, i) placement of cofactors.
    Matrix b = Of(3, 3, {2, 0, 1, 1, 3, 2, 1, 1, 2}), bInv, prod;
    b.Inverse(bInv);
    prod.MultiplyOf(b, bInv);
    EXPECT_LT(MatrixMaxDifference(prod, id), 1e-12);
}

TEST(Matrix, SingularAndTinyDeterminantsGiveZeros) {
    Matrix z;
    z.SetZero(3, 3);
    // The first matrix has two equal rows, so its determinant is 0. In the second, 1e-200 * 1e-200
    // = 1e-400 is below the smallest double and underflows to 0.
    for (Matrix m : {Of(3, 3, {1, 2, 3, 1, 2, 3, 0, 1, 5}), Of(2, 2, {1e-200, 0, 0, 1e-200})}) {
        Matrix inv;
        m.Inverse(inv);
        Matrix zero;
        zero.SetZero(m.rows, m.cols);
        EXPECT_EQ(MatrixMaxDifference(inv, zero), 0.0);
    }
    EXPECT_EQ(Of(2, 3, {1, 2, 3, 4, 5, 6}).Determinant(), 0.0);
}

TEST(Matrix, ProductRejectsMismatchAndKeepsTarget) {
    Matrix a = Of(2, 3, {1, 2, 3, 4, 5, 6}), b = Of(3, 1, {1, 1, 1}), out = Of(1, 1, {7});
    // b has 1 column but a has 2 rows, so the product is refused and out keeps both its size and
    // its 7.
    EXPECT_FALSE(out.MultiplyOf(b, a));
    EXPECT_EQ(out.rows, 1);
    EXPECT_EQ(out.data[0], 7);
    ASSERT_TRUE(MatrixProduct(a, out, b));
    EXPECT_LT(MatrixMaxDifference(out, Of(2, 1, {6, 15})), 1e-12);
    // In place through a temporary: a = a * b.
    ASSERT_TRUE(a.MultiplyInPlace(b));
    EXPECT_EQ(a.rows, 2);
    EXPECT_EQ(a.cols, 1);
    EXPECT_EQ(a.data[1], 15);
}

TEST(Matrix, DiagonalTransposeAndSizes) {
    Matrix d;
    Of(3, 1, {1, 2, 3}).Diagonal(d);
    EXPECT_LT(MatrixMaxDifference(d, Of(3, 3, {1, 0, 0, 0, 2, 0, 0, 0, 3})), 1e-12);
    Of(2, 2, {1, 2, 3, 4}).Diagonal(d);
    EXPECT_LT(MatrixMaxDifference(d, Of(2, 2, {0, 0, 0, 0})), 1e-12);
    EXPECT_TRUE(std::isinf(MatrixMaxDifference(Of(3, 3, {}), Of(3, 1, {}))));

    Matrix t = Of(2, 3, {1, 2, 3, 4, 5, 6});
    t.Transpose();
    EXPECT_LT(MatrixMaxDifference(t, Of(3, 2, {1, 4, 2, 5, 3, 6})), 1e-12);
}

TEST(Matrix, ViewGrowsIntoOwnStorageLeavingCallerData) {
    double caller[4] = {1, 2, 3, 4};
    {
        // Capacity 0 marks storage the matrix does not own. The inner scope destroys v before the
        // caller's array is checked, which covers the destructor as well as Resize.
        Matrix v(2, 2, caller);
        EXPECT_EQ(v.capacity, 0);
        v.Resize(3, 3);
        EXPECT_NE(v.data, caller);
        EXPECT_GE(v.capacity, 9);
        v.data[0] = 99;
    }
    EXPECT_EQ(caller[0], 1);
    EXPECT_EQ(caller[3], 4);
}

TEST(Matrix, PrintLogsNameSizeAndRows) {
    LogCapture log;
    Of(2, 2, {1, 2, 3, 4}).Print("M");
    EXPECT_TRUE(log.Contains("MTRX: M 2x2"));
    EXPECT_TRUE(log.Contains("[ 1] : 3.00000 4.00000"));
}

}  // namespace
