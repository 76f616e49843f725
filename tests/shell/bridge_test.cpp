// The bridge end to end in the real Qt shell (needs a display): a page invokes sync and async
// commands, gets results and rejections, receives events emitted from other threads, and a
// service call outside the capability is refused with the permission it needs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QWebEngineView>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/app_state.h"
#include "base/command_dispatcher.h"
#include "shell/asset_scheme.h"
#include "shell/page_driver.h"
#include "shell/shell.h"
#include "shell/start.h"
#include "shell/test_catalogue.h"
#include "support/pump_until.h"

namespace velmora_desktop {
namespace {

using testing::await_js;

class Bridge : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        state_ = new AppState("http://127.0.0.1:9/api/v1");
        auto config = shell::packed_config();
        shell_ = new shell::Shell(config, *state_, {});
        shell_->commands = testing::bridge_test_catalogue(shell::service_commands(*shell_));
        shell::init(*shell_);
        // Each load is awaited before the next starts, so no finished signal is missed.
        main_ = shell::create_window(*shell_, {"main", "index.html", "Velmora", 520, 750, true, false}).view;
        ASSERT_TRUE(testing::wait_loaded(main_));
        other_ = shell::create_window(*shell_, {"overlay", "overlay.html", "", 30, 7, false, false}).view;
        ASSERT_TRUE(testing::wait_loaded(other_));
    }
    static inline AppState* state_;
    static inline shell::Shell* shell_;
    static inline QWebEngineView* main_;
    static inline QWebEngineView* other_;
};

TEST_F(Bridge, SyncAndAsyncCommandsResolveAndReject) {
    struct Case {
        const char* expression;
        Json expected;
    };
    const Case cases[] = {
        {"velmora.invoke('echo', {value: {a: [1, 'x', null]}})", {{"ok", {{"a", {1, "x", nullptr}}}}}},
        {"velmora.invoke('echo_async', {value: 'later'})", {{"ok", "later"}}},
        {"velmora.invoke('fail', {})", {{"err", "Already recording"}}},
        {"velmora.invoke('fail_async')", {{"err", "Not authenticated"}}},
        {"velmora.invoke('echo', {})", {{"err", "invalid args `value` for command `echo`: missing required key"}}},
        {"velmora.invoke('Echo', {value: 1})", {{"err", "command Echo not found"}}},
        {"velmora.invoke('echo', {value: 1n})", {{"err", "invalid args for command `echo`: TypeError: Do not know how to serialize a BigInt"}}},
        {"velmora.invoke('get_platform')", {{"ok", "linux"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        auto result = await_js(main_->page(), c.expression);
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, c.expected);
    }
}

TEST_F(Bridge, BytesRoundTripThroughThePageUnchanged) {
    // make_bytes yields i % 256 and sum_bytes adds the bytes up again on the C++ side. Small arrays
    // travel as numbers, large ones stay with the back end until the page reads them; either way
    // the page holds a plain array of numbers, one passed back unread or unchanged costs no bytes,
    // and one changed after it arrived is sent with the change.
    struct Case {
        int size;
        const char* before;  // runs before the first pass back
        const char* change;  // runs between the two passes
        long delta = 0;      // what the change adds to the sum
        int kept = -1;       // the elements left after the change, when it shortens the array
    };
    const Case cases[] = {
        {1000, "", "", 0},
        {70000, "", "", 0},                                   // never read
        {70000, "read = bytes[300] + bytes.length;", "", 0},  // read, unchanged
        {70000, "", "bytes[5] = 200;", 200 - 5},  // changed unread: read first, then sent whole
        {70000, "read = bytes[1];", "bytes[5] = 200;", 200 - 5},
        {70000, "", "bytes.push(9);", 9},
        {70000, "", "bytes.reverse();", 0},
        {1000, "", "bytes.length = 10;", 0, 10},
        {70000, "read = JSON.stringify(bytes).length;", "bytes.length = 10;", 0, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " / " + c.before + " / " + c.change);
        auto result = await_js(main_->page(), std::string(R"((async () => {
            const bytes = await velmora.invoke('make_bytes', {size: )") + std::to_string(c.size) + R"(});
            let read = 0;
            )" + c.before + R"(
            const again = await velmora.invoke('sum_bytes', {data: bytes});
            )" + c.change + R"(
            const back = await velmora.invoke('sum_bytes', {data: bytes});
            const plain = Array.isArray(bytes) && JSON.stringify(bytes.slice(0, 3)) !== '' &&
                          bytes.every((b) => Number.isInteger(b) && b >= 0 && b < 256);
            return [plain, again, back];
        })())");
        ASSERT_TRUE(result);
        auto sum_of = [](int n) {
            long sum = 0;
            for (int i = 0; i < n; ++i) sum += i % 256;
            return sum;
        };
        const long back = sum_of(c.kept < 0 ? c.size : c.kept) + c.delta;
        EXPECT_EQ(*result, (Json{{"ok", {true, sum_of(c.size), back}}}));
    }
}

TEST_F(Bridge, BytesOfAReplyBehaveLikeAPlainArray) {
    auto result = await_js(main_->page(), R"((async () => {
        const bytes = await velmora.invoke('make_bytes', {size: 70000});
        const n = bytes.length;
        return [n, bytes[255], bytes[256], bytes[69999], JSON.stringify(bytes.slice(0, 3)), [...bytes].length, 0 in bytes, 70000 in bytes];
    })())");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (Json{{"ok", {70000, 255, 0, 69999 % 256, "[0,1,2]", 70000, true, false}}}));
}

