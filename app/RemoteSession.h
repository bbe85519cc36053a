#pragma once
// The remote session's framing: the client's stream carries script lines in <cmd>
// elements (the tag in any letter case); text outside them is ignored. A companion's
// stream opens with such an element; a stream that opens with anything else (a web
// page's request, which any site in the DJ's browser can send to a local port) is
// never read for commands.
#include <string>
#include <vector>

namespace corvane {

// The commands of every complete <cmd> element in `buffer`, in order; `buffer` keeps
// only an element whose end has not come yet (or the start of its opening tag), so the
// commands do not depend on how the stream was cut into reads.
std::vector<std::string> takeRemoteCommands(std::string& buffer);

// How a client's stream opens, judged from its first bytes after blanks (spaces, tabs,
// line ends): kCommands once they hold "<cmd>" in any letter case, kForeign as soon as
// they cannot become it, kUndecided before that. Leading blanks are taken out of
// `received`, so a client sending only blanks does not fill it.
enum class RemoteOpening { kUndecided, kCommands, kForeign };
RemoteOpening takeRemoteOpening(std::string& received);

// For the log: what a client whose stream was foreign sent first: "an HTTP request",
// or its first bytes in quotes with the others cut and bytes outside printable ASCII
// escaped.
std::string describeRemoteOpening(const std::string& received);

}  // namespace corvane
