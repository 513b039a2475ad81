// Scripted stand-ins for the models the player window reads: the opening
// workflow, the subtitle picker and the quit state; and torrent contents
// made from paths.
#pragma once

#include "App/Player/PlayerQuitState.h"
#include "App/Player/PlayerSubtitlePicker.h"
#include "App/Player/PlayerWorkflow.h"

#include <QStringList>

#include <memory>
#include <vector>

namespace player_window_test {

// Builds torrent contents from plain paths and stands in for the three interfaces the player
// window reads, so that a test can script a state and then look up what the window asked for. A
// setter stores its value first and then emits the matching signal, and listeners read the value
// back through the const getters. Requests from the window bump a counter or log an id, and some
// also change the state as a model would. makeContents lays equally large files end to end; one
// file of 50'000'000 bytes gives 50'000'000 / 1'048'576 + 1 = 48 pieces.
inline TorrentContents makeContents(const QString& name, const QStringList& paths, std::int64_t size = 50'000'000)
{
    TorrentMetadata metadata;
    metadata.name = name;
    std::int64_t offset = 0;
    for (int i = 0; i < paths.size(); ++i) {
        metadata.files.push_back(TorrentFile{i, paths[i], size, offset, false});
        offset += size;
    }
    metadata.totalSize = offset;
    metadata.pieceLength = 1 << 20;
    metadata.pieceCount = offset / metadata.pieceLength + 1;
    return TorrentContents(std::move(metadata), {}, std::nullopt);
}

// Nothing here moves on by itself: switchFile leaves a switch pending and does not touch playing.
// A test completes the switch by setting playing and calling setSwitchingTo with std::nullopt.
class FakeWorkflow final : public PlayerWorkflow {
public:
    void setContents(std::optional<TorrentContents> contents)
    {
        m_contents = std::move(contents);
        // The trees come from the contents and the statuses together, so they are rebuilt before
        // the signal. Otherwise a slot that calls trees() would still read the old ones.
        rebuildTrees();
        emit contentsChanged();
    }
    // Emits nothing, which leaves the choice of signal to the caller. Without contents the trees
    // become empty, whatever statuses are held.
    void rebuildTrees()
    {
        m_trees = m_contents ? FileTrees::make(m_contents->entries, m_statuses) : FileTrees{};
    }
    void setStatuses(QHash<std::int64_t, FileHistoryStatus> statuses)
    {
        m_statuses = std::move(statuses);
        rebuildTrees();
        emit fileStatusesChanged();
    }
    void setSwitchingTo(std::optional<std::int64_t> id)
    {
        m_switchingTo = id;
        emit switchingToChanged();
    }
    void setResumeNotice(std::optional<std::int64_t> position)
    {
        m_resume = position;
        emit resumeNoticeChanged();
    }

    // Points into m_contents, which this object owns. The next setContents replaces the value
    // behind the pointer, so callers should fetch it again after contentsChanged.
    const TorrentContents* contents() const override { return m_contents ? &*m_contents : nullptr; }
    const FileTrees& trees() const override { return m_trees; }
    const QHash<std::int64_t, FileHistoryStatus>& fileStatuses() const override { return m_statuses; }
    const QSet<FileTreeID>& expandedFolders() const override { return m_expanded; }
    std::optional<std::int64_t> switchingTo() const override { return m_switchingTo; }
    std::optional<std::int64_t> resumeNoticePosition() const override { return m_resume; }
    std::optional<QString> historyWarningMessage() const override { return m_warning; }

    void stopPlayback() override { ++stops; }
    void chooseAnotherFile() override { ++chooseAnother; }
    void startOver() override { ++startOvers; }
    void refreshFileStatuses() override { ++refreshes; }
    bool switchFile(std::int64_t entryID) override
    {
        // Logged before the checks, so switches also holds the requests that are refused below.
        switches.push_back(entryID);
        // Refused without contents, with fewer than two entries, for the entry in playing and for
        // the one already pending. Asking for a third entry during a switch is accepted and
        // replaces the pending id.
        if (!m_contents || m_contents->entries.size() < 2 || entryID == playing || m_switchingTo == entryID)
            return false;
        m_switchingTo = entryID;
        emit switchingToChanged();
        return true;
    }
    void setExpanded(const FileTreeID& folder, bool expanded) override
    {
        if (expanded)
            m_expanded.insert(folder);
        else
            m_expanded.remove(folder);
        emit expandedFoldersChanged();
    }
    void reveal(std::int64_t entryID) override
    {
        // A file may sit under different folders in the two trees, so the ancestors from both are
        // opened. The set merges folders they share, other folders stay expanded, and listeners
        // hear one signal after both walks.
        for (const auto* tree : {&m_trees.all, &m_trees.videos})
            for (const auto& id : tree->ancestors(FileTreeID::file(entryID)))
                m_expanded.insert(id);
        emit expandedFoldersChanged();
    }

    std::int64_t playing = 0;
    int stops = 0;
    int chooseAnother = 0;
    int startOvers = 0;
    int refreshes = 0;
    std::vector<std::int64_t> switches;

private:
    std::optional<TorrentContents> m_contents;
    FileTrees m_trees;
    QHash<std::int64_t, FileHistoryStatus> m_statuses;
    QSet<FileTreeID> m_expanded;
    std::optional<std::int64_t> m_switchingTo;
    std::optional<std::int64_t> m_resume;
    std::optional<QString> m_warning;
};

// The flags are public and writing one directly emits nothing; a test that changes active on a
// shown window has to cause changed() some other way, for instance through present().
class FakeSubtitles final : public PlayerSubtitlePicker {
public:
    bool isActive() const override { return active; }
    bool isPickerPresented() const override { return presented; }
    void cancelPicker() override
    {
        ++cancels;
        presented = false;
        emit changed();
    }
    void browse() override
    {
        presented = true;
        emit changed();
    }
    void present()
    {
        presented = true;
        emit changed();
    }
    bool active = true;
    bool presented = false;
    int cancels = 0;
};

class FakeQuit final : public PlayerQuitState {
public:
    bool isCleaning() const override { return cleaning; }
    bool isCardVisible() const override { return cardVisible; }
    std::optional<CleanupStep> step() const override { return currentStep; }
    bool isSlow() const override { return slow; }
    bool allowsQuitNow() const override { return allows; }
    void quitNow() override { ++quits; }
    // Both flags are stored before the one signal, so a listener never sees a half-made change.
    // Set allows, slow and currentStep beforehand and the same signal covers them.
    void set(bool isCleaning, bool isCardVisible)
    {
        cleaning = isCleaning;
        cardVisible = isCardVisible;
        emit changed();
    }
    bool cleaning = false;
    bool cardVisible = false;
    bool allows = false;
    bool slow = false;
    std::optional<CleanupStep> currentStep;
    int quits = 0;
};

} // namespace player_window_test
