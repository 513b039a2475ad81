/*
 * Passes the workflow's questions on to ResumePolicy and FileHistoryPresenter, reshaping only the
 * resume plan.
 */
#include "App/Opening/OpeningHistoryRules.h"

#include "Core/History/FileHistoryPresenter.h"
#include "Core/History/ResumePolicy.h"

namespace OpeningHistoryRules {

ResumePlan plan(const std::optional<PlaybackRecord>& record)
{
    // The :: is required, since ResumePlan alone means this namespace's struct.
    const ::ResumePlan plan = ResumePolicy::plan(record);
    // Without a resume both fields stay absent, the duration included.
    if (!plan.isResume())
        return {};
    return {plan.positionMs(), plan.durationMs()};
}

QHash<std::int64_t, FileHistoryStatus> statuses(const TorrentContents& contents,
                                                const std::vector<PlaybackRecord>& records)
{
    return FileHistoryPresenter::statuses(contents, records);
}

std::optional<std::int64_t> lastPlayed(const QHash<std::int64_t, FileHistoryStatus>& statuses)
{
    return FileHistoryPresenter::lastPlayed(statuses);
}

} // namespace OpeningHistoryRules
