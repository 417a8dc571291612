/*
 * Turns the service's command line into ServiceOptions, gives the usage text, and picks the data
 * folder when none is given. The parser walks the arguments once and splits "--opt=VALUE" before
 * matching, so each option sees its value the same way whether it is attached or separate. The
 * first problem ends the parse and returns the line to print.
 */
#include "service/ServiceOptions.h"

#include "brand/AppBrand.h"
#include "store/AppPaths.h"

namespace orvane::service {

std::expected<ServiceOptions, std::string> parseServiceOptions(std::span<const std::string_view> arguments)
{
    ServiceOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view word = arguments[i];
        std::optional<std::string_view> attached;
        // Only a word starting with "--" is split, at its first '=': "--data-dir=/srv/x" becomes
        // the word "--data-dir" with "/srv/x" attached, while "-h=1" stays whole and is refused
        // below as unknown.
        if (const auto equals = word.find('='); word.starts_with("--") && equals != std::string_view::npos) {
            attached = word.substr(equals + 1);
            word = word.substr(0, equals);
        }
        // Returns the attached value, even an empty one, or else takes the next argument by
        // advancing i, so the loop then skips it. That argument is taken as it stands, so
        // "--data-dir --simulate" names a folder called "--simulate".
        auto value = [&]() -> std::expected<std::string_view, std::string> {
            if (attached) {
                return *attached;
            }
            if (i + 1 >= arguments.size()) {
                return std::unexpected(std::string(word) + " needs a value");
            }
            return arguments[++i];
        };
        auto path = [&](std::optional<std::filesystem::path>& into) -> std::optional<std::string> {
            auto given = value();
            if (!given) {
                return given.error();
            }
            // An empty path is refused, whether it comes as "--data-dir=" or as an empty next
            // argument.
            if (given->empty()) {
                return std::string(word) + " needs a value";
            }
            into = std::filesystem::path(*given);
            return std::nullopt;
        };
        // A repeated option overwrites the earlier value, so the last one given wins.
        if (word == "--data-dir") {
            if (auto error = path(options.dataDirectory)) {
                return std::unexpected(*error);
            }
        } else if (word == "--nut-socket") {
            if (auto error = path(options.nutSocket)) {
                return std::unexpected(*error);
            }
        } else if (word == "--control-socket") {
            if (auto error = path(options.controlSocket)) {
                return std::unexpected(*error);
            }
        } else if (word == "--nut-server") {
            auto given = value();
            if (!given) {
                return std::unexpected(given.error());
            }
            options.nutServer = nut::NutServerAddress::parse(*given);
            if (!options.nutServer) {
                return std::unexpected("--nut-server: \"" + std::string(*given) + "\" does not name a UPS as ups@host[:port]");
            }
        } else if (attached) {
            return std::unexpected("unknown option: " + std::string(arguments[i]));
        } else if (word == "--simulate") {
            options.simulate = true;
        } else if (word == "--version") {
            options.version = true;
        } else if (word == "--help" || word == "-h") {
            options.help = true;
        } else {
            return std::unexpected("unknown option: " + std::string(word));
        }
    }
    // This is checked after the loop, so the conflict is found whichever order the two options
    // come in.
    if (options.simulate && options.nutServer) {
        return std::unexpected("--nut-server and --simulate cannot be used together");
    }
    return options;
}

std::string usageText(std::string_view program)
{
    return "Usage: " + std::string(program) +
           " [--data-dir DIR] [--simulate | --nut-server UPS@HOST[:PORT]] [--nut-socket PATH]\n"
           "       [--control-socket PATH] [--version]\n"
           "  --data-dir DIR     settings, schedules and history (default: /var/lib/<edition> for root,\n"
           "                     the XDG data folder otherwise)\n"
           "  --simulate         run against the built-in UPS simulator; SIGUSR1 pulls and restores its\n"
           "                     mains; a shutdown is only recorded\n"
           "  --nut-server UPS@HOST[:PORT]\n"
           "                     watch the UPS a NUT server shares instead of the one on the USB cable\n"
           "  --nut-socket PATH  serve NUT's driver socket at PATH (<state path>/orvane-upsd-<ups name>)\n"
           "  --control-socket PATH\n"
           "                     where the desktop application reaches the service (default:\n"
           "                     /run/<edition>/control.sock for root, $XDG_RUNTIME_DIR/<edition>/control.sock\n"
           "                     otherwise)\n"
           "  --version          print the version and exit\n";
}

std::filesystem::path defaultDataDirectory(bool root, bool simulate)
{
    std::filesystem::path base =
        root ? std::filesystem::path("/var/lib") / std::string(brand::AppBrand::current().settingsFolderName())
             : store::AppPaths::dataDirectory();
    // An empty base (a user with no XDG data folder) stays empty instead of becoming a bare
    // "-simulator". Otherwise the simulator gets a sibling folder: /var/lib/<folder> becomes
    // /var/lib/<folder>-simulator.
    if (base.empty() || !simulate) {
        return base;
    }
    return base.parent_path() / (base.filename().string() + "-simulator");
}

}  // namespace orvane::service
