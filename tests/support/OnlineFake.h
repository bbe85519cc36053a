/*
 * Starts a Python server as a child process, learns its port from the first line it prints, and
 * lets a test place reply files and list the requests received. The constructor does the start and
 * the wait, so port() and host() are meaningful once it returns. After that, test and server share
 * only the folder of replies and the log file. A test that wants HTTPS makes its certificates
 * first and passes their paths in.
 */
#pragma once
// The stand-in for the online services (tests/fixtures/online_fake.py) on loopback: its
// reply files live in root(), every request it took is read back from its log.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/Files.h"
#include "common/Strings.h"
#include "tests/support/PeerProgram.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

// A CA (ca.pem) and a server certificate for 127.0.0.1 signed by it (server.pem,
// server.key) in `folder`, made by openssl.
inline bool makeTestCertificates(const std::string& folder) {
    int status = 0;
    // The && chain stops at the first step that fails, so status is zero only when both
    // certificates were made. The subjectAltName entry is there because TLS clients match an IP
    // address against it, not just the CN.
    runCommand("mkdir -p '" + folder + "' && cd '" + folder +
                   "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem "
                   "-days 2 -subj /CN=TestCA 2>/dev/null && "
                   "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
                   "-subj /CN=127.0.0.1 2>/dev/null && "
                   "printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf && "
                   "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                   "-out server.pem -days 2 -extfile ext.cnf 2>/dev/null",
               &status);
    return status == 0;
}

class OnlineFake {
public:
    // With a certificate and key it speaks HTTPS.
    OnlineFake(const TempDir& dir, const std::string& cert = "", const std::string& key = "")
        : root_(dir.file("served/")), log_(dir.file("requests.log")) {
        makeDirectories(root_ + "files/");
        std::vector<std::string> args = {"/usr/bin/python3",
                                          std::string(CVN_SOURCE_DIR) + "/tests/fixtures/online_fake.py",
                                          root_, log_};
        if (!cert.empty()) {
            args.push_back(cert);
            args.push_back(key);
        }
        // Keeps proxy settings from diverting loopback requests; both spellings are set because
        // clients differ in which they read. They stay set for the rest of the process.
        setenv("NO_PROXY", "127.0.0.1", 1);
        setenv("no_proxy", "127.0.0.1", 1);
        peer_ = std::make_unique<PeerProgram>(args, dir.file("fake.out"));
        // Waits for a whole line, so the port is not parsed from half a number. With no line in 20
        // seconds, port_ stays 0.
        peer_->waitForOutput([](const std::string& out) { return out.find('\n') != std::string::npos; },
                             20000);
        const std::string out = peer_->output();
        const size_t at = out.find("port ");
        if (at != std::string::npos) port_ = std::atoi(out.c_str() + at + 5);
    }

    int port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    const std::string& root() const { return root_; }
    // Replaces an earlier body of that name; the temporary stream closes at the end of its
    // statement, so the file is complete on return.
    void serve(const std::string& name, const std::string& body) const {
        makeDirectories(getFolder(root_ + name));
        std::ofstream(root_ + name, std::ios::binary) << body;
    }
    // One field ("method", "path" or "body") of every request so far, in order.
    std::vector<std::string> requests(const std::string& field = "path") const {
        // The log holds one JSON object per line. Line breaks inside a field become a backslash
        // and an n, so a body of two lines still comes back as one entry. A log not yet written
        // gives an empty list.
        const std::string script = log_ + ".py";
        std::ofstream(script) << "import json, sys\n"
                                 "try:\n    lines = open(sys.argv[1]).read().splitlines()\n"
                                 "except FileNotFoundError:\n    lines = []\n"
                                 "for l in lines:\n"
                                 "    sys.stdout.write(json.loads(l)[sys.argv[2]].replace('\\n', '\\\\n') + '\\n')\n";
        const std::string out = runCommand("/usr/bin/python3 '" + script + "' '" + log_ + "' " + field);
        std::vector<std::string> all;
        size_t start = 0;
        // An empty field keeps its place: "/a\n\n" gives "/a" and "".
        for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
            all.push_back(out.substr(start, end - start));
        return all;
    }
    const std::string& logPath() const { return log_; }

private:
    std::string root_, log_;
    // Its destructor terminates the server and waits for it to exit.
    std::unique_ptr<PeerProgram> peer_;
    int port_ = 0;
};

}  // namespace testsupport
