#pragma once

// The sheets over the main window: the magnet link sheet and the upload
// disclosure. Window-modal dialogs shown with open(), never exec(), so no
// nested event loop runs the model's coroutines inside a caller.
// GUI thread.

#include <QDialog>
#include <QString>

#include <functional>

class CaptionItem;
class QLineEdit;
class QPushButton;
class OpeningModel;

// What the magnet sheet reads from the clipboard ("Paste from Clipboard").
class ClipboardReading {
public:
    virtual ~ClipboardReading() = default;
    virtual QString string() const = 0; // QClipboard::Clipboard's text; null when it holds none
    static ClipboardReading& system();
};

class MagnetSheet final : public QDialog {
    Q_OBJECT
public:
    MagnetSheet(OpeningModel* model, ClipboardReading& clipboard, QWidget* parent);

    QLineEdit* field() const { return m_field; }
    QPushButton* openButton() const { return m_open; }

    // Whether `text` may be sent: trimmed and lower-cased it starts with
    // "magnet:". The Open button and Return both ask this.
    static bool isSendable(const QString& text);
    // The sheet's fixed width.
    static constexpr int fixedWidth = 460;

    // Longest link the field takes: above the links' own 65 536-byte bound.
    static constexpr int maxLength = 70000;

private:
    void confirm();
    void updateOpen();
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

    OpeningModel* m_model;
    CaptionItem* m_caption; // "Link" over the field; owned by the layout
    QLineEdit* m_field;
    QPushButton* m_open;
};

// Ignores Escape and the close button: only "Got It" acknowledges.
class UploadDisclosureSheet final : public QDialog {
    Q_OBJECT
public:
    UploadDisclosureSheet(OpeningModel* model, QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override {}
};
