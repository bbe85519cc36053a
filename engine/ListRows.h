#pragma once
// The rows of one browser list (a pane's playlist or its file list) as the decks see
// them: loading highlights the row of the loaded file, marking as played stamps the
// play time into every row of the file. The browser's list widget owns the real rows;
// this is the part of them the decks read and write.
#include <mutex>
#include <string>
#include <vector>

struct ListRow {
    std::string fileName;    // the "FileName" column
    std::string timePlayed;  // the "TimePlayed" column, "HH:MM" local time
    int playedKind = 0;      // media kind of a played row: 1 audio, 2 video, 3 karaoke
};

class ListRows {
public:
    // Guards everything below: the decks write from their load and mark threads.
    std::mutex lock;
    std::vector<ListRow> rows;
    std::vector<int> selected;  // selected row indexes, first selected first
    int highlighted = -1;
    bool needsRedraw = false;
    // The playlist file the list shows, when it shows one (the wait list is refilled
    // rather than stamped).
    std::string playlistPath;
    // Set when the list must be refilled from its playlist file.
    bool refreshRequested = false;
};
