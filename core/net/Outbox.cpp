/*
 * add queues bytes and starts writeNext when no write is in flight. Each finished write moves the
 * whole queue into sending_ and writes again until the queue is empty, then calls the Finished it
 * carries.
 */
#include "net/Outbox.h"

#include <asio/write.hpp>

namespace orvane::net {

bool Outbox::add(std::string_view bytes, Finished finished)
{
    // The limit counts the write in flight as well.
    if (unsent_.size() + sending_.size() + bytes.size() > limit_) {
        return false;
    }
    unsent_ += bytes;
    if (!writing()) {
        writeNext(std::move(finished));
    }
    return true;
}

void Outbox::writeNext(Finished finished)
{
    sending_ = std::move(unsent_);
    unsent_.clear();
    if (sending_.empty()) {
        finished({});
        return;
    }
    asio::async_write(socket_, asio::buffer(sending_),
                      [this, finished = std::move(finished)](std::error_code error, std::size_t) mutable {
                          if (error) {
                              finished(error);
                              return;
                          }
                          sending_.clear();
                          writeNext(std::move(finished));
                      });
}

}  // namespace orvane::net
