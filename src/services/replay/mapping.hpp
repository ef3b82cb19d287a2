// Rebuilding a request from the service's log: the logged request (JSON
// text) and the logged service configuration (free text) become a
// ReplayRequest that the editor can send again. No I/O here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "models/library_records.hpp"

namespace torvane {

// The text of a logged value: a string itself, null as "", true or false,
// a number in its default text form ("42", "31.8", "1e+06"); a list or an
// object as compact JSON.
std::string textOfLoggedValue(const json::Value& v);

// null gives 0; a string is read as a decimal integer (leading white space
// skipped, optional sign, reading stops at the first character that cannot
// continue it; 0 when none can be read; clamped to the 64-bit range); a
// number is truncated toward zero; anything else gives 0.
std::int64_t integerOfLoggedValue(const json::Value& v);

// null gives 0; a string is read as a decimal floating-point number (leading
// white space skipped, exponent allowed; 0 when none can be read); a number
// is taken as it is; anything else gives 0.
double numberOfLoggedValue(const json::Value& v);

// The first capture of \\?"MEMBER\\?"\s*:\s*\\?"([^"\\]+) in `text`: the
// value of a string member found both in plain JSON and in JSON escaped
// into a string. Empty when nothing matches.
std::string firstQuotedMemberValue(std::string_view text, std::string_view member);

// Builds the request from the sid, the logged request text and the logged
// configuration text. Fails with "解析 Msg.request 失败" and the decoder's
// message when the logged request is not the expected JSON.
Result<ReplayRequest> ParseReplayRequest(std::string_view sid, std::string_view requestText,
                                         std::string_view configText);

}  // namespace torvane
