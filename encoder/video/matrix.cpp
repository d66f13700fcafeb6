/*
 * Dense row-major matrix arithmetic on doubles. Storage is sized through Resize, and capacity
 * doubles as the ownership mark: above zero the buffer was allocated here and is freed here, at
 * zero it is absent or borrowed. Add, Subtract, MultiplyOf, Minor and Inverse build their result
 * in a local matrix and assign it last, so the output may also be an operand. Inverse rests on
 * Determinant, which calls itself on the smaller matrices that Minor cuts out.
 */
#include "encoder/video/matrix.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "encoder/core/log.h"
#include "encoder/core/text.h"

Matrix::Matrix(int r, int c) { Resize(r, c); }

// Capacity 0 keeps the destructor and Resize from freeing the caller's array, which must outlive
// the view. In-place operations write through to it, but a Resize to any non-empty size switches
// to owned storage, even when the size is unchanged.
Matrix::Matrix(int r, int c, double* d) : rows(r), cols(c), data(d), capacity(0) {}

// The member defaults (null data, capacity 0) are in place before SetData runs, so it allocates
// afresh. Copying a view therefore gives an owning matrix.
Matrix::Matrix(const Matrix& other) { SetData(other.rows, other.cols, other.data); }

Matrix& Matrix::operator=(const Matrix& other) {
    if (this != &other) SetData(other.rows, other.cols, other.data);
    return *this;
}

Matrix::~Matrix() {
    if (capacity > 0) delete[] data;
}

// The buffer only grows: going from 3x3 to 3x1 keeps capacity 9. Old elements are not carried over
// to a new buffer, so callers must fill the matrix afterwards.
int Matrix::Resize(int r, int c) {
    if (r < 0) r = 0;
    if (c < 0) c = 0;
    int n = r * c;
    if (capacity < n) {
        if (capacity > 0) delete[] data;
        data = new double[n];
        capacity = n;
    }
    rows = r;
    cols = c;
    return capacity;
}

void Matrix::SetData(int r, int c, const double* values) {
    Resize(r, c);
    // With null values the size changes but the elements are not set.
    if (r * c > 0 && values && values != data) std::memmove(data, values, sizeof(double) * r * c);
}

void Matrix::LoadFloats(int r, int c, const float* values) {
    Resize(r, c);
    for (int i = 0; i < r * c; ++i) data[i] = values[i];
}

void Matrix::StoreFloats(float* out) const {
    for (int i = 0; i < rows * cols; ++i) out[i] = static_cast<float>(data[i]);
}

void Matrix::StoreDoubles(double* out) const {
    for (int i = 0; i < rows * cols; ++i) out[i] = data[i];
}

void Matrix::SetZero(int r, int c) {
    Resize(r, c);
    for (int i = 0; i < r * c; ++i) data[i] = 0.0;
}

void Matrix::SetIdentity(int n) {
    SetZero(n, n);
    for (int i = 0; i < n; ++i) At(i, i) = 1.0;
}

// The size comes from this matrix and is not compared with the other, which must hold at least
// rows * cols elements.
void Matrix::Add(const Matrix& other, Matrix& out) const {
    Matrix result(rows, cols);
    for (int i = 0; i < rows * cols; ++i) result.data[i] = data[i] + other.data[i];
    out = result;
}

void Matrix::Subtract(const Matrix& other, Matrix& out) const {
    Matrix result(rows, cols);
    for (int i = 0; i < rows * cols; ++i) result.data[i] = data[i] - other.data[i];
    out = result;
}

void Matrix::AddInPlace(const Matrix& other) {
    for (int i = 0; i < rows * cols; ++i) data[i] += other.data[i];
}

void Matrix::SubtractInPlace(const Matrix& other) {
    for (int i = 0; i < rows * cols; ++i) data[i] -= other.data[i];
}

void Matrix::ScaleInPlace(double x) {
    for (int i = 0; i < rows * cols; ++i) data[i] *= x;
}

void Matrix::DivideInPlace(double x) {
    for (int i = 0; i < rows * cols; ++i) data[i] /= x;
}

void MatrixScaled(const Matrix& m, Matrix& out, double x) {
    out = m;
    out.ScaleInPlace(x);
}

void MatrixDivided(const Matrix& m, Matrix& out, double x) {
    out = m;
    out.DivideInPlace(x);
}

bool Matrix::MultiplyOf(const Matrix& a, const Matrix& b) {
    // Checked before anything is written, so a failed call leaves this as it was. A 3x3 times a
    // 3x1 chains and gives a 3x1.
    if (a.cols != b.rows) return false;
    // Through a temporary so that this may be a or b.
    Matrix result(a.rows, b.cols);
    for (int i = 0; i < a.rows; ++i)
        for (int k = 0; k < b.cols; ++k) {
            double sum = 0.0;
            for (int j = 0; j < a.cols; ++j) sum += a.At(i, j) * b.At(j, k);
            result.At(i, k) = sum;
        }
    *this = result;
    return true;
}

