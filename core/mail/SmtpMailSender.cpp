/*
 * Runs every SMTP delivery as a coroutine on one io_context, served by a single worker thread.
 * deliver spawns runDialogue, which calls the SmtpClient steps in order and stops at the first
 * failure. The completion handler then turns any exception into a MailResult before calling the
 * caller's callback.
 */
#include "mail/SmtpMailSender.h"

#include <asio/co_spawn.hpp>

#include <exception>

namespace orvane::mail {

// The work guard keeps io_.run() from returning while no dialogue is queued. worker_ is declared
// last, so it starts only after io_ and the guard exist.
SmtpMailSender::SmtpMailSender(SmtpOptions options)
    : options_(std::move(options)), work_(asio::make_work_guard(io_)), worker_([this] { io_.run(); })
{
}

SmtpMailSender::~SmtpMailSender()
{
    // Releasing the guard and stopping io_ makes run() return even with dialogues pending, so join
    // does not wait for them.
    work_.reset();
    io_.stop();
    worker_.join();
}

asio::awaitable<MailResult> SmtpMailSender::runDialogue(asio::any_io_executor executor, Submission submission,
                                                        SmtpOptions options)
{
    SmtpSecurity security = securityFor(submission.server.port, submission.server.useTls);
    co_return co_await runDialogue(std::move(executor), std::move(submission), security, std::move(options));
}

asio::awaitable<MailResult> SmtpMailSender::runDialogue(asio::any_io_executor executor, Submission submission,
                                                        SmtpSecurity security, SmtpOptions options)
{
    const SmtpServer& server = submission.server;
    // The coroutine frame owns client, which keeps it alive across every await below.
    auto client = SmtpClient::create(executor, server.host, server.port, security, std::move(options));
    MailResult result = co_await client->connect();
    if (result) {
        result = co_await client->sayHello();
    }
    if (result && submission.login) {
        result = co_await client->authenticate(submission.login->username, submission.login->password);
    }
    if (result) {
        result = co_await client->sendMail(std::move(submission.message));
    }
    // The connection is closed whether or not a step failed.
    client->close();
    co_return result;
}

void SmtpMailSender::deliver(Submission submission, Completion done)
{
    // Each call gets its own spawned dialogue, and dialogues interleave only at their network
    // waits on the single worker.
    asio::co_spawn(io_, runDialogue(io_.get_executor(), std::move(submission), options_),
                   [done = std::move(done)](std::exception_ptr failure, MailResult result) {
                       // Failures other than the dialogue's own are reported by their text.
                       if (failure) {
                           try {
                               std::rethrow_exception(failure);
                           } catch (const std::exception& e) {
                               result = std::unexpected(EmailNotifierError::smtpError(e.what()));
                           } catch (...) {
                               result = std::unexpected(EmailNotifierError::smtpError("unknown failure"));
                           }
                       }
                       // An empty done is allowed; the result is then dropped.
                       if (done) {
                           done(std::move(result));
                       }
                   });
}

}  // namespace orvane::mail
