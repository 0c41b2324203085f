#pragma once
// PNG images from the raw pages the renderer writes: PPM in, 8-bit RGB PNG out. The
// encoder favours speed over size (slides are mostly flat colour, which compresses well
// even at the fastest setting).
#include "core/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace lumivane::presenting {

// A binary PPM ("P6", maxval 255) as an RGB PNG of the same pixels.
Result<std::string> png_from_ppm(std::string_view ppm);

// An RGB PNG of `height` rows of `width` pixels, 3 bytes each, rows packed.
std::string encode_png_rgb(const unsigned char* rgb, std::size_t width, std::size_t height);

} // namespace lumivane::presenting
