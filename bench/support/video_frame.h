// A 1080p picture in a video frame buffer, as libVLC would leave it, for
// the player benchmarks.
#pragma once

#include "tests/support/video_pictures.h"

#include <memory>

namespace bench {

inline std::shared_ptr<VideoFrameBuffer> videoFrame1080p()
{
    return test_support::videoPicture(1920, 1080, [](unsigned x, unsigned y) {
        return qRgb(int(x % 256), int(y % 256), int((x + y) % 256));
    });
}

} // namespace bench
