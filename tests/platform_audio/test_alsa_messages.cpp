// alsa-lib's own messages: kept for the log line of the failure they explain, never
// printed on the terminal.
#include <gtest/gtest.h>

#include <string>

#include "platform/audio/AlsaPcm.h"

using platform_audio::AlsaPcm;
using platform_audio::PcmError;

TEST(AlsaMessages, AFailedOpenPrintsNothingAndKeepsWhatAlsaLibSaid) {
    AlsaPcm::takeLibraryMessages();  // whatever earlier tests left
    testing::internal::CaptureStderr();
    AlsaPcm pcm;
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_NE(pcm.open("cvn_no_such_pcm", false, {}), PcmError::None);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "");
    // Three attempts, one message: kept once.
    const std::string kept = AlsaPcm::takeLibraryMessages();
    EXPECT_NE(kept.find("Unknown PCM cvn_no_such_pcm"), std::string::npos) << kept;
    EXPECT_EQ(kept.find("Unknown PCM cvn_no_such_pcm"),
              kept.rfind("Unknown PCM cvn_no_such_pcm"));
    EXPECT_EQ(AlsaPcm::takeLibraryMessages(), "");
}
