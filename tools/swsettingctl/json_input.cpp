/*
 * Reads JSON text from users and turns it into a document the tool can use. readInput fetches the
 * bytes, parseDocument parses them under a callback that can stop the parse midway, and
 * wipePasswords overwrites the password strings in the finished tree. Bad text leaves as
 * RejectedValue. Text and document are separate copies of any password, so the caller has to wipe
 * both.
 */
#include "json_input.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <vector>

#include "platform.h"

namespace swsettingctl {

namespace {

constexpr int kDeepest = 32;

}  // namespace

Json parseDocument(const std::string &text, const std::string &name) {
    std::vector<std::vector<std::string>> keys;  // of the objects open now
    // The parser calls this at each step. `keys` works as a stack: an object's start pushes an
    // empty list, its end pops it, so keys.back() belongs to the innermost open object.
    const Json::parser_callback_t guard = [&](int depth, Json::parse_event_t event, Json &parsed) {
        if (depth > kDeepest)
            throw RejectedValue(name + " nests deeper than " + std::to_string(kDeepest) +
                                " levels");
        switch (event) {
            case Json::parse_event_t::object_start:
                keys.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                if (!keys.empty()) keys.pop_back();
                break;
            case Json::parse_event_t::key: {
                const std::string key = parsed.get<std::string>();
                // In {"a":1,"b":{"a":2}} the inner "a" meets an empty list and passes;
                // {"a":1,"a":2} throws. Left alone, the parser would accept the repeat and keep
                // one value.
                for (const std::string &seen : keys.back())
                    if (seen == key) {
                        const std::string shown = key.size() > 40 ? key.substr(0, 40) + "..." : key;
                        throw RejectedValue(name + ": the key '" + shown +
                                            "' appears twice in one object");
                    }
                keys.back().push_back(key);
                break;
            }
            default:
                break;
        }
        // False would drop the value from the result.
        return true;
    };
    try {
        return Json::parse(text, guard, true, true);
    } catch (const Json::parse_error &error) {
        // The parser's own message quotes the input near the error, which might be part of a
        // password, so only the byte position is passed on.
        throw RejectedValue(name + " is not valid JSON: syntax error at byte " +
                            std::to_string(error.byte));
    } catch (const Json::out_of_range &) {
        throw RejectedValue(name + " holds a number too large to read");
    } catch (const Json::exception &) {
        throw RejectedValue(name + " is not valid JSON");
    }
}

std::string readInput(const std::string &file) {
    std::stringstream text;
    if (file == "-") {
        text << std::cin.rdbuf();
        return text.str();
    }
    // Cleared so that an older error is not reported; ENOENT stands in when the failed open sets
    // none.
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw RejectedValue("cannot open " + file + ": " + std::strerror(errno ? errno : ENOENT));
    text << in.rdbuf();
    return text.str();
}

void wipePasswords(Json &document) {
    if (document.is_object()) {
        for (auto &[key, value] : document.items()) {
            if (key == "password" && value.is_string()) {
                // A reference, not a copy: the wipe has to reach the bytes the document itself
                // holds.
                std::string &secret = value.get_ref<std::string &>();
                platform::wipe(secret.data(), secret.size());
            } else {
                wipePasswords(value);
            }
        }
    } else if (document.is_array()) {
        for (Json &value : document) wipePasswords(value);
    }
}

}  // namespace swsettingctl
