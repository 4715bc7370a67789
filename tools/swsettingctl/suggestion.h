// "did you mean ...?" for a name that is not one of the valid names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace swsettingctl {

// The valid name nearest to `given` (letter case ignored), or nothing
// when none is near enough to be a slip.
std::string nearestName(std::string_view given, const std::vector<std::string> &names);
// " (did you mean 'SMTPPort'?)", or nothing.
std::string didYouMean(std::string_view given, const std::vector<std::string> &names);

}  // namespace swsettingctl
