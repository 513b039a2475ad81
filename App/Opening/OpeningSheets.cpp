/*
 * Builds two dialogs that pass the user's decision to OpeningModel and don't close themselves when
 * they do. In the magnet sheet, typing and pasting both change the field, whose textChanged signal
 * re-evaluates the Open button, and confirm() tests the text again before passing it on. The
 * disclosure sheet has one way forward, the button wired to the model's acknowledgement, and turns
 * the usual dismissals into no-ops.
 */
#include "App/Opening/OpeningSheets.h"

#include "App/CaptionItem.h"

#include "App/Opening/OpeningModel.h"
#include "App/Opening/OpeningSymbols.h"
#include "App/Opening/PaletteFollower.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

class SystemClipboard final : public ClipboardReading {
public:
    QString string() const override
    {
        // A null text when the clipboard holds none (an image, nothing).
        const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        if (!data || !data->hasText())
            return QString();
        const QString text = data->text();
        // Keeps empty text apart from no text: null makes the paste handler leave the field alone,
        // while an empty, non-null string clears it.
        return text.isNull() ? QStringLiteral("") : text;
    }
};

// The plain text format turns off Qt's rich-text detection, so markup characters in a string show
// as written.
QLabel* wrappedLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// The function-local static is built on first use and lives until exit, so a sheet can keep the
// reference.
ClipboardReading& ClipboardReading::system()
{
    static SystemClipboard clipboard;
    return clipboard;
}

MagnetSheet::MagnetSheet(OpeningModel* model, ClipboardReading& clipboard, QWidget* parent)
    : QDialog(parent)
    , m_model(model)
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Open Magnet Link"));
    setFixedWidth(fixedWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);

    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    auto* title = new QLabel(tr("Open Magnet Link"), this);
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::DemiBold);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    title->setFont(titleFont);
    header->addWidget(title);
    QLabel* subtitle = wrappedLabel(tr("Paste a link that starts with “magnet:”."), this);
    Opening::useSecondaryText(subtitle);
    header->addWidget(subtitle);
    layout->addLayout(header);

    auto* fieldGroup = new QVBoxLayout;
    fieldGroup->setSpacing(6);
    // Seen, not spoken: the field carries the name.
    QFont captionFont = font();
    captionFont.setPointSizeF(captionFont.pointSizeF() * 0.85);
    captionFont.setWeight(QFont::Medium);
    // A layout item, not a widget: it takes its place in the column, but paintEvent() has to draw
    // it.
    m_caption = new CaptionItem(tr("Link"), captionFont);
    fieldGroup->addItem(m_caption);
    m_field = new QLineEdit(this);
    m_field->setMaxLength(maxLength);
    m_field->setPlaceholderText(QStringLiteral("magnet:?xt=urn:btih:…"));
    m_field->setAccessibleName(tr("Link"));
    fieldGroup->addWidget(m_field);
    layout->addLayout(fieldGroup);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->setContentsMargins(0, 4, 0, 0);
    auto* paste = new QPushButton(tr("Paste from Clipboard"), this);
    // Push buttons in a dialog are auto-default unless told otherwise, and would take the default
    // role from Open while focused.
    paste->setAutoDefault(false);
    Opening::followPalette(paste, [](QWidget* w) {
        static_cast<QPushButton*>(w)->setIcon(Opening::Symbol::icon(
            QStringLiteral("doc.on.clipboard"), 16, w->palette().color(QPalette::ButtonText), w->devicePixelRatioF()));
    });
    row->addWidget(paste);
    row->addStretch();
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setAutoDefault(false);
    m_open = new QPushButton(tr("Open"), this);
    m_open->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(m_open);
    layout->addLayout(row);

    connect(m_field, &QLineEdit::textChanged, this, &MagnetSheet::updateOpen);
    connect(m_field, &QLineEdit::returnPressed, this, &MagnetSheet::confirm);
    connect(m_open, &QPushButton::clicked, this, &MagnetSheet::confirm);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The reader is captured by reference and must outlive the sheet. Pasted text is trimmed, cut
    // at maxLength by setText(), and reaches updateOpen() through textChanged.
    connect(paste, &QPushButton::clicked, this, [this, &clipboard] {
        const QString text = clipboard.string();
        if (!text.isNull())
            m_field->setText(text.trimmed());
    });
    // The field starts empty without a textChanged signal, so Open's first state is set by hand.
    updateOpen();
}

// Tests the prefix only: "  MAGNET:?xt=x" passes, and so does a bare "magnet:", while "xt=x"
// fails.
bool MagnetSheet::isSendable(const QString& text)
{
    return text.trimmed().toLower().startsWith(QLatin1String("magnet:"));
}

void MagnetSheet::updateOpen()
{
    m_open->setEnabled(isSendable(m_field->text()));
}

// Return in the field arrives here even while Open is disabled, hence the second test. The text
// goes to the model as it stands in the field; the trimming in isSendable() serves the test only.
void MagnetSheet::confirm()
{
    if (!isSendable(m_field->text()))
        return;
    m_model->openMagnet(m_field->text());
}

void MagnetSheet::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    QPainter painter(this);
    // Secondary text, as the sheet's other captions.
    m_caption->paint(painter, Opening::withOpacity(palette().color(QPalette::WindowText), 0.6));
}

void MagnetSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    m_field->setFocus(Qt::OtherFocusReason);
}

// CustomizeWindowHint drops the default title bar controls and WindowTitleHint brings back the
// title alone, so no close button is requested.
UploadDisclosureSheet::UploadDisclosureSheet(OpeningModel* model, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Kestrin shares data while you watch"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new Opening::SymbolTile(QStringLiteral("arrow.up.arrow.down"), 44, Opening::SymbolTile::accent(), this),
                      0, Qt::AlignLeft);
    auto* title = new QLabel(tr("Kestrin shares data while you watch"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    layout->addWidget(wrappedLabel(tr("Playback starts before the download finishes"), this));
    layout->addWidget(wrappedLabel(tr("While a session is active, pieces of the video that have already downloaded "
                                      "may be uploaded to other peers in the torrent."),
                                   this));
    layout->addWidget(wrappedLabel(tr("Stopping, closing the window or reaching the end of the movie ends all "
                                      "downloading and uploading and deletes temporary files."),
                                   this));
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* gotIt = buttons->addButton(tr("Got It"), QDialogButtonBox::AcceptRole);
    gotIt->setDefault(true);
    layout->addWidget(buttons);
    setMinimumWidth(440);
    // The button box's accepted signal isn't connected, so a click only tells the model and
    // doesn't close the dialog.
    connect(gotIt, &QPushButton::clicked, model, &OpeningModel::acknowledgeDisclosure);
}

// QDialog would turn Escape into reject(). The key is accepted so that it stops here; a window
// close request ends in the empty reject() instead.
void UploadDisclosureSheet::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
