/*
 * Pairs the stored fields of two records by path and puts the differences into words.
 * changesBetween lists both sides with storedFields and gives a FieldChange for each path that was
 * added, altered or dropped. changeLine and refusalOf then work on one such change at a time. A
 * change holds pointers into the node tree and into both byte blocks, so these must outlive it and
 * stay in place.
 */
#include "record_changes.h"

#include <map>

#include "text_rules.h"

namespace swsettingctl {

std::vector<FieldChange> changesBetween(const Record &before, const Record &after) {
    return changesBetween(before.root(), before.bytes(), after.bytes());
}

std::vector<FieldChange> changesBetween(const Node &root, const unsigned char *before,
                                        const unsigned char *after) {
    const std::vector<StoredField> old = storedFields(root, before);
    const std::vector<StoredField> now = storedFields(root, after);
    std::map<std::string, const StoredField *> oldByPath;
    for (const StoredField &field : old) oldByPath[field.path] = &field;
    std::vector<FieldChange> changes;
    std::map<std::string, bool> seen;
    for (const StoredField &field : now) {
        seen[field.path] = true;
        const auto found = oldByPath.find(field.path);
        if (found == oldByPath.end())
            changes.push_back({field.path, field.node, nullptr, field.structure});
        else if (found->second->node != field.node ||
                 !sameValue(*field.node, found->second->structure, field.structure))
            changes.push_back({field.path, field.node, found->second->structure, field.structure});
    }
    // Fields that only the first record stores come after all the others, whatever their place in
    // the record.
    for (const StoredField &field : old)
        if (!seen.count(field.path))
            changes.push_back({field.path, field.node, field.structure, nullptr});
    return changes;
}

namespace {

std::string valueText(const Node &node, const unsigned char *structure) {
    if (node.type == NodeType::Text) {
        const std::string_view text = fieldBytes(node, structure);
        return quotedText(node.maskUserInfo ? maskUserInfo(text) : std::string(text));
    }
    if (node.type == NodeType::List) {
        // The brackets make an empty list visible, as "[]".
        std::string list = "[";
        list += fieldText(node, structure);
        list += ']';
        return list;
    }
    return fieldText(node, structure);
}

}  // namespace

std::string changeLine(std::string_view family, const FieldChange &change, const Record &before) {
    std::string from, to;
    if (change.before == nullptr) {
        bool inUse = true;
        try {
            // The field had no value before, and this lookup finds out why: it throws where the
            // path runs through an entry beyond the count, while a view that merely does not apply
            // passes and reads "(not stored)".
            before.find(change.path, Record::Check::InUse);
        } catch (const RejectedValue &) {
            inUse = false;
        }
        from = inUse ? "(not stored)" : "(not in use)";
    } else {
        from = valueText(*change.node, change.before);
    }
    if (change.after == nullptr)
        to = "(not stored)";
    else if (change.node->type == NodeType::Password && change.before != nullptr &&
             *(change.before + change.node->offset) != 0 &&
             *(change.after + change.node->offset) != 0)
        to = "changed";
    else
        to = valueText(*change.node, change.after);
    return std::string(family) + "." + change.path + ": " + from + " -> " + to;
}

std::string refusalOf(const FieldChange &change, const Record &after) {
    // A dropped or read-only field has no new value that could be refused.
    if (change.after == nullptr || change.node->readOnly) return "";
    const Node &node = *change.node;
    if (node.type == NodeType::Text) {
        const std::string problem = textProblem(fieldBytes(node, change.after), after.nullText());
        if (!problem.empty()) return problem;
    }
    if (node.type == NodeType::Unsigned) {
        const uint64_t value = readUnsigned(change.after + node.offset, node.size);
        if (const CodeName *code = codeOf(node, value); code && code->unstored)
            return std::to_string(value) + " (" + typedName(code->name) + ") " + code->unstored;
    }
    // The node's own rule comes last and also gets the whole record, so it can compare the field
    // with others.
    if (node.refusal != nullptr) return node.refusal(change.path, change.after, after.bytes());
    return "";
}

}  // namespace swsettingctl
