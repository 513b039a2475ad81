/*
 * Lets the user pick one of a torrent's subtitle files and hands the choice to the subtitle
 * controller. State flows one way: the controller's files become groups, the groups with the
 * query, the open sections and the selection become model rows, and the selection with the
 * controller's picker state decides the buttons and status line. The view is refilled from those
 * members on each change, so they, and not the widgets, hold what is open and chosen. A load is
 * only started here; its progress and failure come back through the controller's signals.
 */
#include "App/Player/SubtitlePickerSheet.h"

#include "App/FileTreeText.h"
#include "App/Player/SubtitleFileRowDelegate.h"
#include "Core/Format/Format.h"
#include "Core/SubtitleCatalog.h"
#include "Playback/Subtitles/SubtitleFailure.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

constexpr int kFileRole = Qt::UserRole + 1;    // file index, or -1
constexpr int kSectionRole = Qt::UserRole + 2; // section position in the shown groups

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Plain text, because the status label made here shows file names, and a name containing tags
    // could otherwise be rendered as markup.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

namespace SubtitleGroupText {

QString header(const SubtitleSection& section, bool isExpanded)
{
    const auto count = static_cast<int>(section.files.size());
    // translate replaces %n with the count before arg inserts the title, so a title that itself
    // contains %n stays as it is.
    return isExpanded
        ? QCoreApplication::translate("SubtitleGroupText", "%1, %n files, expanded",
                                      "VoiceOver label of an open subtitle section: title, file count", count)
              .arg(section.title)
        : QCoreApplication::translate("SubtitleGroupText", "%1, %n files, collapsed",
                                      "VoiceOver label of a closed subtitle section: title, file count", count)
              .arg(section.title);
}

// Joins only the parts that apply: a file with no known language, not loaded and given no folder,
// reads as just its name and size.
QString row(const SubtitleFile& file, const std::optional<QString>& folder, bool isLoaded, const QLocale& locale)
{
    QStringList parts{file.entry.name};
    if (auto language = SubtitleCatalog::languageName(file, locale))
        parts << *language;
    parts << Format::byteCount(file.entry.size, Format::ByteCountStyle::file, Format::ZeroByteCount::digits, locale);
    if (isLoaded)
        parts << QCoreApplication::translate("SubtitleGroupText", "loaded",
                                             "VoiceOver: the subtitle file is already loaded");
    if (folder)
        parts << QCoreApplication::translate("SubtitleGroupText", "in %1", "VoiceOver: the folder of a subtitle file")
                     .arg(*folder);
    return parts.join(QStringLiteral(", "));
}

} // namespace SubtitleGroupText

