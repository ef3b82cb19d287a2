// Decodes a query string's value as a form sends it ('+' for a space, %XX
// for a byte), so tests can read back what a signed URL carries.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

inline std::string formDecode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out.push_back(' ');
        } else if (s[i] == '%' && i + 2 < s.size()) {
            out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

}  // namespace testsupport
