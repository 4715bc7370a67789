/*
 * Puts a field's limits into one line of words: the type's text first, then "read-only" in front
 * and the storing condition behind, as in "number, 100 to 104857600; stored only while
 * logLocations holds file".
 */
#include "field_description.h"

namespace swsettingctl {

std::string describeField(const Node &node) {
    std::string text;
    switch (node.type) {
        case NodeType::Text:
            // One byte of the member is kept for the closing zero, so a size of 64 allows 63
            // bytes.
            text = "text, at most " + std::to_string(node.size - 1) + " bytes";
            break;
        case NodeType::Password:
            text = "password, at most " + std::to_string(node.size - 1) +
                   " bytes (standard input or prompt)";
            break;
        case NodeType::List:
            text = "list of numbers 0 to 65535, at most " + std::to_string(node.size);
            break;
        case NodeType::Signed:
            // The upper bound is cast to a signed number here, and the lower to an unsigned one in
            // the default case, so both ends of a range print with the same sign rule.
            text = "number, " + std::to_string(node.min) + " to " +
                   std::to_string(static_cast<int64_t>(node.max));
            break;
        default:
            // With codesOnly the names are the whole range; otherwise they follow the numeric
            // limits as extra names.
            if (node.codesOnly)
                text = codeList(node);
            else
                text = "number, " + std::to_string(static_cast<uint64_t>(node.min)) + " to " +
                       std::to_string(node.max) +
                       (node.codes.empty() ? "" : "; named: " + codeList(node));
    }
    if (node.readOnly) text = "read-only; " + text;
    if (node.when != nullptr) text += "; stored only while " + std::string(node.when);
    return text;
}

}  // namespace swsettingctl
