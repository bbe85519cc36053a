#pragma once
// The pieces of the folder, drive and file actions and of files dropped on the skin that
// work without a skin window: the drive popup's row texts, moving the selected rows of a
// list, and what a drop on a pane's lists or folder tree does once the row under the
// pointer is known.
#include <string>
#include <vector>

#include "browser/BrowserPanes.h"

class TagCacheDirectory;

namespace corvane {

class CorvaneSkinInterface;

namespace actions {

// The drive popup's text of a drive: its root with the drive's kind or label.
std::string driveRowText(const BrowserDrive& drive);

}  // namespace actions

namespace drops {

// Moves the selected rows (indices in selection order) as one block onto the target row:
// before it when the first selected row lies below it, else after it, keeping their
// order. The folder's entries (when given) move alike, found by their tags, and the rows'
// selection follows them. Nothing when the target row is selected or out of range; true
// when something moved.
bool moveSelectedRows(BrowserListRows& rows, TagCacheDirectory* folder,
                      const std::vector<int>& selected, int targetRow);

// Paths dropped on pane d's playlist list (playlist true) or file list, inserted at the
// row (-1: appended).
void dropOnList(CorvaneSkinInterface& ui, int pane, bool playlist, int row,
                const std::vector<std::string>& paths);

// Paths dropped on pane d's folder tree onto the row whose path is rowPath (empty: no
// row): added to a playlist, or the move question for a plain folder; then the first
// playlist or folder dropped is shown in the pane.
void dropOnFolderTree(CorvaneSkinInterface& ui, int pane, const std::string& rowPath,
                      const std::vector<std::string>& paths);

// The names of the timecode tables a drop installs, lower case.
bool isTimecodeTableName(const std::string& lowerName);

}  // namespace drops
}  // namespace corvane
