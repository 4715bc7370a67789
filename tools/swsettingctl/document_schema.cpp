#include "document_schema.h"

#include <string>

#include "family.h"
#include "field_description.h"
#include "stored_while.h"

namespace swsettingctl {

namespace {

// The characters a text field refuses: controls (C0 and DEL) and the two
// non-characters XML cannot hold.
constexpr const char *kTextPattern = "^[^\\u0000-\\u001f\\u007f\\ufffe\\uffff]*$";

bool isBoolean(const Node &node) {
    return node.codesOnly && node.codes.size() == 2 && node.codes[0].code == 0 &&
           std::string(node.codes[0].name) == "false" && node.codes[1].code == 1 &&
           std::string(node.codes[1].name) == "true";
}

// A number as load takes it: a JSON integer in range, or a code's name as
// show prints it (a boolean field also true and false).
Json integerSchema(const Node &node) {
    Json range = {{"type", "integer"}};
    if (node.type == NodeType::Signed) {
        range["minimum"] = node.min;
        range["maximum"] = static_cast<int64_t>(node.max);
    } else {
        range["minimum"] = static_cast<uint64_t>(node.min);
        range["maximum"] = node.max;
    }
    if (node.codes.empty()) return range;
    // Every code a read may give, a code the writer stores otherwise too,
    // and 0, which a read leaves where the file gives no value: load takes
    // such a value back only where it is the stored one.
    Json numbers = Json::array();
    Json names = Json::array();
    if (codeOf(node, 0) == nullptr) numbers.push_back(0);
    for (const CodeName &code : node.codes) {
        numbers.push_back(code.code);
        names.push_back(typedName(code.name));
    }
    Json choices = Json::array();
    choices.push_back(node.codesOnly ? Json{{"enum", numbers}} : range);
    choices.push_back({{"enum", names}});
    if (isBoolean(node)) choices.push_back({{"type", "boolean"}});
    return {{"anyOf", choices}};
}

Json textSchema(const Node &node, bool nullText) {
    Json schema = {{"type", "string"}, {"maxLength", node.size - 1}, {"pattern", kTextPattern}};
    if (nullText) schema["not"] = {{"const", "(null)"}};
    return schema;
}

Json groupSchema(const Node &node, bool nullText);

Json memberSchema(const Node &node, bool nullText) {
    Json schema;
    switch (node.type) {
        case NodeType::Group: {
            if (node.capacity == 0) return groupSchema(node, nullText);
            schema = {{"type", "array"},
                      {"maxItems", node.capacity},
                      {"items", groupSchema(node, nullText)}};
            std::string what = "at most " + std::to_string(node.capacity) + " entries";
            if (!node.countName.empty()) what += "; " + node.countName + " is their number";
            if (node.matchKey != nullptr) {
                schema["items"]["required"] = Json::array({node.matchKey});
                what += "; entries are matched with the stored ones by " +
                        std::string(node.matchKey) + ", not by position";
            }
            schema["description"] = what;
            return schema;
        }
        case NodeType::Text:
            schema = textSchema(node, nullText);
            break;
        case NodeType::Password:
            // Any bytes survive an encrypted password; neither kind holds
            // a control character.
            schema = {{"type", "string"}, {"maxLength", node.size - 1}, {"pattern", kTextPattern}};
            schema["writeOnly"] = true;
            break;
        case NodeType::List:
            schema = {{"type", "array"},
                      {"maxItems", node.size},
                      {"items", {{"type", "integer"}, {"minimum", 0}, {"maximum", 65535}}}};
            break;
        default:
            schema = integerSchema(node);
    }
    std::string description = describeField(node);
    if (node.readOnly) {
        schema["readOnly"] = true;
        description += "; load leaves it as it is";
    }
    schema["description"] = description;
    return schema;
}

// A member's values as a document gives them: numbers, names (and, for a
// boolean, true and false).
Json valuesJson(const Node &node, const std::vector<uint64_t> &values) {
    Json all = Json::array();
    for (uint64_t value : values) {
        all.push_back(value);
        if (const CodeName *code = codeOf(node, value)) all.push_back(typedName(code->name));
        if (isBoolean(node)) all.push_back(value != 0);
    }
    return all;
}

// "if SMTPAuth is no-login, then no username and no password".
Json storedWhileSchema(const Node &node) {
    Json rules = Json::array();
    for (const StoredWhileRule &rule : storedWhileRules(node)) {
        Json absent = Json::object();
        for (const std::string &field : rule.fields) absent[field] = false;
        rules.push_back(
            {{"if",
              {{"properties",
                {{rule.selector->name, {{"enum", valuesJson(*rule.selector, rule.without)}}}}},
               {"required", Json::array({rule.selector->name})}}},
             {"then", {{"properties", absent}}}});
    }
    return rules;
}

Json groupSchema(const Node &node, bool nullText) {
    Json properties = Json::object();
    for (const Node &child : node.children) {
        Json schema = memberSchema(child, nullText);
        if (properties.contains(child.name)) {
            // One name in two views (recurMask): either, by the view.
            schema = {{"anyOf", Json::array({properties[child.name], schema})}};
        }
        properties[child.name] = std::move(schema);
        if (child.type == NodeType::Password)
            properties[child.name + "Set"] = {
                {"type", "boolean"},
                {"readOnly", true},
                {"description", "whether " + child.name +
                                    " is stored (show prints it; load "
                                    "leaves it)"}};
    }
    Json schema = {{"type", "object"}, {"properties", properties}, {"additionalProperties", false}};
    Json rules = storedWhileSchema(node);
    if (!rules.empty()) schema["allOf"] = std::move(rules);
    return schema;
}

}  // namespace

Json documentSchema() {
    Json properties = Json::object();
    for (const Family *family : families()) {
        Json schema = groupSchema(family->layout(), family->nullText);
        std::string description = family->title;
        if (family->write == nullptr) {
            schema["readOnly"] = true;
            description += "; read-only: load leaves it";
        }
        schema["description"] = description;
        properties[family->name] = std::move(schema);
    }
    return {{"$schema", "https://json-schema.org/draft/2020-12/schema"},
            {"$id", "urn:swsetting:settings-document"},
            {"title", "swsetting settings document"},
            {"description",
             "The agent's settings as swsettingctl dump prints them and load reads them: one "
             "member per family. Text limits are in bytes of UTF-8 (maxLength bounds the "
             "characters); a field stored only in some states says so in its description, and "
             "allOf rules refuse it where the document's own members say it is not stored."},
            {"type", "object"},
            {"properties", properties},
            {"additionalProperties", false}};
}

}  // namespace swsettingctl
