#pragma once
// The remote session's framing: the client's stream carries script lines in <cmd>
// elements (the tag in any letter case); text outside them is ignored.
#include <string>
#include <vector>

namespace corvane {

// The commands of every complete <cmd> element in `buffer`, in order; `buffer` keeps
// only an element whose end has not come yet (or the start of its opening tag), so the
// commands do not depend on how the stream was cut into reads.
std::vector<std::string> takeRemoteCommands(std::string& buffer);

}  // namespace corvane
