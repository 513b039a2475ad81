#pragma once

// The form of a text that search compares: decomposed, combining marks
// dropped, case folded, no locale. So "e" finds "É" and "ß" finds "SS".

#include <QString>

QString searchFolded(const QString& text);

// Whether `text` contains `query` under that folding.
inline bool searchContains(const QString& text, const QString& query) {
    return searchFolded(text).contains(searchFolded(query));
}
