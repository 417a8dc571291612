#pragma once

#include "mail/MailSender.h"

#include <mutex>
#include <vector>

namespace orvane::testing {

// Records every submission and answers with a preset result at once.
class FakeMailSender : public mail::MailSender {
public:
    void deliver(mail::Submission submission, Completion done) override
    {
        {
            std::lock_guard lock(mutex_);
            submissions.push_back(std::move(submission));
        }
        done(result);
    }

    mail::MailResult result;
    std::vector<mail::Submission> submissions;

private:
    std::mutex mutex_;
};

}  // namespace orvane::testing
