/*
 * Draws the window icon as raw RGBA bytes while compiling and hands out a view of them. For each
 * pixel the drawing tests its centre against the rounded square, then against the two strokes of
 * the letter.
 */
#include <array>
#include <cstdint>

#include "config/app_context.hpp"

namespace {

constexpr int k_size = 32;

constexpr double square(double v) { return v * v; }

// Squared distance from (px, py) to the segment (ax, ay)-(bx, by).
constexpr double segment_distance2(double px, double py, double ax, double ay, double bx, double by)
{
    double dx = bx - ax, dy = by - ay;
    // `t` is the nearest point's place along the segment, held to 0..1 so that the ends count. For
    // (16, 30) and the segment (9, 8)-(16, 24) it is 401 / 305, cut to 1, which gives a squared
    // distance of 36.
    double t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    return square(px - (ax + t * dx)) + square(py - (ay + t * dy));
}

// Our icon: a white "V" on a rounded blue square, drawn once at compile time.
constexpr std::array<std::uint8_t, k_size * k_size * 4> draw_icon()
{
    std::array<std::uint8_t, k_size * k_size * 4> px{};
    constexpr double radius = 7;
    for (int y = 0; y < k_size; ++y) {
        for (int x = 0; x < k_size; ++x) {
            double cx = x + 0.5, cy = y + 0.5;
            // How far the centre reaches into a corner zone, 0 between them. Pixel (0, 0) has 6.5
            // both ways, and 84.5 > 49 leaves it out; (4, 0) has 2.5 and 6.5, and 48.5 is in.
            double qx = cx < radius ? radius - cx : (cx > k_size - radius ? cx - (k_size - radius) : 0);
            double qy = cy < radius ? radius - cy : (cy > k_size - radius ? cy - (k_size - radius) : 0);
            bool inside = qx * qx + qy * qy <= radius * radius;
            std::uint8_t* p = &px[static_cast<std::size_t>((y * k_size + x) * 4)];
            // Pixels outside keep the zeros from `px{}`, so the corners are fully transparent.
            if (!inside)
                continue;
            // The limit is a squared distance, so a stroke reaches about 2.2 pixels to either side
            // of its line.
            bool stroke = segment_distance2(cx, cy, 9, 8, 16, 24) <= 4.8 || segment_distance2(cx, cy, 23, 8, 16, 24) <= 4.8;
            p[0] = stroke ? 255 : 0x3b;
            p[1] = stroke ? 255 : 0x82;
            p[2] = stroke ? 255 : 0xf6;
            p[3] = 255;
        }
    }
    return px;
}

constexpr auto k_icon = draw_icon();
static_assert(k_icon.size() == 4096);

} // namespace

std::span<const std::uint8_t> app_icon_rgba()
{
    return k_icon;
}
