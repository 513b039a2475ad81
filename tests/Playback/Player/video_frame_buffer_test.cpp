// The frame buffer driven through libVLC's callback entry points by hand.
#include "player_test_support.h"

#include "Playback/Player/VideoFrameBuffer.h"
#include "Playback/Player/VideoSurfaceView.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace player_test;

struct Format {
    char chroma[5] = "I420";
    unsigned width = 0;
    unsigned height = 0;
    unsigned pitches[3] = {};
    unsigned lines[3] = {};
};

unsigned format(VideoFrameBuffer& buffer, Format& f)
{
    void* opaque = &buffer;
    return VideoFrameBuffer::formatCallback(&opaque, f.chroma, &f.width, &f.height, f.pitches, f.lines);
}

// Fills one picture with `color` and displays it.
void showPicture(VideoFrameBuffer& buffer, const Format& f, QRgb color)
{
    void* planes[3] = {};
    void* picture = VideoFrameBuffer::lockCallback(&buffer, planes);
    ASSERT_NE(planes[0], nullptr);
    for (unsigned y = 0; y < f.lines[0]; ++y) {
        auto* line = reinterpret_cast<QRgb*>(static_cast<unsigned char*>(planes[0]) + std::size_t(y) * f.pitches[0]);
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
    const Case cases[] = {
        {320, 240, true},    {1920, 1080, true}, {8192, 8192, true},  {8193, 16, false},
        {16, 8193, false},   {0, 240, false},    {320, 0, false},     {4294967295u, 4294967295u, false},
    };
    for (const Case& c : cases) {
        auto buffer = VideoFrameBuffer::create();
        Format f;
        f.width = c.width;
        f.height = c.height;
        const unsigned pictures = format(*buffer, f);
        EXPECT_EQ(pictures != 0, c.accepted) << c.width << "x" << c.height;
        if (c.accepted) {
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
    buffer->setVisibleSize(QSize(320, 240));

    showPicture(*buffer, padded, qRgb(0, 200, 0));
    showPicture(*buffer, padded, qRgb(200, 0, 0)); // coalesced into one repaint
    ASSERT_TRUE(pumpUntil([&] { return surface.presentedFrames() >= 1; }));
    pumpFor(50ms);
    EXPECT_EQ(surface.presentedFrames(), 1);
    EXPECT_EQ(buffer->displayedFrames(), 2u);

    const QImage shot = surface.grab().toImage();
    // Padding rows (white) never show; the latest picture (red) fills the view.
    const QRgb bottom = shot.pixel(160, 238);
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
    EXPECT_EQ(litShare(surface.grab().toImage(), 0), 0.0);
}

} // namespace