TEST_F(Bridge, BytesThatCannotBeReadFailWhereTheyAreUsed) {
    // The reply arrives and its length is known; reading the array throws, and passing it back is
    // refused by the back end.
    auto result = await_js(main_->page(), R"((async () => {
        const bytes = await velmora.invoke('gone_bytes');
        let thrown = '';
        try { bytes[0]; } catch (e) { thrown = String(e); }
        const back = await velmora.invoke('sum_bytes', {data: bytes}).then(() => 'accepted', (e) => String(e));
        return [bytes.length, thrown, back];
    })())");
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->contains("ok")) << result->dump();
    const Json& r = (*result)["ok"];
    EXPECT_EQ(r[0], 70000);
    EXPECT_NE(r[1].get<std::string>().find("could not read the reply's bytes"), std::string::npos) << r.dump();
    EXPECT_NE(r[2].get<std::string>().find("bytes passed back are no longer available"), std::string::npos) << r.dump();
    // The bridge still works afterwards.
    EXPECT_EQ(await_js(main_->page(), "velmora.invoke('get_platform')"), (Json{{"ok", "linux"}}));
}

TEST_F(Bridge, BytesKeptForAPageGoWhenItsDocumentIsReplaced) {
    auto& store = shell_->bytes;
    const std::size_t before = store.size();  // the main page's, which can only shrink meanwhile
    ASSERT_TRUE(await_js(other_->page(), "velmora.invoke('make_bytes', {size: 70000}).then(b => { window.kept = b; return b.length; })"));
    EXPECT_EQ(store.size(), before + 1);
    other_->page()->triggerAction(QWebEnginePage::Reload);
    ASSERT_TRUE(testing::wait_loaded(other_));
    // The new document's bridge drops what the old one held once it connects.
    ASSERT_TRUE(await_js(other_->page(), "velmora.invoke('get_platform')"));
    EXPECT_LE(store.size(), before);
}

// Qt closes open popups whenever a window is shown; a window shown without the focus (the
// recording indicator) must not close the tray menu the user has open, so it waits for the menu.
TEST_F(Bridge, AWindowShownWithoutFocusLeavesAnOpenMenuOpen) {
    other_->hide();
    QMenu menu;
    menu.addAction("Open");
    menu.popup(QPoint(40, 40));
    ASSERT_TRUE(testing::pump_until([&] { return menu.isVisible() && QApplication::activePopupWidget() == &menu; }));

    shell_->handle.show_window_inactive("overlay");
    QCoreApplication::processEvents();
    EXPECT_TRUE(menu.isVisible());
    EXPECT_FALSE(other_->isVisible());

    menu.close();
    EXPECT_TRUE(testing::pump_until([&] { return other_->isVisible(); }));
}

TEST_F(Bridge, EventsFromOtherThreadsReachEveryPage) {
    const char* listen = R"((async () => {
        window.got = [];
        await velmora.listen('test:tick', e => window.got.push(e.payload));
        return true;
    })())";
    ASSERT_TRUE(await_js(main_->page(), listen));
    ASSERT_TRUE(await_js(other_->page(), listen));
    auto main_thread = std::this_thread::get_id();
    std::thread::id emitter;
    std::thread([&] {
        emitter = std::this_thread::get_id();
        for (int i = 0; i < 3; ++i) emit_event(shell_->handle, "test:tick", {{"n", i}});
    }).join();
    EXPECT_NE(emitter, main_thread);
    const char* collect = R"(new Promise(r => { const f = () => window.got.length >= 3 ? r(window.got) : setTimeout(f, 5); f(); }))";
    Json expected = {{"ok", {{{"n", 0}}, {{"n", 1}}, {{"n", 2}}}}};
    EXPECT_EQ(await_js(main_->page(), collect), expected);
    EXPECT_EQ(await_js(other_->page(), collect), expected);
}

