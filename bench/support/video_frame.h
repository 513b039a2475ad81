// A 1080p picture in a video frame buffer, as libVLC would leave it, for
// the player benchmarks.
#pragma once

#include "Playback/Player/VideoFrameBuffer.h"

#include <QColor>

#include <cstddef>
#include <memory>

namespace bench {

inline std::shared_ptr<VideoFrameBuffer> videoFrame1080p()
{
    auto buffer = VideoFrameBuffer::create();
    void* opaque = buffer.get();
    char chroma[5] = "I420";
    unsigned width = 1920, height = 1080, pitches[3] = {}, lines[3] = {};
    VideoFrameBuffer::formatCallback(&opaque, chroma, &width, &height, pitches, lines);
    void* planes[3] = {};
    void* picture = VideoFrameBuffer::lockCallback(buffer.get(), planes);
    for (unsigned y = 0; y < lines[0]; ++y) {
        auto* line = reinterpret_cast<QRgb*>(static_cast<unsigned char*>(planes[0]) + std::size_t(y) * pitches[0]);
        for (unsigned x = 0; x < width; ++x)
            line[x] = qRgb(x % 256, y % 256, (x + y) % 256);
    }
    VideoFrameBuffer::unlockCallback(buffer.get(), picture, planes);
    VideoFrameBuffer::displayCallback(buffer.get(), picture);
    return buffer;
}

} // namespace bench
