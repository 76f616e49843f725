// A keyring that answers only after 5 s (a stand-in Secret Service on the private bus, a real
// D-Bus peer): the page's keychain calls wait for it, one after the other, while the window
// thread keeps answering the page's other commands at once. Needs a display and a private bus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QWebEngineView>

#include <algorithm>
#include <chrono>

#include "app/app_state.h"
#include "app/catalogue.h"
#include "app/credentials.h"
#include "base/command_dispatcher.h"
#include "shell/page_driver.h"
#include "shell/shell.h"
#include "shell/start.h"

namespace velmora_desktop {
namespace {

using testing::await_js;

constexpr int kDelayMs = 5000;

TEST(SlowKeychain, ThePageKeepsAnsweringAndKeychainCallsStayInOrder) {
    QProcess keyring;
    keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    keyring.start("/usr/bin/python3", {SLOW_SECRET_SERVICE, "--delay", QString::number(kDelayMs / 1000.0)});
    ASSERT_TRUE(keyring.waitForStarted(5000));
    ASSERT_TRUE(keyring.waitForReadyRead(10000));
    ASSERT_EQ(keyring.readLine().trimmed(), "ready");

    AppState state("http://127.0.0.1:9/api/v1");
    shell::Shell shell(shell::packed_config(), state, {});
    shell.commands = catalogue(shell::service_commands(shell));
    shell::init(shell);
    auto* view = shell::create_window(shell, {"main", "index.html", "Velmora", 520, 750, true, false}).view;
    ASSERT_TRUE(testing::wait_loaded(view));

    // While a store and then a read are with the keyring, small commands go back and forth.
    auto result = await_js(view->page(), R"((async () => {
        const t0 = performance.now();
        const stored = velmora.invoke('store_token', {token: 'slow-token'}).then(() => performance.now() - t0);
        const read = velmora.invoke('get_stored_token').then(v => [v, performance.now() - t0]);
        const trips = [];
        while (performance.now() - t0 < 4000) {
            const s = performance.now();
            await velmora.invoke('get_auth_token');
            trips.push(performance.now() - s);
            await new Promise(r => setTimeout(r, 10));
        }
        return {trips, stored: await stored, read: await read};
    })())", 60000);
    keyring.kill();
    keyring.waitForFinished(5000);
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->contains("ok")) << result->dump();
    const Json& ok = (*result)["ok"];

    std::vector<double> trips = ok["trips"].get<std::vector<double>>();
    ASSERT_GT(trips.size(), 50u) << "the page kept calling for 4 s";
    std::sort(trips.begin(), trips.end());
    const double median = trips[trips.size() / 2];
    const double p95 = trips[trips.size() * 95 / 100];
    std::printf("round trips while the keyring is busy: %zu, median %.2f ms, p95 %.2f ms, max %.2f ms\n",
                trips.size(), median, p95, trips.back());
    // The typical call answers within 10 ms; single calls can take longer when the shared
    // machine is busy (p95 reached 46 ms under a load of 30), but none waits for the keyring.
    EXPECT_LT(median, 10.0);
    EXPECT_LT(trips.back(), 1000.0) << "never blocked behind the keyring";

    // Same results as before; the read waited for the store instead of overlapping it.
    EXPECT_GE(ok["stored"].get<double>(), kDelayMs - 100);
    EXPECT_EQ(ok["read"][0], "slow-token");
    EXPECT_GE(ok["read"][1].get<double>(), 2 * kDelayMs - 200);
}

}  // namespace
}  // namespace velmora_desktop
