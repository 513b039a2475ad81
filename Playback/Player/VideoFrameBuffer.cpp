/*
 * Holds the pictures libVLC writes and passes the newest one to the GUI thread. For each format,
 * format() sets the sizes; then lock() hands out a slot, unlock() gives it back and display()
 * makes it the front frame and posts a repaint if none is pending. The surface later reads the
 * front frame through paintFront(). The static callbacks only forward to these methods.
 */
#include "Playback/Player/VideoFrameBuffer.h"

#include "Core/Async/HandOver.h"
#include "Playback/Player/VideoSurfaceView.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QRect>

#include <vlc/vlc.h>

#include <algorithm>
#include <chrono>
#include <cstring>

// postToTarget() needs weak_from_this(), so the object has to live in a shared_ptr from the start.
std::shared_ptr<VideoFrameBuffer> VideoFrameBuffer::create()
{
    return std::shared_ptr<VideoFrameBuffer>(new VideoFrameBuffer());
}

void VideoFrameBuffer::install(libvlc_media_player_t* player)
{
    libvlc_video_set_format_callbacks(player, &VideoFrameBuffer::formatCallback, &VideoFrameBuffer::cleanupCallback);
    libvlc_video_set_callbacks(player, &VideoFrameBuffer::lockCallback, &VideoFrameBuffer::unlockCallback,
                               &VideoFrameBuffer::displayCallback, this);
}

void VideoFrameBuffer::setTarget(QPointer<VideoSurfaceView> target)
{
    bool hasFrame = false;
    {
        std::lock_guard guard(m_mutex);
        m_target = std::move(target);
        hasFrame = m_front != nullptr;
    }
    // A new surface shows the current picture at once.
    if (hasFrame) {
        // Posts even if a repaint is already pending, since that one may be bound for the old
        // surface. It happens outside the block above because postToTarget() takes m_mutex itself.
        m_repaintPosted.store(true);
        postToTarget(false);
    }
}

void VideoFrameBuffer::setVisibleSize(QSize size)
{
    std::lock_guard guard(m_mutex);
    m_visible = size;
}

QSize VideoFrameBuffer::bufferSize() const
{
    std::lock_guard guard(m_mutex);
    return QSize(int(m_width), int(m_height));
}

bool VideoFrameBuffer::layout(unsigned width, unsigned height, unsigned& pitch, unsigned& lines)
{
    // Checking the dimensions first keeps the products below small.
    if (width == 0 || height == 0 || width > maxDimension || height > maxDimension)
        return false;
    // Pitches and line counts in multiples of 32, as libVLC recommends.
    const std::size_t alignedPitch = (std::size_t(width) * 4 + 31) / 32 * 32;
    const std::size_t alignedLines = (std::size_t(height) + 31) / 32 * 32;
    // 1921x1080 gives a pitch of 7712 and 1088 lines. 8192x8192 comes to exactly 256 MiB and still
    // passes.
    if (alignedPitch * alignedLines > maxBufferBytes)
        return false;
    pitch = unsigned(alignedPitch);
    lines = unsigned(alignedLines);
    return true;
}

std::size_t VideoFrameBuffer::slotLimit(std::size_t bufferBytes)
{
    if (bufferBytes == 0)
        return maxSlots;
    // 150 MiB buffers get 3 slots, 8 MiB ones the full 4. Two is the least, so that one can be
    // written while the other is shown.
    return std::clamp<std::size_t>(slotBudgetBytes / bufferBytes, 2, maxSlots);
}

bool VideoFrameBuffer::paintFront(const std::function<void(const QImage&, const QRect&)>& paint)
{
    std::lock_guard guard(m_mutex);
    if (m_front == nullptr || m_width == 0 || m_height == 0)
        return false;
    // The image is a view without a copy, so the mutex stays held while `paint` runs. `paint` must
    // not call back into methods that lock it, such as bufferSize().
    const QImage image(m_front->bytes.data(), int(m_width), int(m_height), qsizetype(m_pitch), QImage::Format_RGB32);
    QRect shown(0, 0, int(m_width), int(m_height));
    // The visible size may date from an earlier format; the intersection keeps it inside the
    // current buffer.
    if (m_visible.isValid() && !m_visible.isEmpty())
        shown = shown.intersected(QRect(QPoint(0, 0), m_visible));
    paint(image, shown);
    return true;
}

unsigned VideoFrameBuffer::format(char* chroma, unsigned* width, unsigned* height, unsigned* pitches, unsigned* lines)
{
    unsigned pitch = 0;
    unsigned lineCount = 0;
    if (!layout(*width, *height, pitch, lineCount)) {
        m_refusedFormats.fetch_add(1);
        // Returning 0 tells libVLC that the format is refused.
        return 0;
    }
    // Four bytes without a terminator, as the chroma field is a bare four-character code.
    std::memcpy(chroma, "RV32", 4);
    pitches[0] = pitch;
    lines[0] = lineCount;
    std::lock_guard guard(m_mutex);
    // The format may come several times, with other (padded) sizes: every
    // buffer is made anew for the latest one.
    m_slots.clear();
    // m_front points into m_slots, so it has to be cleared along with them.
    m_front = nullptr;
    m_width = *width;
    m_height = *height;
    m_pitch = pitch;
    m_lines = lineCount;
    return 1;
}