bool MatrixProduct(const Matrix& a, Matrix& out, const Matrix& b) { return out.MultiplyOf(a, b); }

bool Matrix::MultiplyInPlace(const Matrix& b) {
    Matrix self(*this);
    return MultiplyOf(self, b);
}

void Matrix::Minor(Matrix& out, int row, int col) const {
    Matrix result(rows > 0 ? rows - 1 : 0, cols > 0 ? cols - 1 : 0);
    // k walks the result in storage order while the skipped row and column drop out. This needs
    // row and col to be in range, or more elements are written than the result holds. For a 3x3
    // with row 0 and col 1 it copies (1,0), (1,2), (2,0), (2,2).
    int k = 0;
    for (int i = 0; i < rows; ++i) {
        if (i == row) continue;
        for (int j = 0; j < cols; ++j) {
            if (j == col) continue;
            result.data[k++] = At(i, j);
        }
    }
    out = result;
}

double Matrix::Determinant() const {
    if (rows != cols || rows == 0) return 0.0;
    if (rows == 1) return data[0];
    double det = 0.0;
    Matrix minor;
    for (int i = 0; i < cols; ++i) {
        Minor(minor, 0, i);
        double term = At(0, i) * minor.Determinant();
        // Signs alternate along the first row. For rows 1 2 and 3 4: 1 * 4 - 2 * 3 = -2.
        det += (i & 1) ? -term : term;
    }
    return det;
}

void Matrix::Inverse(Matrix& out) const {
    double d = Determinant();
    double inv = 1.0 / d;
    Matrix result;
    result.SetZero(rows, cols);
    // isnormal turns away zero, subnormal, infinite and NaN determinants. Testing the reciprocal
    // as well rejects a determinant so large that 1/d is subnormal, such as 1e308.
    if (std::isnormal(d) && std::isnormal(inv) && rows == cols) {
        Matrix minor;
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j) {
                Minor(minor, i, j);
                double c = minor.Determinant() / d;
                // Cofactors are stored with row and column swapped, which forms the adjugate. For
                // rows 1 2 and 3 4, i = 0 and j = 1 give 3 / -2 = -1.5, negated to 1.5 at (1, 0).
                result.At(j, i) = ((i + j) & 1) ? -c : c;
            }
    }
    out = result;
}

void Matrix::Transpose() {
    // A square matrix swaps across its diagonal without new storage, so a view still changes the
    // caller's data. Other shapes need a temporary because the row length changes.
    if (rows == cols) {
        for (int i = 0; i < rows; ++i)
            for (int j = i + 1; j < cols; ++j) {
                double t = At(i, j);
                At(i, j) = At(j, i);
                At(j, i) = t;
            }
        return;
    }
    Matrix t(cols, rows);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) t.At(j, i) = At(i, j);
    *this = t;
}

void Matrix::Diagonal(Matrix& out) const {
    if (rows == 1 || cols == 1) {
        int n = rows * cols;
        Matrix result;
        result.SetZero(n, n);
        for (int i = 0; i < n; ++i) result.At(i, i) = data[i];
        out = result;
        return;
    }
    int n = rows > cols ? rows : cols;
    out.SetZero(n, n);
}

double MatrixMaxDifference(const Matrix& a, const Matrix& b) {
    // Infinity makes a size mismatch fail any finite tolerance. A NaN difference never compares
    // greater, so it does not show in the result.
    if (a.rows != b.rows || a.cols != b.cols) return std::numeric_limits<double>::infinity();
    double m = 0.0;
    for (int i = 0; i < a.rows * a.cols; ++i) {
        double d = std::fabs(a.data[i] - b.data[i]);
        if (d > m) m = d;
    }
    return m;
}

void Matrix::Print(const char* name) const {
    LogPrint(3, AppTimeMs(), "MTRX", "%s %ix%i", name ? name : "", rows, cols);
    PrintMatrixRows(data, cols, rows, "%.5f", 0);
}

void PrintMatrixRows(const double* values, int width, int height, const char* elementFormat, int stride) {
    if (!values) return;
    char format[32];
    // The element format gains a leading space, so "%.5f" becomes " %.5f". It must consume exactly
    // one double.
    splprintf_32(format, " %s", elementFormat ? elementFormat : "%.5f");
    if (stride == 0) stride = width;
    for (int r = 0; r < height; ++r) {
        char line[1024];
        int len = splprintf_1024(line, "[%2i] :", r);
        // The length is measured again after each append, and columns stop once the line buffer is
        // full.
        for (int c = 0; c < width && len < static_cast<int>(sizeof line) - 1; ++c) {
            splprintf_at_1024(line, static_cast<size_t>(len), format, values[r * stride + c]);
            len = static_cast<int>(std::strlen(line));
        }
        LogPrint(3, AppTimeMs(), "MTRX", "%s", line);
    }
}
