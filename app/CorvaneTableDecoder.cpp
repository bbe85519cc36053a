// Main object: the table-driven timecode decoder behind the decks' timecode control.
#include "app/Corvane.h"
#include "audio_io/timecode/TableDecoder.h"
#include "audio_io/timecode/TimecodeTable.h"

namespace corvane {

FinalScratch* Corvane::createTableDecoder(double rate) { return new TableDecoder(rate); }

bool Corvane::loadTimecodeTable(int kind, const std::string& path) {
    return ::loadTimecodeTable(kind, path);
}

}  // namespace corvane
