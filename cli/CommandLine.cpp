#include "cli/CommandLine.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <vector>

#include "engine/Messages.h"
#include "engine/discovery/TargetedSearch.h"
#include "platform/DataFolder.h"
#include "platform/NetworkInterfaces.h"

namespace nimbrel::cli {

namespace {

/// The subcommands the words chose, outermost first.
std::vector<const CLI::App*> chosenChain(const CLI::App& app) {
    std::vector<const CLI::App*> chain;
    for (const CLI::App* at = &app;;) {
        // Called without a filter, this gives the commands found in the words, not all that were
        // declared. For `backup log` the chain becomes backup, log; it stays empty when no command
        // was named.
        const auto chosen = at->get_subcommands();
        if (chosen.empty()) break;
        at = chosen.front();
        chain.push_back(at);
    }
    return chain;
}

// Gives the words a user would type to reach the command, such as "nimbrel backup log"; usageError
// also builds its --help hint from it.
std::string commandPath(const CLI::App& app, const std::vector<const CLI::App*>& chain) {
    std::string path = app.get_name();
    for (const CLI::App* command : chain) path += " " + command->get_name();
    return path;
}

/// Edits between two words, a swap of neighbours counting as one (the commonest slip of typing).
std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

/// " (did you mean 'x'?)" for the command of `parent` nearest to `word`, when one is near enough
/// to be a slip rather than another word.
std::string suggestion(const CLI::App& parent, const std::string& word) {
    std::string best;
    std::size_t bestDistance = std::min<std::size_t>(2, (word.size() + 1) / 3) + 1;
    for (const CLI::App* command : parent.get_subcommands({})) {
        const std::string& name = command->get_name();
        const std::size_t distance = editDistance(word, name);
        if (distance < bestDistance) {
            best = name;
            bestDistance = distance;
        }
    }
    return best.empty() ? std::string() : " (did you mean '" + best + "'?)";
}

/// Words nothing took. An unknown option is named without what follows it: that may be a secret
/// typed in the wrong place. `chosen` is the deepest command chosen, or the program itself.
std::string unexpectedText(const std::vector<std::string>& words, const CLI::App& chosen,
                           bool commandChosen) {
    for (const std::string& word : words) {
        if (word.size() > 1 && word.front() == '-') {
            return "unknown option '" + word.substr(0, word.find('=')) + "'";
        }
    }
    if (words.empty()) return "unexpected arguments";
    if (!commandChosen || !chosen.get_subcommands({}).empty()) {
        return "unknown command '" + words.front() + "'" + suggestion(chosen, words.front());
    }
    return "unexpected argument '" + words.front() + "'";
}

// Returns the exit code so that callers can report and return in one statement.
int usageError(const CLI::App& app, const std::vector<const CLI::App*>& chain, const std::string& what) {
    const std::string path = commandPath(app, chain);
    std::cerr << path << ": " << what << "\nRun '" << path << " --help' for the usage.\n";
    return kExitUsage;
}

/// Leftover words of the deepest chosen command that has any, else of the program itself.
std::vector<std::string> leftOver(const CLI::App& app, const std::vector<const CLI::App*>& chain) {
    // Asks each command for its own words only, from the innermost outwards, so the message speaks
    // of the place where the parser stopped.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (auto words = (*it)->remaining(false); !words.empty()) return words;
    }
    return app.remaining(false);
}

// Descriptions begin after the name column, which leaves them 100 - 28 = 72 characters per line.
constexpr std::size_t kHelpWidth = 100;
constexpr std::size_t kNameColumn = 28;

/// `text` broken at spaces into lines of at most `width`; its own line breaks stay.
std::string wrap(const std::string& text, std::size_t width) {
    // Turns the last space of a line that grew too long into a line break. The length does not
    // change, so the stored positions stay right. With width 8, "one two three" passes the limit
    // at the first letter of "three", and the space at index 7 becomes the break.
    std::string wrapped;
    std::size_t lineStart = 0;
    std::size_t lastSpace = std::string::npos;
    for (const char c : text) {
        if (c == '\n') {
            wrapped.push_back(c);
            lineStart = wrapped.size();
            // A space before the break belongs to a finished line and must not be used to split
            // the next one.
            lastSpace = std::string::npos;
            continue;
        }
        wrapped.push_back(c);
        if (c == ' ') lastSpace = wrapped.size() - 1;
        // A word longer than the width has no space to break at and stays whole on its line.
        if (wrapped.size() - lineStart > width && lastSpace != std::string::npos) {
            wrapped[lastSpace] = '\n';
            lineStart = lastSpace + 1;
            lastSpace = std::string::npos;
        }
    }
    return wrapped;
}

/// Plain help: descriptions wrapped, an option's value named once, its exclusions and its need said
/// in words after its description.
class HelpFormatter final : public CLI::Formatter {
  public:
    HelpFormatter() {
        column_width(kNameColumn);
        label("Subcommands", "Commands");
        label("SUBCOMMAND", "COMMAND");
        label("Positionals", "Arguments");
    }

