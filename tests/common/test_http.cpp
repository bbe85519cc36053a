// fetchUrl against a real HTTP server on loopback (tests/fixtures/http_fake.py).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/Http.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/ServerProcess.h"

extern char** environ;

namespace {

class HttpFetchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The server prints its port once it listens.
        std::string line;
        serverPid_ = testsupport::startServer(
            {"/usr/bin/python3", std::string(CVN_SOURCE_DIR) + "/tests/fixtures/http_fake.py"}, line, false);
        ASSERT_GT(serverPid_, 0) << "could not start the HTTP fake";
        port_ = std::atoi(line.c_str());
        ASSERT_GT(port_, 0) << "the HTTP fake did not report its port";
    }

    static void TearDownTestSuite() {
        if (serverPid_ > 0) {
            kill(serverPid_, SIGTERM);
            waitpid(serverPid_, nullptr, 0);
            serverPid_ = -1;
        }
    }

    static std::string url(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    static pid_t serverPid_;
    static int port_;
};

pid_t HttpFetchTest::serverPid_ = -1;
int HttpFetchTest::port_ = 0;

// A loopback port with nothing listening: bound, then closed again.
int closedPort() { return testsupport::freeLoopbackPort(); }

TEST_F(HttpFetchTest, ReturnsTheBodyOfEverySuccessfulReply) {
    FetchOptions capped;
    capped.maxBodyBytes = 1000;
    struct Case {
        const char* path;
        FetchOptions options;
        std::string body;
    } cases[] = {
        {"/hello", {}, "hello, world\n"},
        {"/status/201", {}, "status 201\n"},  // any 2xx is success
        {"/redirect?to=/hello", {}, "hello, world\n"},
        // A body of exactly the cap still fits, announced or not.
        {"/bytes/1000", capped, std::string(1000, 'x')},
        {"/stream/1000", capped, std::string(1000, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto body = fetchUrl(url(c.path), {}, c.options);
        ASSERT_TRUE(body.has_value()) << lastFetchError();
        EXPECT_EQ(*body, c.body);
    }
    const auto absolute = fetchUrl(url("/redirect?to=" + url("/hello")));
    ASSERT_TRUE(absolute.has_value()) << lastFetchError();
    EXPECT_EQ(*absolute, "hello, world\n");
}

TEST_F(HttpFetchTest, FailsWithTheReasonInsteadOfReturningAPartialBody) {
    FetchOptions capped;
    capped.maxBodyBytes = 1000;
    FetchOptions quick;
    quick.totalTimeoutMs = 500;
    struct Case {
        std::string url;
        FetchOptions options;
        const char* reason;  // a part of lastFetchError()
    } cases[] = {
        {url("/status/404"), {}, "HTTP 404"},
        {url("/status/500"), {}, "HTTP 500"},
        {url("/status/503"), {}, "HTTP 503"},
        // One byte arrives, then the peer goes quiet: only the total time-out ends it.
        {url("/slow"), quick, "timed out"},
        {url("/bytes/1001"), capped, "larger than 1000 bytes"},
        {url("/stream/1001"), capped, "larger than 1000 bytes"},
        {url("/stream/5000000"), capped, "larger than 1000 bytes"},
        {url("/loop"), {}, "redirects"},
        // Only the web is fetched, directly or by redirect.
        {url("/redirect?to=file:///etc/hostname"), {}, "file"},
        {"file:///etc/hostname", {}, "file"},
        {"ftp://127.0.0.1:" + std::to_string(port_) + "/", {}, "ftp"},
        {"http://127.0.0.1:" + std::to_string(closedPort()) + "/", {}, "onnect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto body = fetchUrl(c.url, {}, c.options);
        EXPECT_FALSE(body.has_value()) << "got " << body->size() << " bytes";
        EXPECT_NE(lastFetchError().find(c.reason), std::string::npos) << lastFetchError();
    }
}

TEST_F(HttpFetchTest, SendsEveryHeaderLine) {
    const auto body = fetchUrl(url("/headers"), {"X-Deck-Test: one", "Accept: text/plain"});
    ASSERT_TRUE(body.has_value()) << lastFetchError();
    EXPECT_NE(body->find("X-Deck-Test: one\n"), std::string::npos) << *body;
    EXPECT_NE(body->find("Accept: text/plain\n"), std::string::npos) << *body;
}

// Several threads making their first fetch at once share one library start-up, and
// each keeps its own last error.
TEST_F(HttpFetchTest, ThreadsFetchAtOnceAndKeepTheirOwnErrors) {
    constexpr int kThreads = 6;
    std::vector<std::string> results(kThreads), errors(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            const std::string path = i % 2 ? "/hello" : "/status/40" + std::to_string(i);
            results[i] = fetchUrl(url(path)).value_or("<failed>");
            errors[i] = lastFetchError();
        });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(i);
        if (i % 2) {
            EXPECT_EQ(results[i], "hello, world\n");
            EXPECT_EQ(errors[i], "");
        } else {
            EXPECT_EQ(results[i], "<failed>");
            EXPECT_EQ(errors[i], "HTTP 40" + std::to_string(i));
        }
    }
}

// Cleanup runs once at exit; a second call is harmless and a fetch after it fails
// with the reason. Run in a child process so that this process keeps its library.
TEST(HttpCleanup, IsOnceAndFinal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            fetchUrl("http://127.0.0.1:" + std::to_string(closedPort()) + "/");
            httpGlobalCleanup();
            httpGlobalCleanup();
            const bool fetched = fetchUrl("file:///etc/hostname").has_value();
            std::fprintf(stderr, "%s\n", lastFetchError().c_str());
            std::exit(fetched ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "HTTP library already shut down");
}

}  // namespace
