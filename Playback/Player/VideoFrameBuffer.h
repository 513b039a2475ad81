#pragma once

// The pictures libVLC decodes for one player, and their way to the screen.
//
// libVLC's video callbacks (installed by the player before it plays) write
// RV32 pictures into buffers owned here; a displayed picture becomes the
// front frame, and one repaint is posted to the attached surface until the
// surface has taken it (later displays coalesce into that repaint). The
// surface paints the front frame with paintFront().
//
// Threads: the callbacks run on libVLC's video output thread; setTarget()
// and setVisibleSize() on the player lane; paintFront() on the GUI thread.
// m_mutex guards the buffers, the front index and the target; it is never
// held while calling into libVLC or Qt's event loop.

#include <QImage>
#include <QPointer>
#include <QSize>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class VideoSurfaceView;
struct libvlc_media_player_t;

class VideoFrameBuffer : public std::enable_shared_from_this<VideoFrameBuffer> {
public:
    // Largest picture accepted from a format callback: media comes from
    // strangers, and a format asking for more gets no video output.
    static constexpr unsigned maxDimension = 8192;
    static constexpr std::size_t maxBufferBytes = std::size_t(256) << 20;
    // Buffers handed out at once: libVLC may hold a few pictures between
    // lock and display. At most four, and no more than fit in 512 MiB
    // (two at the largest size).
    static constexpr std::size_t maxSlots = 4;
    static constexpr std::size_t slotBudgetBytes = std::size_t(512) << 20;
    static std::size_t slotLimit(std::size_t bufferBytes);

    static std::shared_ptr<VideoFrameBuffer> create();

    // Installs the callbacks on `player` (before it plays). The player keeps
    // a raw pointer: the owner keeps this object alive until the player is
    // released.
    void install(libvlc_media_player_t* player);

    // Retargets the repaints (null: none). Player lane.
    void setTarget(QPointer<VideoSurfaceView> target);
    // The part of each buffer that holds picture (libvlc_video_get_size);
    // empty paints the whole buffer. Player lane.
    void setVisibleSize(QSize size);

    // Calls `paint` with the front frame (a view of the buffer, valid only
    // during the call) and the rectangle to show; does nothing without one.
    // Returns whether a frame was painted. GUI thread.
    bool paintFront(const std::function<void(const QImage&, const QRect&)>& paint);

    // Counters for tests and benchmarks. Any thread.
    std::uint64_t displayedFrames() const { return m_displayed.load(); }
    std::uint64_t refusedFormats() const { return m_refusedFormats.load(); }

    // The picture clock: milliseconds of pictures shown one after another.
    // Each display adds the time since the previous one, unless that is
    // longer than kPictureGapMs (a pause or a stall adds nothing). Any thread.
    static constexpr std::int64_t kPictureGapMs = 1000;
    std::int64_t shownMilliseconds() const { return m_shownMs.load(); }
    QSize bufferSize() const;

    // The format decision alone: fills pitch and lines for an RV32 picture
    // of width x height, or returns false when it is too large. Pure.
    static bool layout(unsigned width, unsigned height, unsigned& pitch, unsigned& lines);

    // Marks the repaint taken; the next display posts a new one. GUI thread.
    void repaintTaken() { m_repaintPosted.store(false); }

    // The libVLC callbacks (opaque = this).
    static unsigned formatCallback(void** opaque, char* chroma, unsigned* width, unsigned* height,
                                   unsigned* pitches, unsigned* lines);
    static void cleanupCallback(void* opaque);
    static void* lockCallback(void* opaque, void** planes);
    static void unlockCallback(void* opaque, void* picture, void* const* planes);
    static void displayCallback(void* opaque, void* picture);

private:
    VideoFrameBuffer() = default;

    struct Slot {
        std::vector<unsigned char> bytes;
        bool locked = false;
    };

    unsigned format(char* chroma, unsigned* width, unsigned* height, unsigned* pitches, unsigned* lines);
    void cleanup();
    void* lock(void** planes);
    void unlock(void* picture);
    void display(void* picture);
    void postToTarget(bool clear);

    mutable std::mutex m_mutex;
    unsigned m_width = 0;                     // guarded by m_mutex
    unsigned m_height = 0;                    // guarded by m_mutex
    unsigned m_pitch = 0;                     // guarded by m_mutex
    unsigned m_lines = 0;                     // guarded by m_mutex
    QSize m_visible;                          // guarded by m_mutex
    std::vector<std::unique_ptr<Slot>> m_slots; // guarded by m_mutex
    Slot* m_front = nullptr;                  // guarded by m_mutex
    QPointer<VideoSurfaceView> m_target;      // guarded by m_mutex
    std::atomic<bool> m_repaintPosted{false};
    std::atomic<std::uint64_t> m_displayed{0};
    std::atomic<std::uint64_t> m_refusedFormats{0};
    std::atomic<std::int64_t> m_shownMs{0};
    std::atomic<std::int64_t> m_lastDisplayMs{-1}; // steady clock; written on the video output thread
};
