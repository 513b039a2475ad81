/*
 * Turns a moment in time into the place, scale and opacity of each piece. piece() gets the piece's
 * progress through its cycle, picks the style's key table and blends the two keys around that
 * progress; Geometry::frame() then turns the result into a rectangle. All of it depends on the
 * arguments alone.
 */
#include "App/Player/PiecesMotion.h"

#include <algorithm>
#include <cmath>

namespace PiecesMotion {

double ease(double x)
{
    const auto bezierX = [](double t) {
        const double u = 1 - t;
        return 3 * 0.4 * t * u * u + 3 * 0.6 * t * t * u + t * t * t;
    };
    const auto bezierY = [](double t) { return 3 * t * t * (1 - t) + t * t * t; };
    double lo = 0;
    double hi = 1;
    double mid = 0.5;
    for (int step = 0; step < 24; ++step) {
        mid = (lo + hi) / 2;
        if (x > bezierX(mid))
            lo = mid;
        else
            hi = mid;
    }
    return bezierY(mid);
}

Piece interpolate(double progress, std::span<const Key> keys)
{
    // The table must not be empty and its times must rise, so b.at - a.at is above zero. Buffering
    // at 0.47 lies halfway from 0.28 to 0.66: the ease gives about 0.5, so offset is -0.7, scale
    // 0.8 and opacity 0.5.
    const auto found = std::find_if(keys.begin(), keys.end(), [progress](const Key& key) { return key.at >= progress; });
    if (found == keys.end() || found == keys.begin())
        return keys.front().piece;
    const Key& a = *(found - 1);
    const Key& b = *found;
    const double e = ease((progress - a.at) / (b.at - a.at));
    return {a.piece.offset + e * (b.piece.offset - a.piece.offset), a.piece.scale + e * (b.piece.scale - a.piece.scale),
            a.piece.opacity + e * (b.piece.opacity - a.piece.opacity)};
}

double referenceSeconds(double unixSeconds)
{
    return unixSeconds - 978307200.0;
}

double progress(double referenceSeconds, int index)
{
    const double u = referenceSeconds - 0.25 * index;
    // trunc rounds towards zero, so a negative u leaves a negative rest. Piece 3 at 0.25 s has u =
    // -0.5, which becomes 1.5 and progress 0.75.
    double r = u - 2 * std::trunc(u / 2);
    if (r < 0)
        r += 2;
    // Adding 2 to a tiny negative rest can round to exactly 2; the clamp keeps the result below 1.
    return std::clamp(r / 2, 0.0, std::nextafter(1.0, 0.0));
}

Piece piece(PiecesStyle style, double referenceSeconds, int index)
{
    const double p = progress(referenceSeconds, index);
    return style == PiecesStyle::buffering ? interpolate(p, fallKeys) : interpolate(p, liftKeys);
}

QRectF Geometry::frame(PiecesStyle style, int index, const Piece& piece) const
{
    const Cell cell = (style == PiecesStyle::buffering ? bufferingCells : cleaningCells)[static_cast<std::size_t>(index)];
    QRectF square(cell.column * pitch(), cell.row * pitch() + headroom(), size, size);
    // Shrinks about the centre: size 10 at scale 0.6 has an inset of 2 and a side of 6.
    const double inset = size * (1 - piece.scale) / 2;
    square.adjust(inset, inset, -inset, -inset);
    square.translate(0, piece.offset * size);
    return square;
}

QColor color(PiecesStyle style)
{
    return style == PiecesStyle::buffering ? QColor(255, 159, 10) : QColor(Qt::white);
}

double styleOpacity(PiecesStyle style)
{
    return style == PiecesStyle::buffering ? 1.0 : 0.9;
}

} // namespace PiecesMotion