SubtitlePickerSheet::SubtitlePickerSheet(SubtitleController* subtitles, QWidget* parent)
    : QDialog(parent), m_subtitles(subtitles)
{
    setObjectName(QStringLiteral("subtitlePicker"));
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Choose Subtitle from Torrent"));
    setFixedWidth(560);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* heading = new QLabel(tr("Choose Subtitle from Torrent"), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    titles->addWidget(heading);
    titles->addWidget(caption(tr("Only the file you choose is downloaded. Subtitle files share an 8 MB limit."), this));
    column->addLayout(titles);

    m_pages = new QStackedWidget(this);
    // Page 0: search, list and footer.
    auto* listPage = new QWidget(m_pages);
    auto* listColumn = new QVBoxLayout(listPage);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(8);
    m_search = new QLineEdit(listPage);
    m_search->setPlaceholderText(tr("Search files"));
    m_search->setClearButtonEnabled(true);
    listColumn->addWidget(m_search);
    m_model = new QStandardItemModel(this);
    m_list = new QTreeView(listPage);
    m_list->setModel(m_model);
    m_list->setHeaderHidden(true);
    m_list->setRootIsDecorated(true);
    // The view measures one row and uses that height for the others, so the delegate must not give
    // rows different heights.
    m_list->setUniformRowHeights(true);
    // A double click means choosing a file, so it must not toggle a section as well.
    m_list->setExpandsOnDoubleClick(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setTextElideMode(Qt::ElideMiddle);
    m_list->setMinimumHeight(240);
    m_list->setAccessibleName(tr("Subtitle files"));
    // The view doesn't take ownership of its delegate; having the list as parent is what deletes
    // it.
    m_list->setItemDelegate(new SubtitleFileRowDelegate(m_list));
    listColumn->addWidget(m_list, 1);
    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    m_status = caption(QString(), listPage);
    m_status->setMinimumWidth(10);
    // With the Ignored policy the text's own width has no say in the layout, so a long path or
    // message gets what the buttons leave over instead of pushing them aside.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    footer->addWidget(m_status, 1);
    m_cancel = new QPushButton(tr("Cancel"), listPage);
    // Buttons in a dialog are auto-default, so a focused one would take over the Enter key.
    // Turning this off on each button leaves the choice to rebuildGroups.
    m_cancel->setAutoDefault(false);
    footer->addWidget(m_cancel);
    m_primary = new QPushButton(tr("Load Subtitle"), listPage);
    m_primary->setAutoDefault(false);
    footer->addWidget(m_primary);
    listColumn->addLayout(footer);
    m_pages->addWidget(listPage);

    // Page 1: no subtitle files.
    auto* emptyPage = new QWidget(m_pages);
    auto* emptyColumn = new QVBoxLayout(emptyPage);
    emptyColumn->setContentsMargins(0, 0, 0, 0);
    m_empty = new QLabel(emptyPage);
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setMinimumHeight(200);
    m_empty->setText(tr("No Subtitle Files") + QLatin1Char('\n') + tr("This torrent has no SRT, ASS, SSA or VTT files."));
    m_empty->setAutoFillBackground(true);
    m_empty->setBackgroundRole(QPalette::Base);
    emptyColumn->addWidget(m_empty);
    auto* closeRow = new QHBoxLayout;
    closeRow->addStretch(1);
    auto* close = new QPushButton(tr("Close"), emptyPage);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAutoDefault(false);
    m_close = close;
    closeRow->addWidget(close);
    emptyColumn->addLayout(closeRow);
    m_pages->addWidget(emptyPage);
    column->addWidget(m_pages, 1);

    connect(close, &QPushButton::clicked, this, &SubtitlePickerSheet::reject);
    connect(m_cancel, &QPushButton::clicked, this, &SubtitlePickerSheet::reject);
    connect(m_primary, &QPushButton::clicked, this, &SubtitlePickerSheet::choose);
    connect(m_search, &QLineEdit::textChanged, this, &SubtitlePickerSheet::setQuery);
    // The first click has already made the row current, so m_selection holds this file when choose
    // reads it. Headers carry -1 and are ignored.
    connect(m_list, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.data(kFileRole).toLongLong() >= 0)
            choose();
    });
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
        if (m_populating)
            return;
        // Moving onto a header, or to no row at all, yields -1 and clears the selection, which in
        // turn disables the load button.
        const qlonglong file = index.isValid() ? index.data(kFileRole).toLongLong() : -1;
        m_selection = file >= 0 ? std::optional<std::int64_t>(file) : std::nullopt;
        syncState();
    });
    connect(m_list, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        const int section = index.data(kSectionRole).toInt();
        const auto shown = m_query.isEmpty() ? m_groups : std::optional(m_groups->matching(m_query).groups);
        if (!m_populating && shown && section >= 0 && section < static_cast<int>(shown->sections.size()))
            m_expanded.insert(shown->sections[static_cast<std::size_t>(section)].id);
        if (!m_populating)
            m_model->setData(index, SubtitleGroupText::header(shown->sections[static_cast<std::size_t>(section)], true),
                             Qt::AccessibleTextRole);
    });
    connect(m_list, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        const int section = index.data(kSectionRole).toInt();
        // The stored section number is a position in the list as shown, so the filtered groups
        // have to be worked out again before looking it up. What is remembered is the section's
        // id, which stays valid when a query shifts the positions.
        const auto shown = m_query.isEmpty() ? m_groups : std::optional(m_groups->matching(m_query).groups);
        if (!m_populating && shown && section >= 0 && section < static_cast<int>(shown->sections.size())) {
            m_expanded.remove(shown->sections[static_cast<std::size_t>(section)].id);
            m_model->setData(index, SubtitleGroupText::header(shown->sections[static_cast<std::size_t>(section)], false),
                             Qt::AccessibleTextRole);
        }
    });
    // Each signal enters at the step that covers it: new files reset the open sections and the
    // selection, item changes refresh the loaded marks but keep both, and picker changes touch
    // only the list's enabled state, the buttons and the status line.
    connect(subtitles, &SubtitleController::torrentFilesChanged, this, &SubtitlePickerSheet::rebuildGroups);
    connect(subtitles, &SubtitleController::itemsChanged, this, &SubtitlePickerSheet::populate);
    connect(subtitles, &SubtitleController::pickerChanged, this, &SubtitlePickerSheet::syncState);
    // Has to run after everything above, since it uses the pages, the buttons, the search field
    // and the model, and brings them in line with the files the controller already has.
    rebuildGroups();
}

