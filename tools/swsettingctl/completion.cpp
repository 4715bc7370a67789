// swsettingctl completion bash|zsh: completion scripts made from the
// tool's own tables (its subcommands and options, the families, their
// field paths and code names), so that they never fall behind the tool.
#include <algorithm>
#include <memory>
#include <set>

#include "arguments.h"
#include "family.h"
#include "output.h"
#include "subcommands.h"

namespace swsettingctl {

namespace {

struct Words {
    std::vector<std::string> get;  // field paths
    // Password fields stand here as a bare path without "=".
    std::vector<std::string> set;  // "path=" and "path=code"
};

// Walks the layout depth first, with path as the prefix gathered so far. An array is spelled out
// by index: with capacity 2, a child email of users gives "users[0].email" and "users[1].email".
void collect(const Node &node, const std::string &path, Words &words) {
    // Belongs to one call, so equal names in different groups or entries do not shut each other
    // out.
    std::set<std::string> seen;
    for (const Node &child : node.children) {
        const std::string name = (path.empty() ? "" : path + ".") + child.name;
        if (child.type == NodeType::Group) {
            // Capacity 0 marks a single group, which is visited once and gets no index.
            const std::size_t entries = child.capacity == 0 ? 1 : child.capacity;
            for (std::size_t i = 0; i < entries; ++i)
                collect(child, child.capacity == 0 ? name : name + "[" + std::to_string(i) + "]",
                        words);
            continue;
        }
        if (!seen.insert(child.name).second) continue;  // a second view of a field
        words.get.push_back(name);
        // Read-only fields are offered to get but not to set.
        if (child.readOnly) continue;
        // No "=" is offered, since a password's value is not typed on the command line.
        if (child.type == NodeType::Password) {
            words.set.push_back(name);
            continue;
        }
        // The open form is offered even where code names follow, so other values can still be
        // typed.
        words.set.push_back(name + "=");
        for (const CodeName &code : child.codes)
            if (code.unstored == nullptr) words.set.push_back(name + "=" + typedName(code.name));
    }
}

Words wordsOf(const Family &family) {
    Words words;
    // An empty prefix keeps a leading dot off the top-level names.
    collect(family.layout(), "", words);
    return words;
}

std::string joined(const std::vector<std::string> &list) {
    std::string text;
    // Quotes inside a word are not escaped, so the words must not contain a single quote. An empty
    // list gives empty text, which still makes a valid "()" in the script.
    for (const std::string &word : list) text += (text.empty() ? "'" : " '") + word + "'";
    return text;
}

// A command's options (long names), and which take a value.
std::vector<std::string> optionsOf(const CLI::App &app, bool valuesOnly) {
    std::vector<std::string> names;
    // Climbs to the root, so the options of outer levels are included.
    for (const CLI::App *level = &app; level != nullptr; level = level->get_parent())
        for (const CLI::Option *option : level->get_options()) {
            if (option->get_positional()) continue;
            // Flags have an expected maximum of 0 and take no following word.
            if (valuesOnly && option->get_items_expected_max() == 0) continue;
            for (const std::string &name : option->get_lnames()) names.push_back("--" + name);
        }
    // Several levels may declare the same name. unique only drops neighbours, hence the sort
    // before it.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::vector<std::string> namesOf(const std::vector<const CLI::App *> &apps) {
    std::vector<std::string> names;
    for (const CLI::App *app : apps) names.push_back(app->get_name());
    return names;
}

std::vector<const CLI::App *> childrenOf(const CLI::App &app) {
    return app.get_subcommands([](const CLI::App *) { return true; });
}

// Builds the script as text, in the order bash needs it: word arrays for each family, then one
// function that splits the line, picks candidates and filters them by what is typed. Commands and
// options come from the CLI11 tree, but the kind of argument a command takes is decided here by
// its name.
std::string bashScript(const CLI::App &app) {
    std::string s = "# bash completion for swsettingctl (made by: swsettingctl completion bash)\n";
    // These arrays are global in the script, so that the function can reach one by its composed
    // name through "local -n".
    for (const Family *family : families()) {
        const Words words = wordsOf(*family);
        s += "_swsettingctl_get_" + std::string(family->name) + "=(" + joined(words.get) + ")\n";
        s += "_swsettingctl_set_" + std::string(family->name) + "=(" + joined(words.set) + ")\n";
    }
    // Works on the raw line up to the cursor, because bash's own word list is split at '=' and
    // ':'. For "swsettingctl set email SM", cur is "SM", positional holds set and email, and n is
    // 2.
    s += "_swsettingctl() {\n"
         "    local line=${COMP_LINE:0:COMP_POINT}\n"
         "    local cur=${line##*[[:space:]]}\n"
         "    local -a words positional candidates\n"
         "    read -ra words <<<\"${line:0:${#line}-${#cur}}\"\n"
         "    local i skip=0\n"
         "    for ((i = 1; i < ${#words[@]}; i++)); do\n"
         "        if ((skip)); then skip=0; continue; fi\n"
         "        case ${words[i]} in\n"
         "        " +
         [&] {
             // Builds a case pattern such as "--a|--b". A matching word makes the loop skip the
             // next one, so an option's value is not counted as a positional.
             std::string list;
             for (const std::string &option : optionsOf(app, true)) list += option + "|";
             for (const CLI::App *sub : subcommandsOf(app))
                 for (const std::string &option : optionsOf(*sub, true))
                     if (list.find(option + "|") == std::string::npos) list += option + "|";
             // A trailing '|' would be a syntax error in the pattern, and so would an empty
             // pattern; that is why "--" stands in for an empty list.
             if (!list.empty()) list.pop_back();
             return list.empty() ? std::string("--") : list;
         }() +
         ") skip=1 ;;\n"
         "        -*) ;;\n"
         "        *) positional+=(\"${words[i]}\") ;;\n"
         "        esac\n"
         "    done\n"
         "    local command=\"${positional[0]}\" n=${#positional[@]}\n";
    s += "    if [[ $cur == -* ]]; then\n        case \"$command ${positional[1]}\" in\n";
    for (const CLI::App *sub : childrenOf(app)) {
        const std::vector<const CLI::App *> grandchildren = childrenOf(*sub);
        // Bash takes the first matching case, so the exact "command subcommand" patterns must come
        // before the wildcard for the command, which would match them too.
        for (const CLI::App *leaf : grandchildren)
            s += "        \"" + sub->get_name() + " " + leaf->get_name() + "\") candidates=(" +
                 joined(optionsOf(*leaf, false)) + ") ;;\n";
        s += "        \"" + sub->get_name() + " \"*) candidates=(" +
             joined(optionsOf(*sub, false)) + ") ;;\n";
    }
    s += "        *) candidates=(" + joined(optionsOf(app, false)) + ") ;;\n        esac\n";
    s += "    elif ((n == 0)); then\n        candidates=(" + joined(namesOf(childrenOf(app))) +
         ")\n    else\n        case $command in\n";
    for (const CLI::App *sub : childrenOf(app)) {
        const std::string name = sub->get_name();
        const std::vector<const CLI::App *> grandchildren = childrenOf(*sub);
        if (!grandchildren.empty()) {
            s += "        " + name + ") ((n == 1)) && candidates=(" +
                 joined(namesOf(grandchildren)) + ") ;;\n";
        } else if (name == "get" || name == "set") {
            // The first argument is a family, and what follows comes from that family's array. get
            // completes one field only (n is 2), set any number of assignments. The pattern spells
            // out the family names, so a family must be named there as well as in families() for
            // its fields to be offered.
            s += "        " + name + ")\n            if ((n == 1)); then candidates=(" +
                 joined(familyNames()) + ")\n            elif [[ " +
                 (name == "get" ? "n -eq 2 && " : "") +
                 "${positional[1]} =~ ^(email|schedules|evtlog|users|daemons)$ ]]; then\n"
                 "                local -n list=_swsettingctl_" +
                 name +
                 "_${positional[1]}\n"
                 "                candidates=(\"${list[@]}\")\n            fi ;;\n";
        } else if (name == "show" || name == "reset" || name == "edit" || name == "fields") {
            // For fields the test reads "n == 1 || 1" and always holds, so more family names can
            // follow; for the others "|| 0" limits it to the first argument.
            s += "        " + name + ") ((n == 1 || " + (name == "fields" ? "1" : "0") +
                 ")) && candidates=(" + joined(familyNames()) + ") ;;\n";
        } else if (name == "load" || name == "diff") {
            // The early return keeps the file names: the common end of the function empties
            // COMPREPLY and refills it from candidates.
            s += "        " + name +
                 ") ((n == 1)) && { compopt -o filenames; COMPREPLY=($(compgen -f -- \"$cur\")); "
                 "return; } ;;\n";
        }
    }
    // Quoting "$cur" makes brackets in a path match literally. With "x=ab" typed, the prefix is
    // "x=" and the candidate "x=abc" is cut to "abc", since readline replaces only the part after
    // the '='. A single result ending in '=' gets no space, so the value can follow directly.
    s += "        esac\n    fi\n"
         "    COMPREPLY=()\n"
         "    local word\n"
         "    for word in \"${candidates[@]}\"; do\n"
         "        [[ $word == \"$cur\"* ]] && COMPREPLY+=(\"$word\")\n"
         "    done\n"
         "    # bash splits words at = and :; complete only what follows the last.\n"
         "    if [[ $cur == *[=:]* ]]; then\n"
         "        local prefix=${cur%\"${cur##*[=:]}\"}\n"
         "        COMPREPLY=(\"${COMPREPLY[@]#\"$prefix\"}\")\n"
         "    fi\n"
         "    if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} == *= ]]; then\n"
         "        compopt -o nospace 2>/dev/null\n"
         "    fi\n"
         "}\n"
         "complete -F _swsettingctl swsettingctl\n";
    return s;
}

// Quotes a word for zsh. A single quote closes the text, adds an escaped quote and opens it again:
// it's becomes 'it'\''s'.
std::string zshQuoted(const std::string &word, bool described, const std::string &description) {
    std::string text = "'";
    const auto add = [&](const std::string &part, bool escapeColon) {
        for (const char c : part) {
            if (c == '\'')
                text += "'\\''";
            else if (c == ':' && escapeColon)
                text += "\\:";
            else
                text += c;
        }
    };
    // With a description the form is word:description, split at the first plain colon. Colons in
    // the word are therefore escaped, while those in the description can stay.
    add(word, described);
    if (described) {
        text += ':';
        add(description, false);
    }
    return text + "'";
}

// Entries in the form that _describe reads; zshWords makes plain ones for compadd.
std::string zshList(const std::vector<const CLI::App *> &apps) {
    std::string text;
    for (const CLI::App *app : apps)
        text +=
            (text.empty() ? "" : " ") + zshQuoted(app->get_name(), true, app->get_description());
    return text;
}

std::string zshWords(const std::vector<std::string> &words) {
    std::string text;
    for (const std::string &word : words)
        text += (text.empty() ? "" : " ") + zshQuoted(word, false, "");
    return text;
}

std::string zshScript(const CLI::App &app) {
    // The #compdef tag has to be the first line, as compinit looks for it there.
    std::string s =
        "#compdef swsettingctl\n"
        "# zsh completion for swsettingctl (made by: swsettingctl completion zsh)\n"
        "_swsettingctl() {\n"
        "    local -a positional candidates valued\n"
        "    valued=(" +
        zshWords(optionsOf(app, true)) + ")\n";
    // A set, because optionsOf repeats the root's options for each subcommand. The script only
    // tests membership in valued, so names also in its first part do no harm.
    std::set<std::string> allValued;
    for (const CLI::App *sub : subcommandsOf(app))
        for (const std::string &option : optionsOf(*sub, true)) allValued.insert(option);
    s += "    valued+=(" + zshWords({allValued.begin(), allValued.end()}) + ")\n";
    // zsh arrays count from 1, so words[1] is the tool and the loop starts at 2 and stops before
    // the word being typed. The (Ie) lookup matches exactly and gives 0 when nothing is found.
    s += "    local i skip=0\n"
         "    for ((i = 2; i < CURRENT; i++)); do\n"
         "        if ((skip)); then skip=0; continue; fi\n"
         "        if ((${valued[(Ie)${words[i]}]})); then skip=1; continue; fi\n"
         "        [[ ${words[i]} == -* ]] && continue\n"
         "        positional+=(\"${words[i]}\")\n"
         "    done\n"
         "    local command=${positional[1]} n=${#positional}\n"
         "    if [[ ${words[CURRENT]} == -* ]]; then\n"
         "        case \"$command\" in\n";
    for (const CLI::App *sub : childrenOf(app)) {
        // The zsh case looks at the command alone, so the options of its subcommands are merged
        // into one list, then sorted and stripped of repeats again.
        std::vector<std::string> options = optionsOf(*sub, false);
        for (const CLI::App *leaf : childrenOf(*sub))
            for (const std::string &option : optionsOf(*leaf, false)) options.push_back(option);
        std::sort(options.begin(), options.end());
        options.erase(std::unique(options.begin(), options.end()), options.end());
        s += "        " + sub->get_name() + ") candidates=(" + zshWords(options) + ") ;;\n";
    }
    // Other commands, or none yet, get the root's options. The return keeps option words out of
    // the name completion below.
    s += "        *) candidates=(" + zshWords(optionsOf(app, false)) +
         ") ;;\n"
         "        esac\n"
         "        compadd -a candidates\n"
         "        return\n"
         "    fi\n"
         "    if ((n == 0)); then\n"
         "        local -a commands\n"
         "        commands=(" +
         zshList(childrenOf(app)) +
         ")\n"
         "        _describe command commands\n"
         "        return\n"
         "    fi\n"
         "    case $command in\n";
    for (const CLI::App *sub : childrenOf(app)) {
        const std::string name = sub->get_name();
        const std::vector<const CLI::App *> grandchildren = childrenOf(*sub);
        if (!grandchildren.empty()) {
            s += "    " + name +
                 ")\n        if ((n == 1)); then\n            local -a subcommands\n"
                 "            subcommands=(" +
                 zshList(grandchildren) +
                 ")\n            _describe command subcommands\n        fi ;;\n";
        } else if (name == "get" || name == "set") {
            s += "    " + name + ")\n        if ((n == 1)); then\n            compadd " +
                 zshWords(familyNames()) + "\n        else\n            case ${positional[2]} in\n";
            // Field lists are written straight into the case branches, one for each family, rather
            // than into arrays as for bash.
            for (const Family *family : families()) {
                const Words words = wordsOf(*family);
                const std::vector<std::string> &list = name == "get" ? words.get : words.set;
                // Words ending in '=' still need a value and must not be followed by a space; the
                // whole ones may be. Each kind therefore needs its own compadd call.
                std::vector<std::string> open, whole;
                for (const std::string &word : list)
                    (word.back() == '=' ? open : whole).push_back(word);
                s += "            " + std::string(family->name) + ")";
                // -S '' leaves out the space, and -Q inserts the word as it stands, so the
                // brackets in "users[0].email" are not escaped. An empty list writes no call.
                if (!open.empty()) s += " compadd -Q -S '' -- " + zshWords(open) + ";";
                if (!whole.empty()) s += " compadd -Q -- " + zshWords(whole) + ";";
                s += " ;;\n";
            }
            s += "            esac\n        fi ;;\n";
        } else if (name == "show" || name == "reset" || name == "edit" || name == "fields") {
            // The number of words is not tested, so family names are offered for further arguments
            // too.
            s += "    " + name + ") compadd " + zshWords(familyNames()) + " ;;\n";
        } else if (name == "load" || name == "diff") {
            s += "    " + name + ") _files ;;\n";
        }
    }
    // When zsh autoloads the file, its first use runs the whole text, so the function must also be
    // called at the end.
    s += "    esac\n"
         "}\n"
         "_swsettingctl \"$@\"\n";
    return s;
}

}  // namespace

// The callbacks only store an action; the script is made when that action runs. By then the tree
// below root can include commands registered after this one. Both app and action are kept by
// address and must outlive the parse, and app the run of the action too.
void addCompletionCommand(CLI::App &app, Action &action) {
    CLI::App *completion = app.add_subcommand(
        "completion", "print a completion script: completion bash, completion zsh");
    // Exactly one shell must be named, or CLI11 reports a usage error.
    completion->require_subcommand(1);
    CLI::App *root = &app;
    completion->add_subcommand("bash", "the bash completion script")->callback([&action, root] {
        action = [root] {
            print(bashScript(*root));
            return 0;
        };
    });
    completion->add_subcommand("zsh", "the zsh completion script")->callback([&action, root] {
        action = [root] {
            print(zshScript(*root));
            return 0;
        };
    });
}

}  // namespace swsettingctl
