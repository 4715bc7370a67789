// The one shape of every family's table of fields. A row names an element
// and says how its text goes into the record (read) and comes out of it
// (write); a family's rows read into its own target (the record, and what
// else a read needs, such as the password cipher) and write from its own
// source. The member-pointer entries below (readNumber<&EmailSetting::
// SMTPPort>, writeText<&UserdbUser::name>) cover plain texts, numbers and
// flags; a family writes its own functions only for what they do not.
// findRow is the one lookup.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "document/xml_document.h"
#include "text/setting_text.h"

namespace swsetting {

// An element's text as a row reads it; none when the element has no content.
using FieldValue = std::optional<std::string_view>;

// Where a row writes its element (or elements, or none).
class ElementSink {
public:
    virtual void append(const char *name, const ElementText &text) = 0;

protected:
    ~ElementSink() = default;
};

// Appends the elements to a parent element, in order.
class ChildElements final : public ElementSink {
public:
    explicit ChildElements(xmlNode *parent) : parent_(parent) {}
    void append(const char *name, const ElementText &text) override {
        appendElement(parent_, name, text);
    }

private:
    xmlNode *parent_;
};

// Columns a family's rows carry besides name, read and write.
struct NoColumns {};

template <typename Target, typename Source, typename Columns = NoColumns>
struct FieldRow {
    const char *name;
    // Stores the text into the target; a status other than 0 ends the read.
    // Null: the element is never read.
    std::int32_t (*read)(Target &target, FieldValue text);
    // Appends the element(s) made from the source. Null: never written.
    void (*write)(ElementSink &out, const char *name, const Source &source);
    [[no_unique_address]] Columns extra{};
};

// How a row's name is compared with an element's name.
enum class Match {
    Whole,         // exactly and whole
    Prefix,        // the element's name begins with the row's
    IgnoringCase,  // whole, without regard to the case of ASCII letters
};

inline bool matches(Match match, std::string_view rowName, std::string_view elementName) {
    switch (match) {
        case Match::Whole:
            return elementName == rowName;
        case Match::Prefix:
            return elementName.starts_with(rowName);
        case Match::IgnoringCase:
            return equalsIgnoringCase(elementName, rowName);
    }
    return false;
}

// The first row whose name matches, or null.
template <typename Row, std::size_t N>
const Row *findRow(const Row (&rows)[N], std::string_view name, Match match = Match::Whole) {
    for (const Row &row : rows)
        if (matches(match, row.name, name)) return &row;
    return nullptr;
}

// ---- Rows by member pointer ----------------------------------------------------

template <typename>
struct MemberOf;
template <typename Class, typename Type>
struct MemberOf<Type Class::*> {
    using Owner = Class;
};

// The field `Field` in a target or source: a member of the target itself,
// or of the part of it that holds that class (target.part<Owner>()).
template <auto Field, typename Target>
decltype(auto) memberOf(Target &target) {
    using Owner = typename MemberOf<decltype(Field)>::Owner;
    if constexpr (std::is_same_v<std::remove_const_t<Target>, Owner>)
        return (target.*Field);
    else
        return (target.template part<Owner>().*Field);
}

// A text field, cut to its width.
template <auto Field, typename Target>
std::int32_t readText(Target &target, FieldValue text) {
    copyToField(memberOf<Field>(target), text.value_or(std::string_view()));
    return 0;
}
// A number field, keeping the low bits of the text's leading number.
template <auto Field, typename Target>
std::int32_t readNumber(Target &target, FieldValue text) {
    auto &field = memberOf<Field>(target);
    field =
        numberFromText<std::remove_reference_t<decltype(field)>>(text.value_or(std::string_view()));
    return 0;
}
// A flag: 1 for the exact text "true", else 0.
template <auto Field, typename Target>
std::int32_t readFlag(Target &target, FieldValue text) {
    memberOf<Field>(target) = isTrueText(text.value_or(std::string_view())) ? 1 : 0;
    return 0;
}

// A record text, stored literally.
template <auto Field, typename Source>
void writeText(ElementSink &out, const char *name, const Source &source) {
    out.append(name, literalText(fieldText(memberOf<Field>(source))));
}
// A number in decimal.
template <auto Field, typename Source>
void writeNumber(ElementSink &out, const char *name, const Source &source) {
    out.append(name, contentText(decimalText(memberOf<Field>(source))));
}
// "true" for a non-zero flag, else "false".
template <auto Field, typename Source>
void writeFlag(ElementSink &out, const char *name, const Source &source) {
    out.append(name, contentText(booleanText(memberOf<Field>(source) != 0)));
}

}  // namespace swsetting
