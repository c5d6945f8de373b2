// The matrix kit's conventions, checked against hand-written matrices.
#include <gtest/gtest.h>

#include <cmath>

#include "common/vmath.h"
#include "geometry.h"

namespace {

using Mat4 = vmath::Tmat4<float>;

// (x, y, 0, 1) through M, using the storage rule: element (r, c) is float 4c + r.
void apply(const Mat4& m, float x, float y, float* out_x, float* out_y)
{
    const float* f = m;
    *out_x = f[0] * x + f[4] * y + f[12];
    *out_y = f[1] * x + f[5] * y + f[13];
}

void expect_floats(const Mat4& m, const float (&expected)[16])
{
    const float* f = m;
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(f[i], expected[i]) << "float " << i;
}

TEST(Vmath, TranslationIsStoredInTheLastColumn)
{
    const Mat4 t = vmath::translate(0.5f, -0.25f, 2.0f);
    const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, -0.25f, 2.0f, 1};
    expect_floats(t, expected);
    EXPECT_EQ(t[3][0], 0.5f); // column 3, row 0
    EXPECT_EQ(t[3][1], -0.25f);
}

TEST(Vmath, ScaleIsDiagonal)
{
    const Mat4 s = vmath::scale(2.0f, 3.0f, 4.0f);
    const float expected[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1};
    expect_floats(s, expected);
}

TEST(Vmath, IdentityHasOnesOnTheDiagonalOnly)
{
    const Mat4 i = Mat4::identity();
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_EQ(i[c][r], r == c ? 1.0f : 0.0f) << "row " << r << " column " << c;
}

TEST(Vmath, RightmostFactorActsFirst)
{
    // Scale by 2, then move right by 1: (1, 1) -> (2, 2) -> (3, 2).
    float x = 0;
    float y = 0;
    apply(vmath::translate(1.0f, 0.0f, 0.0f) * vmath::scale(2.0f, 2.0f, 1.0f), 1, 1, &x, &y);
    EXPECT_FLOAT_EQ(x, 3.0f);
    EXPECT_FLOAT_EQ(y, 2.0f);
    // Move first, then scale: (1, 1) -> (2, 1) -> (4, 2).
    apply(vmath::scale(2.0f, 2.0f, 1.0f) * vmath::translate(1.0f, 0.0f, 0.0f), 1, 1, &x, &y);
    EXPECT_FLOAT_EQ(x, 4.0f);
    EXPECT_FLOAT_EQ(y, 2.0f);
}

TEST(Vmath, ProductOfGeneralMatrices)
{
    // left(r, c) = r + 4c + 1 stored as float 4c + r; right = transpose-ish
    // pattern. Expected element (i, j) = sum_n left(i, n) * right(n, j).
    Mat4 left;
    Mat4 right;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            left[c][r] = static_cast<float>(r + 4 * c + 1);
            right[c][r] = static_cast<float>((r == c) ? 2 : (r + 1) * (c % 2 == 0 ? 1 : -1));
        }
    const Mat4 product = left * right;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            float sum = 0;
            for (int n = 0; n < 4; ++n)
                sum += static_cast<float>(i + 4 * n + 1) *
                       static_cast<float>((n == j) ? 2 : (n + 1) * (j % 2 == 0 ? 1 : -1));
            EXPECT_EQ(product[j][i], sum) << "row " << i << " column " << j;
        }
}

TEST(Vmath, PositiveRotationTurnsCounterClockwise)
{
    const vmath::Tvec3<float> z(0, 0, 1);
    const struct {
        float degrees, x, y;
    } cases[] = {{90, 0, 1}, {180, -1, 0}, {-90, 0, -1}, {30, 0.8660254f, 0.5f}};
    for (const auto& c : cases) {
        float x = 0;
        float y = 0;
        apply(vmath::rotate(c.degrees, z), 1, 0, &x, &y);
        EXPECT_NEAR(x, c.x, 1e-6) << c.degrees << " degrees";
        EXPECT_NEAR(y, c.y, 1e-6) << c.degrees << " degrees";
    }
}