QString SubtitlePickerSheet::primaryTitle(const SubtitleController::PickerState& picker,
                                          std::optional<std::int64_t> selection)
{
    if (picker.kind == SubtitleController::PickerState::Kind::failed && selection == picker.fileIndex) {
        // Only the file that failed can get "Try Again": if file 3 failed verification, selecting
        // 3 offers it, while selecting 5 or nothing gives "Load Subtitle". Failures that break out
        // of the switch keep the normal title too.
        switch (picker.failure) {
        case SubtitleFailure::verification:
        case SubtitleFailure::dataUnavailable:
        case SubtitleFailure::noRoom:
        case SubtitleFailure::engineRejected:
            return tr("Try Again");
        case SubtitleFailure::tooLarge:
        case SubtitleFailure::notSubtitle:
            break;
        }
    }
    return tr("Load Subtitle");
}

// Without groups there is no search field; 20 rows still hide it and 21 show it.
bool SubtitlePickerSheet::showsSearch(const std::optional<SubtitleGroups>& groups)
{
    return groups && groups->rowCount() > 20;
}

// Only items in the ready state count, so a file in any other state gets no loaded mark and is
// treated as not loaded when a file is preselected.
QSet<std::int64_t> SubtitlePickerSheet::loadedIDs() const
{
    QSet<std::int64_t> ids;
    for (const SubtitleItem& item : m_subtitles->items())
        if (item.state.kind == SubtitleItem::State::Kind::ready)
            ids.insert(item.id());
    return ids;
}

// An id that isn't among the controller's current files gives an empty string.
QString SubtitlePickerSheet::nameOf(std::int64_t id) const
{
    for (const SubtitleFile& file : m_subtitles->torrentFiles())
        if (file.entry.id == id)
            return file.entry.name;
    return {};
}

void SubtitlePickerSheet::rebuildGroups()
{
    // Without groups populate returns at once, so this branch only has to switch to the empty
    // page.
    if (m_subtitles->torrentFiles().empty()) {
        m_groups.reset();
        m_pages->setCurrentIndex(1);
        m_close->setDefault(true); // a dialog has one default button: the shown page's
        return;
    }
    m_pages->setCurrentIndex(0);
    m_primary->setDefault(true);
    // Groups, open sections and selection must all be set before populate, which reads the three
    // of them. A change of files therefore discards what the user had opened or picked.
    m_groups = SubtitleGroups(m_subtitles->torrentFiles(), m_subtitles->video());
    m_expanded = m_groups->defaultExpanded();
    m_selection = m_groups->preselection(loadedIDs());
    m_search->setVisible(showsSearch(m_groups));
    populate();
}

void SubtitlePickerSheet::setQuery(const QString& query)
{
    // When code passes a new text, the work is done by the nested call that setText triggers;
    // returning here keeps the outer call from filling the list a second time.
    if (m_search->text() != query) {
        m_search->setText(query); // comes back here through textChanged
        return;
    }
    m_query = query;
    // Clearing the query skips this block, so sections opened by a search stay open and a
    // selection dropped by it doesn't come back.
    if (m_groups && !query.isEmpty()) {
        // A search opens sections, never closes them, and drops a selection
        // it hides.
        m_expanded.unite(m_groups->matching(query).expanded);
        m_selection = m_groups->selection(m_selection, query);
    }
    populate();
}

