#pragma once
// Settings whose owners are not part of the program yet (browser panes, the skin's saved
// state, controllers, the library's thread, the background worker) are kept here as the
// settings file gave them, so a run without those owners writes them back unchanged.
// When an owner arrives it reads and fills its part of this record.
#include <array>
#include <string>
#include <vector>

#include "library/OnlineServices.h"

namespace corvane {

// The settings of the online sources, in the order they follow the file's last key.
// Defaults: empty for the deployment's own values; a public CDDB server.
struct OnlineServiceKey {
    const char* tag;
    std::string OnlineServiceSettings::*field;
    const char* defaultValue;
};
inline constexpr OnlineServiceKey kOnlineServiceKeys[] = {
    {"MEDIANETHOST", &OnlineServiceSettings::storeHost, ""},
    {"MEDIANETAPIKEY", &OnlineServiceSettings::storeApiKey, ""},
    {"MEDIANETSIGNINGKEY", &OnlineServiceSettings::storeSigningKey, ""},
    {"MEDIANETNAMESPACE", &OnlineServiceSettings::storeNamespace, ""},
    {"MEDIANETUSERDOMAIN", &OnlineServiceSettings::storeUserDomain, ""},
    {"MEDIANETUSERIP", &OnlineServiceSettings::storeUserIp, ""},
    {"VIDALTOCATALOG", &OnlineServiceSettings::videoCatalogue, ""},
    {"VIDALTOPAYMENTHOST", &OnlineServiceSettings::videoPaymentHost, ""},
    {"VIDALTOPAYMENTPATH", &OnlineServiceSettings::videoPaymentPath, "/linkpoint/lumolinkpoint.pl"},
    {"CDDBSERVER", &OnlineServiceSettings::cddbServer, "gnudb.gnudb.org:80"},
    {"CDDBCLIENTHOST", &OnlineServiceSettings::cddbClientHost, "localhost"},
    {"CDDBUSER", &OnlineServiceSettings::cddbUser, "tormy"},
    {"CDDBCLIENTNAME", &OnlineServiceSettings::cddbClientName, "Corvane"},
    {"CDDBCLIENTVERSION", &OnlineServiceSettings::cddbClientVersion, "0.97b"},
    {"ONLINECAFILE", &OnlineServiceSettings::caFile, ""},
};
inline OnlineServiceSettings defaultOnlineServiceSettings() {
    OnlineServiceSettings s;
    for (const OnlineServiceKey& key : kOnlineServiceKeys) s.*key.field = key.defaultValue;
    return s;
}

// One configured controller ("HIDCONFIG4").
struct DeviceConfig {
    std::string deviceName;
    std::string deviceNumber = "0";
    int playerOffset = 0;
    std::string configName;  // the controller definition file
};

struct BrowserPaneSettings {
    // Column-width records of the pane's file list and playlist list; written back only
    // when not empty (the list objects would otherwise decide).
    std::string fileListWidths;
    std::string playlistListWidths;
    std::string sortOrder = "TPE1";
    std::string currentFolder;    // the constructor sets the music folder + "/"
    std::string currentPlaylist;  // the constructor sets the waitlist
};

// A deck's timecode settings, kept here only while that deck object does not exist.
struct DeckTimecodeSettings {
    int kind = 0;
    bool relativeMode = false;
    bool superRelative = false;
    float gain = 1;
    float leadIn = 2000;
    float pitchVariance = 0.0003f;
    int generation = 4;
};

// The music store's buyer details, in the order of kPurchaseElements. Held in memory and in
// protected storage, never in the settings file.
constexpr int kPurchaseDetailCount = 13;
extern const char* const kPurchaseElements[kPurchaseDetailCount];
using PurchaseDetails = std::array<std::string, kPurchaseDetailCount>;

struct StoredSettings {
    std::array<BrowserPaneSettings, 4> panes;
    std::vector<std::string> folderHistory;  // oldest first
    std::vector<std::string> favoriteFolders;
    std::string skinVariables;  // "VARIABLES"
    std::string skinTabOrder;   // "SKINTABORDER"
    std::vector<DeviceConfig> deviceConfigs;
    std::string backgroundWorkerTasks;
    bool fasterGraphics = true;
    bool highQualitySkinResize = false;
    int tagCacheThreadPriority = 0;  // 0 normal, 1 high, -1 low, -15 idle
    std::array<DeckTimecodeSettings, 4> deckTimecode;
};

}  // namespace corvane
