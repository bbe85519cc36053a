// The two purchase jobs: a cart of tracks bought from the music store, and one video
// bought from the music-video service and downloaded into the purchase folder.
//
// The buyer's card number and CCV travel only in the requests themselves (over HTTPS
// for payments, the certificate verified); every status or error text made from a
// reply or a request URL passes maskCardDetails first.
#include <curl/curl.h>

#include <memory>

#include "browser/BackgroundDownload.h"
#include "browser/CorvaneBackgroundWorker.h"
#include "common/Files.h"
#include "common/Http.h"
#include "common/Strings.h"
#include "common/TagText.h"
#include "library/OnlineServices.h"

namespace corvane {

namespace {

// Lets unique_ptr free the curl handle on every return path; unique_ptr skips the deleter for a
// null handle.
struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

// The buyer's details of a task's settings (names in any case, empty when missing).
struct Buyer {
    std::string firstName, lastName, address1, address2, city, state, zipCode, country, phone,
        email, card, month, year, ccv;
};

// Lowers the settings once and uses that copy for all the lookups. Apart from the country, the
// values come back as they were entered; the two purchase methods check for missing ones
// themselves.
Buyer readBuyer(const std::string& settings) {
    const std::string lowered = toLowerCase(settings);
    auto value = [&](const char* name) { return getTagValue(settings, lowered, name, ""); };
    Buyer b;
    b.firstName = value("purchase_firstname");
    b.lastName = value("purchase_lastname");
    b.address1 = value("purchase_address1");
    b.address2 = value("purchase_address2");
    b.city = value("purchase_city");
    b.state = value("purchase_state");
    b.zipCode = value("purchase_zipcode");
    b.country = value("purchase_country");
    b.phone = value("purchase_phonenumber");
    b.email = value("purchase_email");
    b.card = value("purchase_creditcardnumber");
    b.month = value("purchase_creditexpiremonth");
    b.year = value("purchase_creditexpireyear");
    b.ccv = value("purchase_ccv");
    // A display name may come first: "United States++US".
    const size_t join = b.country.find("++");
    // "United States++US" has the join at 13, so 15 characters go and "US" remains, the form the
    // state choice in purchaseFromMusicStore compares with. A country without "++" stays whole.
    if (join != std::string::npos) b.country.erase(0, join + 2);
    return b;
}

// The expiry year as two digits; empty when none was given.
std::string twoDigitYear(const std::string& year) {
    // "2027" gives "27", "7" gives "07", and "27" passes through unchanged.
    if (year.size() > 2) return year.substr(year.size() - 2);
    if (year.size() == 1) return "0" + year;
    return year;
}

// An element whose name matches exactly (with case), or the default.
std::string exactElement(const std::string& text, const std::string& name,
                         const std::string& fallback) {
    // Only a bare opening tag matches: one with attributes is not found and gives the fallback.
    const std::string open = "<" + name + ">", close = "</" + name + ">";
    const size_t start = text.find(open);
    if (start == std::string::npos) return fallback;
    const size_t from = start + open.size();
    // The search for the closing tag starts behind the opening one, so an earlier stray closing
    // tag cannot give a negative length.
    const size_t end = text.find(close, from);
    if (end == std::string::npos) return fallback;
    return text.substr(from, end - from);
}

// Collects the id elements of a task's source in order, each cut at its first colon: "123:7" gives
// "123", and an id without a colon is kept whole.
std::vector<std::string> idsOf(const std::string& src) {
    std::vector<std::string> ids;
    const std::string lowered = toLowerCase(src);
    size_t from = 0;
    for (;;) {
        // Reset on each pass, so a search that does not move past the previous position ends the
        // loop instead of repeating it.
        size_t end = 0;
        const std::string id = findTagValueInLowered(src, lowered, "id", from, end);
        if (end <= from) break;
        from = end;
        ids.push_back(id.substr(0, id.find(':')));
    }
    return ids;
}

}  // namespace

// Replaces the card number and CCV in a text bound for a status or error message. Callers pass the
// CCV in the form their request carried, since only that exact spelling is found.
std::string maskCardDetails(const std::string& text, const std::string& cardText,
                            const std::string& rawCard, const std::string& ccv) {
    // The card is looked for in the caller's encoded form, as entered, and URL-encoded, because a
    // reply may echo any of them. Empty forms are skipped.
    std::string out = text;
    for (const std::string& card : {cardText, rawCard, makeUrlSafe(rawCard, true)})
        if (!card.empty()) out = replaceAll(out, card, "ccnum");
    // A CCV is only a few digits that could turn up inside any other number, so it is replaced
    // only where its surroundings identify it: "&ccv=123" becomes "ccv" and ">123<" becomes
    // ">ccv<".
    if (!ccv.empty()) {
        out = replaceAll(out, "&ccv=" + ccv, "ccv");
        out = replaceAll(out, ">" + ccv + "<", ">ccv<");
    }
    return out;
}

// Buys the tracks in two requests over one curl handle: the first creates a cart from the ids in
// task.src, the second pays for it using the cart id from the first reply. Each problem ends the
// method through fail(), and a missing country or expiry year is caught before any card data is
// sent.
void CorvaneBackgroundWorker::purchaseFromMusicStore(BackgroundTask& task) {
    setStatusText(task, "Downloading song " + task.src);
    const OnlineServiceSettings service = getOnlineServiceSettings();
    const Buyer buyer = readBuyer(task.settings);
    const std::string card = makeUrlSafe(buyer.card, true);
    auto masked = [&](const std::string& text) {
        return maskCardDetails(text, card, buyer.card, buyer.ccv);
    };
    const std::string xmlns = "xmlns=\"" + service.storeNamespace + "\"";

    // One line item per id, so a source with ids 11 and 12 makes a cart of two tracks. The ids are
    // escaped because they come from the task's text.
    std::string cart = "<AddItems " + xmlns + "><Items>";
    for (const std::string& id : idsOf(task.src))
        cart += "<LineItem><MnetId>" + escapeXmlText(id) +
                "</MnetId><ItemType>Track</ItemType><Format>MP3</Format><Price>0.99</Price>"
                "</LineItem>";
    cart += "</Items></AddItems>";

    std::string reply;
    const int expected = 0;
    // These locals exist to fill the sink that both requests share; nothing in this method reads
    // the progress or sets cancel.
    std::atomic<double> progress{0};
    std::atomic<bool> cancel{false};
    StoreReplySink sink{reply, expected, progress, cancel};
    std::unique_ptr<CURL, EasyDeleter> handle(ensureHttpLibrary() ? curl_easy_init() : nullptr);

    std::string answer = storeRequest(sink, handle.get(), "method=cart.addItems&format=XML", cart,
                                      false, true);
    // A reply without a Success element, an empty one included, reads as "false" and so counts as
    // a failure.
    if (exactElement(answer, "Success", "false") != "true") {
        fail(task, "Failed to create cart (" + masked(answer) + ")");
        return;
    }
    const std::string cartId = exactElement(answer, "CartId", "false");
    if (buyer.country.empty()) {
        fail(task, "Failed download song " + task.src + " (Country not selected)");
        return;
    }
    const std::string year = twoDigitYear(buyer.year);
    if (year.empty()) {
        fail(task, "Failed download song " + task.src + " (Credit card details incomplete)");
        return;
    }
    auto x = escapeXmlText;
    // The buyer's own state is sent only when the country is exactly "US"; any other country sends
    // "FL".
    const std::string state = buyer.country == "US" ? buyer.state : std::string("FL");
    // Each buyer field passes through x, so that a "&" or "<" in a name or address cannot break
    // the XML. The year is put behind a literal "20": "2027" was cut to "27" above and goes out as
    // "2027" again.
    const std::string purchase =
        "<Purchase " + xmlns + "><User>" + "<FirstName>" + x(buyer.firstName) + "</FirstName>" +
        "<LastName>" + x(buyer.lastName) + "</LastName>" + "<EmailAddress>" + x(buyer.email) +
        "</EmailAddress>" + "<BillingAddress>" + "<AddressLine1>" + x(buyer.address1) +
        "</AddressLine1>" + "<AddressLine2>" + x(buyer.address2) + "</AddressLine2>" + "<City>" +
        x(buyer.city) + "</City>" + "<State>" + x(state) + "</State>" + "<PostalCode>" +
        x(buyer.zipCode) + "</PostalCode>" + "<Country>" + x(buyer.country) +
        "</Country> </BillingAddress>" + "<CreditCard>" + "<FirstName>" + x(buyer.firstName) +
        "</FirstName>" + "<LastName>" + x(buyer.lastName) + "</LastName>" + "<Number>" + x(card) +
        "</Number>" + "<CVV>" + x(buyer.ccv) + "</CVV>" + "<CardType>Visa</CardType>" +
        "<ExpirationMonth>" + x(buyer.month) + "</ExpirationMonth>" + "<ExpirationYear>20" +
        x(year) + "</ExpirationYear> </CreditCard>" + "</User></Purchase>";
    // The cart id comes from the store's reply and the other two values from the service settings,
    // so all three are encoded before they join the query.
    const std::string query = "method=cart.purchase&CartId=" + makeUrlSafe(cartId, false) +
                              "&userDomain=" + makeUrlSafe(service.storeUserDomain, false) +
                              "&userIp=" + makeUrlSafe(service.storeUserIp, false) + "&format=XML";
    answer = storeRequest(sink, handle.get(), query, purchase, true, true);
    if (exactElement(answer, "Success", "false") != "true")
        fail(task, "Failed to purchase (" + masked(answer) + ")");
}

// Works in two transfers on one handle. The first sends the buyer's details as a query string and
// collects the reply in task.responseText; a reply that starts with "http" is the address of the
// bought video, and anything else is treated as an error text. The second transfer downloads from
// that address. Missing country, card number or expiry year fails the task before a request is
// made.
void CorvaneBackgroundWorker::purchaseFromVideoService(BackgroundTask& task) {
    setStatusText(task, "Downloading song " + task.src);
    const OnlineServiceSettings service = getOnlineServiceSettings();
    const Buyer buyer = readBuyer(task.settings);
    auto safe = [](const std::string& text) { return makeUrlSafe(text, false); };

    std::string url = "https://" + service.videoPaymentHost + service.videoPaymentPath + "?" +
                      "fn=" + safe(buyer.firstName) + "&ln=" + safe(buyer.lastName) +
                      "&ad=" + safe(buyer.address1) + "&ad2=" + safe(buyer.address2) +
                      "&cy=" + safe(buyer.city) + "&st=" + safe(buyer.state) +
                      "&zip=" + safe(buyer.zipCode);
    if (buyer.country.empty()) {
        fail(task, "Failed download song " + task.src + " (Country not selected)");
        return;
    }
    url += "&ctry=" + safe(buyer.country) + "&ph=" + makeUrlSafe(buyer.phone, true) +
           "&em=" + safe(buyer.email);
    const std::string card = makeUrlSafe(buyer.card, true);
    if (card.empty()) {
        fail(task, "Failed download song " + task.src + " (Credit card details incomplete)");
        return;
    }
    std::string month = trimSpaces(buyer.month);
    // Pads the month to two digits, so "7" becomes "07". The size test also keeps the unsigned
    // subtraction from wrapping for longer texts.
    if (month.size() < 2) month.insert(0, 2 - month.size(), '0');
    url += "&ccnum=" + card + "&mth=" + safe(month);
    const std::string year = twoDigitYear(buyer.year);
    if (year.empty()) {
        fail(task, "Failed download song " + task.src + " (Credit card details incomplete)");
        return;
    }
    // One video is bought per task: only the first id is used, and a source without ids sends an
    // empty product id.
    const std::vector<std::string> ids = idsOf(task.src);
    const std::string productId = ids.empty() ? std::string() : ids[0];
    url += "&yr=" + safe(year) + "&ccv=" + safe(buyer.ccv) + "&pid=" + safe(productId);
    // The CCV is passed URL-encoded because that is how it stands in the request URL, which the
    // last error message below includes.
    auto masked = [&](const std::string& text) {
        return maskCardDetails(text, card, buyer.card, safe(buyer.ccv));
    };

    std::unique_ptr<CURL, EasyDeleter> handle(ensureHttpLibrary() ? curl_easy_init() : nullptr);
    if (!handle) {
        fail(task, "Failed to purchase song. Your credit card details may be incorrect.");
        return;
    }
    CURL* h = handle.get();
    // Runs before the options below, since a later curl_easy_setopt replaces an earlier value for
    // the same option.
    prepareServiceHandle(h, service);
    // The payment goes over HTTPS only, even through a redirect.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collectResponseCallback);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &task);
    // Clears what an earlier transfer may have left in the task. The reply text matters most: its
    // first characters decide below whether the payment went through.
    task.responseText.clear();
    task.failed = false;
    task.bytesReceived = 0;
    task.bytesExpected = 0;
    task.abandoned = false;
    task.httpStatus = 0;
    // The pointer is nulled after closing so that the check at the end of the method does not
    // close the same file twice.
    if (task.outputFile) {
        fclose(task.outputFile);
        task.outputFile = nullptr;
    }
    // Trailing slashes go, so "/music/" becomes "/music" and the status line can name the last
    // folder; a lone "/" is kept.
    std::string folder = task.dst;
    while (endsWith(folder, "/") && folder.size() > 1) folder.pop_back();
    if (!isDirectory(folder)) makeDirectory(folder);
    setStatusText(task, "Downloading song to " + getFileName(folder));

    // CURLE_OK says only that the transfer worked, so the reply text still has to be examined in
    // the branches below.
    if (curl_easy_perform(h) != CURLE_OK) {
        fail(task, "Failed to purchase song. Your credit card details may be incorrect.");
    } else if (startsWithNoCase(task.responseText, "http")) {
        std::string address = task.responseText;
        // A line end or blank after the address would otherwise become part of the URL.
        while (!address.empty() && (address.back() == '\n' || address.back() == '\r' ||
                                     address.back() == ' '))
            address.pop_back();
        // The video itself may come from any web server; only the payment was HTTPS-only.
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        // libcurl copies string options, so the local address need not outlive this block.
        curl_easy_setopt(h, CURLOPT_URL, address.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        const CURLcode code = performDownload(*this, h, task);
        // A status of 0, the value set before the transfers, is accepted as "none recorded". A 404
        // fails here even when curl itself reports success, and the message then shows Err: 0.
        const bool ok = code == CURLE_OK &&
                        (task.httpStatus == 0 || (task.httpStatus >= 200 && task.httpStatus < 300));
        // An abandoned download ends without being reported as a failure.
        if (!ok && !task.abandoned)
            fail(task, "Failed to download song " + task.src + " from " +
                           maskCardDetails(address, card, buyer.card, "") + " (Err: " +
                           std::to_string(static_cast<int>(code)) + ")");
    } else {
        // Both parts need masking: the URL holds the card number and CCV, and the reply may repeat
        // them.
        fail(task, "Failed to purchase song. " + masked(task.responseText) +
                       " - Request URL:" + masked(url));
    }
    // Reached after success and after either kind of failure, so a file the download left open is
    // closed in each case.
    if (task.outputFile) {
        fclose(task.outputFile);
        task.outputFile = nullptr;
    }
}

}  // namespace corvane
