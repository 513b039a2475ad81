#pragma once

// Collects Qt log messages for a test while it lives (the previous handler
// is restored afterwards). Messages are still forwarded to the previous
// handler, so a failing test shows them. One capture at a time per process.

#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

#include <mutex>
#include <vector>

namespace kestrin::test {

struct LogRecord {
    QtMsgType type;
    QString category;
    QString message;
};

class LogCapture {
public:
    LogCapture()
    {
        std::lock_guard lock(mutex());
        active() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        std::lock_guard lock(mutex());
        active() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const
    {
        std::lock_guard lock(mutex());
        return m_records;
    }

    // Records of `category` ("com.tarrow.Kestrin.history") at `type` or worse
    // (QtDebugMsg < QtInfoMsg < QtWarningMsg < QtCriticalMsg < QtFatalMsg).
    std::vector<LogRecord> records(const QString& category, QtMsgType atLeast = QtDebugMsg) const
    {
        std::vector<LogRecord> found;
        for (LogRecord& record : records()) {
            if (record.category == category && severity(record.type) >= severity(atLeast))
                found.push_back(std::move(record));
        }
        return found;
    }

    // Whether some record of `category` contains `text`.
    bool contains(const QString& category, const QString& text) const
    {
        for (const LogRecord& record : records(category)) {
            if (record.message.contains(text))
                return true;
        }
        return false;
    }

    void clear()
    {
        std::lock_guard lock(mutex());
        m_records.clear();
    }

private:
    static int severity(QtMsgType type)
    {
        switch (type) {
        case QtDebugMsg: return 0;
        case QtInfoMsg: return 1;
        case QtWarningMsg: return 2;
        case QtCriticalMsg: return 3;
        case QtFatalMsg: return 4;
        }
        return 0;
    }

    static std::mutex& mutex()
    {
        static std::mutex instance;
        return instance;
    }
    static LogCapture*& active()
    {
        static LogCapture* instance = nullptr;
        return instance;
    }

    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        QtMessageHandler previous = nullptr;
        {
            std::lock_guard lock(mutex());
            if (LogCapture* capture = active()) {
                capture->m_records.push_back({type, QString::fromUtf8(context.category ? context.category : ""), message});
                previous = capture->m_previous;
            }
        }
        if (previous)
            previous(type, context, message);
    }

    QtMessageHandler m_previous = nullptr;
    std::vector<LogRecord> m_records; // guarded by mutex()
};

} // namespace kestrin::test
