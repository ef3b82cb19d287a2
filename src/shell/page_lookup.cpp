/*
 * Serves the embedded page files: find scans the carried list for an exact path match, and
 * contentType picks a Content-Type from the text after the last dot.
 */
#include "shell/page_files.hpp"

namespace torvane::page {

const PageFile* find(std::string_view path) {
    // An empty path is treated like "/", so both give index.html; no other path is normalised, so
    // "/assets/" finds nothing.
    if (path == "/" || path.empty()) path = "/index.html";
    for (const auto& f : files()) {
        if (f.path == path) return &f;
    }
    return nullptr;
}

std::string_view contentType(std::string_view path) {
    // Matching is case-sensitive: "app.JS" has extension "JS" and falls to octet-stream.
    auto dot = path.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
    if (ext == "html") return "text/html; charset=utf-8";
    if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
    if (ext == "css") return "text/css; charset=utf-8";
    if (ext == "json") return "application/json";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "png") return "image/png";
    if (ext == "ico") return "image/x-icon";
    if (ext == "woff2") return "font/woff2";
    if (ext == "woff") return "font/woff";
    return "application/octet-stream";
}

}  // namespace torvane::page
