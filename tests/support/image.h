// Test support: a screenshot as plain pixels, from whichever window system
// took it, and the files it is kept in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace support {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels; // 0xRRGGBB, row 0 at the top
    uint32_t at(int x, int y) const
    {
        return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
};

bool save_ppm(const Image& image, const std::string& path);
// An empty image when the bytes are not a PNG.
Image decode_png(const std::string& bytes);

// The image at another size, each pixel the mean of the pixels it covers,
// weighed by how much of each it covers (at a scale of 2, the square of
// four).
Image scaled_to(const Image& source, int width, int height);

} // namespace support
