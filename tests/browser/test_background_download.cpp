// Downloads: the attachment header's file name, existing files, progress, HTTP errors
// and traversal names, against a small Python server and nginx on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "browser/BackgroundDownload.h"
#include "browser/CorvaneBackgroundWorker.h"
#include "common/Files.h"
#include "tests/browser/WorkerDoubles.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

// Each test starts a real HTTP server on loopback or calls the transfer callbacks directly, then
// checks the task's fields and the files left on disk. The header parser and the callbacks are
// tested without a network first. The fixture's tests then queue a URL on a worker whose tasks the
// test runs itself, so a download has ended by the time its result is read. A server's child
// process has to outlive the downloads made from it and is stopped when the test's scope ends.
extern char** environ;

using corvane::AttachmentName;
using corvane::BackgroundTask;
using corvane::CorvaneBackgroundWorker;

namespace {

// Binding port 0 lets the system pick a free port, and the flushed "port N" line hands it to
// Child::start. Because the handler speaks HTTP/1.1 and keeps connections open, Content-Length is
// what tells the client where a body ends. The string is raw, so the \x01 in the control route is
// turned into a control byte by Python, not by the C++ compiler. Paths that ROUTES does not list
// get a 404 without an attachment header.
const char* const kServerScript = R"PY(
import http.server, sys
BODY = bytes(range(256)) * 400  # 102400 bytes
ROUTES = {
    '/attach': (200, 'Content-Disposition', 'attachment; filename="song.mp3";', BODY),
    '/lower': (200, 'content-disposition', 'ATTACHMENT; FILENAME=lower.bin', b'lower'),
    '/traversal': (200, 'Content-Disposition', 'attachment; filename="../../evil.mp3"', b'evil'),
    '/dotdot': (200, 'Content-Disposition', 'attachment; filename=".."', b'x'),
    '/control': (200, 'Content-Disposition', 'attachment; filename="a\x01b.mp3"', b'x'),
    '/missing': (404, 'Content-Disposition', 'attachment; filename="error.html"', b'<h1>404</h1>'),
    '/plain': (200, 'X-Nothing', '1', b'plain body'),
}
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def do_GET(self):
        status, name, value, body = ROUTES.get(self.path, (404, 'X-Nothing', '1', b'none'))
        self.send_response(status)
        self.send_header(name, value)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
print('port', server.server_address[1], flush=True)
server.serve_forever()
)PY";