// Goes through populate so that the highlighted row, the buttons and the status line all follow
// the new selection.
void SubtitlePickerSheet::select(std::optional<std::int64_t> fileIndex)
{
    m_selection = fileIndex;
    populate();
}

// Rebuilds every row. Clearing the model also loses the view's open sections and current row, so
// both are put back afterwards from m_expanded and m_selection.
void SubtitlePickerSheet::populate()
{
    if (!m_groups)
        return;
    // Stays set until the view is restored: expand and setCurrentIndex below emit signals whose
    // handlers would otherwise take the restoring for user input.
    m_populating = true;
    m_model->clear();
    const SubtitleGroups shown = m_query.isEmpty() ? *m_groups : m_groups->matching(m_query).groups;
    const QSet<std::int64_t> loaded = loadedIDs();
    const QLocale locale;
    QModelIndex selected;
    const auto fileItem = [&](const SubtitleFile& file, const SubtitleSection& section) {
        const bool isLoaded = loaded.contains(file.entry.id);
        std::optional<QString> folder;
        if (shown.showsHeaders)
            if (auto found = shown.folderTitles.constFind(file.entry.id); found != shown.folderTitles.cend())
                folder = *found;
        QString language;
        // The drawn language is limited to this section, whereas the accessible text below
        // includes it whenever it is known.
        if (section.id.kind() == SubtitleSectionID::Kind::forThisVideo)
            language = SubtitleCatalog::languageName(file, locale).value_or(QString());
        auto* item = new QStandardItem(file.entry.name);
        item->setData(static_cast<int>(SubtitleFileRowDelegate::Kind::file), SubtitleFileRowDelegate::kindRole);
        item->setData(language, SubtitleFileRowDelegate::languageRole);
        item->setData(isLoaded, SubtitleFileRowDelegate::loadedRole);
        item->setData(Format::byteCount(file.entry.size, Format::ByteCountStyle::file, Format::ZeroByteCount::digits),
                      SubtitleFileRowDelegate::sizeRole);
        item->setData(static_cast<qlonglong>(file.entry.id), kFileRole);
        item->setData(-1, kSectionRole);
        // Tooltips render text that looks like markup, so tags in a path are escaped to appear as
        // plain characters.
        item->setToolTip(file.entry.path.toHtmlEscaped());
        item->setData(SubtitleGroupText::row(file, folder, isLoaded, locale), Qt::AccessibleTextRole);
        return item;
    };
    if (shown.sections.empty()) {
        auto* none = new QStandardItem(tr("No files match") + QStringLiteral(" \"") + m_query + QLatin1Char('"'));
        // Without flags the row can't be selected.
        none->setFlags(Qt::NoItemFlags);
        none->setData(-1, kFileRole);
        none->setData(-1, kSectionRole);
        m_model->appendRow(none);
    } else if (shown.showsHeaders) {
        for (std::size_t position = 0; position < shown.sections.size(); ++position) {
            const SubtitleSection& section = shown.sections[position];
            const bool isFolder = section.id.kind() == SubtitleSectionID::Kind::folder;
            auto* header = new QStandardItem(section.title);
            // Enabled but not selectable, so a header can be opened and closed without being
            // highlighted as a choice.
            header->setFlags(Qt::ItemIsEnabled);
            // An unset role would read as 0, which passes the tests for a file index, so rows that
            // aren't files store -1 explicitly.
            header->setData(-1, kFileRole);
            header->setData(static_cast<int>(position), kSectionRole);
            header->setData(static_cast<int>(isFolder ? SubtitleFileRowDelegate::Kind::folderHeader
                                                      : SubtitleFileRowDelegate::Kind::videoHeader),
                            SubtitleFileRowDelegate::kindRole);
            if (isFolder)
                header->setData(FileTreeText::files(static_cast<std::int64_t>(section.files.size())),
                                SubtitleFileRowDelegate::countRole);
            header->setData(SubtitleGroupText::header(section, m_expanded.contains(section.id)), Qt::AccessibleTextRole);
            for (const SubtitleFile& file : section.files)
                header->appendRow(fileItem(file, section));
            // The header must be in the model before it is expanded, because until then its index
            // is invalid and expand would do nothing.
            m_model->appendRow(header);
            if (m_expanded.contains(section.id))
                m_list->expand(header->index());
        }
    } else {
        // Without headers the files of the first section sit at the top level. The first branch
        // has ruled out an empty list, so front is valid here.
        for (const SubtitleFile& file : shown.sections.front().files)
            m_model->appendRow(fileItem(file, shown.sections.front()));
    }
    // Select the chosen file's row.
    if (m_selection) {
        // The search is recursive because files sit one level down when headers are shown. It
        // stops at the first hit, and the value is cast to the type stored in the role.
        const auto matches = m_model->match(m_model->index(0, 0), kFileRole, static_cast<qlonglong>(*m_selection), 1,
                                            Qt::MatchExactly | Qt::MatchRecursive);
        if (!matches.isEmpty())
            selected = matches.front();
    }
    if (selected.isValid()) {
        m_list->setCurrentIndex(selected);
        m_list->scrollTo(selected);
    }
    m_populating = false;
    syncState();
}

