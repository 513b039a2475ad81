// A picture in a video frame buffer, as libVLC leaves one through its video
// callbacks, for tests that paint the player's surface.
#pragma once

#include "Playback/Player/VideoFrameBuffer.h"

#include <QColor>

#include <cstddef>
#include <functional>
#include <memory>

namespace test_support {

inline std::shared_ptr<VideoFrameBuffer> videoPicture(unsigned width, unsigned height,
                                                      const std::function<QRgb(unsigned x, unsigned y)>& color)
{
    auto buffer = VideoFrameBuffer::create();
    void* opaque = buffer.get();
    char chroma[5] = "I420";
    unsigned pitches[3] = {};
    unsigned lines[3] = {};
    if (VideoFrameBuffer::formatCallback(&opaque, chroma, &width, &height, pitches, lines) == 0)
        return nullptr;
    void* planes[3] = {};
    void* picture = VideoFrameBuffer::lockCallback(buffer.get(), planes);
    for (unsigned y = 0; y < lines[0]; ++y) {
        auto* line = reinterpret_cast<QRgb*>(static_cast<unsigned char*>(planes[0]) + std::size_t(y) * pitches[0]);
        for (unsigned x = 0; x < width; ++x)
            line[x] = y < height ? color(x, y) : 0xFFFFFFFF;
    }
    VideoFrameBuffer::unlockCallback(buffer.get(), picture, planes);
    VideoFrameBuffer::displayCallback(buffer.get(), picture);
    return buffer;
}

} // namespace test_support
