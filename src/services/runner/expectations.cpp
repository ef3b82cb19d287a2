/*
 * Checks the replies of one request against its expectations without touching the network.
 * FrameCondition::of parses the path, checks the operator and compiles any pattern once, recording
 * the first fault in problem_. test and satisfiedBy then locate the value in a frame and compare
 * it. ExpectationTracker feeds each frame through its condition according to the scope and keeps
 * in kept_ the one test its outcome reports. finish turns that test, or the exchange facts for the
 * timing, count and error kinds, into an ExpectationResult, and the functions at the end render
 * expectations and results as one-line texts.
 */
#include "services/runner/expectations.hpp"

#include <boost/regex.hpp>

#include <cmath>
#include <exception>

namespace torvane {

namespace {

bool isNumber(const json::Value& v) { return v.is_int64() || v.is_uint64() || v.is_double(); }

// Every number kind becomes a double, so mixed kinds compare by value: int64 3 and double 3.0 both
// give 3.0.
double numberOf(const json::Value& v) {
    if (v.is_int64()) return static_cast<double>(v.get_int64());
    if (v.is_uint64()) return static_cast<double>(v.get_uint64());
    return v.get_double();
}

std::string_view stringOf(const json::Value& v) {
    const auto& s = v.get_string();
    return {s.data(), s.size()};
}

// Only the ten operators declared in the header are accepted; any other becomes the condition's
// problem.
bool knownOp(std::string_view op) {
    for (auto known : {kOpEquals, kOpNotEquals, kOpContains, kOpMatches, kOpExists, kOpAbsent, kOpLess,
                       kOpLessOrEqual, kOpGreater, kOpGreaterOrEqual}) {
        if (op == known) return true;
    }
    return false;
}

// The text a pattern is matched against: a string itself, a number or a
// boolean in its usual form, anything else as compact JSON.
std::string subjectText(const json::Value& v) {
    if (v.is_string()) return std::string(stringOf(v));
    if (v.is_object() || v.is_array()) return json::encode(json::canonical(v));
    if (v.is_null()) return "null";
    return json::textOf(v);
}

}  // namespace

// Holds the compiled expression behind the header's forward declaration; of stores it in a
// shared_ptr, so copies of a condition reuse one compilation.
struct FrameCondition::Pattern {
    boost::regex regex;
};

bool jsonEquals(const json::Value& a, const json::Value& b) {
    // Numbers are checked before kinds, because int64, uint64 and double are different kinds: 1
    // and 1.0 are equal here, compared as doubles.
    if (isNumber(a) && isNumber(b)) return numberOf(a) == numberOf(b);
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case boost::json::kind::null: return true;
        case boost::json::kind::bool_: return a.get_bool() == b.get_bool();
        case boost::json::kind::string: return a.get_string() == b.get_string();
        case boost::json::kind::array: {
            const auto& x = a.get_array();
            const auto& y = b.get_array();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!jsonEquals(x[i], y[i])) return false;
            }
            return true;
        }
        case boost::json::kind::object: {
            const auto& x = a.get_object();
            const auto& y = b.get_object();
            // Equal sizes plus every key of x found in y with an equal value make the objects
            // equal whatever order their keys arrived in.
            if (x.size() != y.size()) return false;
            for (const auto& member : x) {
                const json::Value* other = y.if_contains(member.key());
                if (!other || !jsonEquals(member.value(), *other)) return false;
            }
            return true;
        }
        default: return false;
    }
}

FrameCondition FrameCondition::of(std::string_view path, std::string_view op, const json::Value& value) {
    FrameCondition c;
    c.op_ = std::string(op);
    c.value_ = value;
    // An empty path, or one of only spaces and tabs, names the whole frame; anything else must
    // parse, and a bad path is reported before an unknown operator.
    if (path.find_first_not_of(" \t") == std::string_view::npos) {
        c.wholeFrame_ = true;
    } else if (auto parsed = parseKeyPath(path)) {
        c.path_ = std::move(*parsed);
    } else {
        c.problem_ = "键路径无效: " + std::string(path);
        return c;
    }
    if (!knownOp(op)) {
        c.problem_ = "未知的运算: " + std::string(op);
        return c;
    }
    // Only matches has its value checked here: the pattern must be text and compile as ECMAScript,
    // and a compile failure is caught so that of never throws.
    if (op == kOpMatches) {
        if (!value.is_string()) {
            c.problem_ = "正则表达式必须是文本";
            return c;
        }
        try {
            auto pattern = std::make_shared<Pattern>();
            pattern->regex.assign(std::string(stringOf(value)), boost::regex::ECMAScript);
            c.pattern_ = std::move(pattern);
        } catch (const std::exception& e) {
            c.problem_ = std::string("正则表达式无效: ") + e.what();
        }
    }
    return c;
}

