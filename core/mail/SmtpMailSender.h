#pragma once

#include "mail/MailSender.h"
#include "mail/SmtpClient.h"

#include <asio/io_context.hpp>

#include <thread>

namespace orvane::mail {

// The production sender: one SMTP dialogue per message over its own
// connection. All dialogues run on one worker thread owned by the sender;
// they interleave at network waits, so a slow server never holds up another
// message. Completions are called on that worker thread.
//
// Destroying the sender stops the worker at once: deliveries still under way
// are abandoned and their completions are never called. It must not be
// destroyed from one of its own completions (that is, on its worker).
class SmtpMailSender final : public MailSender {
public:
    explicit SmtpMailSender(SmtpOptions options = {});
    ~SmtpMailSender() override;
    SmtpMailSender(const SmtpMailSender&) = delete;
    SmtpMailSender& operator=(const SmtpMailSender&) = delete;

    void deliver(Submission submission, Completion done) override;

    // One whole dialogue (connect, hello, login when given, send) on
    // `executor`; the connection is closed on every path.
    static asio::awaitable<MailResult> runDialogue(asio::any_io_executor executor, Submission submission,
                                                   SmtpOptions options);
    // The same with the protection chosen by the caller instead of by the
    // "Use SSL/TLS" setting and the port.
    static asio::awaitable<MailResult> runDialogue(asio::any_io_executor executor, Submission submission,
                                                   SmtpSecurity security, SmtpOptions options);

private:
    SmtpOptions options_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread worker_;
};

}  // namespace orvane::mail
