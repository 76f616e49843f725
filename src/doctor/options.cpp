/*
 * Turns the command-line arguments into one Options value and holds the help text. parse_options
 * goes through the arguments once, noting switches and collecting the rest, and picks the mode
 * only afterwards, so their order does not decide it. Any error found on the way overrides that
 * mode with Usage. Arguments it does not know are an error only together with --doctor; in a
 * normal start they leave the mode at Start.
 */
#include "doctor/options.h"

namespace velmora_desktop::doctor {

Options parse_options(const std::vector<std::string>& args, const std::string& default_shortcut,
                      const std::string& default_service) {
    Options o;
    o.shortcut = default_shortcut;
    o.service = default_service;
    bool doctor = false, version = false, help = false;
    std::vector<std::string> doctor_only, unknown;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Returns whether the argument was this option, not whether a value was found: a missing
        // value sets o.error and still returns true, so the option is not also listed as unknown.
        auto value_of = [&](const std::string& option, std::string& into) {
            // Accepts the joined form: "--shortcut=fn" gives "fn". "--shortcut=" gives an empty
            // string, which check_shortcut reports as no shortcut configured.
            if (a.rfind(option + "=", 0) == 0) {
                into = a.substr(option.size() + 1);
                return true;
            }
            if (a != option) return false;
            if (i + 1 >= args.size()) {
                o.error = option + " needs a value";
                return true;
            }
            // Advances the loop's own index, so the value is not examined again as an argument.
            // `a` still refers to the option itself.
            into = args[++i];
            return true;
        };
        if (a == "--doctor")
            doctor = true;
        else if (a == "--version")
            version = true;
        else if (a == "--help" || a == "-h")
            help = true;
        else if (value_of("--shortcut", o.shortcut)) {
            o.shortcut_given = true;
            doctor_only.push_back("--shortcut");
        } else if (value_of("--service", o.service))
            doctor_only.push_back("--service");
        else
            unknown.push_back(a);
    }
    // Help wins over version, and version over the self-check: "--doctor --version" only prints
    // the version.
    if (help) {
        o.mode = Mode::Help;
    } else if (version) {
        o.mode = Mode::Version;
    } else if (doctor) {
        o.mode = Mode::Doctor;
        // Names just the first unknown argument, and replaces an earlier message about a missing
        // value.
        if (!unknown.empty()) o.error = "unknown argument \"" + unknown.front() + "\"";
    } else if (!doctor_only.empty()) {
        // These options have no effect on a normal start, so using them without --doctor is
        // refused instead of being ignored.
        o.error = doctor_only.front() + " goes with --doctor";
    }
    // Has to come last to override the mode chosen above: "--help --shortcut" without a value ends
    // in Usage, not Help.
    if (!o.error.empty()) o.mode = Mode::Usage;
    return o;
}

// Takes the defaults as parameters; run_command_line passes the same constants here and to
// parse_options, so the help shows the values really used.
std::string help_text(const std::string& default_shortcut, const std::string& default_service) {
    return "Usage: velmora [velmora://URL]\n"
           "       velmora --toggle-dictation\n"
           "       velmora --doctor [--shortcut COMBINATION] [--service ORIGIN]\n"
           "       velmora --version | --help\n"
           "\n"
           "Push-to-talk dictation: hold the shortcut, speak, release, and the text is typed into the\n"
           "program you are working in. Without options Velmora starts in the tray; a second start\n"
           "brings the running one forward and hands it the URL, if any.\n"
           "\n"
           "  --toggle-dictation       start a dictation in the running Velmora, or end the one in\n"
           "                           progress: bind it to a key where the desktop cannot report a\n"
           "                           held shortcut (see --doctor)\n"
           "  --doctor                 check the microphone, secret store, display, global shortcut,\n"
           "                           service and typing, one line each (ok, warning or failure, with\n"
           "                           what to do); exit status 0 when nothing failed, 1 otherwise\n"
           "  --shortcut COMBINATION   the combination --doctor tries to grab\n"
           "                           (default " + default_shortcut + ")\n"
           "  --service ORIGIN         the service --doctor asks (default " + default_service + ")\n"
           "  --version                print the version and exit\n"
           "  -h, --help               print this help and exit\n";
}

}  // namespace velmora_desktop::doctor
