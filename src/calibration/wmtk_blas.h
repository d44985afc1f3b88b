// Fortran entry points of BLAS and LAPACK (OpenBLAS / reference LAPACK), column-major.
//
// Every CHARACTER argument of a Fortran routine carries a hidden length argument, passed by
// value after all the visible ones (size_t with gfortran >= 8). The prototypes below declare
// them, and the inline wrappers in wmtk::blas pass 1 for each, so callers never see them.
#pragma once

#include <alloca.h>

#include <cstddef>

extern "C" {
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc, std::size_t transa_len, std::size_t transb_len);
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a, const int* lda,
            const double* x, const int* incx, const double* beta, double* y, const int* incy, std::size_t trans_len);
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work, const int* lwork, int* info);
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t uplo_len);
}

namespace wmtk::blas {

// Largest state or measurement size the filters take their scratch for from the stack; the
// callers use at most six, and anything far beyond would only risk the stack.
inline constexpr int kMaxStackDimension = 32;

// Scratch array of `count` elements in the calling function's stack frame (freed on its return).
#define WMTK_STACK_ARRAY(type, count) static_cast<type*>(alloca(sizeof(type) * static_cast<std::size_t>(count)))

// C = alpha * op(A) * op(B) + beta * C; op(A) is m x k, op(B) is k x n, C is m x n.
// transa / transb: 'N' or 'T'.
inline void dgemm(char transa, char transb, int m, int n, int k, double alpha, const double* a, int lda,
                  const double* b, int ldb, double beta, double* c, int ldc) {
    dgemm_(&transa, &transb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc, 1, 1);
}

// y = alpha * op(A) * x + beta * y; A is m x n (as stored), unit strides.
inline void dgemv(char trans, int m, int n, double alpha, const double* a, int lda, const double* x, double beta,
                  double* y) {
    const int inc = 1;
    dgemv_(&trans, &m, &n, &alpha, a, &lda, x, &inc, &beta, y, &inc, 1);
}

// LU factorisation of the m x n matrix A in place; returns LAPACK's info.
[[nodiscard]] inline int dgetrf(int m, int n, double* a, int lda, int* ipiv) {
    int info = 0;
    dgetrf_(&m, &n, a, &lda, ipiv, &info);
    return info;
}

// Inverse from the factors of dgetrf; returns LAPACK's info.
[[nodiscard]] inline int dgetri(int n, double* a, int lda, const int* ipiv, double* work, int lwork) {
    int info = 0;
    dgetri_(&n, a, &lda, ipiv, work, &lwork, &info);
    return info;
}

// Cholesky factorisation in place; uplo 'U' gives A = U^T U (upper triangle), 'L' gives A = L L^T.
// Returns LAPACK's info (> 0: the leading minor of that order is not positive definite).
[[nodiscard]] inline int dpotrf(char uplo, int n, double* a, int lda) {
    int info = 0;
    dpotrf_(&uplo, &n, a, &lda, &info, 1);
    return info;
}

}  // namespace wmtk::blas
