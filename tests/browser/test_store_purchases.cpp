// Purchases against a recording stand-in server (HTTP and HTTPS on one port, its CA
// made by openssl): the music store's cart and purchase documents read back by Python's
// xml.etree, the video service's payment query and download, the failure texts, and
// that no text the program shows holds the card number or the CCV.
#include <gtest/gtest.h>

#include <fstream>

#include "browser/CorvaneBackgroundWorker.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "library/OnlineServices.h"
#include "tests/support/OnlineFake.h"
#include "tests/support/TestSupport.h"

using corvane::BackgroundTask;
using corvane::CorvaneBackgroundWorker;
using testsupport::runCommand;
using testsupport::TempDir;

namespace {

// The separators are mixed on purpose. The requests below carry 4111%2011111111%201111: the hyphen
// is dropped and the spaces are percent-encoded.
constexpr const char* kCard = "4111 1111-1111 1111";
constexpr const char* kCcv = "987";

// The value is inserted without escaping, so characters such as & and < reach the settings text
// raw.
std::string element(const char* name, const std::string& value) {
    return std::string("<") + name + ">" + value + "</" + name + ">";
}

// The buyer's settings as the skin's purchase action writes them.
std::string buyer(const std::string& country, const std::string& year,
                  const std::string& card = kCard) {
    // The names contain & and < to exercise escaping in both the XML documents and the query
    // string. The month has a leading space, which the store receives as it is and the video
    // service receives as "03".
    return element("PURCHASE_FIRSTNAME", "Ann & Co") + element("PURCHASE_LASTNAME", "<Lee>") +
           element("PURCHASE_ADDRESS1", "1 Main St") + element("PURCHASE_ADDRESS2", "") +
           element("PURCHASE_CITY", "Springfield") + element("PURCHASE_STATE", "OR") +
           element("PURCHASE_ZIPCODE", "97477") + element("PURCHASE_COUNTRY", country) +
           element("PURCHASE_PHONENUMBER", "(555) 123-4567") +
           element("PURCHASE_EMAIL", "ann@example.org") +
           element("PURCHASE_CREDITCARDNUMBER", card) +
           element("PURCHASE_CREDITEXPIREMONTH", " 3") +
           element("PURCHASE_CREDITEXPIREYEAR", year) + element("PURCHASE_CCV", kCcv);
}

// Gives each test a fresh fake server and worker, while the certificates are made once for the
// whole suite. Tests queue a task with run(), then compare the requests the fake recorded and the
// texts the worker produced.
class Purchases : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certificates = new TempDir("cvn-purchase-ca");
        made = testsupport::makeTestCertificates(certificates->file("ca"));
    }
    static void TearDownTestSuite() { delete certificates; }

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // certificates or a listening port.
        ASSERT_TRUE(made);
        fake = std::make_unique<testsupport::OnlineFake>(dir, certificates->file("ca/server.pem"),
                                                         certificates->file("ca/server.key"));
        ASSERT_GT(fake->port(), 0);
        // These settings are shared beyond this object, which is why TearDown puts the defaults
        // back. Both services point at the same fake, and caFile lets the client verify the fake's
        // certificate.
        OnlineServiceSettings s;
        s.storeHost = fake->host();
        s.storeApiKey = "ABCDEFGHIJKLMNOPQRSTUVWXY";
        s.storeSigningKey = "k3yk3yk3yk3";
        s.storeNamespace = "urn:test:store";
        s.storeUserDomain = "dj.example";
        s.storeUserIp = "10.0.0.1";
        s.videoPaymentHost = fake->host();
        s.caFile = certificates->file("ca/ca.pem");
        setOnlineServiceSettings(s);
        // Without automatic start, tasks advance through the runNextTask() calls in run(), which
        // keeps the order of requests predictable.
        worker.autoStart = false;
        worker.log = [this](const std::string& line) { logLines += line + "\n"; };
    }
    void TearDown() override { setOnlineServiceSettings(OnlineServiceSettings()); }

    // Queues one task and works it off before returning, so the caller can check the result at
    // once. Its error and status texts are added to shown, where expectNoCardInTexts() later
    // searches them.
    BackgroundTask* run(corvane::BackgroundTaskKind kind, const std::string& src,
                        const std::string& dst, const std::string& settings) {
        BackgroundTask* task = worker.addTask(kind, src, dst, settings);
        // Stops when the task is done or when the worker has nothing left to run, so a task that
        // never finishes does not hang the test on an empty queue.
        while (!task->done.load() && worker.runNextTask()) {
        }
        shown += worker.getErrorText(*task) + "\n" + worker.getTaskStatusText(*task) + "\n";
        return task;
    }
    // Python's reading of an XML document: the text of each path asked for, one a line.
    std::string xmlValues(const std::string& document, const std::string& paths) {
        // The same file is overwritten on each call; the temporary stream is closed before Python
        // opens it.
        const std::string file = dir.file("doc.xml");
        std::ofstream(file) << document;
        // The root tag comes first, then one line for each name, with repeated elements joined by
        // "|". The namespace in the script must match storeNamespace in SetUp, or the lines come
        // out empty. A document that is not well-formed makes Python fail, so a match also proves
        // the escaping.
        return runCommand("/usr/bin/python3 -c '\nimport sys, xml.etree.ElementTree as E\n"
                          "r = E.parse(sys.argv[1]).getroot()\nprint(r.tag)\n"
                          "for p in sys.argv[2].split(\",\"):\n"
                          "    print(\"|\".join(e.text or \"\" for e in r.iter(\"{urn:test:store}\" + p)))\n' '" +
                          file + "' '" + paths + "'");
    }
    // Call this after the runs, since it searches what they have collected so far. "4111" finds
    // the start of the number in either spelling, and "11111111" finds the middle groups once the
    // hyphen is gone.
    void expectNoCardInTexts() {
        for (const std::string& text : {shown, logLines}) {
            EXPECT_EQ(text.find("4111"), std::string::npos) << text;
            EXPECT_EQ(text.find("11111111"), std::string::npos) << text;
            EXPECT_EQ(text.find(kCcv), std::string::npos) << text;
        }
    }

    static inline TempDir* certificates = nullptr;
    static inline bool made = false;
    // Members are destroyed in reverse order, so the worker goes first, then the fake server, and
    // the folder the fake was given goes last.
    TempDir dir{"cvn-purchase"};
    std::unique_ptr<testsupport::OnlineFake> fake;
    CorvaneBackgroundWorker worker;
    std::string shown, logLines;
};

