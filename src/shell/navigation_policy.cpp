/*
 * Decides what the view does with an address: app addresses load, http and https links from a
 * click go to the system browser, and everything else is refused. Prefix checks ignore ASCII case,
 * and an app address must end right after the origin or go on with '/', '?' or '#'.
 */
#include "shell/navigation_policy.hpp"

#include "core/text.hpp"

namespace torvane::shell {

namespace {

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalsIgnoringAsciiCase(s.substr(0, prefix.size()), prefix);
}

}  // namespace

bool isAppUri(std::string_view uri) {
    // "app://localhost" followed by the end, a path, a query or a fragment;
    // "app://localhost.evil/" or "app://localhost@x/" are other hosts.
    if (!startsWithNoCase(uri, kAppOrigin)) return false;
    if (uri.size() == kAppOrigin.size()) return true;
    char next = uri[kAppOrigin.size()];
    return next == '/' || next == '?' || next == '#';
}

bool isAppBlobUri(std::string_view uri) {
    constexpr std::string_view prefix = "blob:";
    if (!startsWithNoCase(uri, prefix)) return false;
    std::string_view rest = uri.substr(prefix.size());
    return isAppUri(rest) && rest.size() > kAppOrigin.size();
}

Navigation decideNavigation(std::string_view uri, bool userGesture) {
    if (isAppUri(uri)) return Navigation::Load;
    if (userGesture && (startsWithNoCase(uri, "http://") || startsWithNoCase(uri, "https://"))) {
        return Navigation::OpenInSystemBrowser;
    }
    return Navigation::Refuse;
}

}  // namespace torvane::shell