// A child process found by PID and ended in the destructor.
class Child {
public:
    Child() = default;
    ~Child() {
        // The check matters because kill with -1, the value before a start, would signal every
        // process the user may signal. Waiting after SIGTERM reaps the child, so the server is
        // gone before the fixture's temporary folder is destroyed.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Starts argv; with readPort the first line of its output names the port.
    bool start(std::vector<std::string> args, bool readPort) {
        std::string line;
        pid_ = testsupport::startServer(std::move(args), line);
        if (readPort) {
            // For "port 41234" the search finds offset 0 and the number is read from offset 5,
            // just past the space. Without such a line port stays 0 while start can still return
            // true, so callers that need the port check it separately.
            const size_t at = line.find("port ");
            if (at != std::string::npos) port = std::atoi(line.c_str() + at + 5);
        }
        return pid_ > 0;
    }
    int port = 0;

private:
    pid_t pid_ = -1;
};

// nginx reads its port from a configuration file written before it starts, so a number is needed
// up front; the Python server instead binds first and reports its port.
int freePort() { return testsupport::freeLoopbackPort(); }

// Probes by making a full TCP connection and closing it at once. With no listener on loopback the
// connect is refused, which makes this fit for polling until a server is up.
bool accepts(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

size_t entriesIn(const std::string& folder) {
    // The minimum depth of 1 leaves out the folder itself; everything below it counts, subfolders
    // included. stoul stops at the newline that wc prints. The path sits between single quotes in
    // the shell command, so it must not contain one.
    return std::stoul(testsupport::runCommand("find '" + folder + "' -mindepth 1 | wc -l"));
}

// Members are destroyed in reverse order, so the worker goes before the folder its tasks write to.
// With autoStart off, a task runs when the test calls runNextTask.
struct Downloads : ::testing::Test {
    testsupport::TempDir dir{"cvn-download"};
    CorvaneBackgroundWorker w;
    std::string into;
    void SetUp() override {
        w.autoStart = false;
        into = dir.file("downloads/");
        makeDirectories(into);
    }
    BackgroundTask* download(const std::string& url, const std::string& dst) {
        BackgroundTask* t = w.addTask(corvane::kTaskGenericDownload, url, dst, "");
        // Stops when the task is done or when the worker has nothing more to run, so a task that
        // is never picked up ends in failed expectations and not in an endless loop.
        while (!t->done.load() && w.runNextTask()) {
        }
        return t;
    }
};

}  // namespace

TEST(AttachmentHeader, NameIsTheBaseNameOfTheFilenameParameter) {
    struct Case {
        const char* line;
        AttachmentName kind;
        const char* name;
    };
    // kNone means the line announces no attachment, while kUnusable means it does but gives no
    // name that can be used; the downloads below treat the two differently. Both slashes and
    // backslashes separate folders, so "../../etc/cron.d/x" becomes "x". A semicolon or a
    // "filename=" inside quotes belongs to the quoted value. The control character case is split
    // into two literals because \x1b would otherwise take in the following b as another hex digit.
    const Case cases[] = {
        {"Content-Disposition: attachment; filename=\"Set 1.mp3\";\r\n", AttachmentName::kName, "Set 1.mp3"},
        // The closing quote straight before the line break keeps the whole name.
        {"Content-Disposition: attachment; filename=\"Set 1.mp3\"\r\n", AttachmentName::kName, "Set 1.mp3"},
        {"content-disposition: Attachment; FileName=plain.wav\r\n", AttachmentName::kName, "plain.wav"},
        {"Content-Disposition: attachment; size=3; filename=\"a;b.mp3\"", AttachmentName::kName, "a;b.mp3"},
        {"Content-Disposition: attachment; name=\"x;filename=no\"; filename=yes.mp3", AttachmentName::kName, "yes.mp3"},
        {"Content-Disposition: attachment; filename=\"say \\\"hi\\\".mp3\"", AttachmentName::kName, "say \"hi\".mp3"},
        {"Content-Disposition: attachment; filename=\"../../etc/cron.d/x\"", AttachmentName::kName, "x"},
        {"Content-Disposition: attachment; filename=\"C:\\\\music\\\\track.mp3\"", AttachmentName::kName, "track.mp3"},
        {"Content-Disposition: attachment; filename=\"..\"", AttachmentName::kUnusable, ""},
        {"Content-Disposition: attachment; filename=\"dir/.\"", AttachmentName::kUnusable, ""},
        {"Content-Disposition: attachment; filename=\"\"", AttachmentName::kUnusable, ""},
        {"Content-Disposition: attachment; filename=\"a\x1b" "b\"", AttachmentName::kUnusable, ""},
        {"Content-Disposition: attachment", AttachmentName::kUnusable, ""},
        {"Content-Disposition: inline; filename=\"page.html\"", AttachmentName::kNone, ""},
        {"Content-Type: attachment; filename=x", AttachmentName::kNone, ""},
        {"X-Content-Disposition: attachment; filename=x", AttachmentName::kNone, ""},
    };
    for (const Case& c : cases) {
        std::string name;
        EXPECT_EQ(corvane::parseAttachmentFileName(c.line, name), c.kind) << c.line;
        // The name is compared for kName alone; what the parser leaves in it for the other kinds
        // is not part of the test.
        if (c.kind == AttachmentName::kName) {
            EXPECT_EQ(name, c.name) << c.line;
        }
    }
}

TEST(DownloadCallbacks, ProgressFollowsTheBodyAgainstContentLength) {
    testsupport::TempDir dir{"cvn-download"};
    BackgroundTask task;
    task.dst = dir.file("out.bin");
    std::string header = "content-length: 400\r\n";
    // The callbacks take element size, element count and the task pointer. The header length comes
    // from the string because the callback gets no terminator to rely on.
    corvane::downloadHeaderCallback(header.data(), 1, header.size(), &task);
    EXPECT_EQ(task.bytesExpected.load(), 400u);
    char block[100] = {};
    std::vector<double> seen;
    for (int i = 0; i < 4; ++i) {
        // The return value must equal the bytes passed in, as a smaller count would report a
        // failed write. Each 100-byte block adds 100/400 to the progress, and quarters are exact
        // in a double, so the list below can be compared with plain equality.
        EXPECT_EQ(corvane::downloadWriteCallback(block, 1, sizeof block, &task), sizeof block);
        seen.push_back(task.progress.load());
    }
    EXPECT_EQ(seen, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
    // The write callback opened this file from task.dst, and no worker is there to finish the
    // task. Closing it flushes the buffered bytes, without which the size check could read less
    // than 400; clearing the pointer keeps the closed handle from being used again.
    fclose(task.outputFile);
    task.outputFile = nullptr;
    EXPECT_EQ(getFileSize(dir.file("out.bin")), 400);

    BackgroundTask collect;
    std::string reply = "<ok/>";
    EXPECT_EQ(corvane::collectResponseCallback(reply.data(), 1, reply.size(), &collect), reply.size());
    EXPECT_EQ(collect.responseText, "<ok/>");
}

TEST_F(Downloads, FromAPythonServer) {
    Child server;
    const std::string script = dir.file("server.py");
    // The temporary stream is closed at the end of this statement, so the whole script is on disk
    // before Python opens it.
    std::ofstream(script) << kServerScript;
    ASSERT_TRUE(server.start({"/usr/bin/python3", "-u", script}, true));
    ASSERT_GT(server.port, 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port);

    // The target is given without its trailing slash here, yet the file must still land inside the
    // folder: an existing folder is recognised as such and joined with the offered name.
    BackgroundTask* t = download(base + "/attach", dir.file("downloads"));
    EXPECT_FALSE(t->failed.load()) << t->errorText;
    EXPECT_EQ(t->dst, into + "song.mp3");
    EXPECT_EQ(t->statusText, "Downloading song.mp3");
    EXPECT_EQ(getFileSize(into + "song.mp3"), 102400);
    EXPECT_EQ(t->bytesExpected.load(), 102400u);
    EXPECT_EQ(t->bytesReceived.load(), 102400u);

    // The same name again: the file there stays as it is.
    writeFileAtomic(into + "song.mp3", "mine");
    t = download(base + "/attach", into);
    EXPECT_TRUE(t->failed.load());
    EXPECT_EQ(t->errorText, "Error: File already exists (song.mp3)");
    EXPECT_EQ(readFileToString(into + "song.mp3"), "mine");

    // Header names and values in any case, an unquoted name.
    EXPECT_FALSE(download(base + "/lower", into)->failed.load());
    EXPECT_EQ(readFileToString(into + "lower.bin"), "lower");

    // A name with folders lands in the target folder under its base name.
    EXPECT_FALSE(download(base + "/traversal", into)->failed.load());
    EXPECT_EQ(readFileToString(into + "evil.mp3"), "evil");
    EXPECT_FALSE(fileExists(dir.file("evil.mp3")));

    // Three files are there by now: song.mp3, lower.bin and evil.mp3. The count is compared again
    // after the refused names, the 404 and the nameless reply, so an empty or partial file left by
    // one of them would show.
    const size_t before = entriesIn(into);
    for (const char* route : {"/dotdot", "/control"}) {
        t = download(base + route, into);
        EXPECT_TRUE(t->failed.load()) << route;
        EXPECT_EQ(t->errorText, "Error: The server offered no usable file name") << route;
    }
    // An error reply is no file, whatever name it offers.
    t = download(base + "/missing", into);
    EXPECT_TRUE(t->failed.load());
    EXPECT_EQ(t->errorText, "Failed to download " + base + "/missing (Err: HTTP 404)");
    // With a file as the target the path is already known, so this checks that the body of a 404
    // is not saved under it either.
    t = download(base + "/missing", dir.file("page.html"));
    EXPECT_TRUE(t->failed.load());
    EXPECT_FALSE(fileExists(dir.file("page.html")));
    // No attachment and a folder as the target: nothing to name the file by.
    t = download(base + "/plain", into);
    EXPECT_EQ(t->errorText, "Failed to download " + base + "/plain (Err: 23)");
    EXPECT_EQ(entriesIn(into), before);

    // No attachment and a file as the target.
    EXPECT_FALSE(download(base + "/plain", dir.file("plain.txt"))->failed.load());
    EXPECT_EQ(readFileToString(dir.file("plain.txt")), "plain body");

    // Only the web: another scheme is refused (unsupported protocol).
    t = download("file:///etc/hostname", dir.file("copy"));
    EXPECT_EQ(t->errorText, "Failed to download file:///etc/hostname (Err: 1)");
    EXPECT_FALSE(fileExists(dir.file("copy")));
}

TEST_F(Downloads, FromNginx) {
    if (!fileExists("/usr/sbin/nginx")) GTEST_SKIP() << "nginx is not installed";
    const std::string root = dir.file("nginx/");
    makeDirectories(root + "html/files");
    writeFileAtomic(root + "html/files/take.wav", std::string(5000, 'w'));
    // Lets accounts other than the owner enter the temporary folder, which matters when the
    // server's workers run under a different user.
    chmod(dir.path().c_str(), 0755);
    const int port = freePort();
    // Logs, the PID file and the temporary paths all move below the test's folder, so nginx needs
    // no write access to its system folders. The user line is written for root alone, where nginx
    // would otherwise switch its workers to another account. add_header applies to successful
    // replies and not to a 404, so the missing file below comes without an attachment name.
    std::ofstream(root + "nginx.conf")
        << (geteuid() == 0 ? "user root;\n" : "") << "worker_processes 1;\n"
        << "error_log " << root << "error.log;\npid " << root << "nginx.pid;\n"
        << "events { worker_connections 16; }\nhttp {\n  access_log off;\n"
        << "  client_body_temp_path " << root << "body; proxy_temp_path " << root << "proxy;\n"
        << "  fastcgi_temp_path " << root << "fcgi; uwsgi_temp_path " << root
        << "uwsgi; scgi_temp_path " << root << "scgi;\n"
        << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root << "html;\n"
        << "    location /files/ { add_header Content-Disposition 'attachment; filename=\"track.wav\"'; }\n"
        << "  }\n}\n";
    Child nginx;
    // "daemon off" keeps nginx in the foreground; otherwise the started process would fork and
    // exit, and the stored PID would no longer lead to the server. No port is read because the
    // configuration fixed it.
    ASSERT_TRUE(nginx.start({"/usr/sbin/nginx", "-p", root, "-c", root + "nginx.conf", "-g",
                             "daemon off;"},
                            false));
    // A valid PID does not mean that the port is open yet, so the first download has to wait for a
    // connection to succeed.
    ASSERT_TRUE(workertest::waitUntil([&] { return accepts(port); }));
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    BackgroundTask* t = download(base + "/files/take.wav", into);
    EXPECT_FALSE(t->failed.load()) << t->errorText;
    EXPECT_EQ(readFileToString(into + "track.wav"), std::string(5000, 'w'));
    EXPECT_EQ(t->bytesExpected.load(), 5000u);

    t = download(base + "/files/none.wav", into);
    EXPECT_EQ(t->errorText, "Failed to download " + base + "/files/none.wav (Err: HTTP 404)");
    // The fixture makes a new folder for each test, so the one entry is track.wav and the 404 has
    // added nothing.
    EXPECT_EQ(entriesIn(into), 1u);
}
