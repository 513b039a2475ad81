/*
 * Turns an information dictionary into display strings and lays them out in one fixed-width
 * column. AboutInfo::fromInfo does the parsing, so the AboutView constructor works from ready text
 * and never touches JSON. The legal buttons start side by side; arrangeLegalButtons then picks
 * their direction, once at the end of the constructor and again on each resize. Clicks leave
 * through the openLicenses callback, with the page as its argument.
 */
#include "App/Shell/AboutView.h"

#include "App/Shell/WindowChrome.h"
#include "Core/Platform/BuildInfo.h"

#include <QApplication>
#include <QBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace {

// In logical pixels. arrangeLegalButtons takes 32 off it, the column's left and right margins of
// 16 each, which leaves 308 for the legal buttons; change the margins and that 32 together.
constexpr int kColumnWidth = 340;

// The copyright line of Info.json, for the translators.
[[maybe_unused]] constexpr const char* kCopyright = QT_TRANSLATE_NOOP("Info", "Copyright © 2026 Tarrow. All rights reserved.");

QLabel* label(const QString& text, QWidget* parent)
{
    auto* made = new QLabel(text, parent);
    made->setAlignment(Qt::AlignHCenter);
    made->setWordWrap(true);
    return made;
}

// Scales by points, so 10 pt with a factor of 1.4 gives 14 pt. A font sized in pixels reports a
// point size of -1 and keeps its size. The weight is set in either case, so a bold font comes back
// regular unless `bold` is passed.
QFont scaled(QFont font, qreal factor, bool bold = false)
{
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

} // namespace

AboutInfo AboutInfo::fromInfo(const QJsonObject& info)
{
    AboutInfo result;
    const QString rawVersion = info.value(QStringLiteral("CFBundleShortVersionString")).toString();
    const QString rawBuild = info.value(QStringLiteral("CFBundleVersion")).toString();
    if (const std::optional<BuildInfo> build = BuildInfo::fromInfo(info)) {
        result.version = build->displayVersion();
        // A long revision is cut to seven characters, which would lose a "-dirty" ending, so that
        // is put back: "0123456789ab-dirty" becomes "0123456-dirty".
        if (build->gitRevision == QStringLiteral("unknown"))
            result.revision = build->gitRevision;
        else
            result.revision = build->gitRevision.left(7)
                + (build->gitRevision.endsWith(QStringLiteral("-dirty")) ? QStringLiteral("-dirty") : QString());
    } else {
        // Without a BuildInfo the raw strings are shown and the revision stays unset. A missing
        // key reads as an empty string. Both values go into one arg() call, so a "%2" inside the
        // version text is not replaced in turn.
        result.version = QCoreApplication::translate("BuildInfo", "Version %1 (%2)").arg(rawVersion, rawBuild);
    }
    // The dictionary's text is itself the translation key, so a translation is found only while it
    // matches the literal in kCopyright exactly; otherwise the text is shown as it stands. A value
    // that is not a string leaves the line empty.
    const QJsonValue copyright = info.value(QStringLiteral("NSHumanReadableCopyright"));
    if (copyright.isString())
        result.copyright = QCoreApplication::translate("Info", copyright.toString().toUtf8().constData());
    // Only the JSON string "1" counts; the number 1 or true compares unequal.
    result.isLocalSigningTest = info.value(QStringLiteral("KestrinLocalSigningTest")) == QJsonValue(QStringLiteral("1"));
    return result;
}

QIcon AboutView::applicationIcon()
{
    return QIcon(QStringLiteral(":/kestrin/com.tarrow.Kestrin.svg"));
}

