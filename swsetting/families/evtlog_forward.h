// The HTTP event forwarding block: the "httpForward" element of
// "evtlogsetting.xml" and the record EvtlogHttpForward.
#pragma once

#include <libxml/tree.h>
#include <swsetting/swsetting.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "secret/stored_password.h"

namespace swsetting {

// Applies one child of "httpForward" (no text when the element has none).
// Returns 0; SWSETTING_E_FORWARD_SPEC for a "spec" without text or with one
// that names no spec; SWSETTING_E_CONFIG for a password in the cipher's form
// while no valid key is configured.
std::int32_t readEvtlogForwardField(std::string_view name, const std::optional<std::string> &text,
                                    EvtlogHttpForward &forward, StoredPasswords &passwords);

// Applies the children of an "httpForward" element in document order and
// stops at the first non-zero status, which it returns. The password's text
// is wiped from the document and from every copy once it is read.
std::int32_t readEvtlogForward(xmlNode *element, EvtlogHttpForward &forward,
                               StoredPasswords &passwords);

// Appends the "httpForward" element to `root`. Returns 0, or
// SWSETTING_E_CONFIG (appending nothing) when a password must be encrypted
// and no valid key is configured.
std::int32_t writeEvtlogForward(xmlNode *root, const EvtlogHttpForward &forward);

}  // namespace swsetting