void VideoFrameBuffer::cleanup()
{
    {
        std::lock_guard guard(m_mutex);
        m_slots.clear();
        m_front = nullptr;
        m_width = m_height = m_pitch = m_lines = 0;
    }
    postToTarget(true);
}

// Prefers a slot that is neither locked nor shown, then adds one while the limit allows it. Slots
// are therefore allocated as they are needed, not in format().
void* VideoFrameBuffer::lock(void** planes)
{
    std::lock_guard guard(m_mutex);
    Slot* chosen = nullptr;
    for (auto& slot : m_slots) {
        if (!slot->locked && slot.get() != m_front) {
            chosen = slot.get();
            break;
        }
    }
    if (chosen == nullptr) {
        if (m_slots.size() < slotLimit(std::size_t(m_pitch) * m_lines)) {
            auto slot = std::make_unique<Slot>();
            slot->bytes.assign(std::size_t(m_pitch) * m_lines, 0);
            chosen = slot.get();
            m_slots.push_back(std::move(slot));
        } else {
            // Every buffer is held: reuse one that is not shown.
            for (auto& slot : m_slots)
                if (slot.get() != m_front)
                    chosen = slot.get();
        }
    }
    // A slot has been found in every case: the limit is at least two, and at most one slot is the
    // front.
    chosen->locked = true;
    // RV32 has a single plane. The slot pointer returned is what libVLC hands back to unlock() and
    // display().
    planes[0] = chosen->bytes.data();
    return chosen;
}

void VideoFrameBuffer::unlock(void* picture)
{
    std::lock_guard guard(m_mutex);
    static_cast<Slot*>(picture)->locked = false;
}

void VideoFrameBuffer::display(void* picture)
{
    {
        std::lock_guard guard(m_mutex);
        // This also frees the previous front slot for writing.
        m_front = static_cast<Slot*>(picture);
    }
    m_displayed.fetch_add(1);
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    const std::int64_t previous = m_lastDisplayMs.exchange(now);
    // Displays at 1000, 1040, 5000 and 5040 ms add 40 + 0 + 40 = 80. The very first one finds -1
    // and adds nothing.
    if (previous >= 0 && now - previous <= kPictureGapMs)
        m_shownMs.fetch_add(now - previous);
    // The exchange lets one display post; those after it find true and rely on that repaint, which
    // will show the newest front.
    if (!m_repaintPosted.exchange(true))
        postToTarget(false);
}

void VideoFrameBuffer::postToTarget(bool clear)
{
    QPointer<VideoSurfaceView> target;
    {
        std::lock_guard guard(m_mutex);
        target = m_target;
    }
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || target.isNull()) {
        // Nothing was posted, so the mark is taken back; left set, it would keep later displays
        // from posting.
        m_repaintPosted.store(false);
        return;
    }
    std::weak_ptr<VideoFrameBuffer> weakSelf = weak_from_this();
    // Queued on the application object, not on the surface, which may be destroyed before the job
    // runs. The job checks both the surface and this buffer again on the GUI thread.
    QMetaObject::invokeMethod(
        application,
        Async::HandedOver([target, weakSelf, clear] {
            auto self = weakSelf.lock();
            if (target.isNull())
                return;
            if (clear || !self)
                target->present(nullptr);
            else
                target->present(self);
        }),
        Qt::QueuedConnection);
}

// libVLC passes the address of the opaque pointer here, unlike in the other callbacks.
unsigned VideoFrameBuffer::formatCallback(void** opaque, char* chroma, unsigned* width, unsigned* height,
                                          unsigned* pitches, unsigned* lines)
{
    return static_cast<VideoFrameBuffer*>(*opaque)->format(chroma, width, height, pitches, lines);
}

void VideoFrameBuffer::cleanupCallback(void* opaque)
{
    static_cast<VideoFrameBuffer*>(opaque)->cleanup();
}

void* VideoFrameBuffer::lockCallback(void* opaque, void** planes)
{
    return static_cast<VideoFrameBuffer*>(opaque)->lock(planes);
}

// The planes are ignored because libVLC wrote straight into the slot's bytes.
void VideoFrameBuffer::unlockCallback(void* opaque, void* picture, void* const*)
{
    static_cast<VideoFrameBuffer*>(opaque)->unlock(picture);
}

void VideoFrameBuffer::displayCallback(void* opaque, void* picture)
{
    static_cast<VideoFrameBuffer*>(opaque)->display(picture);
}
