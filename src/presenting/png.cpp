#include "presenting/png.hpp"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace lumivane::presenting {

namespace {

void put_u32(std::string& out, std::uint32_t v) {
    out.push_back(char(v >> 24));
    out.push_back(char(v >> 16));
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}

void put_chunk(std::string& out, const char type[4], std::string_view data) {
    put_u32(out, std::uint32_t(data.size()));
    std::size_t start = out.size();
    out.append(type, 4);
    out.append(data);
    uLong crc =
        crc32(0L, reinterpret_cast<const Bytef*>(out.data() + start), uInt(out.size() - start));
    put_u32(out, std::uint32_t(crc));
}

// Reads the next header field of a PPM: white space and "#" comments are skipped.
bool ppm_number(std::string_view& in, std::size_t& value) {
    while (!in.empty()) {
        char c = in.front();
        if (c == '#') {
            auto nl = in.find('\n');
            in.remove_prefix(nl == std::string_view::npos ? in.size() : nl + 1);
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            in.remove_prefix(1);
        } else {
            break;
        }
    }
    std::size_t n = 0, digits = 0;
    while (!in.empty() && in.front() >= '0' && in.front() <= '9' && digits < 9) {
        n = n * 10 + std::size_t(in.front() - '0');
        in.remove_prefix(1);
        ++digits;
    }
    value = n;
    return digits > 0;
}

} // namespace

std::string encode_png_rgb(const unsigned char* rgb, std::size_t width, std::size_t height) {
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    put_u32(ihdr, std::uint32_t(width));
    put_u32(ihdr, std::uint32_t(height));
    ihdr += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, deflate, no interlace
    put_chunk(out, "IHDR", ihdr);

    // Each row gets the "Sub" filter (the difference to the pixel on its left): flat
    // areas and horizontal gradients become runs of zeros and small values.
    const std::size_t row = width * 3;
    std::vector<unsigned char> line(row + 1);
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    std::string idat;
    idat.resize(deflateBound(&z, uLong((row + 1) * height)));
    z.next_out = reinterpret_cast<Bytef*>(idat.data());
    z.avail_out = uInt(idat.size());
    for (std::size_t y = 0; y < height; ++y) {
        const unsigned char* src = rgb + y * row;
        line[0] = 1;
        std::memcpy(line.data() + 1, src, row < 3 ? row : 3);
        for (std::size_t i = 3; i < row; ++i)
            line[i + 1] = static_cast<unsigned char>(src[i] - src[i - 3]);
        z.next_in = line.data();
        z.avail_in = uInt(line.size());
        deflate(&z, y + 1 == height ? Z_FINISH : Z_NO_FLUSH);
    }
    if (height == 0)
        deflate(&z, Z_FINISH);
    idat.resize(z.total_out);
    deflateEnd(&z);
    put_chunk(out, "IDAT", idat);
    put_chunk(out, "IEND", {});
    return out;
}

Result<std::string> png_from_ppm(std::string_view ppm) {
    if (!ppm.starts_with("P6"))
        return fail("The rendered page is not a PPM image.");
    std::string_view in = ppm.substr(2);
    std::size_t width = 0, height = 0, maxval = 0;
    if (!ppm_number(in, width) || !ppm_number(in, height) || !ppm_number(in, maxval) ||
        in.empty() || maxval != 255 || width == 0 || height == 0)
        return fail("The rendered page has an unreadable PPM header.");
    in.remove_prefix(1); // the single white-space byte before the pixels
    if (in.size() < width * height * 3)
        return fail("The rendered page is incomplete.");
    return encode_png_rgb(reinterpret_cast<const unsigned char*>(in.data()), width, height);
}

} // namespace lumivane::presenting