const json::Value* FrameCondition::locate(const ReceivedFrame& frame, json::Value& textHolder,
                                          std::string& detail) const {
    // A frame that is not JSON can still be tested as a whole: its text is copied into the
    // caller's textHolder, which keeps the returned pointer valid for the call.
    if (!frame.json) {
        if (wholeFrame_) {
            textHolder = json::Value(boost::json::string(frame.text.data(), frame.text.size()));
            return &textHolder;
        }
        detail = kFrameNotJson;
        return nullptr;
    }
    if (wholeFrame_) return frame.json;
    // A path into a non-JSON frame fails with kFrameNotJson; a path that names nothing leaves
    // kKeyMissing, which compare keeps or clears.
    const json::Value* found = readKeyPath(*frame.json, path_);
    if (!found) detail = kKeyMissing;
    return found;
}

bool FrameCondition::compare(const json::Value* found, std::string& detail) const {
    // absent is the one operator a missing value satisfies; the kKeyMissing detail stays set then,
    // but finish shows a detail only for a failure.
    if (op_ == kOpAbsent) return found == nullptr;
    if (!found) return false;
    // The reason for a missing value stays only where the value is missing.
    detail.clear();
    if (op_ == kOpExists) return true;
    if (op_ == kOpEquals) return jsonEquals(*found, value_);
    if (op_ == kOpNotEquals) return !jsonEquals(*found, value_);
    if (op_ == kOpContains) {
        if (found->is_string()) {
            // A text value is searched for a substring, and a needle that is not text is turned
            // into its text first, so contains 5 finds "code 5".
            std::string needle = value_.is_string() ? std::string(stringOf(value_)) : subjectText(value_);
            return stringOf(*found).find(needle) != std::string_view::npos;
        }
        // A list contains the value when any item is jsonEquals to it, and an object contains a
        // text value when it has that key; every other pairing is not comparable.
        if (found->is_array()) {
            for (const auto& item : found->get_array()) {
                if (jsonEquals(item, value_)) return true;
            }
            return false;
        }
        if (found->is_object() && value_.is_string()) return found->get_object().contains(value_.get_string());
        detail = kNotComparable;
        return false;
    }
    if (op_ == kOpMatches) {
        try {
            // The pattern is present here, since a matches condition with a problem returns from
            // test and satisfiedBy before compare.
            return boost::regex_search(subjectText(*found), pattern_->regex);
        } catch (const std::exception&) {
            // The matcher gives up on patterns that backtrack without end
            // rather than run for ever.
            detail = "正则匹配过于复杂";
            return false;
        }
    }
    // The orderings: numbers by value, texts by their bytes.
    int order = 0;
    if (isNumber(*found) && isNumber(value_)) {
        double a = numberOf(*found), b = numberOf(value_);
        order = a < b ? -1 : (a > b ? 1 : 0);
    } else if (found->is_string() && value_.is_string()) {
        // Text is ordered by bytes, so "10" sorts before "9" because '1' sorts before '9'.
        int c = stringOf(*found).compare(stringOf(value_));
        order = c < 0 ? -1 : (c > 0 ? 1 : 0);
    } else {
        detail = kNotComparable;
        return false;
    }
    if (op_ == kOpLess) return order < 0;
    if (op_ == kOpLessOrEqual) return order <= 0;
    if (op_ == kOpGreater) return order > 0;
    // The last line serves ge, the one operator left once knownOp has limited op_ and the others
    // have returned.
    return order >= 0;
}

