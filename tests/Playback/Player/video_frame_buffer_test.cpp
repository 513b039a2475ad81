// The frame buffer driven through libVLC's callback entry points by hand.
#include "player_test_support.h"

#include "Playback/Player/ShadedRowCopy.h"
#include "Playback/Player/VideoFrameBuffer.h"
#include "Playback/Player/VideoSurfaceView.h"
#include "support/video_pictures.h"

#include <QLinearGradient>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace player_test;

// The first tests call the buffer's format, lock, unlock, display and cleanup callbacks in the
// order a player would, then pump the event loop and grab the surface to see what was painted. A
// Format carries the requested size in and the chosen chroma, pitches and line counts out, and
// showPicture relies on those to walk the plane. The remaining tests take a computed picture and
// compare the row copy or the rendered view with the same scene drawn by QPainter.
struct Format {
    char chroma[5] = "I420";
    unsigned width = 0;
    unsigned height = 0;
    unsigned pitches[3] = {};
    unsigned lines[3] = {};
};

// The callback takes the address of the opaque pointer and updates f in place. A result of 0 means
// the format was refused.
unsigned format(VideoFrameBuffer& buffer, Format& f)
{
    void* opaque = &buffer;
    return VideoFrameBuffer::formatCallback(&opaque, f.chroma, &f.width, &f.height, f.pitches, f.lines);
}

// Fills one picture with `color` and displays it.
void showPicture(VideoFrameBuffer& buffer, const Format& f, QRgb color)
{
    void* planes[3] = {};
    // The handle returned here must go to both unlock and display. A failed assertion below leaves
    // only this helper, not the calling test.
    void* picture = VideoFrameBuffer::lockCallback(&buffer, planes);
    ASSERT_NE(planes[0], nullptr);
    for (unsigned y = 0; y < f.lines[0]; ++y) {
        // Rows are stepped in bytes by the pitch, which may be larger than width * 4.
        auto* line = reinterpret_cast<QRgb*>(static_cast<unsigned char*>(planes[0]) + std::size_t(y) * f.pitches[0]);
        // Rows from f.height up to f.lines[0] are filled white, so they stand out if they are ever
        // painted.
        for (unsigned x = 0; x < f.width; ++x)
            line[x] = y < f.height ? color : 0xFFFFFFFF;
    }
    VideoFrameBuffer::unlockCallback(&buffer, picture, planes);
    VideoFrameBuffer::displayCallback(&buffer, picture);
}

TEST(VideoFrameBuffer, FormatsBeyondTheLimitsGetNoVideoOutput)
{
    struct Case {
        unsigned width;
        unsigned height;
        bool accepted;
    };
    // Each side is tried at 8192 and one past it, and at zero. The last case would wrap in 32-bit
    // arithmetic: 4294967295 * 4 gives 4294967292.
    const Case cases[] = {
        {320, 240, true},    {1920, 1080, true}, {8192, 8192, true},  {8193, 16, false},
        {16, 8193, false},   {0, 240, false},    {320, 0, false},     {4294967295u, 4294967295u, false},
    };
    for (const Case& c : cases) {
        // A fresh buffer per case keeps the refusal count at exactly 1.
        auto buffer = VideoFrameBuffer::create();
        Format f;
        f.width = c.width;
        f.height = c.height;
        const unsigned pictures = format(*buffer, f);
        EXPECT_EQ(pictures != 0, c.accepted) << c.width << "x" << c.height;
        if (c.accepted) {
            // The chroma went in as I420, so this shows the callback replaced it; only the four
            // code bytes are compared.
            EXPECT_EQ(std::memcmp(f.chroma, "RV32", 4), 0);
            EXPECT_GE(f.pitches[0], c.width * 4);
            EXPECT_EQ(f.pitches[0] % 32, 0u);
            EXPECT_GE(f.lines[0], c.height);
        } else {
            EXPECT_EQ(buffer->refusedFormats(), 1u);
            EXPECT_EQ(buffer->bufferSize(), QSize(0, 0));
        }
    }
    unsigned pitch = 0;
    unsigned lines = 0;
    // The pitch is 8192 * 4 = 32768 bytes, and 32768 * 8192 = 268435456.
    EXPECT_TRUE(VideoFrameBuffer::layout(8192, 8192, pitch, lines)); // exactly 256 MiB
    EXPECT_EQ(std::size_t(pitch) * lines, VideoFrameBuffer::maxBufferBytes);
    // Memory for pictures stays bounded: two at the largest size.
    EXPECT_EQ(VideoFrameBuffer::slotLimit(VideoFrameBuffer::maxBufferBytes), 2u);
    EXPECT_EQ(VideoFrameBuffer::slotLimit(std::size_t(1920 * 4) * 1088), 4u);
}

