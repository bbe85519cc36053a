// The end-to-end harness tells a machine that lacks a tool from a program that did not come
// up: only the first skips. Stand-ins for the program end at once, so a run needs Xvfb only.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/Files.h"
#include "tests/support/RemoteProgram.h"
#include "tests/support/TestSupport.h"

using testsupport::RemoteProgram;
using testsupport::runCommand;
using testsupport::TempDir;

namespace {

bool haveXvfb() {
    return runCommand("command -v Xvfb >/dev/null && echo y") == "y\n";
}

RemoteProgram::Options standInOptions(const std::string& program) {
    RemoteProgram::Options options;
    options.jack = false;
    options.program = program;
    return options;
}

// The program a test body below starts (EXPECT_FATAL_FAILURE takes no locals).
std::string gStandIn;

void startStandIn() {
    RemoteProgram program(standInOptions(gStandIn));
    CVN_START_OR_SKIP(program);
}

// PATH holds only a folder with Xvfb in it while the object lives.
class PathWithXvfbOnly {
public:
    PathWithXvfbOnly() : saved_(getenv("PATH") ? getenv("PATH") : "") {
        const std::string xvfb = runCommand("command -v Xvfb | tr -d '\\n'");
        ok_ = symlink(xvfb.c_str(), bin_.file("Xvfb").c_str()) == 0 &&
              setenv("PATH", bin_.path().c_str(), 1) == 0;
    }
    ~PathWithXvfbOnly() { setenv("PATH", saved_.c_str(), 1); }
    bool ok() const { return ok_; }

private:
    TempDir bin_{"cvn-path"};
    std::string saved_;
    bool ok_ = false;
};

}  // namespace

TEST(RemoteProgramStart, AProgramThatEndsAtStartFailsWithHowItEndedAndItsOutput) {
    if (!haveXvfb()) GTEST_SKIP() << "no Xvfb";
    struct Case {
        const char* script;  // the stand-in's shell lines; none: no program at the path
        const char* ended;
    } cases[] = {
        {"echo 'stand-in: starting'; echo 'stand-in: cannot go on' >&2; exit 134",
         "exited with code 134"},
        {"echo 'stand-in: starting'; kill -SEGV $$", "was ended by signal 11"},
        {nullptr, "the program is not built"},
    };
    TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        gStandIn = dir.file("stand-in" + std::to_string(++n));
        if (c.script) {
            ASSERT_TRUE(writeFileAtomic(gStandIn, std::string("#!/bin/sh\n") + c.script + "\n"));
            ASSERT_EQ(chmod(gStandIn.c_str(), 0755), 0);
        }
        RemoteProgram program(standInOptions(gStandIn));
        EXPECT_FALSE(program.start()) << c.ended;
        EXPECT_FALSE(program.missingTool()) << program.why();
        EXPECT_NE(program.why().find(c.ended), std::string::npos) << program.why();
        if (c.script) {
            const std::string report = program.report();
            EXPECT_NE(report.find(c.ended), std::string::npos) << report;
            EXPECT_NE(report.find("stand-in: starting"), std::string::npos) << report;
        }
        // The test fails (a fatal failure, not a skip), naming how the program ended.
        EXPECT_FATAL_FAILURE(startStandIn(), c.ended);
    }
}

TEST(RemoteProgramStart, AMissingToolSkipsNamingIt) {
    if (!haveXvfb()) GTEST_SKIP() << "no Xvfb";
    struct Case {
        bool jack, windowManager;
        const char* tool;
    } cases[] = {
        {true, false, "jackd"},
        {false, true, "openbox"},
    };
    TempDir dir;
    const std::string standIn = dir.file("stand-in");
    ASSERT_TRUE(writeFileAtomic(standIn, "#!/bin/sh\nexit 1\n"));
    ASSERT_EQ(chmod(standIn.c_str(), 0755), 0);
    for (const Case& c : cases) {
        RemoteProgram::Options options = standInOptions(standIn);
        options.jack = c.jack;
        options.windowManager = c.windowManager;
        RemoteProgram program(options);
        PathWithXvfbOnly path;
        ASSERT_TRUE(path.ok());
        EXPECT_FALSE(program.start()) << c.tool;
        EXPECT_TRUE(program.missingTool()) << program.why();
        EXPECT_NE(program.why().find(c.tool), std::string::npos) << program.why();
    }
}

// The session names a deck's track in one record only; read together with the records that
// follow it (as a busy test reads them), the deck still knows its track and length.
TEST(RemoteProgramStatus, ADeckKeepsItsTrackFromTheRecordThatNamedIt) {
    const auto record = [](int deck, const std::string& body) {
        return "<SPEC><P>" + std::to_string(deck) + "</P><D>" + std::string(64, 'a') + "</D>" +
               body + "</SPEC>";
    };
    std::string stream = record(0, "<FILENAME>/m/a.wav</FILENAME><LENGTH>30000</LENGTH>") +
                         record(1, "<POS>5</POS>") + record(0, "<POS>10</POS><PL>1</PL>");
    testsupport::RemoteDeckStatus decks[2];
    for (const auto& r : testsupport::parseRemoteStatus(stream))
        testsupport::noteDeckStatus(decks[r.deck], r);
    EXPECT_EQ(decks[0].fileName, "/m/a.wav");
    EXPECT_EQ(decks[0].lengthMs, 30000);
    EXPECT_FALSE(decks[0].hasFileName);
    EXPECT_TRUE(decks[0].playing);
    EXPECT_EQ(decks[0].positionMs, 10);
    EXPECT_TRUE(decks[1].fileName.empty());

    // A new track replaces both.
    stream = record(0, "<FILENAME>/m/b.wav</FILENAME><LENGTH>2000</LENGTH>");
    for (const auto& r : testsupport::parseRemoteStatus(stream))
        testsupport::noteDeckStatus(decks[r.deck], r);
    EXPECT_EQ(decks[0].fileName, "/m/b.wav");
    EXPECT_EQ(decks[0].lengthMs, 2000);
    EXPECT_TRUE(decks[0].hasFileName);
}
