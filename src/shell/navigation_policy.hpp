// What the desktop view may load. Only the app's own pages load in the view;
// a web link the user clicks opens in the system browser; anything else
// (other schemes, script-driven navigation to the web, new windows) is
// refused, so no foreign page ever runs next to the bridge.
#pragma once

#include <string_view>

namespace torvane::shell {

inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";
inline constexpr std::string_view kAppUrl = "app://localhost/";

enum class Navigation { Load, OpenInSystemBrowser, Refuse };

// `userGesture`: the navigation comes from a click, not from a script.
Navigation decideNavigation(std::string_view uri, bool userGesture);

// True for an address of the app's own page.
bool isAppUri(std::string_view uri);

// True for a blob the app's own page created ("blob:app://localhost/<id>").
bool isAppBlobUri(std::string_view uri);

}  // namespace torvane::shell