FrameTest FrameCondition::test(const ReceivedFrame& frame) const {
    FrameTest t;
    // A faulty condition fails every frame with its problem as the detail, found false and actual
    // null.
    if (!problem_.empty()) {
        t.detail = problem_;
        return t;
    }
    json::Value textHolder;
    // textHolder lives in this function so the pointer from locate stays valid until actual copies
    // the value.
    const json::Value* found = locate(frame, textHolder, t.detail);
    t.satisfied = compare(found, t.detail);
    t.found = found != nullptr;
    if (found) t.actual = *found;
    return t;
}

// Used by observe for frames whose test may not be kept, avoiding the copy of the value found.
bool FrameCondition::satisfiedBy(const ReceivedFrame& frame) const {
    if (!problem_.empty()) return false;
    json::Value textHolder;
    std::string detail;
    return compare(locate(frame, textHolder, detail), detail);
}

// ---- the trackers ----

ExpectationTracker::ExpectationTracker(Expectation expectation) : expectation_(std::move(expectation)) {
    const std::string& kind = expectation_.kind;
    if (kind == kExpectFrame) {
        // An empty scope is stored as any, so the trackers and describeExpectation both see the
        // default.
        if (expectation_.scope.empty()) expectation_.scope = std::string(kScopeAny);
        const std::string& scope = expectation_.scope;
        if (scope != kScopeAny && scope != kScopeEvery && scope != kScopeLast) {
            problem_ = "未知的范围: " + scope;
            return;
        }
        // Only frame expectations get a condition; the timing, count and error kinds ignore
        // observe and are decided by finish from ExchangeFacts.
        condition_ = FrameCondition::of(expectation_.path, expectation_.op, expectation_.value);
        problem_ = condition_->problem();
    } else if (kind != kExpectFirstReplyMs && kind != kExpectLastReplyMs && kind != kExpectFrames &&
               kind != kExpectNoError) {
        problem_ = "未知的断言类型: " + kind;
    }
}

void ExpectationTracker::observe(const ReceivedFrame& frame) {
    // Nothing is counted once decided, so seen_ stops at the deciding frame; a faulty or non-frame
    // expectation skips every frame.
    if (!condition_ || !problem_.empty() || decided_) return;
    ++seen_;
    const std::string& scope = expectation_.scope;
    if (scope == kScopeLast) {
        // With scope last each frame replaces kept_, so the outcome is the final frame's test and
        // the tracker never decides early.
        kept_ = condition_->test(frame);
        return;
    }
    // Most frames of a long answer only need a yes or no; the value is
    // copied for the frame the outcome will report.
    bool satisfied = condition_->satisfiedBy(frame);
    if (scope == kScopeAny) {
        if (satisfied) {
            kept_ = condition_->test(frame);
            decided_ = true;
            return;
        }
        // While nothing satisfies, the outcome shows the last value seen,
        // preferring a frame that had one over a later one that did not.
        FrameTest t = condition_->test(frame);
        // Example with path code: frame 1 {code:5} is kept as found; frame 2 {msg:x} misses the
        // key and does not replace it; frame 3 {code:7} does.
        if (!kept_ || t.found || !kept_->found) kept_ = std::move(t);
        return;
    }
    // every: the first frame that does not satisfy decides; while all do,
    // the outcome shows the last one.
    kept_ = condition_->test(frame);
    // kept_ now holds the failing frame's test, and decided_ stops later frames from replacing it.
    if (!satisfied) decided_ = true;
}

