#pragma once

// OpeningRootView: the main window's central widget. It shows one page per
// phase of the OpeningModel (made anew on entering it), the sheets and the
// failure alert the model publishes, the `.torrent` file panel, and the
// settings button at the content's top-trailing corner. The window title is
// "title — subtitle" (no window subtitle on Linux).
//
// The shell puts it in the main window with its model and settings and sets
// `afterWindowClose`, called once after the window was closed (the model
// has been cancelled by then). GUI thread.

#include "App/Opening/OpeningTypes.h"

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class OpeningModel;
class QDialog;
class QStackedLayout;
class QToolButton;
class SettingsModel;

namespace Opening {

// Asks the user for one `.torrent` file; answers through a callback.
class FileImporting {
public:
    virtual ~FileImporting() = default;
    virtual void choose(QWidget* parent, std::function<void(std::optional<QUrl>)> done) = 0;
    static FileImporting& system(); // QFileDialog, MIME filter application/x-bittorrent
};

} // namespace Opening

class OpeningRootView final : public QWidget {
    Q_OBJECT
public:
    // `surface` is shown in the playing phase (the player window's screen
    // once it exists); null shows an empty page.
    OpeningRootView(OpeningModel* model, SettingsModel* settings, QWidget* surface = nullptr,
                    QWidget* parent = nullptr, Opening::FileImporting& importer = Opening::FileImporting::system());

    std::function<void()> afterWindowClose;

    QWidget* currentPage() const { return m_page; }
    QToolButton* settingsButton() const { return m_gear; }
    QDialog* sheetDialog() const { return m_sheetDialog; }
    QMessageBox* alert() const { return m_alert; }
    QString title() const;
    QString subtitle() const;

    // The window-close observer: the view's window accepted a close. Clears
    // the sheet, cancels the workflow, then calls afterWindowClose on the
    // next turn.
    void windowClosed();

    // The content's minimum size in a phase.
    static QSize minimumSizeFor(Opening::Phase::Kind kind);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showPhase();
    void showSheet();
    void showFailure();
    void showImporter();
    void updateTitle();
    void placeGear();

    OpeningModel* m_model;
    SettingsModel* m_settings;
    QPointer<QWidget> m_surface;
    Opening::FileImporting& m_importer;
    QStackedLayout* m_stack;
    QPointer<QWidget> m_page;
    QToolButton* m_gear;
    QPointer<QDialog> m_sheetDialog;
    QPointer<QMessageBox> m_alert;
    bool m_closeReported = false;
};
