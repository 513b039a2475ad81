#include "App/Opening/OpeningSheets.h"

#include "App/Opening/OpeningModel.h"
#include "App/Opening/OpeningSymbols.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

class SystemClipboard final : public ClipboardReading {
public:
    QString string() const override { return QGuiApplication::clipboard()->text(QClipboard::Clipboard); }
};

QLabel* wrappedLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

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
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(tr("Open Magnet Link"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    layout->addWidget(wrappedLabel(tr("Paste a link that starts with “magnet:”."), this));
    m_field = new QLineEdit(this);
    m_field->setMaxLength(maxLength);
    m_field->setPlaceholderText(QStringLiteral("magnet:?xt=urn:btih:…"));
    m_field->setAccessibleName(tr("Link"));
    m_field->setMinimumWidth(420);
    layout->addWidget(m_field);
    auto* row = new QHBoxLayout;
    auto* paste = new QPushButton(tr("Paste from Clipboard"), this);
    paste->setAutoDefault(false);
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
    connect(paste, &QPushButton::clicked, this, [this, &clipboard] {
        m_field->setText(clipboard.string().trimmed());
    });
    updateOpen();
}

void MagnetSheet::updateOpen()
{
    m_open->setEnabled(!m_field->text().trimmed().isEmpty());
}

void MagnetSheet::confirm()
{
    if (m_field->text().trimmed().isEmpty())
        return;
    m_model->openMagnet(m_field->text());
}

UploadDisclosureSheet::UploadDisclosureSheet(OpeningModel* model, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Kestrin shares data while you watch"));
    auto* layout = new QVBoxLayout(this);
    const QColor accent = palette().color(QPalette::Highlight);
    layout->addWidget(new Opening::SymbolTile(QStringLiteral("arrow.up.arrow.down"), 44, accent,
                                               Opening::withOpacity(accent, 0.14), this),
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
    connect(gotIt, &QPushButton::clicked, model, &OpeningModel::acknowledgeDisclosure);
}

void UploadDisclosureSheet::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
