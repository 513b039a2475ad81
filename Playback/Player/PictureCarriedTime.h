#pragma once

// The playing time of a libVLC player, carried on by its displayed pictures.
//
// libVLC 3 reads its time from the demuxer; once the demuxer has read to the
// end of a stream served over HTTP, the reported time stops where it was
// (at about 45 s of a 60 s clip) while the pictures buffered in the decoder
// go on to the end. A time report that stays put while pictures keep being
// shown is therefore carried on by the time those pictures took; a real
// stall shows no pictures and stays put. Within playback the result never
// goes back.
//
// libVLC applies a seek later, on its own input thread. libvlc's get_time
// gives the target at once (set_time sets the variable it reads), and until
// the input thread has sought it may still report the old position, which
// then overwrites the target. After seek() a report is taken as the new
// position only once libVLC's time jumps from the old position towards the
// target: back below it for a seek back, ahead of where the pictures could
// have carried it for a seek forward (libVLC's demuxer also runs ahead after
// a stall; that is no landing of a seek back). The target itself proves
// nothing, and the old position written over it once does not move the
// result off it; a jump nearer an earlier seek still in flight is that
// seek's. Until the seek lands the result has no floor, so the new position
// is never refused. reset() forgets everything (new media, play from the
// start, a stop). Pure: the caller reads both clocks.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

class PictureCarriedTime {
public:
    // A move of libVLC's time beyond this, against the pictures, is a jump
    // (two frame intervals and a little).
    static constexpr std::int64_t jumpMs = 100;

    // `reported`: libVLC's time (ms); `shown`: the picture clock's reading
    // (ms of pictures shown one after another, VideoFrameBuffer);
    // `duration`: the media's length (ms, 0 unknown), an upper bound.
    std::int64_t update(std::int64_t reported, std::int64_t shown, std::int64_t duration)
    {
        m_shown = shown;
        const Verdict verdict = m_seek ? judge(reported, shown) : Verdict::landed;
        if (verdict == Verdict::held)
            return m_last;
        if (m_seek && verdict == Verdict::landed) {
            m_seek.reset();
            m_anchor.reset();
            m_latest.reset();
        }
        if (!m_anchor || m_anchor->reported != reported)
            m_anchor = Anchor{reported, shown};
        std::int64_t carried = reported + std::max<std::int64_t>(0, shown - m_anchor->shown);
        if (duration > 0)
            carried = std::min(carried, std::max(duration, reported));
        if (m_seek) {
            m_last = carried; // libVLC may still play the old position: no floor
        } else {
            m_latest = std::max(m_latest.value_or(carried), carried);
            m_last = *m_latest;
        }
        return m_last;
    }

    // libVLC was asked to go to `target` (ms).
    void seek(std::int64_t target)
    {
        m_latest.reset();
        if (!m_anchor)
            return; // nothing reported yet: the next report is the new position
        if (!m_seek)
            m_seek = Seek{0, false, *m_anchor, {}, false, std::nullopt};
        else
            m_seek->earlier.push_back(m_seek->target);
        m_seek->target = target;
        m_seek->echoed = false;
        m_seek->overwrite.reset();
        aim(m_seek->old.reported + std::max<std::int64_t>(0, m_shown - m_seek->old.shown));
    }

    void reset()
    {
        m_anchor.reset();
        m_latest.reset();
        m_seek.reset();
        m_last = 0;
    }

private:
    struct Anchor {
        std::int64_t reported = 0; // the time libVLC reported
        std::int64_t shown = 0;    // the picture clock when it first did
    };
    struct Seek {
        std::int64_t target = 0;
        bool ahead = false;                // the target is ahead of the carried time
        Anchor old;                        // the old position as last reported
        std::vector<std::int64_t> earlier; // targets of seeks still in flight, oldest first
        bool echoed = false;                    // libVLC gave the target
        std::optional<std::int64_t> overwrite; // the old position reported after that
    };
    enum class Verdict { landed, pending, held };

    // The newest seek's direction from the old position, carried to `carried`.
    void aim(std::int64_t carried) { m_seek->ahead = m_seek->target > carried + jumpMs; }

    // Whether `reported` is the newest seek's position (landed), the old one's
    // or an earlier seek's (pending), or the old position written once over
    // the target libVLC gave, before its input thread sought (held: the
    // result stays). A second old position after the target means the seek
    // was not carried out.
    Verdict judge(std::int64_t reported, std::int64_t shown)
    {
        Seek& seek = *m_seek;
        if (reported == seek.target) {
            seek.echoed = true; // as set_time left it
            return Verdict::pending;
        }
        if (std::find(seek.earlier.begin(), seek.earlier.end(), reported) != seek.earlier.end())
            return Verdict::pending;
        const std::int64_t distance = std::llabs(reported - seek.target);
        if (distance <= jumpMs)
            return Verdict::landed;
        const Anchor next = seek.old.reported == reported ? seek.old : Anchor{reported, shown};
        const std::int64_t carried = seek.old.reported + std::max<std::int64_t>(0, shown - seek.old.shown);
        const bool back = reported < seek.old.reported - jumpMs;
        const bool ahead = reported > carried + jumpMs;
        if (back || ahead) {
            for (std::size_t i = seek.earlier.size(); i-- > 0;) {
                if (std::llabs(reported - seek.earlier[i]) < distance) {
                    // That earlier seek has landed: the newest one goes on from here.
                    seek.earlier.erase(seek.earlier.begin(), seek.earlier.begin() + std::ptrdiff_t(i) + 1);
                    seek.old = next;
                    aim(reported);
                    return Verdict::pending;
                }
            }
            // A jump back lands a seek that is not ahead; a jump ahead, one that is.
            if (back != seek.ahead)
                return Verdict::landed;
        }
        seek.old = next; // the old position goes on
        if (seek.echoed && (!seek.overwrite || *seek.overwrite == reported)) {
            seek.overwrite = reported;
            return Verdict::held;
        }
        seek.echoed = false;
        return Verdict::pending;
    }

    std::optional<Anchor> m_anchor;
    std::optional<std::int64_t> m_latest;
    std::int64_t m_last = 0;  // the last result
    std::int64_t m_shown = 0; // the picture clock at the last report
    std::optional<Seek> m_seek;
};
