#pragma once

// PiecesMotion: the motion of the pieces picture: four rounded squares on a
// three-by-two grid that drop into place (buffering) or lift off (cleaning)
// one after another, each 0.25 s behind the one before, on a 2 s cycle
// taken from the wall clock, so every picture on screen moves in step.
// Pure functions and shared tables.

#include <QColor>
#include <QRectF>

#include <array>
#include <span>

enum class PiecesStyle { buffering, cleaning };

namespace PiecesMotion {

struct Piece {
    double offset = 0;  // vertical shift in piece sizes, negative upwards
    double scale = 1;
    double opacity = 1;
    friend bool operator==(const Piece&, const Piece&) = default;
};

inline constexpr Piece hidden{-1.4, 0.6, 0};
inline constexpr Piece rest{0, 1, 1};

struct Key {
    double at;
    Piece piece;
};

inline constexpr std::array<Key, 5> fallKeys{{
    {0.00, hidden}, {0.28, hidden}, {0.66, {0, 1, 1}}, {0.90, {0, 1, 1}}, {1.00, {0, 1, 0}},
}};
inline constexpr std::array<Key, 5> liftKeys{{
    {0.00, {0, 1, 0}}, {0.10, {0, 1, 1}}, {0.34, {0, 1, 1}}, {0.72, hidden}, {1.00, hidden},
}};

struct Cell {
    int column;
    int row;
};
inline constexpr std::array<Cell, 4> bufferingCells{{{0, 1}, {1, 1}, {2, 1}, {1, 0}}};
inline constexpr std::array<Cell, 4> cleaningCells{{{1, 0}, {2, 1}, {1, 1}, {0, 1}}};

// The cubic ease-in-out (0.4, 0, 0.6, 1), solved by 24 bisection steps.
double ease(double x);
// The piece at `progress` (0 ... 1) of a key table.
Piece interpolate(double progress, std::span<const Key> keys);

// Seconds of the wall clock counted from 1 January 2001, from Unix seconds.
// 978307200 is even, so the 2 s cycles line up with Unix time as well.
double referenceSeconds(double unixSeconds);
// Progress of piece `index` in its cycle at `referenceSeconds`, in [0, 1).
double progress(double referenceSeconds, int index);
// Piece `index` at `referenceSeconds` in `style`.
Piece piece(PiecesStyle style, double referenceSeconds, int index);

// Measures of a picture with pieces of side `size`.
struct Geometry {
    double size = 4;
    double pitch() const { return size * 1.3; }
    double headroom() const { return size * 1.4; }
    double baseline() const { return std::max(size * 0.15, 0.5); }
    double width() const { return size * 3.6; }
    // The drawing, headroom included.
    double height() const { return size * 4 + baseline(); }
    // What the picture takes in layout: the top `size` of headroom draws
    // above it.
    double layoutHeight() const { return size * 3 + baseline(); }
    double cornerRadius() const { return size < 8 ? 1.5 : 2.0; }
    // The square of piece `index` in drawing coordinates (headroom at y 0).
    QRectF frame(PiecesStyle style, int index, const Piece& piece) const;
};

QColor color(PiecesStyle style);
double styleOpacity(PiecesStyle style);

} // namespace PiecesMotion
