// What a screen reader finds under a widget: every node of its accessibility
// tree with the texts it would speak (name, description, value).
#pragma once

#include <QAccessible>
#include <QAccessibleInterface>
#include <QObject>
#include <QString>

#include <vector>

namespace kestrin::test {

struct SpokenNode {
    QObject* object = nullptr;
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    QString description;
    QString value;

    bool speaks(const QString& text) const { return name == text || description == text || value == text; }
};

inline void collectSpokenNodes(QAccessibleInterface* node, std::vector<SpokenNode>& into, int depth = 0)
{
    if (!node || !node->isValid() || depth > 64)
        return;
    into.push_back({node->object(), node->role(), node->text(QAccessible::Name), node->text(QAccessible::Description),
                    node->text(QAccessible::Value)});
    for (int i = 0; i < node->childCount(); ++i)
        collectSpokenNodes(node->child(i), into, depth + 1);
}

// The nodes under `root` (itself included).
inline std::vector<SpokenNode> spokenNodes(QObject* root)
{
    std::vector<SpokenNode> nodes;
    collectSpokenNodes(QAccessible::queryAccessibleInterface(root), nodes);
    return nodes;
}

// The nodes under `root` that speak `text` as their whole name, description or value.
inline std::vector<SpokenNode> nodesSpeaking(QObject* root, const QString& text)
{
    std::vector<SpokenNode> found;
    for (const SpokenNode& node : spokenNodes(root)) {
        if (node.speaks(text))
            found.push_back(node);
    }
    return found;
}

}  // namespace kestrin::test
