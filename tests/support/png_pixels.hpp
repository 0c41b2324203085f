#pragma once
// Decodes a PNG (any colour type and filter, through libpng) to 8-bit RGB rows, so two
// encoders' images can be compared pixel for pixel.
#include <png.h>

#include <cstdint>
#include <optional>
#include <string>

namespace lumivane::test {

struct Pixels {
    std::uint32_t width = 0, height = 0;
    std::string rgb; // rows packed, 3 bytes per pixel
    bool operator==(const Pixels&) const = default;
};

inline std::optional<Pixels> png_pixels(const std::string& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return std::nullopt;
    image.format = PNG_FORMAT_RGB;
    Pixels out;
    out.width = image.width;
    out.height = image.height;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

} // namespace lumivane::test
