/*
 * Folds text for matching by dropping combining marks and case, so "Café" and "CAFE" both give
 * "cafe".
 */
#include "Core/SearchFolding.h"

QString searchFolded(const QString& text) {
    // Decomposition comes first: a precomposed "é" is one letter, and its accent becomes a
    // separate mark only when split.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString result;
    result.reserve(decomposed.size());
    for (QChar c : decomposed) {
        const auto category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
            category == QChar::Mark_Enclosing) {
            continue;
        }
        result.append(c);
    }
    return result.toCaseFolded();
}
