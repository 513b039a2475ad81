#pragma once

// The format choice of the agreement's save dialog: the dialog's file-type
// box labelled "Format:" with "PDF" and "Web Page (HTML)"; choosing one swaps
// the extension of the name typed so far and keeps its stem.

#include "App/Legal/LicenseDocumentOutput.h"

#include <QFileDialog>
#include <QObject>
#include <QPointer>

class SaveFormatAccessory : public QObject {
    Q_OBJECT

public:
    // Configures `panel` (non-native, save mode, the two filters, the proposed
    // name "Kestrin License Agreement.pdf") and follows its filter choice.
    explicit SaveFormatAccessory(QFileDialog* panel);

    static QString filterText(LicenseDocumentOutput::SaveFormat format);
    static QString extension(LicenseDocumentOutput::SaveFormat format);
    static LicenseDocumentOutput::SaveFormat formatOfFilter(const QString& filter);
    LicenseDocumentOutput::SaveFormat format() const;

public slots:
    void formatChanged(const QString& filter);

private:
    QPointer<QFileDialog> m_panel;
};
