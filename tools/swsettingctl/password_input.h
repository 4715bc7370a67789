// Passwords come from standard input or from a prompt without echo, never
// from the command line, and never by accident: end of input or an empty
// line cancels the command.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace swsettingctl {

// A password in memory of its own, wiped when it goes.
class Secret {
public:
    Secret();
    ~Secret();
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    std::string_view view() const { return {text_, length_}; }

private:
    friend bool readLine(Secret &secret);
    static constexpr std::size_t kCapacity = 1024;
    char text_[kCapacity];
    std::size_t length_ = 0;
};

// One line of standard input (`fromStdin`), or what the user types at the
// prompt on a terminal, twice. Throws RejectedValue (nothing is written)
// for end of input, an empty line, two entries that differ, or neither
// --password-stdin nor a terminal.
void readPassword(bool fromStdin, const std::string &what, Secret &password);

}  // namespace swsettingctl