    std::string make_option_opts(const CLI::Option* option) const override {
        // Positional arguments show no type name, only "..." when they take more than one word.
        if (!option->nonpositional()) return option->get_items_expected_max() > 1 ? "..." : "";
        if (option->get_expected_max() == 0) return {};  // a flag
        return " " + option->get_type_name();
    }

    // Builds the text in a fixed order, for example "description; not with --all (required)".
    // Arguments without a dash get no "(required)".
    std::string make_option_desc(const CLI::Option* option) const override {
        std::string text = option->get_description();
        for (const CLI::Option* other : option->get_excludes()) text += "; not with " + other->get_name();
        if (option->nonpositional() && option->get_required()) text += " (required)";
        return wrap(text, kHelpWidth - kNameColumn);
    }

    std::string make_subcommand(const CLI::App* command) const override {
        std::stringstream out;
        CLI::detail::format_help(out, command->get_display_name(true),
                                 wrap(command->get_description(), kHelpWidth - kNameColumn), kNameColumn);
        return out.str();
    }

    std::string make_description(const CLI::App* app) const override {
        return wrap(Formatter::make_description(app), kHelpWidth);
    }

    std::string make_footer(const CLI::App* app) const override {
        return wrap(Formatter::make_footer(app), kHelpWidth);
    }
};

}  // namespace

std::string chosenCommand(const CLI::App& app) {
    std::string words;
    for (const CLI::App* command : chosenChain(app))
        words += (words.empty() ? "" : " ") + command->get_name();
    return words;
}

bool chosenWantsJson(const CLI::App& app) {
    const auto chain = chosenChain(app);
    if (chain.empty()) return false;
    const CLI::Option* json = chain.back()->get_option_no_throw("--json");
    return json != nullptr && json->count() > 0;
}

std::shared_ptr<CLI::FormatterBase> helpFormatter() {
    return std::make_shared<HelpFormatter>();
}

// Called from the checks that addCommand runs during the parse. The exception ends the parse
// before the selection is set, and parseCommandLine reports it like any other bad word.
void refuse(const std::string& message) {
    throw CLI::ValidationError(message);
}

// Accepts a word only if all of it is a number in the range. With 1 to 64, "8" and "+8" pass,
// while "8x", "65" and an empty word are refused with the same message.
CLI::Validator numberIn(int min, int max, const std::string& unit) {
    const std::string allowed = "Allowed: " + std::to_string(min) + " to " + std::to_string(max) + unit + ".";
    return CLI::Validator(
        [min, max, allowed](std::string& text) -> std::string {
            std::string_view digits = text;
            // std::from_chars does not accept a leading plus, so it is taken off the view; the
            // word itself is left as typed.
            if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
            long value = 0;
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            // The end position catches letters after the digits, and the error code catches a word
            // without digits or a number too large for a long.
            if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
                value < min || value > max) {
                return "'" + text + "'" + std::string(messageText(msg::kIsNotValid)) + " " + allowed;
            }
            return {};
        },
        "");
}

namespace {

bool isMacText(std::string_view text) {
    // Six pairs and five separators make 17 characters.
    if (text.size() != 17) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The separators stand at indexes 2, 5, 8, 11 and 14, where the remainder is 2. The other
        // places take hexadecimal digits in either case.
        const bool separator = i % 3 == 2;
        if (separator ? text[i] != ':' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

}  // namespace

CLI::Validator deviceAddress() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            if (parseDottedIpv4(text) || isMacText(text)) return {};
            return "'" + text +
                   "' is neither an IPv4 address nor a MAC address (six hexadecimal pairs with ':')";
        },
        "");
}

