#pragma once

#include "mail/SmtpMailSender.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <optional>

namespace orvane::testing {

// Limits short enough that a silent server costs a fraction of a second.
inline mail::SmtpOptions shortLimits()
{
    mail::SmtpOptions o;
    o.connectTimeout = std::chrono::milliseconds(2000);
    o.sendTimeout = std::chrono::milliseconds(2000);
    o.receiveTimeout = std::chrono::milliseconds(2000);
    return o;
}

// Runs one dialogue to completion on a private io_context.
inline mail::MailResult runDialogue(mail::Submission submission, mail::SmtpSecurity security,
                                    mail::SmtpOptions options = shortLimits())
{
    asio::io_context io;
    std::optional<mail::MailResult> result;
    asio::co_spawn(io, mail::SmtpMailSender::runDialogue(io.get_executor(), std::move(submission), security,
                                                         std::move(options)),
                   [&](std::exception_ptr, mail::MailResult r) { result = std::move(r); });
    io.run();
    return result.value_or(std::unexpected(mail::EmailNotifierError::smtpError("dialogue never finished")));
}

// A port on 127.0.0.1 that nothing listens on (taken and released again).
inline uint16_t unusedLoopbackPort()
{
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return acceptor.local_endpoint().port();
}

inline mail::Submission submissionTo(std::string host, uint16_t port, std::string password = "secret pass")
{
    mail::Submission s;
    s.server = {std::move(host), port, false};
    s.login = mail::SmtpLogin{"sender@example.com", password};
    s.message = {"sender@example.com", {"first@example.org", "second@example.org"}, "Power notice", "All good.\n"};
    return s;
}

}  // namespace orvane::testing
