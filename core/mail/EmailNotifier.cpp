/*
 * Checks the SMTP settings, builds a Submission and hands it to the MailSender, turning every
 * result into a SendOutcome. send runs prepare, which uses trimmed, recipients and isValidAddress,
 * and then passes the submission to sender_->deliver with a callback that converts the MailResult.
 * sendAndWait wraps send with a promise and blocks on its future. sendTestMessage is send with a
 * translated subject and body. The two character classifiers work on decoded Unicode scalars, not
 * on bytes.
 */
#include "mail/EmailNotifier.h"

#include "l10n/Loc.h"
#include "protocol/Text.h"

#include <algorithm>
#include <future>

namespace orvane::mail {

namespace {

// Tab, space and the Unicode spaces that do not break a line; trimmed strips only these.
bool isHorizontalWhitespace(char32_t c)
{
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F
           || c == 0x205F || c == 0x3000;
}

// Adds line feed through carriage return, NEL and the line and paragraph separators; only
// isValidAddress uses this wider set, to reject addresses.
bool isWhitespace(char32_t c)
{
    return isHorizontalWhitespace(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// C0, DEL and C1: never part of an address, and unsafe in a command line.
bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

EmailNotifier::EmailNotifier(std::shared_ptr<MailSender> sender) : sender_(std::move(sender)) {}

std::string EmailNotifier::trimmed(std::string_view text)
{
    const std::vector<protocol::text::Utf8Scalar> scalars = protocol::text::utf8Scalars(text);
    size_t first = 0;
    size_t last = scalars.size();
    while (first < last && isHorizontalWhitespace(scalars[first].value)) {
        ++first;
    }
    while (last > first && isHorizontalWhitespace(scalars[last - 1].value)) {
        --last;
    }
    // Empty input or input made only of spaces gives an empty string.
    if (first == last) {
        return {};
    }
    return std::string(text.substr(scalars[first].begin, scalars[last - 1].end - scalars[first].begin));
}

std::vector<std::string> EmailNotifier::recipients(std::string_view field)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= field.size()) {
        size_t comma = field.find(',', start);
        std::string_view piece = field.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                      : comma - start);
        std::string t = trimmed(piece);
        if (!t.empty()) {
            out.push_back(std::move(t));
        }
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return out;
}

bool EmailNotifier::isValidAddress(std::string_view address)
{
    // SMTP's limit for a path without its angle brackets.
    if (address.size() > maxAddressBytes) {
        return false;
    }
    std::vector<char32_t> scalars = protocol::text::decodeUtf8(address);
    // Any white space or control character, including a line break, rejects the address.
    if (std::any_of(scalars.begin(), scalars.end(), [](char32_t c) { return isWhitespace(c) || isControl(c); })) {
        return false;
    }
    // Exactly one "@"; with a count of 1 the find below always succeeds.
    if (std::count(scalars.begin(), scalars.end(), U'@') != 1) {
        return false;
    }
    auto at = std::find(scalars.begin(), scalars.end(), U'@');
    // An empty local part is rejected here; an empty domain fails the dot loop below.
    if (at == scalars.begin()) {
        return false;
    }
    // The domain needs a dot with at least one character on each side.
    std::vector<char32_t> domain(at + 1, scalars.end());
    for (size_t i = 1; i + 1 < domain.size(); ++i) {
        if (domain[i] == U'.') {
            return true;
        }
    }
    return false;
}

std::expected<Submission, EmailNotifierError> EmailNotifier::prepare(const store::AppSettings& settings,
                                                                     std::string subject, std::string body)
{
    // The order of the checks decides which error the user sees when several fields are wrong.
    std::string host = trimmed(settings.smtpHost);
    if (host.empty()) {
        return std::unexpected(EmailNotifierError::missingHost());
    }
    std::vector<std::string> to = recipients(settings.emailToAddress);
    if (to.empty()) {
        return std::unexpected(EmailNotifierError::missingRecipient());
    }
    // The user name doubles as the From address, so it must pass the same address check.
    std::string from = trimmed(settings.smtpUsername);
    if (from.empty()) {
        return std::unexpected(EmailNotifierError::missingUsername());
    }
    if (!isValidAddress(from)) {
        return std::unexpected(EmailNotifierError::invalidFromAddress(from));
    }
    for (const std::string& recipient : to) {
        if (!isValidAddress(recipient)) {
            return std::unexpected(EmailNotifierError::invalidToAddress(recipient));
        }
    }
    Submission submission;
    submission.server.host = std::move(host);
    // A negative port becomes 0 and 70000 becomes 65535, so the cast never wraps.
    submission.server.port = static_cast<uint16_t>(std::clamp<int64_t>(settings.smtpPort, 0, 65535));
    submission.server.useTls = settings.smtpUseSsl;
    if (!settings.smtpUsername.empty()) {
        submission.login = SmtpLogin{settings.smtpUsername, settings.smtpPassword};
    }
    submission.message = MailMessage{std::move(from), std::move(to), std::move(subject), std::move(body)};
    return submission;
}

SendOutcome EmailNotifier::outcomeOf(const MailResult& result)
{
    if (result) {
        return {true, std::nullopt};
    }
    return {false, result.error().description()};
}

void EmailNotifier::send(const store::AppSettings& settings, std::string subject, std::string body,
                         Completion done) const
{
    auto submission = prepare(settings, std::move(subject), std::move(body));
    if (!submission) {
        if (done) {
            // A validation failure reaches `done` on the calling thread before send returns.
            done(outcomeOf(std::unexpected(submission.error())));
        }
        return;
    }
    // The completion is shared so that both the deliver callback and the catch block below can
    // reach it.
    auto finish = std::make_shared<Completion>(std::move(done));
    // An exception from deliver becomes a failed outcome carrying the exception's text, so the
    // caller still gets an outcome.
    try {
        sender_->deliver(std::move(*submission), [finish](MailResult result) {
            if (*finish) {
                (*finish)(outcomeOf(result));
            }
        });
    } catch (const std::exception& e) {
        if (*finish) {
            (*finish)(SendOutcome{false, std::string(e.what())});
        }
    }
}

SendOutcome EmailNotifier::sendAndWait(const store::AppSettings& settings, std::string subject,
                                       std::string body) const
{
    // std::function needs a copyable callable and std::promise is move-only, so the promise is
    // captured through a shared_ptr.
    auto promise = std::make_shared<std::promise<SendOutcome>>();
    std::future<SendOutcome> future = promise->get_future();
    send(settings, std::move(subject), std::move(body),
         [promise](SendOutcome outcome) { promise->set_value(std::move(outcome)); });
    return future.get();
}

void EmailNotifier::sendTestMessage(const store::AppSettings& settings, Completion done) const
{
    // The keys pass through l10n::t at send time, so the message follows the current language.
    send(settings, l10n::t(kTestMessageSubjectKey), l10n::t(kTestMessageBodyKey), std::move(done));
}

}  // namespace orvane::mail