ExpectationResult ExpectationTracker::finish(const ExchangeFacts& facts) const {
    ExpectationResult r;
    r.expectation = expectation_;
    if (!problem_.empty()) {
        r.detail = problem_;
        return r;
    }
    const std::string& kind = expectation_.kind;
    if (kind == kExpectFrame) {
        // A frame expectation that saw no frame fails as no reply rather than with the condition's
        // detail.
        if (seen_ == 0 || !kept_) {
            r.detail = kNoReply;
            return r;
        }
        r.passed = kept_->satisfied;
        r.actual = kept_->actual;
        if (!r.passed) r.detail = kept_->detail;
        return r;
    }
    if (kind == kExpectFirstReplyMs || kind == kExpectLastReplyMs) {
        const auto& ms = kind == kExpectFirstReplyMs ? facts.firstReplyMs : facts.lastReplyMs;
        if (!ms) {
            r.detail = kNoReply;
            return r;
        }
        r.actual = *ms;
        // Without max the reply only has to arrive: a first reply at 812.3 ms passes, and with max
        // 500 it fails.
        r.passed = !expectation_.max || *ms <= *expectation_.max;
        return r;
    }
    if (kind == kExpectFrames) {
        // The bounds are doubles, so the count is compared as one: 3 frames with min 1 and max 3
        // pass, 4 fail.
        double count = static_cast<double>(facts.frames);
        r.actual = static_cast<std::uint64_t>(facts.frames);
        r.passed = (!expectation_.min || count >= *expectation_.min) && (!expectation_.max || count <= *expectation_.max);
        return r;
    }
    // noError
    r.passed = facts.connectionError.empty();
    if (!r.passed) r.actual = json::Value(boost::json::string(facts.connectionError));
    return r;
}

// ---- texts ----

std::string compactValueText(const json::Value& value, std::size_t limit) {
    std::string text = json::encode(json::canonical(value));
    if (text.size() <= limit) return text;
    // Cut on a character boundary, not inside a UTF-8 sequence.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    // The loop steps back over continuation bytes (10xxxxxx), so the cut lands before a
    // character's first byte: with limit 200 and a three-byte character starting at byte 199, cut
    // becomes 199.
    return text.substr(0, cut) + "...";
}

namespace {

// Operators render as symbols or Chinese words; an unknown operator shows as written.
std::string opText(std::string_view op) {
    if (op == kOpEquals) return "==";
    if (op == kOpNotEquals) return "!=";
    if (op == kOpContains) return "包含";
    if (op == kOpMatches) return "匹配";
    if (op == kOpExists) return "存在";
    if (op == kOpAbsent) return "不存在";
    if (op == kOpLess) return "<";
    if (op == kOpLessOrEqual) return "<=";
    if (op == kOpGreater) return ">";
    if (op == kOpGreaterOrEqual) return ">=";
    return std::string(op);
}

// Any scope other than every or last reads as any, the tracker's default.
std::string scopeText(std::string_view scope) {
    if (scope == kScopeEvery) return "每一帧";
    if (scope == kScopeLast) return "最后一帧";
    return "任一帧";
}

std::string numberText(double d) { return json::formatNumber(d); }

}  // namespace

std::string describeExpectation(const Expectation& e) {
    if (e.kind == kExpectFrame) {
        // An empty path shows as 整帧, the whole frame; exists and absent carry no value to show.
        std::string text = e.path.empty() ? "整帧" : e.path;
        text += " " + opText(e.op);
        if (e.op != kOpExists && e.op != kOpAbsent) text += " " + compactValueText(e.value);
        return text + " (" + scopeText(e.scope) + ")";
    }
    if (e.kind == kExpectFirstReplyMs || e.kind == kExpectLastReplyMs) {
        std::string text = e.kind == kExpectFirstReplyMs ? "首个回复" : "最后回复";
        // Without max the timing expectation only asks for a reply, shown as 已收到.
        return e.max ? text + " <= " + numberText(*e.max) + " ms" : text + " 已收到";
    }
    if (e.kind == kExpectFrames) {
        if (e.min && e.max) return "帧数在 " + numberText(*e.min) + " 到 " + numberText(*e.max) + " 之间";
        if (e.min) return "帧数 >= " + numberText(*e.min);
        if (e.max) return "帧数 <= " + numberText(*e.max);
        return "帧数不限";
    }
    if (e.kind == kExpectNoError) return "无连接错误";
    return "未知的断言类型: " + e.kind;
}

std::string failureText(const ExpectationResult& result) {
    // The actual value is cut at 200 bytes, and a detail such as kKeyMissing follows in
    // parentheses.
    std::string text = describeExpectation(result.expectation) + ": 实际 " + compactValueText(result.actual);
    if (!result.detail.empty()) text += " (" + result.detail + ")";
    return text;
}

}  // namespace torvane