TEST_F(Bridge, PagesEmitToAllOrToOneWindowAndUnlisten) {
    ASSERT_TRUE(await_js(other_->page(), R"((async () => {
        window.seen = [];
        window.stop = await velmora.listen('test:hello', e => window.seen.push(e.payload));
        return true;
    })())"));
    ASSERT_TRUE(await_js(main_->page(), "velmora.emitTo('overlay', 'test:hello', 'one')"));
    ASSERT_TRUE(await_js(main_->page(), "velmora.emitTo('main', 'test:hello', 'not for overlay')"));
    ASSERT_TRUE(await_js(main_->page(), "velmora.emit('test:hello', 'all')"));
    EXPECT_EQ(await_js(other_->page(),
                       "new Promise(r => { const f = () => window.seen.length >= 2 ? r(window.seen) : setTimeout(f, 5); f(); })"),
              (Json{{"ok", {"one", "all"}}}));
    ASSERT_TRUE(await_js(other_->page(), "window.stop()"));
    ASSERT_TRUE(await_js(main_->page(), "velmora.emit('test:hello', 'after unlisten')"));
    // A round trip through the overlay's own bridge orders after the event delivery above.
    ASSERT_TRUE(await_js(other_->page(), "velmora.invoke('get_platform')"));
    EXPECT_EQ(await_js(other_->page(), "window.seen.length"), (Json{{"ok", 2}}));
    EXPECT_EQ(await_js(main_->page(), "velmora.emit('bad name!', 1)"), (Json{{"err", "invalid event name"}}));
}

TEST_F(Bridge, ServiceCallsOutsideTheCapabilityAreRefusedByPermission) {
    auto refused = await_js(main_->page(), "velmora.invoke('plugin:clipboard|read_text')");
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["err"],
              "plugin:clipboard|read_text not allowed. Permissions associated with this command: "
              "clipboard:allow-read-text");
    auto unknown = await_js(main_->page(), "velmora.invoke('plugin:fs|read_file', {path: '/etc/passwd'})");
    ASSERT_TRUE(unknown);
    EXPECT_EQ((*unknown)["err"],
              "plugin:fs|read_file not allowed. Permissions associated with this command: fs:allow-read-file");
    EXPECT_EQ(await_js(main_->page(), "velmora.invoke('plugin:app|version')"), (Json{{"ok", "0.1.9"}}));
    // The page's own start-up turns launch at login on (its default); once it has, toggle from off.
    EXPECT_EQ(await_js(main_->page(), R"((async () => {
        for (let i = 0; i < 200 && !(await velmora.invoke('plugin:autostart|is_enabled')); i++)
            await new Promise((resolve) => setTimeout(resolve, 25));
        await velmora.invoke('plugin:autostart|disable');
        const before = await velmora.invoke('plugin:autostart|is_enabled');
        await velmora.invoke('plugin:autostart|enable');
        const during = await velmora.invoke('plugin:autostart|is_enabled');
        await velmora.invoke('plugin:autostart|disable');
        return [before, during, await velmora.invoke('plugin:autostart|is_enabled')];
    })())"),
              (Json{{"ok", {false, true, false}}}));
    EXPECT_EQ(await_js(main_->page(), "velmora.invoke('plugin:opener|open_url', {url: 'file:///etc/passwd'})"),
              (Json{{"err", "only http, https and mailto links can be opened"}}));
}

// Lines the rig's stand-in browser was asked to open, once at least `count` arrived (5 s at most).
std::vector<std::string> opened_urls(std::size_t count) {
    const char* path = std::getenv("VELMORA_OPENED_URLS");
    std::vector<std::string> lines;
    for (int i = 0; path && i < 500 && lines.size() < count; ++i) {
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lines.clear();
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    return lines;
}

TEST_F(Bridge, PagesStayOnPackedAssetsAndLinksGoToTheBrowser) {
    ASSERT_TRUE(await_js(main_->page(), R"((() => {
        window.marker = 'still here';
        window.open('https://example.com/from-window-open');
        const a = document.createElement('a');
        a.href = 'https://example.com/clicked';
        document.body.appendChild(a);
        a.click();
        a.remove();
        return true;
    })())"));
    auto urls = opened_urls(2);
    std::sort(urls.begin(), urls.end());
    EXPECT_EQ(urls, (std::vector<std::string>{"https://example.com/clicked", "https://example.com/from-window-open"}));

    auto result = await_js(main_->page(), R"((async () => {
        location.href = 'https://example.com/navigated-away';
        await new Promise(r => setTimeout(r, 300));  // give a navigation the chance to happen
        return [location.href, window.marker];
    })())");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (Json{{"ok", {"app://localhost/index.html", "still here"}}}));
}

}  // namespace
}  // namespace velmora_desktop
