#include "session/transcript.h"

#include <utility>

#include "console/text_difference.h"
#include "console/text_display.h"
#include "console/verbatim_text.h"
#include "models/abi_model.h"
#include "models/known_replies.h"
#include "session/call_display.h"
#include "session/event_script.h"
#include "session/script_syntax.h"

namespace marrowfinch::vesk {
namespace {

constexpr std::string_view kCallArrow = "-> ";
constexpr std::string_view kInside = "!inside ";
constexpr std::string_view kRuntimeLabel = "runtime:";
constexpr std::string_view kJsonRecord = R"({"kind":)";

std::string name_and_payload(std::string_view name, std::string_view payload) {
    std::string text = verbatim(name, {.ends_line = payload.empty(), .name = true});
    if (!payload.empty()) {
        text += ' ';
        text += verbatim(payload);
    }
    return text;
}

// NAME[ PAYLOAD], each shown verbatim.
bool read_name_and_payload(std::string_view text, std::string& name, std::string& payload,
                           std::string& error) {
    const std::size_t space = text.find(' ');
    std::optional<std::string> decoded_name = read_verbatim(text.substr(0, space), error);
    if (!decoded_name) return false;
    std::optional<std::string> decoded_payload = space == std::string_view::npos
                                                     ? std::string()
                                                     : read_verbatim(text.substr(space + 1), error);
    if (!decoded_payload) return false;
    name = std::move(*decoded_name);
    payload = std::move(*decoded_payload);
    return true;
}

bool read_call(std::string_view text, TranscriptItem& item, std::string& error) {
    const bool inside = text.substr(0, kInside.size()) == kInside;
    if (inside) text.remove_prefix(kInside.size());
    if (!text.empty() && text.front() == '!') {
        std::optional<AbiCall> call = parse_script_line(text, error);
        if (!call) return false;
        if (call->inside_callback) {
            error = "!inside holds one call, not another !inside";
            return false;
        }
        item.call = std::move(*call);
    } else {
        std::string name;
        std::string payload;
        if (!read_name_and_payload(text, name, payload, error)) return false;
        if (name.empty()) {
            error = "no event name after ->";
            return false;
        }
        item.call = AbiCall::event(std::move(name), std::move(payload));
    }
    item.call.inside_callback = inside;
    return true;
}

bool read_item(std::string_view line, TranscriptItem& item, std::string& error) {
    if (line.substr(0, kCallArrow.size()) == kCallArrow) {
        item.kind = TranscriptItem::Kind::call;
        return read_call(line.substr(kCallArrow.size()), item, error);
    }
    if (line.substr(0, kRuntimeLabel.size()) == kRuntimeLabel) {
        item.kind = TranscriptItem::Kind::runtime;
        line.remove_prefix(kRuntimeLabel.size());
        if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        std::optional<std::string> identifier = read_verbatim(line, error);
        if (!identifier) return false;
        item.name = std::move(*identifier);
        return true;
    }
    for (const auto& [arrow, receiver] : {std::pair{std::string_view("<-B"), CallbackChoice::b},
                                          std::pair{std::string_view("<-"), CallbackChoice::a}}) {
        if (line.substr(0, arrow.size()) != arrow) continue;
        std::string_view rest = line.substr(arrow.size());
        if (!rest.empty() && rest.front() != ' ') break;
        if (!rest.empty()) rest.remove_prefix(1);
        item.kind = TranscriptItem::Kind::reply;
        item.receiver = receiver;
        return read_name_and_payload(rest, item.name, item.payload, error);
    }
    error = R"(expected "-> CALL", "<- REPLY", "<-B REPLY" or "runtime: TEXT", not ")" +
            displayable_excerpt(line, 48) + "\"";
    if (line.substr(0, kJsonRecord.size()) == kJsonRecord) {
        error +=
            " (`vesk-host run --json` prints records, not a transcript; record the session "
            "again without --json)";
    }
    return false;
}

std::string with_description(const AbiCall& call, bool inside) {
    AbiCall described = call;
    described.inside_callback = inside;
    return describe_call(described);
}

}  // namespace

std::string transcript_call_line(const AbiCall& call, bool inside) {
    std::string line(kCallArrow);
    if (inside) line += kInside;
    if (writes_as_name_and_payload(call)) {
        line += name_and_payload(effective_text(call.name, call.name_length),
                                 effective_text(call.payload, call.payload_length));
    } else {
        AbiCall outside = call;
        outside.inside_callback = false;
        // Script lines are printable ASCII already: every other byte is escaped.
        line += script_line(outside);
    }
    return line;
}

std::string transcript_reply_line(CallbackChoice receiver, std::string_view name,
                                  std::string_view payload) {
    return (receiver == CallbackChoice::b ? "<-B " : "<- ") + name_and_payload(name, payload);
}

std::string transcript_runtime_line(std::string_view identifier) {
    std::string line(kRuntimeLabel);
    if (!identifier.empty()) {
        // Appended in two steps: GCC 12's Release build misreads a temporary
        // joined to the line as overlapping it (-Wrestrict).
        line += ' ';
        line += verbatim(identifier);
    }
    return line;
}

std::string TranscriptItem::line() const {
    switch (kind) {
        case Kind::runtime:
            return transcript_runtime_line(name);
        case Kind::call:
            return transcript_call_line(call, call.inside_callback);
        case Kind::reply:
            break;
    }
    return transcript_reply_line(receiver, name, payload);
}

