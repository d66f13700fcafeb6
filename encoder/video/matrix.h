#pragma once
// Small dense matrix of doubles for the colour arithmetic (RGB<->XYZ,
// RGB<->RGB and RGB<->YCbCr). Matrices are 3x3 or 3x1 in practice, so
// nothing here is tuned for size: the determinant is a plain cofactor
// expansion.
#include <cstdint>

class Matrix {
public:
    Matrix() = default;
    Matrix(int rows, int cols);
    // A view over caller data: not freed, and replaced by owned storage when
    // a resize needs more room.
    Matrix(int rows, int cols, double* data);
    Matrix(const Matrix& other);
    Matrix& operator=(const Matrix& other);
    virtual ~Matrix();

    double& At(int i, int j) { return data[i * cols + j]; }
    double At(int i, int j) const { return data[i * cols + j]; }

    int Resize(int rows, int cols);
    void SetData(int rows, int cols, const double* values);
    void LoadFloats(int rows, int cols, const float* values);
    void StoreFloats(float* out) const;
    void StoreDoubles(double* out) const;
    void SetZero(int rows, int cols);
    void SetIdentity(int n);

    void Add(const Matrix& other, Matrix& out) const;
    void Subtract(const Matrix& other, Matrix& out) const;
    void AddInPlace(const Matrix& other);
    void SubtractInPlace(const Matrix& other);
    void ScaleInPlace(double x);
    void DivideInPlace(double x);

    // this = a * b; false (and this unchanged) when the sizes do not chain.
    bool MultiplyOf(const Matrix& a, const Matrix& b);
    bool MultiplyInPlace(const Matrix& b);

    void Minor(Matrix& out, int row, int col) const;
    double Determinant() const;
    // Singular (or nearly so) matrices give the zero matrix of the same size.
    void Inverse(Matrix& out) const;
    void Transpose();
    void Diagonal(Matrix& out) const;
    void Print(const char* name) const;

    int rows = 0;
    int cols = 0;
    double* data = nullptr;
    int capacity = 0;
};

void MatrixScaled(const Matrix& m, Matrix& out, double x);
void MatrixDivided(const Matrix& m, Matrix& out, double x);
bool MatrixProduct(const Matrix& a, Matrix& out, const Matrix& b);
double MatrixMaxDifference(const Matrix& a, const Matrix& b);
void PrintMatrixRows(const double* values, int width, int height, const char* elementFormat, int stride);
