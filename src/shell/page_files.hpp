// The built page, carried inside the executable.
#pragma once

#include <span>
#include <string_view>

namespace torvane::page {

struct PageFile {
    std::string_view path;  // "/index.html", "/assets/index-abc.js", ...
    std::string_view data;
};

std::span<const PageFile> files();

// The program's icon, which the page names as its favicon.
inline constexpr std::string_view kFaviconPath = "/favicon.svg";

// The file for a request path: "/" is index.html; anything not carried is
// null.
const PageFile* find(std::string_view path);

// The Content-Type for a file name by its extension.
std::string_view contentType(std::string_view path);

// The policy sent with every page answer: only the page's own origin for
// scripts, styles, fonts and images; no inline scripts and no eval.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";

}  // namespace torvane::page
