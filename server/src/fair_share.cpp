/*
 * Keeps running totals of reserved work per account, per client and overall, plus a counter that
 * stamps a client when it is served. admit() adds an amount to all three totals, and release()
 * must later be given the same owner and amount. served() also reads the client totals, to decide
 * which stamps may be dropped.
 */
#include "fair_share.h"

namespace velmora_server {
namespace {

constexpr double kEpsilon = 1e-9;
constexpr std::size_t kTurnsKept = 4096;  // turns of idle clients are forgotten beyond this many

bool over(double held, double amount, double cap) { return cap > 0 && held + amount > cap + kEpsilon; }

void take_back(std::unordered_map<std::string, double>& map, const std::string& key, double amount) {
    auto it = map.find(key);
    if (it == map.end()) return;
    it->second -= amount;
    // Erasing spent entries limits the map to owners with work reserved, which served() relies on.
    if (it->second < kEpsilon) map.erase(it);
}

}  // namespace

const char* admission_name(Admission a) {
    switch (a) {
        case Admission::Admitted:
            return "admitted";
        case Admission::Full:
            return "queue";
        case Admission::AccountShare:
            return "account";
        case Admission::ClientShare:
            return "client";
        case Admission::Stopping:
            return "stopping";
    }
    return "?";
}

FairShares::FairShares(double total, double per_account, double per_client)
    : total_(total), per_account_(per_account), per_client_(per_client) {}

Admission FairShares::admit(const Owner& owner, double amount) {
    const auto held_in = [](const auto& map, const std::string& key) {
        auto it = map.find(key);
        return it == map.end() ? 0.0 : it->second;
    };
    // All caps are checked before any total changes, so a refusal leaves nothing to undo.
    if (over(held_in(accounts_, owner.account), amount, per_account_)) return Admission::AccountShare;
    if (over(held_in(clients_, owner.client), amount, per_client_)) return Admission::ClientShare;
    if (over(held_, amount, total_)) return Admission::Full;
    accounts_[owner.account] += amount;
    clients_[owner.client] += amount;
    held_ += amount;
    return Admission::Admitted;
}

void FairShares::release(const Owner& owner, double amount) {
    take_back(accounts_, owner.account, amount);
    take_back(clients_, owner.client, amount);
    held_ -= amount;
    if (held_ < kEpsilon) held_ = 0;
}

double FairShares::held_by_client(const std::string& client) const {
    auto it = clients_.find(client);
    return it == clients_.end() ? 0.0 : it->second;
}

std::uint64_t FairShares::turn(const std::string& client) const {
    auto it = turns_.find(client);
    return it == turns_.end() ? 0 : it->second;
}

void FairShares::served(const std::string& client) {
    turns_[client] = ++clock_;
    // At 4097 stamps, clients with nothing reserved are forgotten and turn() gives 0 for them
    // again; those with work keep their stamps, so the map may stay above the limit.
    if (turns_.size() > kTurnsKept)
        for (auto it = turns_.begin(); it != turns_.end();)
            it = clients_.count(it->first) ? std::next(it) : turns_.erase(it);
}

}  // namespace velmora_server