TEST(VideoFrameBuffer, EveryFormatCallReallocatesAndOnlyTheVisiblePartIsPainted)
{
    app();
    auto buffer = VideoFrameBuffer::create();
    VideoSurfaceView surface;
    surface.resize(320, 240);
    buffer->setTarget(&surface);

    Format first;
    first.width = 160;
    first.height = 120;
    ASSERT_NE(format(*buffer, first), 0u);
    // libVLC asks again with a padded size; the buffers follow it.
    Format padded;
    padded.width = 320;
    padded.height = 258;
    ASSERT_NE(format(*buffer, padded), 0u);
    EXPECT_EQ(buffer->bufferSize(), QSize(320, 258));
    // Only the top 240 of the 258 rows count as picture, which matches the view's size.
    buffer->setVisibleSize(QSize(320, 240));

    showPicture(*buffer, padded, qRgb(0, 200, 0));
    // No events are processed between the two calls, so the first picture is replaced before the
    // surface can repaint.
    showPicture(*buffer, padded, qRgb(200, 0, 0)); // coalesced into one repaint
    ASSERT_TRUE(pumpUntil([&] { return surface.presentedFrames() >= 1; }));
    // The wait above ends at the first repaint; this extra time lets an unwanted second one show
    // up.
    pumpFor(50ms);
    EXPECT_EQ(surface.presentedFrames(), 1);
    EXPECT_EQ(buffer->displayedFrames(), 2u);

    const QImage shot = surface.grab().toImage();
    // Padding rows (white) never show; the latest picture (red) fills the view.
    const QRgb bottom = shot.pixel(160, 238);
    // Red above 150 with green below 50 tells the second picture from the first. At the bottom,
    // blue separates red (0) from white padding (255).
    const QRgb middle = shot.pixel(160, 120);
    EXPECT_GT(qRed(middle), 150);
    EXPECT_LT(qGreen(middle), 50);
    EXPECT_LT(qBlue(bottom), 50) << "padding rows were painted";

    // After cleanup the surface turns black.
    VideoFrameBuffer::cleanupCallback(buffer.get());
    pumpFor(50ms);
    EXPECT_LT(litShare(surface.grab().toImage()), 0.01);
}

