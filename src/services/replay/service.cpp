#include "services/replay/service.hpp"

#include <string_view>
#include <thread>
#include <utility>

#include "core/text.hpp"
#include "services/replay/mapping.hpp"
#include "services/replay/search.hpp"

namespace torvane {

namespace {

Error unset(const char* what, const char* variable) {
    return Error(std::string(what) + " is not set (" + variable + ")");
}

}  // namespace

ReplayService::ReplayService(LogSearchSettings settings, ReplayOptions options)
    : settings_(std::move(settings)), options_(std::move(options)) {}

void ReplayService::wait(std::chrono::milliseconds d) const {
    if (options_.sleep) {
        options_.sleep(d);
    } else {
        std::this_thread::sleep_for(d);
    }
}

// A setting that is missing makes the request impossible to build, just as
// a malformed URL does: no attempt can succeed, so none is made.
Status ReplayService::checkSettings() const {
    if (settings_.baseUrl.empty()) return unset("log search URL", kLogSearchUrlVariable);
    if (settings_.user.empty()) return unset("log search user", kLogSearchUserVariable);
    if (settings_.password.empty()) return unset("log search password", kLogSearchPasswordVariable);
    return {};
}

Result<std::string> ReplayService::doELKQuery(const std::string& query) const {
    constexpr const char* kCannotMake = "创建 ELK 请求失败";
    if (auto st = checkSettings(); !st) return Error(kCannotMake, st.error());

    HttpRequest request;
    request.method = "POST";
    request.url = settings_.baseUrl + kReplaySearchPath;
    request.headers = {{"Content-Type", "application/json"}};
    request.basicAuth = HttpBasicAuth{settings_.user, settings_.password};
    request.body = query;
    request.timeout = options_.timeout;
    // Stops at the limit instead of reading whatever the server sends.
    request.maxBodyBytes = options_.maxAnswerBytes;

    Error last;
    for (int attempt = 1; attempt <= kReplayAttempts; ++attempt) {
        HttpOutcome outcome = client_.send(request);
        switch (outcome.failure) {
            // Asking again would only bring the same flood again.
            case HttpFailure::TooLarge:
                return Error("ELK 响应过大: 超过上限 " + std::to_string(options_.maxAnswerBytes) + " 字节");
            case HttpFailure::InvalidRequest: return Error(kCannotMake, outcome.error);
            case HttpFailure::Send:
                // Nothing answered: give the service a moment, a little
                // longer each time.
                last = outcome.error;
                if (attempt < kReplayAttempts) wait(std::chrono::milliseconds(attempt * 100));
                continue;
            case HttpFailure::Read: last = outcome.error; continue;
            case HttpFailure::None: break;
        }
        const HttpResponse& response = outcome.response;
        if (response.status >= 200 && response.status <= 299) return std::move(outcome.response.body);
        // The service answered, so it is up; an error answer is tried again
        // at once.
        last = Error("ELK 返回 HTTP " + std::to_string(response.status) + ": " + shortErrorBody(response.body));
    }
    return Error("查询 ELK 失败，重试 " + std::to_string(kReplayAttempts) + " 次后仍不可用", last);
}

Result<ReplayRequest> ReplayService::LoadBySID(const std::string& rawSid) const {
    const std::string sid(trimWhiteSpace(rawSid));
    if (sid.empty()) return Error("sid 不能为空");

    auto body = doELKQuery(buildReplayQuery(sid));
    if (!body) return body.error();

    auto hits = parseSearchAnswer(*body);
    if (!hits) return Error("解析 ELK 响应失败", hits.error());
    if (hits->empty()) return Error("未找到 sid=" + sid + " 的 ovix-api 日志");

    const LoggedRecord& record = hits->front();
    if (trimWhiteSpace(record.request).empty()) return Error("sid=" + sid + " 的 Msg.request 为空");
    return ParseReplayRequest(sid, record.request, record.config);
}

}  // namespace torvane
