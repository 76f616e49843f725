// Typing into a real X11 text field: a Qt QPlainTextEdit under the rig's Xvfb + openbox holds the
// keyboard focus, the typing runs on a worker thread (as it does on the dispatcher task) while
// the Qt loop takes the key events, and the field's text is read back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <chrono>
#include <future>
#include <thread>

#include "../transcribe/loopback_server.h"
#include "app/commands.h"
#include "platform/accessibility.h"
#include "platform/typing.h"
#include "support/fake_app.h"
#include "support/pump_until.h"
#include "typing/typing.h"
#include "x_keys.h"

namespace velmora_desktop {
namespace {

QPlainTextEdit* g_field = nullptr;

using testing::pump_until;

class TextField : public ::testing::Test {
protected:
    void SetUp() override {
        g_field->clear();
        ASSERT_TRUE(pump_until([] { return QApplication::activeWindow() == g_field && g_field->hasFocus(); }))
            << "the text field never got the keyboard focus";
    }

    // Types on a worker, waits for it, then for the field to show `expected`; returns the text.
    std::string type_and_read(std::function<std::optional<std::string>()> work, const std::string& expected) {
        auto result = std::async(std::launch::async, std::move(work));
        EXPECT_TRUE(pump_until([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        const std::optional<std::string> error = result.get();
        EXPECT_EQ(error, std::nullopt);
        const QString want = QString::fromStdString(expected);
        pump_until([&] { return g_field->toPlainText() == want; }, 3000);
        return g_field->toPlainText().toStdString();
    }
};

std::string mixed_200() {
    const std::string pieces[] = {"Hello, World! ", "caf\xC3\xA9 ", "\xC3\xBC\xC3\xB6\xC3\xA4 ", "\xE2\x82\xAC" "5 ",
                                  "\xC3\x9F ", "\xE2\x80\x94 ", "~`!@#$%^&*()_+-=[]{};':\",./<>?\\| ", "\xC3\xB1",
                                  "\xCE\xA9\xCF\x80 ", "\xE2\x9C\x93", "0123456789 ", "\n", "TAB\tEND "};
    std::string text;
    std::size_t chars = 0;
    for (int i = 0; chars < 200; ++i) {
        for (unsigned char c : pieces[i % std::size(pieces)]) {
            const bool starts_char = (c & 0xc0) != 0x80;
            if (starts_char && chars == 200) break;
            text += static_cast<char>(c);
            chars += starts_char;
        }
    }
    return text;
}

TEST_F(TextField, ReceivesExactlyWhatIsTyped) {
    for (const std::string& text : {std::string(" leading space"), std::string("line one\nline two"),
                                    std::string("caf\xC3\xA9 \xE2\x80\x94 \xC3\xBC \xE2\x82\xAC \xC3\x9F"),
                                    mixed_200()}) {
        g_field->clear();
        std::string expected = text;  // Tab is never pressed: it would move the focus
        std::erase(expected, '\t');
        EXPECT_EQ(type_and_read([text] { return typing::type_text(text); }, expected), expected);
    }
}

TEST_F(TextField, EmptyTextTypesNothing) {
    EXPECT_EQ(type_and_read([] { return typing::type_text(""); }, ""), "");
    EXPECT_TRUE(platform::accessibility_trusted());
}

TEST_F(TextField, NothingIsTypedThroughAnotherClientsServerGrab) {
    // Another client (a screen locker, say) grabs the server in the middle of a text: one keyboard
    // connection types a first part before the grab and the rest during it. The rest waits for the
    // grab to end; it neither reaches the window meanwhile nor is lost.
    platform::typing::Opened opened = platform::typing::open_keyboard();
    ASSERT_TRUE(opened.keyboard) << opened.error;
    EXPECT_EQ(type_and_read([&opened] { return platform::typing::enter_text(*opened.keyboard, "before "); }, "before "),
              "before ");
    testing::KeyWatch field_keys(g_field->winId());
    ASSERT_TRUE(field_keys.watching());
    std::future<std::optional<std::string>> pending;
    {
        testing::ServerGrab locker;
        ASSERT_TRUE(locker.held());
        pending = std::async(std::launch::async,
                             [&opened] { return platform::typing::enter_text(*opened.keyboard, "after the grab"); });
        // Qt's loop is not run meanwhile (it may wait on a request of its own): the window's key
        // presses are watched on a connection of their own, and for a generous moment none come.
        EXPECT_FALSE(field_keys.key_pressed_within(500)) << "keys went through another client's server grab";
        EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "the typing call finished during the grab";
    }
    EXPECT_TRUE(field_keys.key_pressed_within(3000)) << "no key reached the window after the grab";
    EXPECT_TRUE(pump_until([&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(pending.get(), std::nullopt);
    EXPECT_TRUE(pump_until([] { return g_field->toPlainText() == "before after the grab"; }, 3000))
        << g_field->toPlainText().toStdString();
}

TEST_F(TextField, ConsecutiveTokensArriveBackToBackInOrder) {
    const std::vector<std::string> tokens{"Hel", "lo", " w\xC3\xB6rld", ",", "\n", "\xE2\x82\xAC" "3", "!"};
    std::string joined;
    for (const auto& t : tokens) joined += t;
    EXPECT_EQ(type_and_read(
                  [tokens]() -> std::optional<std::string> {
                      for (const auto& t : tokens)
                          if (auto e = typing::type_token(t)) return e;
                      return std::nullopt;
                  },
                  joined),
              joined);
}

TEST_F(TextField, HeldShiftDoesNotChangeTheText) {
    ASSERT_TRUE(testing::set_shift(true));  // the user still holds Shift
    ASSERT_TRUE(testing::shift_held());
    const auto type = []() -> std::optional<std::string> {
        const Outcome out = commands::type_text("still lower case");
        return out.ok ? std::nullopt : std::optional<std::string>(out.error);
    };
    EXPECT_EQ(type_and_read(type, "still lower case"), "still lower case");
    EXPECT_FALSE(testing::shift_held()) << "Shift should have been released before typing";
    testing::set_shift(false);
}

TEST_F(TextField, RemappedKeyCodesAreClearedOnceTypingIsIdle) {
    const unsigned long ohm = 0x01002126;  // U+2126 OHM SIGN: on no layout key
    ASSERT_FALSE(testing::keysym_mapped(ohm));
    EXPECT_EQ(type_and_read([] { return typing::type_token("\xE2\x84\xA6"); }, "\xE2\x84\xA6"), "\xE2\x84\xA6");
    EXPECT_TRUE(testing::keysym_mapped(ohm));  // kept for the next token
    EXPECT_TRUE(pump_until([&] { return !testing::keysym_mapped(ohm); }, 6000));
}

TEST_F(TextField, StreamedTokensAreTypedAsTheyArrive) {
    testing::LoopbackServer server([](testing::Connection& conn, const testing::ReceivedRequest&) {
        conn.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        conn.send("data: {\"type\":\"stt_done\",\"rawTranscript\":\"hallo wereld\"}\n\n");
        for (const char* t : {"Hallo", " wereld", ",\\n", "tot ", "ziens \u00e9\u20ac"})
            conn.send(std::string("data: {\"type\":\"token\",\"token\":\"") + t + "\"}\n\n");
        conn.send("data: {\"type\":\"done\",\"id\":\"t\",\"polishedText\":\"Hallo wereld, tot ziens.\"}\n\n");
    });
    auto fake = std::make_shared<testing::FakeApp>();
    AppHandle app = fake->handle;
    app.emit_raw = [fake](const std::string& name, std::string payload) { fake->handle.emit_raw(name, payload); };
    transcribe::ServiceState state(server.origin() + "/api/v1");
    state.auth_token.set(std::string("desktop-test-token"));
    ASSERT_TRUE(commands::transcribe_stream(app, state, {1, 2, 3}, std::nullopt, std::string("NONE"), true).ok);
    const std::string expected = "Hallo wereld,\ntot ziens \xC3\xA9\xE2\x82\xAC";
    EXPECT_TRUE(pump_until([&] { return g_field->toPlainText() == QString::fromStdString(expected); }))
        << g_field->toPlainText().toStdString();
    EXPECT_TRUE(pump_until([&] { return !fake->events_named("transcribe:done").empty(); }));
}

}  // namespace
}  // namespace velmora_desktop

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QPlainTextEdit field;
    field.setWindowTitle("velmora typing target");
    field.resize(640, 360);
    field.show();
    field.activateWindow();
    field.setFocus();
    velmora_desktop::g_field = &field;
    return RUN_ALL_TESTS();
}
