/*
 * Writes column widths as a tagged text block and reads such a block back into parallel width and
 * visibility lists. Reading first stores the widths by column number and then scales the visible
 * ones by their sum. The block carries no visibility, so the caller supplies it.
 */
#include "common/ColumnWidths.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/Strings.h"
#include "common/TagText.h"

namespace {
// A damaged file must not grow a list without end.
constexpr long kMostColumns = 4096;
}  // namespace

std::string writeColumnWidthBlock(const std::vector<float>& widths) {
    std::string out = "<COLUMNWIDTHS>";
    char width[64];
    for (size_t i = 0; i < widths.size(); ++i) {
        std::snprintf(width, sizeof width, "%.5f", double(widths[i]));
        out += "<COL><NB>" + std::to_string(i) + "</NB><WIDTH>" + width + "</WIDTH></COL>";
    }
    return out + "</COLUMNWIDTHS>";
}

void readColumnWidthBlock(const std::string& text, std::vector<float>& widths,
                          std::vector<bool>& visible) {
    // The loops below index visible by the size of widths, so both start at one length.
    visible.resize(widths.size(), false);
    const std::string block = getTagValue(text, toLowerCase(text), "columnwidths", "");
    const std::string lowered = toLowerCase(block);
    size_t from = 0, end = 0;
    for (;;) {
        const std::string col = findTagValueInLowered(block, lowered, "col", from, end);
        // Requiring progress guarantees that the loop ends.
        if (end <= from) break;
        from = end;
        const std::string colLowered = toLowerCase(col);
        const long nb = std::strtol(getTagValue(col, colLowered, "nb", "0").c_str(), nullptr, 10);
        // Number 4096 itself is still accepted, so the lists grow to 4097 entries at most.
        if (nb < 0 || nb > kMostColumns) continue;
        const double width = parseDouble(getTagValue(col, colLowered, "width", "0"));
        if (size_t(nb) >= widths.size()) {
            widths.resize(size_t(nb) + 1, 0.0f);
            visible.resize(size_t(nb) + 1, false);
        }
        widths[size_t(nb)] = float(width);
    }
    float sum = 0;
    for (size_t c = 0; c < widths.size(); ++c)
        if (visible[c]) {
            // The minimum applies before the division: 0.01 and 0.45 become 0.05 and 0.45, then
            // 0.1 and 0.9.
            widths[c] = std::max(widths[c], 0.05f);
            sum += widths[c];
        }
    if (sum <= 0.1f) sum = 0.1f;
    for (size_t c = 0; c < widths.size(); ++c)
        if (visible[c]) widths[c] /= sum;
}
