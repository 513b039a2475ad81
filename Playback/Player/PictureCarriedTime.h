#pragma once

// The playing time of a libVLC player, carried on by its displayed pictures.
//
// libVLC 3 reads its time from the demuxer; once the demuxer has read to the
// end of a stream served over HTTP, the reported time stops where it was
// (at about 45 s of a 60 s clip) while the pictures buffered in the decoder
// go on to the end. A time report that stays put while pictures keep being
// shown is therefore carried on by the time those pictures took; a real
// stall shows no pictures and stays put. The result never goes back until
// reset(), which the player calls whenever libVLC's time may jump (a seek,
// new media, play, a stop). Pure: the caller reads both clocks.

#include <algorithm>
#include <cstdint>
#include <optional>

class PictureCarriedTime {
public:
    // `reported`: libVLC's time (ms); `shown`: the picture clock's reading
    // (ms of pictures shown one after another, VideoFrameBuffer);
    // `duration`: the media's length (ms, 0 unknown), an upper bound.
    std::int64_t update(std::int64_t reported, std::int64_t shown, std::int64_t duration)
    {
        if (!m_anchor || m_anchor->reported != reported)
            m_anchor = Anchor{reported, shown};
        std::int64_t carried = reported + std::max<std::int64_t>(0, shown - m_anchor->shown);
        if (duration > 0)
            carried = std::min(carried, std::max(duration, reported));
        m_latest = std::max(m_latest.value_or(carried), carried);
        return *m_latest;
    }

    void reset()
    {
        m_anchor.reset();
        m_latest.reset();
    }

private:
    struct Anchor {
        std::int64_t reported = 0; // the time libVLC reported last
        std::int64_t shown = 0;    // the picture clock when it first did
    };
    std::optional<Anchor> m_anchor;
    std::optional<std::int64_t> m_latest;
};