TEST(VideoSurfaceView, IsBlackOpaqueAndTakesNoFocus)
{
    app();
    VideoSurfaceView surface;
    surface.resize(64, 48);
    EXPECT_EQ(surface.focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(surface.testAttribute(Qt::WA_OpaquePaintEvent));
    // With threshold 0, a single channel value above zero would count as lit.
    EXPECT_EQ(litShare(surface.grab().toImage(), 0), 0.0);
}

// The shaded copy writes what painting black at alpha 255 - keep over the
// copied pixels writes, for every channel value and factor, across the
// vector steps and their tails.
TEST(ShadedRowCopy, EqualsBlackPaintedOverTheCopy)
{
    app();
    // 267 leaves a remainder of 3 for steps of 4 or 8 pixels and 11 for steps of 16, so the tail
    // is exercised too.
    const int count = 256 + 11; // vector steps and a tail
    QImage source(count, 1, QImage::Format_RGB32);
    for (int x = 0; x < count; ++x)
        source.setPixel(x, 0, qRgb(x % 256, (x * 7 + 3) % 256, 255 - x % 256));
    // 0 gives black and 255 leaves the pixels unchanged; 128, for example, is compared with black
    // painted at alpha 127.
    for (int keep : {0, 1, 2, 64, 127, 128, 200, 254, 255}) {
        QImage painted = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        {
            QPainter p(&painted);
            p.fillRect(painted.rect(), QColor(0, 0, 0, 255 - keep));
        }
        // The extra last element is a sentinel that must still hold its value after the copy.
        std::vector<std::uint32_t> copied(count + 1, 0xdeadbeef);
        copyShadedRow(reinterpret_cast<const std::uint32_t*>(source.constScanLine(0)), copied.data(), count, keep);
        for (int x = 0; x < count; ++x)
            ASSERT_EQ(QColor::fromRgba(copied[std::size_t(x)]), QColor::fromRgba(painted.pixel(x, 0)))
                << "keep " << keep << ", pixel " << x;
        EXPECT_EQ(copied[count], 0xdeadbeefu) << "wrote past the row";
    }
}

// The surface's shades look as gradients painted over the picture would,
// whether the picture is copied at its own size (shaded in the copy) or
// scaled, into a grab or into part of a larger image, and write nothing
// outside the part asked for.
TEST(VideoSurfaceView, ShadesLookAsPaintedGradientsAndStayInsideTheClip)
{
    app();
    // The view's size times the ratio decides whether the picture is scaled: 160x90 at ratio 2 is
    // 320x180 device pixels, the picture's own size.
    struct Case {
        const char* name;
        QSize view;
        QSize picture;
        QPoint offset;
        QRect part; // in the view; empty: all of it
        qreal ratio;
    };
    const Case cases[] = {
        {"own size", {320, 180}, {320, 180}, {0, 0}, {}, 1},
        {"own size, part, offset", {320, 180}, {320, 180}, {13, 7}, {40, 20, 200, 150}, 1},
        {"scaled up", {400, 225}, {320, 180}, {0, 0}, {}, 1},
        {"letterboxed", {400, 300}, {320, 180}, {5, 5}, {}, 1},
        {"ratio 2", {160, 90}, {320, 180}, {0, 0}, {}, 2},
    };
    const auto color = [](unsigned x, unsigned y) { return qRgb((x * 7 + y) % 256, (y * 5) % 256, (x * 3 + 40) % 256); };
    // The picture cannot produce this colour: its green is 0 only in row 0, and no x there gives
    // red and blue 255 together.
    const QRgb marker = qRgb(255, 0, 255);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto frames = test_support::videoPicture(unsigned(c.picture.width()), unsigned(c.picture.height()), color);
        ASSERT_NE(frames, nullptr);
        VideoSurfaceView surface;
        surface.resize(c.view);
        surface.present(frames);
        // For a height of 180, the first shade covers rows 0 to 44, fading from 0.55 to 0, and the
        // second rows 120 to 179, rising from 0 to 0.5. Taking the second height by subtraction
        // makes it end at the bottom edge whatever the rounding.
        const std::vector<VideoShade> shades = {{0, c.view.height() / 4, 0.55, 0},
                                                {c.view.height() * 2 / 3, c.view.height() - c.view.height() * 2 / 3, 0, 0.5}};
        surface.setShades(shades);
        const QRect part = c.part.isEmpty() ? QRect(QPoint(), c.view) : c.part;

        // Doubling the offset leaves a marker border on both sides: 320x180 with offset 13,7 gives
        // 346x194.
        const QSize pixels = (c.view + QSize(2 * c.offset.x(), 2 * c.offset.y())) * c.ratio;
        QImage shown(pixels, QImage::Format_ARGB32_Premultiplied);
        shown.setDevicePixelRatio(c.ratio);
        shown.fill(marker);
        surface.render(&shown, c.offset, QRegion(part));

        // The same scene painted by hand.
        QImage expected(pixels, QImage::Format_ARGB32_Premultiplied);
        expected.setDevicePixelRatio(c.ratio);
        expected.fill(marker);
        {
            QImage picture(c.picture, QImage::Format_RGB32);
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    picture.setPixel(x, y, color(unsigned(x), unsigned(y)));
            QSize fitted = c.picture;
            // In the letterboxed case 320x180 grows to 400x225 inside 400x300, so the target
            // starts at row 75 / 2 = 37.
            fitted.scale(c.view, Qt::KeepAspectRatio);
            const QRect target((c.view.width() - fitted.width()) / 2, (c.view.height() - fitted.height()) / 2,
                               fitted.width(), fitted.height());
            QPainter p(&expected);
            // For the part at 40,20 and offset 13,7 this moves by -27,-13. It must come before the
            // clip, which is given in view coordinates.
            p.translate(c.offset - part.topLeft()); // the part lands at the offset
            p.setClipRect(part);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            // Black goes down first so that the letterbox bars are covered; the shades later run
            // across the full width, bars included.
            p.fillRect(QRect(QPoint(), c.view), Qt::black);
            p.drawImage(target, picture);
            for (const VideoShade& shade : shades) {
                QLinearGradient gradient(0, shade.top, 0, shade.top + shade.height);
                gradient.setColorAt(0, QColor::fromRgbF(0, 0, 0, float(shade.topAlpha)));
                gradient.setColorAt(1, QColor::fromRgbF(0, 0, 0, float(shade.bottomAlpha)));
                p.fillRect(QRect(0, shade.top, c.view.width(), shade.height), gradient);
            }
        }

        int worst = 0;
        QPoint at;
        for (int y = 0; y < pixels.height(); ++y)
            for (int x = 0; x < pixels.width(); ++x) {
                const QRgb a = shown.pixel(x, y);
                const QRgb b = expected.pixel(x, y);
                // True when just one of the images still has the marker here, meaning the view
                // painted too much or too little. The test then ends without trying the remaining
                // cases.
                if ((b == marker) != (a == marker)) {
                    ADD_FAILURE() << "pixel " << x << "," << y << (b == marker ? " written outside" : " left unpainted");
                    return;
                }
                const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                        std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                // The strict comparison keeps the first position with the largest difference for
                // the failure message.
                if (d > worst) {
                    worst = d;
                    at = QPoint(x, y);
                }
            }
        // Two levels out of 255 are tolerated, because shading in the copy and painting a gradient
        // can round differently.
        EXPECT_LE(worst, 2) << "at " << at.x() << "," << at.y();
    }
}

} // namespace