// Lists file indices from top to bottom as the view shows them: top-level files directly, files
// under a header only while that header is open. Headers and the "No files match" row add nothing
// themselves.
std::vector<std::int64_t> SubtitlePickerSheet::visibleFiles() const
{
    std::vector<std::int64_t> files;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QModelIndex index = m_model->index(row, 0);
        const qlonglong file = index.data(kFileRole).toLongLong();
        if (file >= 0)
            files.push_back(file);
        if (m_list->isExpanded(index))
            for (int child = 0; child < m_model->rowCount(index); ++child)
                files.push_back(m_model->index(child, 0, index).data(kFileRole).toLongLong());
    }
    return files;
}

QString SubtitlePickerSheet::statusText() const
{
    return m_status->text();
}

QString SubtitlePickerSheet::emptyText() const
{
    return m_pages->currentIndex() == 1 ? m_empty->text() : QString();
}

// Derives the controls from the picker state and the selection, without touching the rows, so it
// can run after either one changes.
void SubtitlePickerSheet::syncState()
{
    const auto& picker = m_subtitles->picker();
    const bool loading = picker.kind == SubtitleController::PickerState::Kind::loading;
    m_list->setEnabled(!loading);
    m_primary->setText(primaryTitle(picker, m_selection));
    // Loading needs a selected file and no load in progress; a failed load leaves the button
    // usable for another attempt.
    m_primary->setEnabled(m_selection.has_value() && !loading);
    switch (picker.kind) {
    case SubtitleController::PickerState::Kind::loading:
        m_status->setText(tr("Loading \u201c%1\u201d\u2026").arg(nameOf(picker.fileIndex)));
        break;
    case SubtitleController::PickerState::Kind::failed:
        m_status->setText(message(picker.failure, nameOf(picker.fileIndex)));
        break;
    case SubtitleController::PickerState::Kind::browsing: {
        QString path;
        // With nothing selected the path stays empty, which also clears a message left by an
        // earlier load or failure.
        if (m_selection && m_groups)
            if (auto file = m_groups->file(*m_selection))
                path = file->entry.path;
        // The path is cut to the label's current width but never below 100, so a label only 40
        // wide still gets a path elided for 100.
        m_status->setText(m_status->fontMetrics().elidedText(path, Qt::ElideMiddle, std::max(100, m_status->width())));
        break;
    }
    }
    m_status->setToolTip(m_status->text().toHtmlEscaped());
}

void SubtitlePickerSheet::choose()
{
    // Repeats the conditions that disable the button, because a double click gets here without it.
    // The sheet stays open after the call.
    if (m_selection && m_subtitles->picker().kind != SubtitleController::PickerState::Kind::loading)
        m_subtitles->choose(*m_selection);
}

void SubtitlePickerSheet::reject()
{
    // Esc, Cancel, Close and the window's close button all cancel the picker.
    m_subtitles->cancelPicker();
    // The base call hides the dialog and emits rejected; cancelling the picker alone doesn't do
    // that here.
    QDialog::reject();
}
