/*
 * Feeds small documents, given as strings, to the XML layer and checks what it reads back, refuses
 * or saves. Reading tests go through two helpers: one parses a string, the other returns the text
 * of the root's first element child. Building tests start from an empty settings document, add
 * elements and attributes, then read them back or compare the saved bytes. Damaged and oversized
 * input has to yield a document that tests false. One test changes libxml2's global parser
 * defaults and has to restore them, since later tests run in the same process.
 */
#include "document/xml_document.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include "test_support.h"

namespace swsetting {
namespace {

// Passes the string's own size, so a NUL byte inside the text reaches the parser instead of ending
// the input.
XmlDocument parse(const std::string &text, int options = 0) {
    return parseXmlDocument(text.data(), text.size(), options);
}

// The text of the root's first element child.
std::optional<std::string> firstText(const std::string &document, std::size_t limit = 255) {
    XmlDocument doc = parse(document);
    // A missing document and an element without text both come back as nullopt, so a failed parse
    // is reported here. ASSERT_TRUE can't be used in a function that returns a value.
    EXPECT_TRUE(doc);
    if (!doc) return std::nullopt;
    return elementText(xmlFirstElementChild(xmlDocGetRootElement(doc.get())), limit);
}

// Only the element's own text counts: text before and after a child is joined ("x" and "y" give
// "xy"), and the child's text is left out. No text at all gives nullopt, not an empty string, even
// where an entity expands to nothing.
TEST(XmlDocument, ElementTexts) {
    struct Case {
        const char *body;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"<a>plain</a>", "plain"},
        {"<a/>", std::nullopt},
        {"<a><b>inner</b></a>", std::nullopt},
        {"<a>x<b>inner</b>y</a>", "xy"},
        {"<a>&amp;&lt;&#65;</a>", "&<A"},
        {"<a><![CDATA[<raw>]]></a>", "<raw>"},
        {"<a>&word;!</a>", "hello & more!"},
        {"<a>&empty;</a>", std::nullopt},
    };
    for (const Case &c : cases) {
        const std::string document =
            "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY word \"hello &amp; more\">"
            "<!ENTITY empty \"\">]><r>" +
            std::string(c.body) + "</r>";
        EXPECT_EQ(firstText(document), c.text) << c.body;
    }
}

TEST(XmlDocument, TextsAreCutAtTheLimit) {
    EXPECT_EQ(firstText("<r><a>abcdefgh</a></r>", 5), "abcde");
}

// A 60 KB document whose one text would expand to 20 MB: the parser takes
// it, and the text stops at the limit.
TEST(XmlDocument, EntityExpansionStopsAtTheLimit) {
    // The limit is the default 255, and a single reference brings 1000 characters, so the cut
    // falls inside the first entity's text.
    std::string refs;
    for (int i = 0; i < 20000; ++i) refs += "&a;";
    const std::string document =
        "<!DOCTYPE r [<!ENTITY a \"" + std::string(1000, 'x') + "\">]><r><a>" + refs + "</a></r>";
    EXPECT_EQ(firstText(document), std::string(255, 'x'));
}

TEST(XmlDocument, ExternalEntitiesNeverBringInAFile) {
    test::ScratchFolder folder;
    const std::string secret = folder.file("secret.txt");
    test::writeFile(secret, "secret-content");
    const std::string document =
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY ext SYSTEM \"file://" + secret +
        "\">]><r><a>[&ext;]</a></r>";
    // The brackets show that the text around the reference survives, so an empty result can't pass
    // for a skipped entity.
    EXPECT_EQ(firstText(document), "[]");
    // A host that turned on entity substitution for its own parses, or DTD
    // loading, changes nothing here.
    const int oldSubstitute = xmlSubstituteEntitiesDefault(1);
    const int oldLoad = xmlLoadExtDtdDefaultValue;
    xmlLoadExtDtdDefaultValue = XML_DETECT_IDS | XML_COMPLETE_ATTRS;
    // EXPECT_EQ carries on after a failure, so the two restoring lines below still run; an ASSERT
    // here could leave the changed defaults to later tests.
    EXPECT_EQ(firstText(document), "[]");
    xmlLoadExtDtdDefaultValue = oldLoad;
    xmlSubstituteEntitiesDefault(oldSubstitute);
}

TEST(XmlDocument, DamagedDocumentsGiveNoDocument) {
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<a>";
    // The NUL case needs its explicit length of 8 (3 + 1 + 4 bytes), because a string built from a
    // plain literal would end at the NUL.
    const std::string cases[] = {
        "",
        "not xml at all",
        "<r><a>cut off",
        std::string("<r>\0</r>", 8),
        "\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR",
        deep,
        "<r><a>&undefined;</a></r>",
    };
    // The message is cut to 20 bytes because the deep case alone is 15,000 bytes long.
    for (const std::string &bytes : cases) EXPECT_FALSE(parse(bytes)) << bytes.substr(0, 20);
}

// Each limit on what a document holds, just met and just passed: met, the
// document parses; passed, it gives none, in the recovering mode too. The
// document starts with padding so that its telling part straddles the
// pieces the parser is fed in.
TEST(XmlDocument, LimitsOnWhatADocumentHolds) {
    // The names differ (a0, a1 and so on) because a repeated attribute is an error in itself and
    // would hide the limit.
    const auto attributes = [](int count) {
        std::string text = "<r";
        for (int i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=\"1\"";
        return text + "/>";
    };
    // Splitting them shows that inherited namespaces count too: for 257, the root has 128 and the
    // child 129, neither over 256 alone.
    const auto namespaces = [](int count) {
        // Half on the root, the rest on its child.
        std::string text = "<r";
        for (int i = 0; i < count / 2; ++i)
            text += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
        text += "><c";
        for (int i = count / 2; i < count; ++i)
            text += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
        return text + "/></r>";
    };
    // The loops run to count inclusive, so count + 1 elements are nested and the innermost has
    // count ancestors.
    const auto ancestors = [](int count) {
        std::string text;
        for (int i = 0; i <= count; ++i) text += "<a>";
        for (int i = 0; i <= count; ++i) text += "</a>";
        return text;
    };
    // An internal subset of `size` bytes from its "[" to the end of the
    // declaration.
    const auto subset = [](int size) {
        // The comment's filler makes up the size: for 16384 it is 16384 - 3 - 15 - 7 = 16359
        // letters, where 3 stands for "[", "]" and ">". A size below 25 would wrap around in the
        // unsigned subtraction.
        const std::string entity = "<!ENTITY e \"x\">";
        const std::string frame = "<!---->";
        return "<!DOCTYPE r [" + entity + "<!--" +
               std::string(static_cast<std::size_t>(size) - 3 - entity.size() - frame.size(), 'c') +
               "-->]><r>&e;</r>";
    };
    struct Case {
        const char *limit;
        std::string met, passed;
    };
    const Case cases[] = {
        {"attributes on one element", attributes(256), attributes(257)},
        {"namespaces in scope", namespaces(256), namespaces(257)},
        {"ancestors of an element", ancestors(255), ancestors(256)},
        {"bytes of the internal subset", subset(16384), subset(16385)},
    };
    const std::string padding = "<!--" + std::string(4000, 'x') + "-->";
    for (const Case &c : cases) {
        // The braces turn the enum value into an int, as the list needs one element type.
        for (const int options : {0, int{XML_PARSE_RECOVER}}) {
            SCOPED_TRACE(std::string(c.limit) + (options ? ", recovering" : ""));
            // Searching backwards from position 0 only tests whether the text starts with the
            // DOCTYPE. That case goes in without padding, being over 16,000 bytes by itself.
            const bool doctype = c.met.rfind("<!DOCTYPE", 0) == 0;
            const std::string before = doctype ? "" : padding;
            EXPECT_TRUE(parse(before + c.met, options));
            EXPECT_FALSE(parse(before + c.passed, options));
        }
    }
}

// A parameter entity, used or only declared with a value, gives no
// document: it could bring the same declarations in any number of times.
TEST(XmlDocument, ParameterEntitiesGiveNoDocument) {
    const std::string cases[] = {
        "<!DOCTYPE r [<!ENTITY % p \"<!ENTITY e 'x'>\">]><r/>",
        "<!DOCTYPE r [<!ENTITY % p \"<!ENTITY e 'x'>\"> %p;]><r>&e;</r>",
        "<!DOCTYPE r [%undeclared;]><r/>",
    };
    for (const std::string &document : cases) {
        EXPECT_FALSE(parse(document)) << document;
        // Recovery tolerates syntax errors, so getting no document here too shows that the refusal
        // doesn't depend on them; the first case is even well-formed.
        EXPECT_FALSE(parse(document, XML_PARSE_RECOVER)) << document;
    }
}

TEST(XmlDocument, RecoverModeKeepsWhatItCouldBuild) {
    // Neither b nor the root is closed, which without the option gives no document.
    XmlDocument doc = parse("<r><a>1</a><b>2", XML_PARSE_RECOVER);
    ASSERT_TRUE(doc);
    EXPECT_EQ(elementName(xmlFirstElementChild(xmlDocGetRootElement(doc.get()))), "a");
}

TEST(XmlDocument, SafeTexts) {
    struct Case {
        std::string in, out;
    };
    // Valid UTF-8 passes unchanged. A byte that isn't part of a valid sequence is read as
    // ISO-8859-1 and encoded by itself, so C0 AF becomes C3 80 and C2 AF. The control-character
    // literal is split because a hex escape would otherwise swallow the "b" or "c" after it.
    const Case cases[] = {
        {"plain & <ok>", "plain & <ok>"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"caf\xe9", "caf\xc3\xa9"},                    // ISO-8859-1 byte
        {"\xc3", "\xc3\x83"},                          // cut-off sequence
        {"\xc0\xaf", "\xc3\x80\xc2\xaf"},              // overlong form
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},  // surrogate
        {"a\x01"
         "b\x1f"
         "c",
         "abc"},  // controls XML cannot hold
        {"tab\tline\nret\r", "tab\tline\nret\r"},
        {"\xef\xbf\xbe", ""},  // U+FFFE
    };
    for (const Case &c : cases) EXPECT_EQ(xmlSafeText(c.in), c.out);
}

// Literal text keeps "&amp;" as five characters, while content has its references resolved to "&".
// The last two checks show the same difference through the wrappers given to appendElement.
TEST(XmlDocument, BuiltElementsKeepLiteralTextsLiteral) {
    XmlDocument doc = newSettingsDocument("root");
    xmlNode *root = xmlDocGetRootElement(doc.get());
    appendTextElement(root, "literal", "a &amp; <b>");
    appendContentElement(root, "content", "a &amp; b");
    xmlNode *literal = xmlFirstElementChild(root);
    EXPECT_EQ(elementText(literal, 255), "a &amp; <b>");
    EXPECT_EQ(elementText(xmlNextElementSibling(literal), 255), "a & b");
    EXPECT_EQ(elementText(appendElement(root, "l", literalText("x &amp;")), 255), "x &amp;");
    EXPECT_EQ(elementText(appendElement(root, "c", contentText("x &amp;")), 255), "x &");
}

// Unlike an element's text, an empty attribute gives "" and only an absent one nullopt. The
// default declared for d doesn't count, as the element doesn't write it. Names are case-sensitive,
// and n:q is found by its local name. The limit applies after expansion: 3 leaves "v &".
TEST(XmlDocument, AttributeTexts) {
    std::string refs;
    for (int i = 0; i < 20000; ++i) refs += "&a;";
    const std::string document = "<!DOCTYPE r [<!ENTITY a \"" + std::string(1000, 'x') +
                                 "\"><!ATTLIST e d CDATA \"declared\">]><r>"
                                 "<e k=\"v &amp; w\" empty=\"\" big=\"" +
                                 refs + "\" xmlns:n=\"urn:n\" n:q=\"in ns\"/></r>";
    XmlDocument doc = parse(document);
    ASSERT_TRUE(doc);
    const xmlNode *e = xmlFirstElementChild(xmlDocGetRootElement(doc.get()));
    EXPECT_EQ(attributeText(e, "k", 255), "v & w");
    EXPECT_EQ(attributeText(e, "k", 3), "v &");
    EXPECT_EQ(attributeText(e, "empty", 255), "");
    EXPECT_EQ(attributeText(e, "missing", 255), std::nullopt);
    EXPECT_EQ(attributeText(e, "K", 255), std::nullopt);
    EXPECT_EQ(attributeText(e, "d", 255), std::nullopt);
    EXPECT_EQ(attributeText(e, "q", 255), "in ns");
    EXPECT_EQ(attributeText(e, "big", 255), std::string(255, 'x'));
}

TEST(XmlDocument, BuiltAttributesAreLiteral) {
    XmlDocument doc = newSettingsDocument("root");
    xmlNode *root = xmlDocGetRootElement(doc.get());
    // The control character is dropped, as XML can't hold it, while "&amp;" stays as written.
    setTextAttribute(root, "a", "x &amp; \"<y>\x01");
    setTextAttribute(root, "empty", "");
    EXPECT_EQ(attributeText(root, "a", 255), "x &amp; \"<y>");
    EXPECT_EQ(attributeText(root, "empty", 255), "");
}

TEST(XmlDocument, ElementsWithoutContentAndLiteralTexts) {
    XmlDocument doc = newSettingsDocument("r");
    xmlNode *root = xmlDocGetRootElement(doc.get());
    xmlNode *list = appendEmptyElement(root, "list");
    appendContentElement(list, "item", "1");
    xmlNode *text = appendContentElement(root, "text", "old<b/>");
    // Replaces the old content; the lone E9 byte is saved as C3 A9, and the markup characters are
    // escaped.
    setElementText(text, "a&b <c> \xe9");
    xmlNode *cleared = appendContentElement(root, "cleared", "x");
    // An empty text leaves no content behind, hence the self-closing element in the expected
    // output.
    setElementText(cleared, "");
    xmlChar *bytes = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc.get(), &bytes, &size, "UTF-8", 1);
    const std::string saved(reinterpret_cast<const char *>(bytes), static_cast<std::size_t>(size));
    // libxml2 allocated the buffer, so it is released with xmlFree, after the copy above.
    xmlFree(bytes);
    EXPECT_EQ(saved,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <list>\n    <item>1</item>\n"
              "  </list>\n  <text>a&amp;b &lt;c&gt; \xc3\xa9</text>\n  <cleared/>\n</r>\n");
}

// The bytes are UTF-8 under a UTF-16 label, so the parse fails if the label is believed and
// succeeds once the caller names the encoding.
TEST(XmlDocument, AForcedEncodingOverridesTheDeclaredOne) {
    const std::string labelled = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>\xc3\xa9</r>";
    EXPECT_FALSE(parseXmlDocument(labelled.data(), labelled.size()));
    XmlDocument doc = parseXmlDocument(labelled.data(), labelled.size(), 0, "UTF-8");
    ASSERT_TRUE(doc);
    EXPECT_EQ(elementText(xmlDocGetRootElement(doc.get()), 255), "\xc3\xa9");
}

}  // namespace
}  // namespace swsetting
