// Trimming of texts typed or logged by people: a sid pasted from a chat, a
// service id or an error page. Besides ASCII white space it removes the
// Unicode spaces that such texts carry, the ideographic space of Chinese
// input methods and the no-break space of web pages among them.
#pragma once

#include <string_view>

namespace torvane {

// `s` without the white space at both ends (ASCII and Unicode White_Space
// characters in UTF-8).
std::string_view trimWhiteSpace(std::string_view s);

}  // namespace torvane
