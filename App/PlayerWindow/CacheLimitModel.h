#pragma once

// CacheLimitModel: the application's one cache-limit model. The streaming
// session and the gate harness set the notice; the windows show it and clear
// it. GUI thread.

#include "Core/Session/CacheLimitNotice.h"

#include <QObject>

#include <optional>

class CacheLimitModel : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    const std::optional<CacheLimitNotice>& notice() const { return m_notice; }
    void setNotice(std::optional<CacheLimitNotice> notice)
    {
        if (notice == m_notice)
            return;
        m_notice = std::move(notice);
        emit noticeChanged();
    }

signals:
    void noticeChanged();

private:
    std::optional<CacheLimitNotice> m_notice;
};
