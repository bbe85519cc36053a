/*
 * Turns a task's kind into its saved name and back, and writes one task as tagged text, so that a
 * saved queue names each job by word, not by number.
 */
#include "browser/BackgroundTask.h"

namespace corvane {

namespace {
// Indexed by the kind's number, so the order must follow the enum: index 4 is kTaskBurnCd and
// gives "burncd".
const char* const kKindNames[kBackgroundTaskKindCount] = {
    "vidaltodownload", "medianetdownload", "convertsong",   "analyzesong",
    "burncd",          "convertpicture",   "buildtagcache", "genericdownload",
};
// Saved lists are matched in this order (the first match wins).
const BackgroundTaskKind kReadOrder[] = {
    kTaskVidaltoDownload, kTaskMedianetDownload, kTaskAnalyzeSong,   kTaskBurnCd,
    kTaskConvertSong,     kTaskConvertPicture,   kTaskBuildTagCache, kTaskGenericDownload,
};
}  // namespace

const char* backgroundTaskKindName(int kind) {
    return kind >= 0 && kind < kBackgroundTaskKindCount ? kKindNames[kind] : "";
}

int backgroundTaskKindFromName(const std::string& name) {
    // Walks kReadOrder, not the table: a kind left out of that list could be written but not
    // matched here.
    for (BackgroundTaskKind kind : kReadOrder)
        if (name == kKindNames[kind]) return kind;
    return -1;
}

std::string BackgroundTask::toXml() const {
    return toXml(settings);
}

std::string BackgroundTask::toXml(const std::string& settingsText) const {
    return std::string("<task><type>") + backgroundTaskKindName(kind) + "</type><src>" + src +
           "</src><dst>" + dst + "</dst><settings>" + settingsText + "</settings></task>";
}

}  // namespace corvane