TEST(Vmath, ZeroRotationIsExactlyTheIdentity)
{
    const Mat4 r = vmath::rotate(0.0f, vmath::Tvec3<float>(0, 0, 1));
    // Bit for bit: no -0 and no tiny sine left over.
    const float* f = r;
    for (int k = 0; k < 16; ++k) {
        const float want = (k % 5 == 0) ? 1.0f : 0.0f;
        EXPECT_EQ(f[k], want) << "float " << k;
        EXPECT_FALSE(std::signbit(f[k])) << "float " << k << " is -0";
    }
}

TEST(Vmath, RotationAxisIsNotNormalized)
{
    // About (0, 0, 2) at 90 degrees: column 0 is (c, 2s, 0, 0), and the z
    // diagonal is 4(1 - c) + c.
    const Mat4 r = vmath::rotate(90.0f, 0.0f, 0.0f, 2.0f);
    EXPECT_NEAR(r[0][1], 2.0f, 1e-6);
    EXPECT_NEAR(r[2][2], 4.0f, 1e-6);
}

// The general-axis terms, which the scene (always about z) never exercises.
// At 90 degrees c is 0 and s is 1, so every element is a short sum worked out
// by hand; the single-precision cosine of 90 degrees is about -4.4e-8.
TEST(Vmath, QuarterTurnsAboutOtherAxes)
{
    const struct {
        const char* about;
        float x, y, z;
        float columns[16];
    } cases[] = {
        // Right-handed about +x: y goes to z, z to -y.
        {"x", 1, 0, 0, {1, 0, 0, 0, /**/ 0, 0, 1, 0, /**/ 0, -1, 0, 0, /**/ 0, 0, 0, 1}},
        // About +y: z goes to x, x to -z.
        {"y", 0, 1, 0, {0, 0, -1, 0, /**/ 0, 1, 0, 0, /**/ 1, 0, 0, 0, /**/ 0, 0, 0, 1}},
        // About (1, 2, 3), not normalized: with omc = 1, column 0 is
        // (x², yx + z, xz - y), column 1 (xy - z, y², yz + x), column 2
        // (xz + y, yz - x, z²); every element differs, so a wrong sign or a
        // swapped term shows.
        {"(1, 2, 3)", 1, 2, 3, {1, 5, 1, 0, /**/ -1, 4, 7, 0, /**/ 5, 5, 9, 0, /**/ 0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        const Mat4 by_components = vmath::rotate(90.0f, c.x, c.y, c.z);
        const Mat4 by_vector = vmath::rotate(90.0f, vmath::Tvec3<float>(c.x, c.y, c.z));
        for (int i = 0; i < 16; ++i) {
            EXPECT_NEAR(static_cast<const float*>(by_components)[i], c.columns[i], 1e-6)
                << "about " << c.about << ", float " << i;
            EXPECT_EQ(static_cast<const float*>(by_vector)[i],
                      static_cast<const float*>(by_components)[i])
                << "about " << c.about << ", float " << i;
        }
    }
}

TEST(Vmath, ColumnsConstructorTakesColumnsInOrder)
{
    const vmath::Tvec4<float> c0(1, 2, 3, 4), c1(5, 6, 7, 8), c2(9, 10, 11, 12), c3(13, 14, 15, 16);
    const Mat4 m(c0, c1, c2, c3);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(static_cast<const float*>(m)[i], static_cast<float>(i + 1));

    static_assert(sizeof(Mat4) == 16 * sizeof(float), "sixteen packed floats");
}

TEST(Vmath, ModelMatrixHoldsZerosBeforeTheFirstPass)
{
    // Default construction writes nothing, so the static matrix keeps the
    // zeros of static storage until the scene first sets it.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(static_cast<const float*>(model_matrix)[i], 0.0f) << "float " << i;
}

} // namespace