AboutView::AboutView(AboutInfo info, std::function<void(LegalPage)> openLicenses, QWidget* parent)
    : QWidget(parent)
{
    setWindowTitle(tr("About Kestrin"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 24);
    column->setSpacing(6);

    auto* icon = new QLabel(this);
    icon->setAlignment(Qt::AlignHCenter);
    // An icon already set on the application wins; the bundled one is used only when none is set.
    QIcon appIcon = QApplication::windowIcon();
    if (appIcon.isNull())
        appIcon = applicationIcon();
    icon->setPixmap(appIcon.pixmap(112, 112));
    icon->setAccessibleName(QString());
    column->addWidget(icon);

    QLabel* name = label(QStringLiteral("Kestrin"), this);
    name->setFont(scaled(font(), 1.4, true));
    column->addWidget(name);

    m_version = label(info.version, this);
    m_version->setFont(scaled(font(), 0.85));
    m_version->setForegroundRole(QPalette::PlaceholderText);
    m_version->setToolTip(info.revision.value_or(QString()));
    column->addWidget(m_version);

    // In other builds m_marker stays null, so callers of signingMarker() must check it.
    if (info.isLocalSigningTest) {
        m_marker = label(tr("Local signing test build. Not signed for release."), this);
        m_marker->setObjectName(QStringLiteral("about.localSigningTestMarker"));
        m_marker->setFont(scaled(font(), 0.85, true));
        m_marker->setStyleSheet(QStringLiteral("color: #ff9500;"));
        column->addWidget(m_marker);
    }

    column->addSpacing(8);
    column->addWidget(label(tr("Plays torrent video while it downloads.") + QLatin1Char('\n')
                                + tr("Built with libVLC and libtorrent."),
                            this));

    column->addSpacing(10);
    m_agreement = new QPushButton(tr("License Agreement"), this);
    m_thirdParty = new QPushButton(tr("Third-Party Licenses"), this);
    for (QPushButton* button : {m_agreement, m_thirdParty}) {
        button->setFont(scaled(font(), 0.9));
        button->setAutoDefault(false);
    }
    // Each connection holds its own copy of the callback. An empty callback makes the click do
    // nothing instead of throwing std::bad_function_call.
    connect(m_agreement, &QPushButton::clicked, this, [openLicenses] {
        if (openLicenses)
            openLicenses(LegalPage::agreement);
    });
    connect(m_thirdParty, &QPushButton::clicked, this, [openLicenses] {
        if (openLicenses)
            openLicenses(LegalPage::thirdParty);
    });
    // The stretch at both ends keeps the pair centred while the row runs left to right.
    m_legal = new QBoxLayout(QBoxLayout::LeftToRight);
    m_legal->setSpacing(6);
    m_legal->addStretch();
    m_legal->addWidget(m_agreement);
    m_legal->addWidget(m_thirdParty);
    m_legal->addStretch();
    column->addLayout(m_legal);

    column->addSpacing(14);
    QLabel* copyright = label(info.copyright, this);
    copyright->setFont(scaled(font(), 0.85));
    copyright->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(copyright);

    setFixedWidth(kColumnWidth);
    // Called here because a hidden widget gets its resize event only when it is shown;
    // areLegalButtonsStacked() is thus right before that. The buttons' fonts must be set by now,
    // since their size hints depend on them.
    arrangeLegalButtons();
    WindowChrome(WindowChrome::Button::miniaturizable, false).apply(this);
}

bool AboutView::areLegalButtonsStacked() const
{
    return m_legal->direction() == QBoxLayout::TopToBottom;
}

void AboutView::arrangeLegalButtons()
{
    // Side by side first; stacked when both do not fit in the column.
    const int available = kColumnWidth - 32;
    // Hints of 150 and 140 with the spacing of 6 need 296 of the 308 pixels and stay side by side;
    // 160 and 150 need 316 and are stacked. An exact fit stays side by side.
    const int needed = m_agreement->sizeHint().width() + m_thirdParty->sizeHint().width() + m_legal->spacing();
    const QBoxLayout::Direction direction = needed <= available ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // Leaving early keeps a resize from invalidating the layout when nothing has changed.
    if (m_legal->direction() == direction)
        return;
    m_legal->setDirection(direction);
    // An aligned item keeps its hinted width, so stacked buttons are centred instead of stretched
    // across the column. The empty alignment undoes this for the row.
    const Qt::Alignment alignment = direction == QBoxLayout::TopToBottom ? Qt::AlignHCenter : Qt::Alignment();
    m_legal->setAlignment(m_agreement, alignment);
    m_legal->setAlignment(m_thirdParty, alignment);
}

void AboutView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrangeLegalButtons();
}
