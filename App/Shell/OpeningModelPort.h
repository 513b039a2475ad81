/*
 * Declares an adapter through which code that knows only OpeningPort can drive an OpeningModel. It
 * holds a pointer to the model and an optional view factory, and no session state of its own, so
 * each query reflects the model at that moment.
 */
#pragma once

// The application's OpeningModel behind the delegate's OpeningPort. GUI
// thread; the model outlives the port (both belong to the delegate).

#include "App/Shell/OpeningPort.h"

#include <QPointer>

// A forward declaration is enough, as only the source file calls into the model.
class OpeningModel;

class OpeningModelPort final : public OpeningPort {
    Q_OBJECT

public:
    // `rootView`: makes the start window over the model; absent: none.
    using RootViewFactory = std::function<QWidget*(OpeningModel&, std::function<void()> afterWindowClose)>;

    // Takes a reference so that a model must be given, but does not take ownership of it.
    explicit OpeningModelPort(OpeningModel& model, RootViewFactory rootView = {}, QObject* parent = nullptr);

    // Valid only while the model lives; the pointer is not checked.
    OpeningModel& model() const { return *m_model; }

    bool isAtStart() const override;
    bool isPlaying() const override;
    bool isQuitting() const override;
    void setQuitting(bool quitting) override;
    void closeSheets() override;
    bool hasWorkToRelease() const override;
    bool isCheckpointSaved() const override;
    QCoro::Task<void> shutdown() override;
    void cancel() override;
    QCoro::Task<std::optional<CleanupStep>> nextCleanupStep() override;
    void open(const QUrl& url) override;
    QCoro::Task<void> resumeAfterRelaunch(HistoryKey key, std::optional<StoredTorrent> torrent) override;
    QCoro::Task<void> recoverAbandonedSessions() override;
    std::optional<RelaunchSource> relaunchSource() const override;
    void presentFileImporter() override;
    void presentMagnetSheet() override;
    void setAdmission(std::function<bool()> admission) override;
    void setOnWorkFinished(std::function<void()> action) override;
    void reapplyUploadSettings() override;
    QCoro::Task<void> refreshFileStatuses() override;
    std::optional<SessionCacheBudget> activeCacheBudget() const override;
    QWidget* makeRootView(std::function<void()> afterWindowClose) override;

private:
    static QCoro::Task<void> sweep(QPointer<OpeningModel> model);

    // Becomes null when the model is destroyed, which sweep() tests before it starts; the
    // forwarding methods rely on the lifetime rule above.
    QPointer<OpeningModel> m_model;
    RootViewFactory m_rootView;
};
