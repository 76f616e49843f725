// The catalogue: the application's commands, their argument keys and kinds, and the shell's
// services beside them. Each feature's command gets its feature's slice of the program's state,
// never the whole record.
#include "app/catalogue.h"

#include "app/app_state.h"
#include "app/commands.h"
#include "app/credentials.h"
#include "transcribe/live.h"

namespace velmora_desktop {
namespace {

namespace c = commands;

// Builders for the two kinds; `make` reads the arguments and returns the job.
template <class Make>
CommandSpec sync(const char* name, Make make) {
    // Works in two stages: the stored wrapper passes the context and arguments to `make`, and
    // `make` hands back a job that takes nothing. The spelled-out std::function return type gives
    // each command's own lambda type the one form that a CommandSpec holds.
    return {name, Kind::Sync,
            [make](CallContext& ctx, const Json& a) -> std::function<Outcome()> { return make(ctx, a); }};
}
template <class Make>
CommandSpec async(const char* name, Make make) {
    // Same wrapping as sync, with another kind. An async job runs on a runtime task, so it may
    // start after `make` has returned: what it needs from the arguments has to be captured by
    // value, and what it captures by reference has to outlive it.
    return {name, Kind::Async,
            [make](CallContext& ctx, const Json& a) -> std::function<Outcome()> { return make(ctx, a); }};
}

// Runs on `queue`'s thread, after every job posted to it before.
template <class Make>
CommandSpec serial(const char* name, runtime::SerialQueue& queue, Make make) {
    // The spec keeps just the address of the queue, so the queue must outlive the catalogue.
    // keychain_queue() meets this, as its queue is never destroyed.
    return {name, Kind::Serial,
            [make](CallContext& ctx, const Json& a) -> std::function<Outcome()> { return make(ctx, a); },
            &queue};
}

std::vector<CommandSpec> specs() {
    using A = const Json&;
    using X = CallContext&;
    // An entry's parameters show what it depends on: an unnamed X means it uses no context, an
    // unnamed A no arguments. Jobs are returned as a std::function, so whatever they capture must
    // be copyable; a move-only capture would not compile.
    return {
        sync("get_platform", [](X, A) { return [] { return c::get_platform(); }; }),
        sync("restart_app", [](X x, A) { return [&app = x.app] { return c::restart_app(app); }; }),
        sync("set_api_url",
             [](X x, A a) {
                 return [&s = x.state, url = args::string(a, "url")] { return c::set_api_url(s, url); };
             }),
        sync("set_auth_token",
             [](X x, A a) {
                 return [&s = x.state, t = args::opt_string(a, "token")] { return c::set_auth_token(s, t); };
             }),
        sync("get_auth_token", [](X x, A) { return [&s = x.state] { return c::get_auth_token(s); }; }),
        // A slow or locked keychain must not hold up the windows; its calls still never overlap.
        serial("store_token", keychain_queue(),
               [](X, A a) { return [t = args::string(a, "token")] { return c::store_token(t); }; }),
        serial("get_stored_token", keychain_queue(),
               [](X, A) { return [] { return c::get_stored_token(); }; }),
        serial("delete_stored_token", keychain_queue(),
               [](X, A) { return [] { return c::delete_stored_token(); }; }),
        sync("show_main_window", [](X x, A) { return [&app = x.app] { return c::show_main_window(app); }; }),
        sync("set_tray_retry",
             [](X x, A a) {
                 return [&app = x.app, on = args::boolean(a, "available")] {
                     return c::set_tray_retry(app, on);
                 };
             }),
        // A recording goes to the service while it is made (transcribe/live.h); a stop that gives
        // nothing to transcribe drops that upload.
        sync("start_recording",
             [](X x, A) {
                 // Holds the whole state because this job joins two features; each call below
                 // still gets just its own slice.
                 return [&app = x.app, &s = x.state] {
                     // start_live is evaluated as an argument, so it runs before start_recording,
                     // which receives its result. By the time the recording can fail, the upload
                     // has already been asked for.
                     Outcome started = c::start_recording(app, s.audio, transcribe::start_live(s.transcribe));
                     // Undoes start_live when the recording did not start. The failed outcome
                     // still goes back to the page unchanged.
                     if (!started.ok) transcribe::cancel_live(s.transcribe);
                     return started;
                 };
             }),
        sync("stop_recording",
             [](X x, A) {
                 return [&app = x.app, &s = x.state] {
                     Outcome stopped = c::stop_recording(app, s.audio);
                     // After a good stop the upload is left in place, and the stop's own outcome
                     // is returned either way.
                     if (!stopped.ok) transcribe::cancel_live(s.transcribe);
                     return stopped;
                 };
             }),
        sync("is_recording", [](X x, A) { return [&s = x.state.audio] { return c::is_recording(s); }; }),
        async("transcribe_stream",
              [](X x, A a) {
                  // focus_at_release is read here, as the job is built, and not when the task gets
                  // to run. If another recording is stopped in between, this job still holds the
                  // value it captured.
                  return [&app = x.app, &s = x.state.transcribe, audio = args::bytes(a, "audioData"),
                          lang = args::opt_string(a, "language"),
                          level = args::opt_string(a, "enhancementLevel"),
                          direct = args::boolean(a, "typeDirect"),
                          // Typed only into the window that had the focus when the recording stopped.
                          focus = x.state.audio.focus_at_release.get()]() mutable {
                      // The move spares a copy of the recording and is why the lambda is mutable:
                      // in a const one the capture could not be moved from. It also makes the job
                      // good for one run, as the audio is given away.
                      return c::transcribe_stream(app, s, std::move(audio), lang, level, direct, focus);
                  };
              }),
        // The page's level, set at its start and on every change, so that a recording's live
        // upload asks for the level its transcribe_stream will.
        sync("set_enhancement_level",
             [](X x, A a) {
                 // Works on the transcribe slice, the same one that start_recording hands to
                 // start_live, which is how the level can reach the next upload.
                 return [&s = x.state.transcribe, level = args::opt_string(a, "enhancementLevel")] {
                     return c::set_enhancement_level(s, level);
                 };
             }),
        async("transcribe",
              [](X x, A a) {
                  // Unlike transcribe_stream, this captures neither `typeDirect` nor the focus, so
                  // the command is told nothing about typing into a window.
                  return [&app = x.app, &s = x.state.transcribe, audio = args::bytes(a, "audioData"),
                          lang = args::opt_string(a, "language"),
                          level = args::opt_string(a, "enhancementLevel")]() mutable {
                      return c::transcribe(app, s, std::move(audio), lang, level);
                  };
              }),
        async("keep_recording",
              [](X x, A a) {
                  // The audio is passed on without a move here, so the lambda need not be mutable
                  // and the job keeps its recording until it is destroyed.
                  return [&s = x.state.transcribe, audio = args::bytes(a, "audioData"),
                          method = args::string(a, "insertMethod")] {
                      return c::keep_recording(s, audio, method);
                  };
              }),
        async("list_kept", [](X x, A) { return [&s = x.state.transcribe] { return c::list_kept(s); }; }),
        async("retry_kept",
              [](X x, A a) {
                  return [&s = x.state.transcribe, id = args::string(a, "id"),
                          level = args::opt_string(a, "enhancementLevel")] {
                      return c::retry_kept(s, id, level);
                  };
              }),
        async("mark_kept",
              [](X x, A a) {
                  return [&s = x.state.transcribe, id = args::string(a, "id"),
                          outcome = args::string(a, "outcome")] { return c::mark_kept(s, id, outcome); };
              }),
        async("discard_kept",
              [](X x, A a) {
                  return [&s = x.state.transcribe, id = args::string(a, "id")] {
                      return c::discard_kept(s, id);
                  };
              }),
        async("discard_all_kept",
              [](X x, A) { return [&s = x.state.transcribe] { return c::discard_all_kept(s); }; }),
        async("type_text",
              [](X, A a) { return [text = args::string(a, "text")] { return c::type_text(text); }; }),
        sync("start_hotkey",
             [](X x, A a) {
                 // Of the start, stop and update commands for the hotkey, this one alone is given
                 // the app handle; an update passes just the new shortcut.
                 return [&app = x.app, sc = args::string(a, "shortcut")] { return c::start_hotkey(app, sc); };
             }),
        sync("stop_hotkey", [](X, A) { return [] { return c::stop_hotkey(); }; }),
        sync("update_hotkey",
             [](X, A a) { return [sc = args::string(a, "shortcut")] { return c::update_hotkey(sc); }; }),
        sync("start_shortcut_capture",
             [](X x, A) { return [&app = x.app] { return c::start_shortcut_capture(app); }; }),
        sync("stop_shortcut_capture", [](X, A) { return [] { return c::stop_shortcut_capture(); }; }),
        sync("get_fn_usage_type", [](X, A) { return [] { return c::get_fn_usage_type(); }; }),
        sync("set_fn_usage_type",
             [](X, A a) { return [v = args::integer(a, "value")] { return c::set_fn_usage_type(v); }; }),
        sync("open_keyboard_settings", [](X, A) { return [] { return c::open_keyboard_settings(); }; }),
        sync("open_accessibility_settings",
             [](X, A) { return [] { return c::open_accessibility_settings(); }; }),
        sync("get_shortcut_mode", [](X, A) { return [] { return c::get_shortcut_mode(); }; }),
        sync("check_accessibility_permission",
             [](X, A) { return [] { return c::check_accessibility_permission(); }; }),
        sync("show_overlay", [](X x, A) { return [&app = x.app] { return c::show_overlay(app); }; }),
        sync("resize_overlay",
             [](X x, A a) {
                 return [&app = x.app, &s = x.state.overlay, w = args::number(a, "width"),
                         h = args::number(a, "height")] { return c::resize_overlay(app, s, w, h); };
             }),
        sync("reposition_overlay",
             [](X x, A) {
                 return [&app = x.app, &s = x.state.overlay] { return c::reposition_overlay(app, s); };
             }),
        sync("set_overlay_clickthrough",
             [](X x, A a) {
                 return [&app = x.app, on = args::boolean(a, "enabled")] {
                     return c::set_overlay_clickthrough(app, on);
                 };
             }),
        sync("open_overlay_url",
             [](X x, A a) {
                 return
                     [&app = x.app, url = args::string(a, "url")] { return c::open_overlay_url(app, url); };
             }),
        sync("get_indicator_theme",
             [](X x, A) { return [&s = x.state.overlay] { return c::get_indicator_theme(s); }; }),
        sync("set_indicator_theme",
             [](X x, A a) {
                 return [&app = x.app, &s = x.state.overlay, t = args::string(a, "theme")] {
                     return c::set_indicator_theme(app, s, t);
                 };
             }),
    };
}

}  // namespace

// Joins two tables into one registry: the application's commands first, then the services in the
// order given. With the default empty list the result holds the application's commands alone.
Catalogue catalogue(const std::vector<CommandSpec>& services) {
    std::vector<CommandSpec> all = specs();
    all.insert(all.end(), services.begin(), services.end());
    // Runs on the joined list so that names are compared across both tables: a service called
    // "start_recording" would clash with the entry above and throw. main catches that, prints the
    // message and ends with status 1.
    return make_catalogue(all);
}

}  // namespace velmora_desktop
