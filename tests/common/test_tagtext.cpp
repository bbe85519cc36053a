/*
 * Checks the helpers that pick elements and attributes out of tagged text by searching strings,
 * without building a tree. Most take the text together with a lowered copy: names are matched in
 * the copy, and values are cut from the original at the same offsets, so the two must stay equal
 * in length. End offsets let a caller read repeated elements in turn, and the take and remove
 * forms cut an element out instead. Results for broken or missing elements are plain strings, so
 * the tables pin down which of "", "empty" or the fallback comes back.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/Strings.h"
#include "common/TagText.h"

namespace {

TEST(TagText, FindsValueCaseInsensitivelyAndKeepsItsCase) {
    std::string text = "a<Name>Value</NAME>b";
    size_t end = 0;
    EXPECT_EQ(findTagValue("name", text, false, 0, &end), "Value");
    // Counting from 0, "a" is one character, <Name> fills 1 to 6, Value 7 to 11 and </NAME> 12 to
    // 18, so the end is 19.
    EXPECT_EQ(end, 19u);  // just after "</NAME>"
    EXPECT_EQ(text, "a<Name>Value</NAME>b");
    // With true the element goes out of the text along with its tags, leaving "ab"; a second
    // search then finds nothing and changes nothing.
    EXPECT_EQ(findTagValue("NAME", text, true), "Value");
    EXPECT_EQ(text, "ab");
    EXPECT_EQ(findTagValue("name", text, true), "");
    EXPECT_EQ(text, "ab");
}

TEST(TagText, LookupsInOneText) {
    const std::string text =
        "<Settings><Skin>Default Skin</Skin><EMPTY></EMPTY><outer><inner>In</inner>Out</outer>"
        "<names>plural</names><name>single</name><Open>no end"
        "<rep>1</rep><rep>2</rep><cut>a</cut>b</cut></Settings>";
    const std::string lowered = toLowerCase(text);
    // lowerName is written in lower case to match the lowered copy handed in with it.
    struct Case {
        const char* lowerName;
        const char* expected;
        const char* why;
    } cases[] = {
        {"skin", "Default Skin", "mixed-case tags, value case kept"},
        {"empty", "fallback", "an empty value reads as missing"},
        {"missing", "fallback", "no such element"},
        {"outer", "<inner>In</inner>Out", "another element inside is part of the value"},
        {"inner", "In", "the inner element is found on its own"},
        {"name", "single", "a longer name that begins with this one does not match"},
        {"open", "fallback", "opening tag without closing tag"},
        {"rep", "1", "the first of repeated elements wins"},
        {"cut", "a", "the first closing tag ends the value"},
    };
    // The three lookups must agree on each case, fallback included.
    for (const Case& c : cases) {
        EXPECT_EQ(getTagValue(text, lowered, c.lowerName, "fallback"), c.expected) << c.why;
        EXPECT_EQ(getTagValueOrDefault(text, lowered, c.lowerName, "fallback"), c.expected)
            << c.why;
        // A fresh copy for each case, so nothing done to it can reach the next one.
        std::string copy = text;
        EXPECT_EQ(lookupTagValue(c.lowerName, copy, "fallback", false), c.expected) << c.why;
    }
    // A null fallback reads as an empty string.
    EXPECT_EQ(getTagValue(text, lowered, "missing", nullptr), "");
}

TEST(TagText, RepeatedElementsAreReadInTurn) {
    const std::string text = "<rep>1</rep>\n<REP>2</rep><rep>3";
    const std::string lowered = toLowerCase(text);
    size_t end = 0;
    EXPECT_EQ(findTagValueInLowered(text, lowered, "rep", 0, end), "1");
    // <rep> takes 5 characters, the value 1 and </rep> 6, which makes 12.
    EXPECT_EQ(end, 12u);
    // end is both the start of this search and its result, which is how a caller walks through
    // repeated elements. The newline at 12 is passed over, the second element fills 13 to 24, and
    // end becomes 25.
    EXPECT_EQ(findTagValueInLowered(text, lowered, "rep", end, end), "2");
    EXPECT_EQ(end, 25u);
    // The third is unterminated: nothing found and the end offset stays as it was.
    EXPECT_EQ(findTagValueInLowered(text, lowered, "rep", end, end), "");
    EXPECT_EQ(end, 25u);
    // A stale lowered copy (another length) is not trusted.
    EXPECT_EQ(findTagValueInLowered(text, "stale", "rep", 0, end), "1");
}

TEST(TagText, TakeRemovesFromTextAndCopy) {
    std::string text = "<A>1</a>\n<B>Two</B><a>3</a>";
    std::string lowered = toLowerCase(text);
    std::string loweredValue;
    EXPECT_EQ(takeTagValue(text, lowered, "b", &loweredValue), "Two");
    // The lowered value is handed out as well, which spares the caller from lowering it again.
    EXPECT_EQ(loweredValue, "two");
    EXPECT_EQ(text, "<A>1</a>\n<a>3</a>");
    // The element has to leave both strings at once; otherwise later offsets found in the copy
    // would cut the text in the wrong place.
    EXPECT_EQ(lowered, toLowerCase(text));
    // Removal makes the next element of that name the first one, so repeated calls return 1, then
    // 3, then nothing. The newline between the elements stays.
    EXPECT_EQ(takeTagValue(text, lowered, "a"), "1");
    EXPECT_EQ(takeTagValue(text, lowered, "a"), "3");
    EXPECT_EQ(text, "\n");
    EXPECT_EQ(takeTagValue(text, lowered, "a"), "");
    EXPECT_EQ(text, "\n");

    // An unterminated element changes nothing; a stale copy is rebuilt first.
    text = "<x>1</x><y>open";
    // This has 12 characters against the 15 of the text, and the difference in length marks the
    // copy as stale.
    lowered = "wrong length";
    EXPECT_EQ(takeTagValue(text, lowered, "y"), "");
    EXPECT_EQ(text, "<x>1</x><y>open");
    EXPECT_EQ(takeTagValue(text, lowered, "x"), "1");
    EXPECT_EQ(text, "<y>open");
    EXPECT_EQ(lowered, "<y>open");
}

TEST(TagText, StartTagAttributes) {
    // The <sizes> element comes first to show that a search for "size" does not stop at a longer
    // name.
    const std::string text =
        "<sizes w=\"0\"/><SIZE Width=\"10\" height=\"20\">Body</size>"
        "<item name=\"X\"/><Font Name=\"Arial\">f</Font>";
    std::string lowered = toLowerCase(text);
    size_t end = 0;

    std::string attributes = findTagAttributes("size", text, lowered, 0, end);
    // The blank after the name is kept at the front of the attribute text.
    EXPECT_EQ(attributes, " Width=\"10\" height=\"20\"");
    // For an ordinary start tag, end is just after its '>', where the value begins.
    EXPECT_EQ(text.substr(end, 4), "Body");
    std::string loweredAttributes = toLowerCase(attributes);
    EXPECT_EQ(getAttributeValue(attributes, loweredAttributes, "width"), "10");
    EXPECT_EQ(getAttributeValue(attributes, loweredAttributes, "height"), "20");
    EXPECT_EQ(getAttributeValue(attributes, loweredAttributes, "depth"), "");

    EXPECT_EQ(findTagValueWithAttributes("size", text, lowered, 0, end), "Body");
    // When the value is read, end moves past the closing tag instead, here to the start of the
    // next element.
    EXPECT_EQ(text.substr(end, 5), "<item");

    // Self-closing: no value, and the attribute text ends before the '/'.
    EXPECT_EQ(findTagValueWithAttributes("item", text, lowered, 0, end), "empty");
    EXPECT_EQ(text[end - 1], '>');
    EXPECT_EQ(findTagAttributes("item", text, lowered, 0, end), " name=\"X\"");
    // Here end is at the '>' itself, one place earlier than after an ordinary start tag.
    EXPECT_EQ(text[end], '>');

    attributes = findTagAttributes("font", text, lowered, 0, end);
    EXPECT_EQ(getAttributeValue(attributes, toLowerCase(attributes), "name"), "Arial");
    EXPECT_EQ(findTagValueWithAttributes("font", text, lowered, 0, end), "f");

    EXPECT_EQ(findTagAttributes("missing", text, lowered, 0, end), "");
    EXPECT_EQ(findTagValueWithAttributes("missing", text, lowered, 0, end), "");

    // A stale copy is rebuilt and stored back.
    std::string stale = "x";
    EXPECT_EQ(findTagValueWithAttributes("size", text, stale, 0, end), "Body");
    // The copy is passed by reference and comes back corrected, so the caller can go on using it.
    EXPECT_EQ(stale, lowered);
}

TEST(TagText, StartTagCandidatesInTextOrder) {
    struct Case {
        std::string text;
        // The word "empty" means a start tag was found without attributes; "" means no usable
        // start tag was found.
        const char* attributes;  // findTagAttributes("size")
        // "" means that no value could be read, for example because the closing tag is missing;
        // "empty" marks the self-closing form.
        const char* value;       // findTagValueWithAttributes("size")
        const char* why;
    } cases[] = {
        {"<size>plain</size><size w=\"1\">x</size>", "empty", "plain",
         "a start tag without attributes comes first"},
        {"<size w=\"1\">open<size>v</size>", " w=\"1\"", "open<size>v",
         "elements of one name do not nest"},
        {"<size w=\"1\"", "", "", "start tag never closed"},
        {"<size w=\"1\">no closing tag", " w=\"1\"", "", "value never closed"},
        {"<size w=\"1\">a<size>b</size>", " w=\"1\"", "a<size>b", "first candidate wins"},
        {"<size", "", "", "nothing after the name"},
        {"<sizex>1</sizex><size>2</size>", "empty", "2", "longer names are skipped"},
        {"<size/>", "", "", "no blank before '/': neither form"},
        {"<size />", " ", "empty", "blank then '/>'"},
    };
    for (const Case& c : cases) {
        std::string lowered = toLowerCase(c.text);
        size_t end = 0;
        // Both searches start at 0 on one text, yet they can differ: with no closing tag the
        // attributes are still found while the value is not.
        EXPECT_EQ(findTagAttributes("size", c.text, lowered, 0, end), c.attributes) << c.why;
        EXPECT_EQ(findTagValueWithAttributes("size", c.text, lowered, 0, end), c.value) << c.why;
    }
}

TEST(TagText, AttributeValues) {
    // The search looks for the name followed by =" with no check of what stands before it. In the
    // first case width=" is met inside linewidth, so the result is 3 and not 5.
    struct Case {
        const char* attributes;
        const char* name;
        const char* value;
        const char* why;
    } cases[] = {
        {" linewidth=\"3\" width=\"5\"", "width", "3", "plain substring search: first wins"},
        {" a=\"Mixed Case\"", "a", "Mixed Case", "value keeps its case"},
        {" A=\"1\"", "a", "1", "name without regard to case"},
        {" a=1", "a", "", "unquoted"},
        {" a=\"1", "a", "", "closing quote missing"},
        {" a=", "a", "", "nothing after '='"},
        {" a = \"1\"", "a", "", "blanks around '=' are not read"},
        {" a=\"\"", "a", "", "empty value"},
        {"", "a", "", "no attributes"},
    };
    for (const Case& c : cases) {
        std::string attributes = c.attributes;
        EXPECT_EQ(getAttributeValue(attributes, toLowerCase(attributes), c.name), c.value) << c.why;
    }
}

// Every prefix of a document, as a reader meets truncated files: no reads out of range.
TEST(TagText, TruncatedTextIsSafe) {
    const std::string document =
        "<Root a=\"1\"><Item id=\"x\"/><Item id=\"y\">V</Item><Size w=\"1\" h=\"2\">S</Size>"
        "<name>n</name></Root>";
    // The <= takes in both the empty text and the complete document.
    for (size_t length = 0; length <= document.size(); ++length) {
        const std::string text = document.substr(0, length);
        std::string lowered = toLowerCase(text);
        // The last four names are no real element names; an empty name or a bare bracket must not
        // lead a search past the end either.
        for (const char* name : {"root", "item", "size", "name", "", "<", ">", "/"}) {
            size_t end = 0;
            std::string copy = text;
            // The results of these calls are dropped: the point is that they return without an
            // exception, such as the one substr throws for a start beyond the end.
            findTagValue(name, copy, true, 0, &end);
            // Starts exactly at the end of the text, the last offset that is still valid.
            findTagValueInLowered(text, lowered, name, length, end);
            findTagValueWithAttributes(name, text, lowered, 0, end);
            std::string attributes = findTagAttributes(name, text, lowered, 0, end);
            getAttributeValue(attributes, toLowerCase(attributes), "w");
            std::string takeText = text, takeLowered = lowered;
            takeTagValue(takeText, takeLowered, name);
            // Whether or not an element was taken, the copy must still be the lowered form of the
            // text.
            EXPECT_EQ(takeLowered, toLowerCase(takeText));
        }
    }
    std::string text = "<a>1</a>";
    EXPECT_EQ(findTagValue("a", text, false, 100), "");  // start beyond the end
}

TEST(TagText, SurroundString) {
    EXPECT_EQ(surroundString("<", "tag", ">"), "<tag>");
    EXPECT_EQ(surroundString("</", "", ">"), "</>");
    // A null on either side counts as nothing to add.
    EXPECT_EQ(surroundString(nullptr, "x", nullptr), "x");
}

}  // namespace
