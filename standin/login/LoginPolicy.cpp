#include "standin/login/LoginPolicy.h"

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

void LoginThrottle::failed(const std::string& peer)
{
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    for (auto it = peers_.begin(); it != peers_.end();) {
        auto& times = it->second.failures;
        std::erase_if(times, [&](auto t) { return now - t > window; });
        it = times.empty() && it->second.admitted <= now && it->first != peer ? peers_.erase(it) : std::next(it);
    }
    Peer& entry = peers_[peer];
    entry.failures.push_back(now);
    const auto beyond = static_cast<int>(entry.failures.size()) - freeFailures + 1;
    if (beyond > 0)
        entry.admitted = now + std::min(longest, step * beyond);
}

LoginThrottle::Clock::time_point LoginThrottle::admitted(const std::string& peer)
{
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    const auto it = peers_.find(peer);
    if (it == peers_.end())
        return now;
    return std::clamp(it->second.admitted, now, now + longest);
}

} // namespace standin