std::vector<AbiCall> Transcript::calls_to_perform() const {
    std::vector<AbiCall> calls;
    std::size_t outer = 0;  // where the last call made from outside stands
    for (const TranscriptItem& item : items) {
        if (item.kind != TranscriptItem::Kind::call) continue;
        if (item.call.inside_callback && !calls.empty()) {
            calls.insert(calls.begin() + static_cast<std::ptrdiff_t>(outer), item.call);
            ++outer;
        } else {
            calls.push_back(item.call);
            outer = calls.size() - 1;
        }
    }
    return calls;
}

std::optional<Transcript> read_transcript(std::istream& input, std::string source_name,
                                          std::string& error) {
    Transcript transcript;
    transcript.source_name = std::move(source_name);
    std::string line;
    long line_number = 0;
    bool any_call = false;
    while (std::getline(input, line)) {
        if (++line_number == 1) drop_byte_order_mark(line);
        // A line's own white space, which an editor may have added or taken,
        // is none of its texts': they show theirs escaped.
        line.erase(line.find_last_not_of(" \t\r") + 1);
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        TranscriptItem item;
        item.line_number = line_number;
        std::string problem;
        if (!read_item(line, item, problem)) {
            error = transcript.source_name + ":" + std::to_string(line_number) + ": " + problem;
            return std::nullopt;
        }
        if (item.kind == TranscriptItem::Kind::reply && !any_call) {
            // Replies come only during calls: the calls were left out.
            error = transcript.source_name + ":" + std::to_string(line_number) +
                    ": a reply before any call, as `vesk-host run --quiet` prints them, which "
                    "leaves the calls out; record the session again without --quiet";
            return std::nullopt;
        }
        if (item.kind == TranscriptItem::Kind::call) {
            if (item.call.inside_callback && !any_call) {
                error = transcript.source_name + ":" + std::to_string(line_number) +
                        ": a call from inside the callback before any call that could reply";
                return std::nullopt;
            }
            any_call = true;
        }
        transcript.items.push_back(std::move(item));
    }
    return transcript;
}

std::vector<std::string> TranscriptMismatch::message_lines(std::string_view source_name) const {
    const std::string text = message(source_name);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    lines.push_back(text.substr(start));
    return lines;
}

std::string TranscriptMismatch::message(std::string_view source_name) const {
    std::string text = std::string(source_name) + ":" + std::to_string(line_number) + ": ";
    if (call_number == 0) {
        text += "before the first call";
    } else {
        text += "at call " + std::to_string(call_number) + " (line " +
                std::to_string(call_line_number) + "), " + call_description;
    }
    text += ", the session went otherwise than the transcript\n";
    text += "  expected: " + expected + "\n";
    text += "  actual:   " + actual;
    if (both_lines) text += "\n  " + column_difference(expected, actual);
    // Transcripts saved before texts were shown as written have every
    // backslash doubled: a JSON reply with a quote in it no longer matches.
    if (both_lines && expected.find(R"(\\)") != std::string::npos) {
        text +=
            "\n  (if vesk-host recorded this transcript before it showed texts as the plugin "
            "wrote them, every backslash in it is doubled: record it again)";
    }
    return text;
}

void TranscriptMatcher::expect(std::string actual_line) {
    if (mismatch_) return;
    const std::vector<TranscriptItem>& items = transcript_.items;
    if (next_ < items.size()) {
        std::string expected_line = items[next_].line();
        if (expected_line == actual_line) {
            ++next_;
            return;
        }
        mismatch_ = TranscriptMismatch{items[next_].line_number,
                                       calls_,
                                       call_line_,
                                       call_description_,
                                       std::move(expected_line),
                                       std::move(actual_line),
                                       true};
        return;
    }
    mismatch_ = TranscriptMismatch{items.empty() ? 1 : items.back().line_number + 1,
                                   calls_,
                                   call_line_,
                                   call_description_,
                                   "(the transcript ends here)",
                                   std::move(actual_line),
                                   false};
}

void TranscriptMatcher::session_runtime(std::string_view identifier) {
    const std::vector<TranscriptItem>& items = transcript_.items;
    if (next_ < items.size() && items[next_].kind == TranscriptItem::Kind::runtime) {
        runtime(identifier);
    }
}

void TranscriptMatcher::runtime(std::string_view identifier) {
    expect(transcript_runtime_line(identifier));
}

void TranscriptMatcher::call_made(const AbiCall& call, bool inside) {
    const std::size_t at = next_;
    expect(transcript_call_line(call, inside));
    if (mismatch_) return;
    ++calls_;
    call_line_ = transcript_.items[at].line_number;
    call_description_ = with_description(call, inside);
}

void TranscriptMatcher::reply(CallbackChoice receiver, std::string_view name,
                              std::string_view payload) {
    expect(transcript_reply_line(receiver, name, payload));
}

void TranscriptMatcher::finish() {
    if (mismatch_ || next_ == transcript_.items.size()) return;
    const TranscriptItem& item = transcript_.items[next_];
    mismatch_ = TranscriptMismatch{item.line_number,
                                   calls_,
                                   call_line_,
                                   call_description_,
                                   item.line(),
                                   "(nothing: the session ends here)",
                                   false};
}

std::vector<std::string> model_transcript(const std::vector<AbiCall>& calls) {
    std::vector<std::string> lines{transcript_runtime_line(kRuntimeIdentifier)};
    AbiModel model;
    model.watch(
        [&lines](const AbiCall& call, bool inside) {
            lines.push_back(transcript_call_line(call, inside));
            if (call.entry == AbiCall::Entry::get_runtime) {
                lines.push_back(transcript_runtime_line(kRuntimeIdentifier));
            }
        },
        [&lines](const ExpectedReply& reply) {
            lines.push_back(transcript_reply_line(reply.receiver, reply.name, reply.payload));
        });
    for (const AbiCall& call : calls) model.apply(call);
    return lines;
}

}  // namespace marrowfinch::vesk
