// vmath: the small vector and matrix kit the scene is built with.
//
// Conventions the picture depends on:
//  - matrices are stored column by column: element (row r, column c) is
//    float number 4c + r, so a matrix uploads to GL untransposed;
//  - vertices are column vectors, so in A * B the right factor acts first;
//  - angles are in degrees, and a positive angle about (0, 0, 1) turns
//    counter-clockwise on screen;
//  - default construction writes nothing (a static matrix stays all zeros).
#pragma once

#include <cmath>
#include <cstddef>

namespace vmath {

template <typename T, std::size_t N> struct vecN {
    T data[N];

    T& operator[](std::size_t i) { return data[i]; }
    const T& operator[](std::size_t i) const { return data[i]; }
};

template <typename T> struct Tvec2 : vecN<T, 2> {
    Tvec2() : vecN<T, 2>() {}
    Tvec2(T x, T y) : vecN<T, 2>() { this->data[0] = x, this->data[1] = y; }
};

template <typename T> struct Tvec3 : vecN<T, 3> {
    Tvec3() : vecN<T, 3>() {}
    Tvec3(T x, T y, T z) : vecN<T, 3>() { this->data[0] = x, this->data[1] = y, this->data[2] = z; }
};

template <typename T> struct Tvec4 : vecN<T, 4> {
    Tvec4() : vecN<T, 4>() {}
    Tvec4(T x, T y, T z, T w) : vecN<T, 4>()
    {
        this->data[0] = x, this->data[1] = y, this->data[2] = z, this->data[3] = w;
    }
};

// N columns of M rows each.
template <typename T, std::size_t N, std::size_t M> struct matNM {
    vecN<T, M> columns[N];

    vecN<T, M>& operator[](std::size_t c) { return columns[c]; }
    const vecN<T, M>& operator[](std::size_t c) const { return columns[c]; }

    static matNM identity()
    {
        matNM result;
        for (std::size_t c = 0; c < N; ++c)
            for (std::size_t r = 0; r < M; ++r)
                result[c][r] = T(0);
        constexpr std::size_t diagonal = N < M ? N : M;
        for (std::size_t d = 0; d < diagonal; ++d)
            result[d][d] = T(1);
        return result;
    }

    // this * right; each element is summed from zero in column order.
    template <std::size_t P> matNM<T, P, M> operator*(const matNM<T, P, N>& right) const
    {
        matNM<T, P, M> product;
        for (std::size_t j = 0; j < P; ++j)
            for (std::size_t i = 0; i < M; ++i) {
                T sum = T(0);
                for (std::size_t n = 0; n < N; ++n)
                    sum += columns[n][i] * right[j][n];
                product[j][i] = sum;
            }
        return product;
    }

    operator T*() { return &columns[0][0]; }
    operator const T*() const { return &columns[0][0]; }
};

template <typename T> struct Tmat4 : matNM<T, 4, 4> {
    // Deliberately leaves the elements as they are.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init,hicpp-member-init)
    Tmat4() {}
    // Products and identity() come back as matNM; they convert implicitly.
    // NOLINTNEXTLINE(google-explicit-constructor,hicpp-explicit-conversions)
    // cppcheck-suppress noExplicitConstructor
    Tmat4(const matNM<T, 4, 4>& m) : matNM<T, 4, 4>(m) {}
    Tmat4(const Tvec4<T>& c0, const Tvec4<T>& c1, const Tvec4<T>& c2, const Tvec4<T>& c3)
    {
        (*this)[0] = c0;
        (*this)[1] = c1;
        (*this)[2] = c2;
        (*this)[3] = c3;
    }
};

template <typename T> Tmat4<T> translate(T x, T y, T z)
{
    return Tmat4<T>(Tvec4<T>(1, 0, 0, 0), Tvec4<T>(0, 1, 0, 0), Tvec4<T>(0, 0, 1, 0),
                    Tvec4<T>(x, y, z, 1));
}

template <typename T> Tmat4<T> scale(T x, T y, T z)
{
    return Tmat4<T>(Tvec4<T>(x, 0, 0, 0), Tvec4<T>(0, y, 0, 0), Tvec4<T>(0, 0, z, 0),
                    Tvec4<T>(0, 0, 0, 1));
}

// Rotation by angle degrees about (x, y, z); the axis is used as given, not
// normalized.
template <typename T> Tmat4<T> rotate(T angle, T x, T y, T z)
{
    const T rads = angle * T(0.017453292);
    const T c = std::cos(rads);
    const T s = std::sin(rads);
    const T omc = T(1) - c;
    return Tmat4<T>(Tvec4<T>(x * x * omc + c, y * x * omc + z * s, x * z * omc - y * s, 0),
                    Tvec4<T>(x * y * omc - z * s, y * y * omc + c, y * z * omc + x * s, 0),
                    Tvec4<T>(x * z * omc + y * s, y * z * omc - x * s, z * z * omc + c, 0),
                    Tvec4<T>(0, 0, 0, 1));
}

template <typename T> Tmat4<T> rotate(T angle, const Tvec3<T>& axis)
{
    return rotate<T>(angle, axis[0], axis[1], axis[2]);
}

} // namespace vmath
