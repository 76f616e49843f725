#pragma once
// Fair shares of a bounded amount of waiting work (seconds of audio for the decoders) among the
// clients that queue it: admission is capped in all, per account and per client address, so one
// account or one address cannot fill the queue; and work is served in turn, the client served
// least recently first, so one client's backlog does not delay another's next piece. Not
// thread-safe: the queue that owns it guards it with its lock.
#include <cstdint>
#include <string>
#include <unordered_map>

namespace velmora_server {

// Whom queued work belongs to.
struct Owner {
    std::string account;  // account id
    std::string client;   // client address
};

enum class Admission { Admitted, Full, AccountShare, ClientShare, Stopping };
const char* admission_name(Admission a);  // "admitted", "queue", "account", "client", "stopping"

class FairShares {
public:
    // A cap of 0 or less is no cap of that kind.
    FairShares(double total, double per_account, double per_client);

    // Reserves `amount` for `owner` when it fits every cap.
    Admission admit(const Owner& owner, double amount);
    // Gives back what was reserved (handed to a decoder, or dropped).
    void release(const Owner& owner, double amount);
    double held() const { return held_; }
    double held_by_client(const std::string& client) const;

    // Serving in turn: the lower, the sooner this client's next piece should go (0: never served).
    std::uint64_t turn(const std::string& client) const;
    void served(const std::string& client);

private:
    double total_, per_account_, per_client_;
    double held_ = 0;
    std::unordered_map<std::string, double> accounts_, clients_;
    std::unordered_map<std::string, std::uint64_t> turns_;
    std::uint64_t clock_ = 0;
};

}  // namespace velmora_server
