#pragma once

// One screen per model phase: review, progress (waiting and removing
// forms), quit failed, result (completed and incomplete forms) and nothing
// to remove. Screens keep no state: the window builds a new one on every
// change of the model. Each screen is a vertical stack of parts 14 pixels
// apart; its buttons carry object names, and Return and Escape reach the
// button that has the default or the cancel role.
//
// Thread: GUI thread.

#include "Uninstaller/UninstallerModel.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace Uninstaller::Screens {

// What every "Quit", "Quit Uninstaller" and review "Cancel" button sends.
struct Actions {
    std::function<void()> terminate;
};

QWidget* build(UninstallerModel& model, const Actions& actions, QWidget* parent = nullptr);
// The result screen for `report` (completed or incomplete form).
QWidget* finishedView(UninstallerModel& model, const UninstallReport& report, const Actions& actions,
                      QWidget* parent = nullptr);

QString categorySymbol(ItemCategory category);

// The review row of one category, from the inventory.
struct ReviewRow {
    QString symbol;
    QString title;
    QStringList paths;
    std::optional<QString> trailing;
    std::optional<QString> reason;
    bool warning = false;
};
ReviewRow reviewRow(const Inventory& inventory, ItemCategory category);

// The status of one category in the progress list.
enum class ProgressStatus { waiting, removing, removed, couldNotBeRemoved };
ProgressStatus progressStatus(const std::vector<UninstallerModel::RowState>& states);
std::vector<UninstallerModel::RowState> categoryStates(const UninstallerModel& model, ItemCategory category);
QString statusText(ProgressStatus status); // the accessibility value

QString completedDetail(const QString& userName, int alreadyAbsentCount);
QString lastPathComponent(const QString& path);

} // namespace Uninstaller::Screens
