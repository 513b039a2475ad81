#pragma once

// Draws the playlist's rows: a folder row (chevron, folder, name, count) or
// a file row (status symbol, name, second line), indented by depth, with the
// playing or starting row tinted and the focused row outlined.
//
// Thread: GUI thread.

#include <QStyledItemDelegate>

class PlaylistModel;

class PlaylistRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    PlaylistRowDelegate(PlaylistModel* model, QObject* parent = nullptr);

    // The spinner's turn, in degrees.
    void setSpinnerAngle(int degrees) { m_angle = degrees; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static constexpr int kFolderHeight = 30;
    static constexpr int kFileHeight = 44;
    static constexpr int kSpacing = 2;

private:
    PlaylistModel* m_model;
    int m_angle = 0;
};
