#pragma once

// The About window ("about"): the icon, the name, the version with the
// source revision as its tooltip, the local signing test marker, two lines
// on what Kestrin is, the two legal buttons (side by side when they fit,
// else stacked) and the copyright line. It cannot be minimised or zoomed.
//
// GUI thread.

#include <QJsonObject>
#include <QString>
#include <QIcon>
#include <QWidget>

#include <functional>
#include <optional>

class QBoxLayout;
class QLabel;
class QPushButton;

struct AboutInfo {
    QString version;
    std::optional<QString> revision;
    QString copyright;
    bool isLocalSigningTest = false;

    // From an information dictionary (Info.json).
    static AboutInfo fromInfo(const QJsonObject& info);

    friend bool operator==(const AboutInfo&, const AboutInfo&) = default;
};

class AboutView : public QWidget {
    Q_OBJECT

public:
    // `openLicenses`: stores the page request and opens the "licenses" window.
    enum class LegalPage { agreement, thirdParty };
    AboutView(AboutInfo info, std::function<void(LegalPage)> openLicenses, QWidget* parent = nullptr);

    // The bundled application icon (the desktop entry's).
    static QIcon applicationIcon();

    QLabel* versionLabel() const { return m_version; }
    QLabel* signingMarker() const { return m_marker; }
    QPushButton* agreementButton() const { return m_agreement; }
    QPushButton* thirdPartyButton() const { return m_thirdParty; }
    // True while the legal buttons sit one above the other.
    bool areLegalButtonsStacked() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrangeLegalButtons();

    QLabel* m_version = nullptr;
    QLabel* m_marker = nullptr;
    QPushButton* m_agreement = nullptr;
    QPushButton* m_thirdParty = nullptr;
    QBoxLayout* m_legal = nullptr;
};