// --- the music store ----------------------------------------------------------------------------

TEST_F(Purchases, StoreCartThenSignedPurchaseOverHttps) {
    // The reply is named after the method in the query. Its CartId, C42, must come back in the
    // purchase request.
    fake->serve("store-cart.addItems.xml",
                "<Response><Success>true</Success><CartId>C42</CartId></Response>");
    fake->serve("store-cart.purchase.xml", "<Response><Success>true</Success></Response>");
    // Two ids give one cart with two items. For "111:x" just the part before the colon is sent,
    // and "Germany++DE" supplies the country code after the plus signs.
    BackgroundTask* task = run(corvane::kTaskMedianetDownload, "<id>111:x</id><id>222</id>", "",
                               buyer("Germany++DE", "2027"));
    EXPECT_FALSE(task->failed.load()) << task->errorText;

    const std::vector<std::string> paths = fake->requests();
    ASSERT_EQ(paths.size(), 2u);
    // The cart goes over plain HTTP, but the purchase, which carries the card, must use HTTPS.
    EXPECT_EQ(fake->requests("scheme"), (std::vector<std::string>{"http", "https"}));
    EXPECT_EQ(fake->requests("method"), (std::vector<std::string>{"POST", "POST"}));
    EXPECT_TRUE(startsWith(paths[0], "/?method=cart.addItems&format=XML&ApiKey=ABCDEFGHIJKLMNOPQRSTUVWXY&signature="))
        << paths[0];
    EXPECT_TRUE(startsWith(paths[1], "/?method=cart.purchase&CartId=C42&userDomain=dj.example"
                                     "&userIp=10.0.0.1&format=XML&ApiKey="))
        << paths[1];
    // Each signature is the HMAC-MD5 of the query before it.
    for (const std::string& path : paths) {
        // The signed text starts after "/?" and ends before "&signature=", hence the offset 2 and
        // the length at - 2. The sed and tr steps cut the openssl output down to the bare digest.
        const size_t at = path.find("&signature=");
        const std::string digest =
            runCommand("printf %s '" + path.substr(2, at - 2) +
                       "' | openssl dgst -md5 -hmac k3yk3yk3yk3 | sed 's/.*= //' | tr -d '\\n'");
        // 11 is the length of "&signature="; comparing the rest of the path also shows that the
        // signature is the last parameter.
        EXPECT_EQ(path.substr(at + 11), digest);
    }

    const std::vector<std::string> bodies = fake->requests("body");
    EXPECT_EQ(xmlValues(bodies[0], "MnetId,ItemType,Format,Price"),
              "{urn:test:store}AddItems\n111|222\nTrack|Track\nMP3|MP3\n0.99|0.99\n");
    // The names occur twice in the document, so they print twice. State is FL although the buyer
    // entered OR, because the country is not US; the US case in the next test keeps OR. CardType
    // has no setting in buyer() and still arrives as Visa.
    EXPECT_EQ(xmlValues(bodies[1], "FirstName,LastName,State,Country,Number,CVV,CardType,"
                                   "ExpirationMonth,ExpirationYear,AddressLine1,PostalCode"),
              "{urn:test:store}Purchase\nAnn & Co|Ann & Co\n<Lee>|<Lee>\nFL\nDE\n"
              "4111%2011111111%201111\n987\nVisa\n 3\n2027\n1 Main St\n97477\n");
    // The phone number is not sent.
    EXPECT_EQ(bodies[1].find("555"), std::string::npos);
    expectNoCardInTexts();
}

