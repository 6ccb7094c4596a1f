#include "standin/LoginPolicy.h"

#include <algorithm>

namespace standin {

EncryptionAgreement agreeEncryption(Encryption server, std::optional<std::uint8_t> client)
{
    using Scope = EncryptionAgreement::Scope;
    const std::uint8_t wanted = client.value_or(encrypt::notSupported);
    const bool clientCannot = wanted == encrypt::notSupported;
    const bool clientInsists = wanted == encrypt::on || wanted == encrypt::required;
    switch (server) {
    case Encryption::off:
        // A client that insists ends the connection itself.
        return {encrypt::notSupported, Scope::none, false};
    case Encryption::on:
        if (clientCannot)
            return {encrypt::notSupported, Scope::none, false};
        if (clientInsists)
            return {encrypt::on, Scope::session, false};
        return {encrypt::off, Scope::login, false};
    case Encryption::forced:
        if (clientCannot)
            return {encrypt::required, Scope::none, true};
        return {clientInsists ? encrypt::on : encrypt::required, Scope::session, false};
    }
    return {encrypt::notSupported, Scope::none, true};
}

std::chrono::milliseconds LoginThrottle::failed(const std::string& peer)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    for (auto it = failures_.begin(); it != failures_.end();) {
        auto& times = it->second;
        std::erase_if(times, [&](auto t) { return now - t > window; });
        it = times.empty() && it->first != peer ? failures_.erase(it) : std::next(it);
    }
    auto& times = failures_[peer];
    times.push_back(now);
    const auto beyond = static_cast<int>(times.size()) - freeFailures;
    if (beyond <= 0)
        return std::chrono::milliseconds{0};
    return std::min(longest, step * beyond);
}

} // namespace standin
