// Shared pieces of the player-layer tests: a process-wide QApplication on
// the offscreen platform, bounded event-loop pumping, jobs run on a lane
// and awaited, clips made by ffmpeg and served by the range server.
#pragma once

#include "Playback/Player/LibVLCInstance.h"
#include "Playback/Player/PlayerLane.h"
#include "Streaming/RangeServer/FileRangeSource.h"
#include "Streaming/RangeServer/RangeServer.h"
#include "support/time_scale.h"

#include <QApplication>
#include <QImage>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <unistd.h>

namespace player_test {

using namespace std::chrono_literals;

inline QApplication& app()
{
    static int argc = 1;
    static char name[] = "kestrin_player_test";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *application;
}

// Runs the event loop until `done` holds or `bound` (scaled for slow
// builds) passes.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 20s)
{
    app();
    const auto until = std::chrono::steady_clock::now() + kestrin::test::scaled(bound);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

inline void pumpFor(std::chrono::milliseconds span)
{
    const auto until = std::chrono::steady_clock::now() + span;
    pumpUntil([&] { return std::chrono::steady_clock::now() >= until; }, span + 1s);
}

// Runs `job` on `lane` and waits for its result (the caller is not the lane).
template <class Job>
auto onLane(PlayerLane& lane, Job job) -> decltype(job())
{
    using T = decltype(job());
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    lane.submit([promise, job = std::move(job)]() mutable {
        if constexpr (std::is_void_v<T>) {
            job();
            promise->set_value();
        } else {
            promise->set_value(job());
        }
    });
    return future.get();
}

// A scratch folder removed at the end.
class ScratchDirectory {
public:
    ScratchDirectory()
    {
        const auto base = std::filesystem::temp_directory_path();
        m_path = base / ("kestrin-player-" + std::to_string(::getpid()) + "-" + std::to_string(++counter()));
        std::filesystem::create_directories(m_path);
    }
    ~ScratchDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    static int& counter()
    {
        static int value = 0;
        return value;
    }
    std::filesystem::path m_path;
};

// Runs ffmpeg quietly with `arguments` (everything after "-y"); true on success.
inline bool ffmpeg(const std::string& arguments)
{
    const std::string command = "ffmpeg -nostdin -loglevel error -y " + arguments;
    return std::system(command.c_str()) == 0;
}

// An H.264/AAC clip of `seconds` from the lavfi `video` source with a tone.
inline bool makeClip(const std::filesystem::path& path, const std::string& video, int seconds)
{
    return ffmpeg("-f lavfi -i " + video + " -f lavfi -i sine=frequency=440 -t " + std::to_string(seconds) +
                  " -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -shortest '" + path.string() + "'");
}

// An AAC tone of `seconds`, index first.
inline bool makeTone(const std::filesystem::path& path, int seconds)
{
    return ffmpeg("-f lavfi -i sine=frequency=440 -t " + std::to_string(seconds) + " -c:a aac -movflags +faststart '" +
                  path.string() + "'");
}

// The process's libVLC instance as tests use it: no sound card needed.
inline void useTestInstance()
{
    app();
    LibVLCInstance::setOptions({"--aout=dummy", "--quiet"});
}

// A file served over HTTP by the project's range server.
class ServedFile {
public:
    explicit ServedFile(const std::filesystem::path& path)
    {
        std::error_code error;
        auto source = FileRangeSource::open(path.string(), error);
        if (!source)
            return;
        m_server = RangeServer::create(source, RangeServer::Configuration{});
        m_server->start();
    }
    ~ServedFile()
    {
        if (m_server)
            m_server->stop();
    }
    bool ok() const { return m_server != nullptr; }
    std::string url() const { return m_server->url(); }

private:
    std::shared_ptr<RangeServer> m_server;
};

// Share of pixels brighter than `threshold` in any channel.
inline double litShare(const QImage& image, int threshold = 40)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    if (rgb.isNull() || rgb.width() == 0 || rgb.height() == 0)
        return 0;
    qint64 lit = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            lit += qRed(line[x]) > threshold || qGreen(line[x]) > threshold || qBlue(line[x]) > threshold;
    }
    return double(lit) / (double(rgb.width()) * rgb.height());
}

// The screenshot folder of the build tree.
inline std::filesystem::path screenshotDirectory()
{
    const char* build = std::getenv("KESTRIN_BUILD_DIR");
    std::filesystem::path folder = build != nullptr ? std::filesystem::path(build) / "screenshots"
                                                    : std::filesystem::current_path() / "screenshots";
    std::filesystem::create_directories(folder);
    return folder;
}

} // namespace player_test
