// Test support: screenshots as plain pixels.
#include "image.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <png.h>

namespace support {

// Writes a text header with the size and the top value 255, then three bytes a pixel, rows from
// the top as pixels holds them.
bool save_ppm(const Image& image, const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << image.width << " " << image.height << "\n255\n";
    for (const uint32_t p : image.pixels) {
        // Each cast keeps the low eight bits of its shifted value: 0x123456 gives 0x12, 0x34 and
        // 0x56, in the order PPM wants.
        const char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8),
                             static_cast<char>(p)};
        out.write(rgb, 3);
    }
    return static_cast<bool>(out);
}

Image decode_png(const std::string& bytes)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()) == 0)
        return {};
    // Set after the header is read and before the buffer is sized: PNG_IMAGE_SIZE depends on it,
    // and libpng converts grey, palette or other pixels to these three bytes.
    png.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(png));
    // A row stride of 0 means rows packed without padding, which lets the loop below find pixel i
    // at rgb[3 * i].
    if (png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr) == 0) {
        png_image_free(&png);
        return {};
    }
    Image image;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.pixels.resize(static_cast<size_t>(png.width) * png.height);
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<uint32_t>(rgb[3 * i]) << 16 |
                          static_cast<uint32_t>(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
    return image;
}

namespace {
// How much of source pixel `index` (one unit wide) lies in [from, to).
double overlap(int index, double from, double to)
{
    // Without the cut at 0, a pixel outside the range would count negatively. overlap(1, 1.5, 3.0)
    // is 2 - 1.5 = 0.5.
    return std::max(0.0, std::min<double>(index + 1, to) - std::max<double>(index, from));
}
} // namespace

Image scaled_to(const Image& source, int width, int height)
{
    Image result{width, height, std::vector<uint32_t>(size_t(width) * size_t(height))};
    const double sx = static_cast<double>(source.width) / width;
    const double sy = static_cast<double>(source.height) / height;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            double sum[3] = {0, 0, 0};
            double weight = 0;
            // The last column or row would reach one past the source, hence the min. When an edge
            // falls exactly between two pixels, the one past it is visited too, but weighs 0.
            const int last_y = std::min(source.height - 1, static_cast<int>((row + 1) * sy));
            const int last_x = std::min(source.width - 1, static_cast<int>((column + 1) * sx));
            for (int y = static_cast<int>(row * sy); y <= last_y; ++y)
                for (int x = static_cast<int>(column * sx); x <= last_x; ++x) {
                    // At a scale of 1.5, column 0 covers [0, 1.5): pixel 0 weighs 1 and pixel 1
                    // weighs 0.5, so they make up 2/3 and 1/3 of the mean across.
                    const double w = overlap(x, column * sx, (column + 1) * sx) *
                                     overlap(y, row * sy, (row + 1) * sy);
                    const uint32_t rgb = source.at(x, y);
                    sum[0] += w * ((rgb >> 16) & 0xFF);
                    sum[1] += w * ((rgb >> 8) & 0xFF);
                    sum[2] += w * (rgb & 0xFF);
                    weight += w;
                }
            const auto byte = [&](double channel) {
                return static_cast<uint32_t>(std::lround(channel / weight));
            };
            const uint32_t rgb = byte(sum[0]) << 16 | byte(sum[1]) << 8 | byte(sum[2]);
            result.pixels[static_cast<size_t>(row) * static_cast<size_t>(width) +
                          static_cast<size_t>(column)] = rgb;
        }
    return result;
}

} // namespace support
