/*
 * Walks argv independently of CLI11's own parse. One walk descends the subcommand tree word by
 * word and throws at the first word that names no child of the level reached. The other gathers
 * argument values whose names suggest a secret and masks them in a message text. Neither changes
 * argv or the app, and both start at index 1, past the program name.
 */
#include "arguments.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "errors.h"
#include "suggestion.h"

namespace swsettingctl {

namespace {

// The accepting filter makes CLI11 return the declared subcommands; without a filter it returns
// those parsed so far.
std::vector<const CLI::App *> children(const CLI::App &app) {
    return app.get_subcommands([](const CLI::App *) { return true; });
}

// Whether the option `word` (as typed) takes the next word as its value.
bool takesValue(const CLI::App &level, const std::string &word) {
    // A word with '=' carries its value itself, and a word without leading "--" is not looked up.
    if (word.find('=') != std::string::npos || word.rfind("--", 0) != 0) return false;
    // The nearest level that knows the name decides, so an outer command's option typed after a
    // subcommand is found too.
    for (const CLI::App *app = &level; app != nullptr; app = app->get_parent()) {
        const CLI::Option *option = app->get_option_no_throw(word);
        if (option != nullptr) return option->get_items_expected_max() > 0;
    }
    return false;
}

bool speaksOfSecret(std::string name) {
    // Substring matching on the lowercased name leans towards masking: "monkey=1" counts because
    // of "key".
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "--password-stdin") return false;
    for (const char *word : {"pass", "secret", "key", "token", "pw"})
        if (name.find(word) != std::string::npos) return true;
    return false;
}

}  // namespace

std::vector<const CLI::App *> subcommandsOf(const CLI::App &app) {
    std::vector<const CLI::App *> all;
    for (const CLI::App *child : children(app)) {
        all.push_back(child);
        for (const CLI::App *grandchild : subcommandsOf(*child)) all.push_back(grandchild);
    }
    return all;
}

void checkCommandWords(const CLI::App &app, int argc, char **argv) {
    const CLI::App *level = &app;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") return;
        if (!word.empty() && word[0] == '-') {
            // Skipping the value keeps it from being read as a command name.
            if (takesValue(*level, word)) ++i;
            continue;
        }
        const std::vector<const CLI::App *> subs = children(*level);
        if (subs.empty()) return;  // the arguments of a command
        const auto chosen = std::find_if(subs.begin(), subs.end(),
                                         [&](const CLI::App *s) { return s->get_name() == word; });
        if (chosen == subs.end()) {
            std::vector<std::string> names;
            for (const CLI::App *s : subs) names.push_back(s->get_name());
            // With "foo" typed after daemons this gives "unknown command 'daemons foo'" and points
            // to "swsettingctl daemons --help".
            const std::string where = level == &app ? "" : level->get_name() + " ";
            throw RejectedValue("unknown command '" + where + word + "'" + didYouMean(word, names) +
                                "; see swsettingctl " + where + "--help");
        }
        level = *chosen;
    }
}

std::string withoutSecrets(const std::string &message, int argc, char **argv) {
    std::vector<std::string> secrets;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        const std::size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        if (!speaksOfSecret(name)) continue;
        if (equals != std::string::npos)
            secrets.push_back(word.substr(equals + 1));
        else if (word.rfind("-", 0) == 0 && i + 1 < argc)
            secrets.push_back(argv[i + 1]);
    }
    // CLI11 names arguments as words of their own, sometimes quoted or
    // followed by punctuation.
    std::string result, token;
    std::size_t at = 0;
    result.reserve(message.size());
    while (at < message.size()) {
        const std::size_t end = message.find_first_of(" \t\n", at);
        token = message.substr(at, end == std::string::npos ? std::string::npos : end - at);
        for (const std::string &secret : secrets) {
            // An empty text is found in any token and would mask short ones.
            if (secret.empty()) continue;
            // Four spare characters allow for quotes and punctuation. For "hunter2" (7
            // characters), "'hunter2'," has 10 of at most 11 and becomes "***" whole, while
            // "password=hunter2" has 16 and keeps its name as "password=***".
            const std::size_t found = token.find(secret);
            if (found != std::string::npos && token.size() <= secret.size() + 4)
                token = "***";
            else if (found != std::string::npos && token.rfind('=') != std::string::npos &&
                     token.compare(token.rfind('=') + 1, secret.size(), secret) == 0)
                token = token.substr(0, token.rfind('=') + 1) + "***";
        }
        result += token;
        if (end == std::string::npos) break;
        result += message[end];
        at = end + 1;
    }
    return result;
}

}  // namespace swsettingctl