// Keeps a reference to `targets`, which must therefore live until the parse is over.
CLI::Option* addDeviceArgument(CLI::App& command, std::vector<std::string>& targets, bool one) {
    const char* description = "an IPv4 address or a MAC address";
    // For one device a function is bound in place of the list, since a list would accept several
    // words. The word replaces whatever the list held, so it ends with exactly one entry.
    CLI::Option* argument =
        one ? command.add_option_function<std::string>(
                  "DEVICE", [&targets](const std::string& device) { targets = {device}; }, description)
            : command.add_option("DEVICE", targets, description);
    return argument->required()->check(deviceAddress());
}

CLI::Validator macAddress() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            if (isMacText(text)) return {};
            return "'" + text + "' is not a MAC address as the search lists it (00:1A:2B:00:00:01)";
        },
        "");
}

CLI::Validator ipv4Address() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // The check supplies its own message, so the refusal can say what is wrong with the
            // address.
            const InputCheck check = checkSingleAddress(text);
            if (check.ok()) return {};
            return "'" + text + "': " + std::string(messageText(check.message));
        },
        "");
}

CLI::Validator outputFolder() {
    return CLI::Validator(
        [](std::string& text) -> std::string { return outputFolderProblem(text).value_or(std::string()); },
        "");
}

CLI::Validator existingFile() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // With an error code the query does not throw; a path that cannot be examined is
            // refused like one that does not exist.
            std::error_code ec;
            if (std::filesystem::is_regular_file(text, ec)) return {};
            return text + ": no such file";
        },
        "");
}

void addHelpCommand(CLI::App& app) {
    // Its words are taken by parseCommandLine: they name commands and are not parsed as them.
    CLI::App* help = app.add_subcommand("help", "Shows the usage of nimbrel, or of one command.");
    help->footer(
        "Usage: nimbrel help [COMMAND [SUBCOMMAND]]: the same as nimbrel COMMAND [SUBCOMMAND] --help.");
}

namespace {

/// Prints the help of the command `words` name, as `COMMAND --help` would; the refusal otherwise.
std::optional<std::string> printHelpOf(const CLI::App& app, const std::vector<std::string>& words) {
    const CLI::App* target = &app;
    std::string path = app.get_name();
    for (const std::string& word : words) {
        const CLI::App* next = nullptr;
        for (const CLI::App* command : target->get_subcommands({})) {
            if (command->get_name() == word) next = command;
        }
        if (next == nullptr) {
            return (target == &app ? "unknown command '" + word + "'"
                                   : target->get_name() + " has no command '" + word + "'") +
                   suggestion(*target, word);
        }
        target = next;
        path += " " + target->get_name();
    }
    std::cout << target->get_formatter()->make_help(target, path, CLI::AppFormatMode::Normal);
    return std::nullopt;
}

}  // namespace

std::optional<int> parseCommandLine(CLI::App& app, int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    std::optional<std::vector<std::string>> helpWords;  // the commands named after `help`
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i].starts_with("-")) {
            const CLI::Option* option = app.get_option_no_throw(words[i]);
            if (option != nullptr && option->get_items_expected_min() > 0) ++i;  // its value
            continue;
        }
        if (words[i] == "help" && (i + 1 == words.size() || !words[i + 1].starts_with("-"))) {
            helpWords.emplace(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
            words.resize(i + 1);
        }
        break;
    }
    std::reverse(words.begin(), words.end());  // the order the parser takes them in
    try {
        app.parse(words);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            app.exit(error, std::cout, std::cerr);  // --help and --version print their text
            return kExitOk;
        }
        const auto chain = chosenChain(app);
        if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
            return usageError(
                app, chain,
                unexpectedText(leftOver(app, chain), chain.empty() ? app : *chain.back(), !chain.empty()));
        }
        return usageError(app, chain, error.what());
    }
    const auto chain = chosenChain(app);
    if (const auto words = leftOver(app, chain); !words.empty()) {
        return usageError(app, chain,
                          unexpectedText(words, chain.empty() ? app : *chain.back(), !chain.empty()));
    }
    if (helpWords) {
        if (const auto refusal = printHelpOf(app, *helpWords)) return usageError(app, chain, *refusal);
        return kExitOk;
    }
    if (chain.empty()) return usageError(app, chain, "a command is needed");
    // A command with commands of its own (logins, diag, ...) needs one of them, unless it runs
    // alone as well and says so by bounding how many it takes (backup).
    if (chain.back()->get_subcommands({}).size() > 0 && chain.back()->get_require_subcommand_max() == 0) {
        return usageError(app, chain, "one of its commands is needed");
    }
    return std::nullopt;
}

}  // namespace nimbrel::cli
