#pragma once
// The MIME type of picture bytes, told from their first bytes: JPEG, PNG, GIF and BMP;
// empty when the bytes are none of them.
#include <string>

std::string sniffPictureMime(const std::string& bytes);
