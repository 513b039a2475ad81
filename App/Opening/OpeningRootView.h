#pragma once

// OpeningRootView: the main window's central widget. It shows one page per
// phase of the OpeningModel (made anew on entering it), the sheets and the
// failure alert the model publishes, the `.torrent` file panel, and the
// window's settings button. The window title is "title — subtitle" (no
// window subtitle on Linux).
//
// The settings button belongs to the window's chrome: it sits at the
// trailing corner of the window's menu bar (a QMainWindow's, not a native
// global menu), and only without such a bar in a strip above the page.
//
// The shell puts it in the main window with its model and settings and sets
// `afterWindowClose`, called once after the window was closed (the model
// has been cancelled by then). GUI thread.

#include "App/Opening/OpeningTypes.h"

#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QToolButton>
#include <QUrl>
#include <QWidget>

#include <functional>

class OpeningModel;
class QDialog;
class QStackedLayout;
class QVBoxLayout;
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
    ~OpeningRootView() override;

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
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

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
    QVBoxLayout* m_frame; // the page's place, below the gear's strip when it has one
    QStackedLayout* m_stack;
    QPointer<QWidget> m_page;
    QPointer<QToolButton> m_gear;
    QPointer<QMenuBar> m_gearBar; // the bar whose corner holds the gear
    bool m_gearShown = true;
    QPointer<QDialog> m_sheetDialog;
    QPointer<QMessageBox> m_alert;
    bool m_closeReported = false;
};