TEST_F(Purchases, StoreStateYearAndFailures) {
    // This reply has no enclosing Response element, and the values are still found.
    fake->serve("store-cart.addItems.xml", "<Success>true</Success><CartId>C1</CartId>");
    // The purchase reply echoes the card: the error text must not.
    fake->serve("store-cart.purchase.xml",
                "<Success>false</Success><Echo>4111%2011111111%201111 <CVV>987</CVV></Echo>");
    // One row is one purchase attempt. A null state means that no purchase document is expected,
    // so its contents are not examined.
    struct Case {
        const char* country;
        const char* year;
        size_t requests;     // cart, then purchase
        const char* state;   // in the purchase document
        const char* expiry;  // ExpirationYear
        const char* error;
    };
    // The year "7" becomes 2007. The rows with a missing country or year still count 1 request,
    // because the cart is created before those details are checked. In the first error the echoed
    // number and code are replaced by "ccnum" and "ccv".
    const Case cases[] = {
        {"US", "7", 2, "OR", "2007", "Failed to purchase (<Success>false</Success><Echo>ccnum <CVV>ccv</CVV></Echo>)"},
        {"", "27", 1, nullptr, nullptr, "Failed download song <id>1</id> (Country not selected)"},
        {"US", "", 1, nullptr, nullptr, "Failed download song <id>1</id> (Credit card details incomplete)"},
    };
    // The fake's request list grows over the whole test, so each row is judged by the difference:
    // the total goes from 0 to 2, 3 and 4.
    size_t seen = 0;
    for (const Case& c : cases) {
        BackgroundTask* task = run(corvane::kTaskMedianetDownload, "<id>1</id>", "", buyer(c.country, c.year));
        EXPECT_TRUE(task->failed.load());
        EXPECT_EQ(worker.getErrorText(*task), c.error);
        const std::vector<std::string> bodies = fake->requests("body");
        // This has to be an ASSERT: bodies.back() below needs at least one request, and a wrong
        // count would spoil the rows that follow.
        ASSERT_EQ(bodies.size() - seen, c.requests) << c.country << c.year;
        if (c.state) {
            EXPECT_EQ(xmlValues(bodies.back(), "State,ExpirationYear"),
                      std::string("{urn:test:store}Purchase\n") + c.state + "\n" + c.expiry + "\n");
        }
        seen = bodies.size();
    }
    // A refused cart: its reply, no purchase.
    fake->serve("store-cart.addItems.xml", "<Success>false</Success>");
    BackgroundTask* task = run(corvane::kTaskMedianetDownload, "<id>1</id>", "", buyer("US", "27"));
    EXPECT_EQ(worker.getErrorText(*task), "Failed to create cart (<Success>false</Success>)");
    // One more than before, 5 in all: the refused cart ends the task.
    EXPECT_EQ(fake->requests().size(), seen + 1);
    expectNoCardInTexts();
}

// --- the music-video service --------------------------------------------------------------------

