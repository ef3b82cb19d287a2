#include "auth/auth_url.hpp"

#include <cstdio>
#include <ctime>

#include "core/crypto.hpp"
#include "core/url.hpp"

namespace torvane {

std::string hmacWithShaToBase64(std::string_view /*algorithm*/, std::string_view text, std::string_view secret) {
    return crypto::base64Encode(crypto::hmacSha256(secret, text));
}

std::string formatAuthDate(std::chrono::system_clock::time_point t) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d UTC", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string AssembleAuthUrlAt(std::string_view method, std::string_view url, std::string_view apiKey,
                              std::string_view apiSecret, std::chrono::system_clock::time_point now) {
    if (apiKey.empty() && apiSecret.empty()) return std::string(url);
    auto parts = parseUrl(url);
    if (!parts) return std::string(url);

    const std::string date = formatAuthDate(now);
    std::string toSign;
    toSign.append("host: ").append(parts->host).append("\n");
    toSign.append("date: ").append(date).append("\n");
    toSign.append(method).append(" ").append(parts->path).append(" HTTP/1.1");

    const std::string signature = hmacWithShaToBase64("hmac-sha256", toSign, apiSecret);
    std::string authorization;
    authorization.append("api_key=\"").append(apiKey).append("\", ");
    authorization.append("algorithm=\"hmac-sha256\", ");
    authorization.append("headers=\"host date request-line\", ");
    authorization.append("signature=\"").append(signature).append("\"");

    std::string signed_(url);
    signed_.append("?authorization=").append(formEncode(crypto::base64Encode(authorization)));
    signed_.append("&date=").append(formEncode(date));
    signed_.append("&host=").append(formEncode(parts->host));
    return signed_;
}

std::string AssembleAuthUrl(std::string_view method, std::string_view url, std::string_view apiKey,
                            std::string_view apiSecret) {
    return AssembleAuthUrlAt(method, url, apiKey, apiSecret, std::chrono::system_clock::now());
}

}  // namespace torvane
