/*
 * Builds the signed connection URL. InspectSignedUrlAt does all the work and records each step;
 * AssembleAuthUrlAt keeps only its URL, and AssembleAuthUrl supplies the current clock. The date
 * is formatted by hand in UTC from fixed English name tables, so the signed text depends on
 * neither locale nor time zone.
 */
#include "auth/auth_url.hpp"

#include <cstdio>
#include <ctime>

#include "core/crypto.hpp"
#include "core/url.hpp"

namespace torvane {

// The algorithm name is ignored; HMAC-SHA256 is always used.
std::string hmacWithShaToBase64(std::string_view /*algorithm*/, std::string_view text, std::string_view secret) {
    return crypto::base64Encode(crypto::hmacSha256(secret, text));
}

std::string formatAuthDate(std::chrono::system_clock::time_point t) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Floored to whole seconds because the format has no fraction; gmtime_r breaks it down in UTC
    // whatever the local time zone.
    std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm tm{};
    gmtime_r(&secs, &tm);
    // The usual result is 29 characters; snprintf truncates rather than overruns should a field
    // ever be wider.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d UTC", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

SignedUrlInspection InspectSignedUrlAt(std::string_view method, std::string_view url, std::string_view apiKey,
                                       std::string_view apiSecret, std::chrono::system_clock::time_point now) {
    SignedUrlInspection out;
    out.url = std::string(url);
    // Only when both are empty: a key with an empty secret is still signed.
    if (apiKey.empty() && apiSecret.empty()) {
        out.unsigned_ = true;
        return out;
    }
    auto parts = parseUrl(url);
    // The parse error is recorded and the URL goes back unchanged, with no query added.
    if (!parts) {
        out.error = parts.error().text();
        return out;
    }
    out.host = parts->host;
    out.date = formatAuthDate(now);
    // Only the parsed path enters the request line, for example "GET /v1/chat HTTP/1.1".
    out.requestLine = std::string(method) + " " + parts->path + " HTTP/1.1";
    // The three lines follow the order host, date, request line named in the headers value below;
    // changing one without the other breaks the signature.
    out.signedText = "host: " + out.host + "\n" + "date: " + out.date + "\n" + out.requestLine;

    const std::string signature = hmacWithShaToBase64("hmac-sha256", out.signedText, apiSecret);
    out.authorization.append("api_key=\"").append(apiKey).append("\", ");
    out.authorization.append("algorithm=\"hmac-sha256\", ");
    out.authorization.append("headers=\"host date request-line\", ");
    out.authorization.append("signature=\"").append(signature).append("\"");

    // The authorization is Base64-encoded and then form-encoded, as are date and host, so commas,
    // spaces and the Base64 characters '+', '/', '=' survive in the query.
    out.url.append("?authorization=").append(formEncode(crypto::base64Encode(out.authorization)));
    out.url.append("&date=").append(formEncode(out.date));
    out.url.append("&host=").append(formEncode(out.host));
    return out;
}

std::string AssembleAuthUrlAt(std::string_view method, std::string_view url, std::string_view apiKey,
                              std::string_view apiSecret, std::chrono::system_clock::time_point now) {
    return InspectSignedUrlAt(method, url, apiKey, apiSecret, now).url;
}

std::string AssembleAuthUrl(std::string_view method, std::string_view url, std::string_view apiKey,
                            std::string_view apiSecret) {
    return AssembleAuthUrlAt(method, url, apiKey, apiSecret, std::chrono::system_clock::now());
}

}  // namespace torvane
