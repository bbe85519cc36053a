#pragma once
// The settings block that keeps a list's column widths (fractions of the list's width):
// "<COLUMNWIDTHS>" + one "<COL><NB>i</NB><WIDTH>w</WIDTH></COL>" per column, the width with
// five decimals, + "</COLUMNWIDTHS>", no blanks or line breaks.
#include <string>
#include <vector>

std::string writeColumnWidthBlock(const std::vector<float>& widths);

// Reads the block out of any text that holds it (tag names in any case). A column at or
// beyond the lists' size grows them (new widths 0, new columns hidden); afterwards every
// visible width is at least 0.05 and the visible widths are divided by their sum (a sum
// of 0.1 or less counts as 0.1). widths and visible keep one entry per column.
void readColumnWidthBlock(const std::string& text, std::vector<float>& widths,
                          std::vector<bool>& visible);