TEST_F(Purchases, VideoQueryInOrderThenDownloadIntoThePurchaseFolder) {
    // Larger than 64 KiB, so a download cut short at a buffer of that size would show up in the
    // comparison.
    const std::string video(70000, 'v');
    fake->serve("files/clip.mp4", video);
    // The payment reply is the download address itself. The upper-case scheme and the trailing
    // line break must both be tolerated.
    fake->serve("linkpoint/lumolinkpoint.pl", "HTTPS://" + fake->host() + "/files/clip.mp4\r\n");
    const std::string folder = dir.file("Purchased Songs");
    // The part of the id before the first colon, VID9, goes out as pid. The address behind it is
    // not requested; the download comes from the payment reply.
    BackgroundTask* task = run(corvane::kTaskVidaltoDownload, "<id>VID9:http://p/1.mp4</id>", folder,
                               buyer("United States++US", "2027"));
    EXPECT_FALSE(task->failed.load()) << worker.getErrorText(*task);
    // The task starts with a folder as its destination and ends with the full file path, named
    // after the last part of the replied address. The test does not create the folder, so the task
    // has to.
    EXPECT_EQ(task->dst, folder + "/clip.mp4");
    EXPECT_EQ(readFileToString(folder + "/clip.mp4"), video);

    const std::vector<std::string> paths = fake->requests();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(fake->requests("scheme")[0], "https");
    // The parameters are compared in their exact order, with the empty ad2 included. "(555)
    // 123-4567" loses its brackets and hyphen and becomes 555%201234567, " 3" is padded to 03, and
    // 2027 is shortened to 27.
    EXPECT_EQ(paths[0],
              "/linkpoint/lumolinkpoint.pl?fn=Ann%20%26%20Co&ln=%3CLee%3E&ad=1%20Main%20St&ad2="
              "&cy=Springfield&st=OR&zip=97477&ctry=US&ph=555%201234567&em=ann%40example.org"
              "&ccnum=4111%2011111111%201111&mth=03&yr=27&ccv=987&pid=VID9");
    EXPECT_EQ(paths[1], "/files/clip.mp4");
    expectNoCardInTexts();
}

TEST_F(Purchases, VideoRefusalAndIncompleteDetailsNeverShowTheCard) {
    // The payment script answers with the request it got, card and all.
    OnlineServiceSettings s = getOnlineServiceSettings();
    // With this path the fake answers with the request line, so the card details come back inside
    // the reply that goes into the error text.
    s.videoPaymentPath = "/echo/pay.pl";
    setOnlineServiceSettings(s);
    BackgroundTask* task = run(corvane::kTaskVidaltoDownload, "<id>V1</id>", dir.file("out"),
                               buyer("DE", "27"));
    EXPECT_TRUE(task->failed.load());
    const std::string error = worker.getErrorText(*task);
    // The number is replaced by "ccnum", while "&ccv=987" is replaced as a whole by "ccv", which
    // is why the text reads yr=27ccv.
    const std::string query = "?fn=Ann%20%26%20Co&ln=%3CLee%3E&ad=1%20Main%20St&ad2=&cy=Springfield"
                              "&st=OR&zip=97477&ctry=DE&ph=555%201234567&em=ann%40example.org"
                              "&ccnum=ccnum&mth=03&yr=27ccv&pid=V1";
    // The masked query is expected twice, once in the echoed reply and once in the request
    // address.
    EXPECT_EQ(error, "Failed to purchase song. /echo/pay.pl" + query + " - Request URL:https://" +
                         fake->host() + "/echo/pay.pl" + query);
    // The echoed reply is no download address, so nothing is requested after the payment query.
    EXPECT_EQ(fake->requests().size(), 1u);

    // Details missing: the texts come before any request.
    const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
        {"", "27", kCard, "Failed download song <id>V1</id> (Country not selected)"},
        {"DE", "27", "", "Failed download song <id>V1</id> (Credit card details incomplete)"},
        {"DE", "", kCard, "Failed download song <id>V1</id> (Credit card details incomplete)"},
    };
    // Each row leaves out one detail: the country, the card number or the year.
    for (const auto& [country, year, card, text] : cases) {
        task = run(corvane::kTaskVidaltoDownload, "<id>V1</id>", dir.file("out"), buyer(country, year, card));
        EXPECT_EQ(worker.getErrorText(*task), text);
    }
    // Still the single request from the first run. Unlike the store, which creates its cart first,
    // this service checks the details before sending anything.
    EXPECT_EQ(fake->requests().size(), 1u);
    expectNoCardInTexts();
}

}  // namespace
