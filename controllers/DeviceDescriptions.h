#pragma once
// The descriptors of the controller definitions in the user's devices folder, read once
// per process on the thread "LoadDeviceDescriptions" for the controller menus. The menus
// read the list only once deviceDescriptionsDone() is true: the scan publishes it with
// that flag (release) and never touches it again.
#include <string>
#include <vector>

namespace corvane {

struct DeviceDescription {
    std::string fileName, manufacturer, model, inputEndpointName, outputEndpointName;
};

// Reads the DESCRIPTOR block of every file named; folder + "/" + name each.
std::vector<DeviceDescription> readDeviceDescriptions(const std::string& folder,
                                                      const std::vector<std::string>& files);
// The file names of a folder (no subfolders), in name order; empty when it is missing.
std::vector<std::string> listDefinitionFolder(const std::string& folder);

// Starts the scan when it is neither done nor running. listFiles gives the folder's file
// names (through the library when there is one) and is called on the scan's thread; it
// may return nothing while its listing is incomplete (then false), and is asked again
// every 50 ms.
using DefinitionLister = bool (*)(const std::string& folder, std::vector<std::string>& files);
void startDeviceDescriptionScan(const std::string& folder, DefinitionLister listFiles);
bool deviceDescriptionsDone();
bool deviceDescriptionScanRunning();
// Valid once deviceDescriptionsDone().
const std::vector<DeviceDescription>& deviceDescriptions();
// Waits for a running scan to end (at exit).
void finishDeviceDescriptionScan();
// Waits for a running scan to end and forgets what it read: the next start scans again.
// For a process that scans more than one devices folder (tests, each with a home of its
// own).
void forgetDeviceDescriptions();

}  // namespace corvane
