// A URL split into the parts that signing and dialing need. The parser
// accepts and refuses the same texts as Go's net/url Parse, because the
// dialogue service's own tools were built on it and a URL the page accepts
// must be signed the way the service expects.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace torvane {

struct UrlParts {
    std::string scheme;  // lower case; empty when the text names none
    std::string opaque;  // "mailto:x" style texts keep everything after the scheme here
    bool hasUserInfo = false;
    std::string host;         // with its port as written, percent escapes resolved
    std::string rawPath;      // the path as written
    std::string path;         // the path with percent escapes resolved
    std::string rawQuery;     // after "?", not decoded
    bool forceQuery = false;  // the text ended in a lone "?"
    std::string fragment;     // after "#", percent escapes resolved

    // The host without port and without the brackets of an IPv6 literal.
    std::string hostname() const;
    // The port as written, or empty.
    std::string port() const;
};

Result<UrlParts> parseUrl(std::string_view text);

// Form encoding of one query value: a space becomes "+", every byte other
// than ASCII letters, digits, "-", "_", "." and "~" becomes "%XX".
std::string formEncode(std::string_view value);

}  // namespace torvane
