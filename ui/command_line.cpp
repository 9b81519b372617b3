/*
 * Turns argv into a CommandLine without printing or exiting itself. The arguments are first
 * sorted: Qt's options are skipped along with their values, and the rest are kept twice, decoded
 * for QCommandLineParser and as raw bytes, at the same index in both lists. The parser then reads
 * the decoded list, while typedWord and recordBytes go back to the raw one for what was really
 * typed. Errors of parsing and stray arguments are refused first; then come help, version, and
 * last the checks on the values.
 */
#include "ui/command_line.h"

#include <QCommandLineParser>
#include <QStringList>

#include <cstring>
#include <string_view>
#include <vector>

namespace turnova::ui {

namespace {

// Used both after a refusal's message and at the head of the help, so it carries its own newline.
constexpr const char* kUsage = "Uso: turnova [--record FILE] [--pass-rate N] [--help] [--version]\n";

// The 8000 is plain text here, not taken from engine::kDefaultPassesPerSecond: a change of that
// default has to be made in both places.
constexpr const char* kHelp =
    "Due deck di file wave PCM da remixare dal vivo: il mouse muove la posizione, la frequenza,\n"
    "il volume o il pan del file che suona, anche con la finestra in secondo piano.\n"
    "\n"
    "Opzioni:\n"
    "  -r, --record FILE  registra quello che si sente in FILE, un file wave stereo a 32 bit\n"
    "                     float alla frequenza dell'uscita (RF64 oltre i 4 GiB). I campi %\n"
    "                     di strftime(3) nel nome si espandono all'avvio, per esempio\n"
    "                     --record ~/Musica/set-%Y%m%d-%H%M.wav; un file che esiste già\n"
    "                     non viene sovrascritto (il programma non parte, stato 2)\n"
    "  --pass-rate N      le passate al secondo del ciclo di controllo di un deck (8000 se\n"
    "                     non si dà): gli effetti automatici contano le passate, quindi N\n"
    "                     ne fa la velocità (con 16000 il pan si inverte due volte più\n"
    "                     spesso); 0 lascia il ciclo andare più veloce che può, e gli\n"
    "                     effetti con lui, a una velocità che dipende dalla macchina\n"
    "  -h, --help         mostra questo aiuto ed esce\n"
    "  -v, --version      mostra la versione ed esce\n"
    "\n"
    "Valgono anche le opzioni di Qt, come -platform e -display.\n";

// Qt's own options (QGuiApplication's and QApplication's), with one dash or two; those that take
// a value take the next argument.
constexpr std::string_view kQtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "display", "geometry", "style", "stylesheet", "session", "name", "title",
    "qmljsdebugger", "fn", "font", "bg", "background", "fg", "foreground", "btn", "button",
    "visual", "ncols", "cmap", "im", "inputstyle",
};
// These take no value, so the argument after one of them is still looked at by itself.
constexpr std::string_view kQtFlags[] = {"reverse", "nograb", "dograb", "sync", "widgetcount", "testability"};

// The name of a Qt option `argument` spells, without its dashes and any "=value"; empty if none.
std::string_view qtOption(std::string_view argument) {
    // A lone "-" or an empty argument names no option.
    if (argument.size() < 2 || argument[0] != '-') return {};
    // "--platform=xcb" becomes "platform=xcb" here and "platform" on the next line; without a '='
    // the whole rest is kept.
    argument.remove_prefix(argument[1] == '-' ? 2 : 1);
    argument = argument.substr(0, argument.find('='));
    // Only whole names match. The view returned is the table's own, so it does not depend on the
    // argument's storage.
    for (std::string_view o : kQtOptionsWithValue)
        if (argument == o) return o;
    for (std::string_view o : kQtFlags)
        if (argument == o) return o;
    return {};
}

bool takesValue(std::string_view option) {
    for (std::string_view o : kQtOptionsWithValue)
        if (option == o) return true;
    return false;
}

// Status 2 is the one for every refused command line; the text goes to `err`, and `out` stays
// empty.
CommandLine refused(const std::string& what) {
    CommandLine line;
    line.action = CommandLine::Action::Exit;
    line.status = 2;
    line.err = "turnova: " + what + "\n" + kUsage;
    return line;
}

// The argument in which Qt found the unknown option `name`, as it was typed: Qt gives the name
// alone, and "-bogus" is to it the short option b.
std::string typedWord(const QStringList& ours, const std::vector<std::string_view>& raw, const QString& name) {
    // Index 0 is the program's name, which is no option.
    for (qsizetype i = 1; i < ours.size(); ++i) {
        const QString& word = ours[i];
        // For the name "bogus" this finds both "--bogus" and "--bogus=3".
        const bool isLong = word.startsWith("--") && (word.mid(2) == name || word.mid(2).startsWith(name + "="));
        const bool isShort = name.size() == 1 && word.startsWith('-') && !word.startsWith("--") && word.contains(name);
        if (isLong || isShort) return std::string(raw[static_cast<std::size_t>(i)]);
    }
    // Nothing matched: the word is rebuilt from Qt's name, with the dashes its length suggests.
    return (name.size() > 1 ? "--" : "-") + name.toStdString();
}

// The bytes of --record's value `value` as they were typed, in any of the spellings Qt takes.
std::string recordBytes(const QStringList& ours, const std::vector<std::string_view>& raw, const QString& value) {
    // Looks for the decoded value in each spelling and cuts the same prefix off the raw bytes:
    // "-rset.wav" gives "set.wav". Going through the decoded text alone could change a name that
    // is not valid in the locale's encoding.
    for (qsizetype i = 1; i < ours.size(); ++i) {
        const std::string_view bytes = raw[static_cast<std::size_t>(i)];
        if (ours[i] == "--record=" + value) return std::string(bytes.substr(std::string_view("--record=").size()));
        if (ours[i] == "-r" + value) return std::string(bytes.substr(2));
        if ((ours[i - 1] == "--record" || ours[i - 1] == "-r") && ours[i] == value) return std::string(bytes);
    }
    // No spelling above matched, so the decoded value is given back as UTF-8.
    return value.toStdString();
}

}  // namespace

CommandLine parseCommandLine(int argc, char* argv[], const std::string& version) {
    // Qt's options are the application's: what is left is ours.
    // `raw` keeps each of `ours` as its bytes: a file's name need not be text in any encoding.
    QStringList ours;
    // These views point into argv's strings, which must stay in place until the function returns;
    // what goes into the result is copied.
    std::vector<std::string_view> raw;
    // The one place that adds to either list, which keeps their indexes in step.
    const auto keep = [&](const char* argument) {
        ours << QString::fromLocal8Bit(argument);
        raw.emplace_back(argument);
    };
    // The parser takes the first entry for the program's name, so one is supplied even when argv
    // is empty.
    keep(argc > 0 ? argv[0] : "turnova");
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // What follows "--" is kept without being compared with Qt's options; the "--" itself is
        // dropped.
        if (argument == "--") {
            for (++i; i < argc; ++i) keep(argv[i]);
            break;
        }
        // This must come before our own parsing: the parser would read "-reverse" as -r with the
        // file name "everse".
        if (const std::string_view q = qtOption(argument); !q.empty()) {
            // "-platform xcb" skips two arguments, "-platform=xcb" one. If the value is missing, i
            // merely passes argc and the loop ends.
            if (takesValue(q) && argument.find('=') == std::string_view::npos) ++i;
            continue;
        }
        keep(argv[i]);
    }

    QCommandLineParser parser;
    const QCommandLineOption help({"h", "help"}, "aiuto");
    const QCommandLineOption versionOption({"v", "version"}, "versione");
    const QCommandLineOption record({"r", "record"}, "registra", "FILE");
    const QCommandLineOption passRate("pass-rate", "passate al secondo", "N");
    parser.addOptions({help, versionOption, record, passRate});
    // parse only reports a failure, where process would print its own message and end the program.
    if (!parser.parse(ours)) {
        if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty())
            return refused("opzione sconosciuta: " + typedWord(ours, raw, unknown.first()));
        // A value missing after --record: Qt's own words say which option.
        return refused("riga di comando non valida (" + parser.errorText().toStdString() + ")");
    }
    if (const QStringList extra = parser.positionalArguments(); !extra.isEmpty())
        return refused("argomento inatteso: " + extra.first().toStdString());

    CommandLine line;
    // Help wins over version, and both over the values' checks: "--help --pass-rate x" prints the
    // help with status 0.
    if (parser.isSet(help)) {
        line.action = CommandLine::Action::Exit;
        line.out = std::string(kUsage) + kHelp;
        return line;
    }
    if (parser.isSet(versionOption)) {
        line.action = CommandLine::Action::Exit;
        line.out = "turnova " + version + "\n";
        return line;
    }
    if (parser.isSet(record)) {
        const QStringList files = parser.values(record);
        // values lists each occurrence, so a repeated option is refused rather than the last one
        // winning.
        if (files.size() > 1) return refused("--record si dà una volta sola");
        // Reached by "--record=", which the parser accepts with an empty value.
        if (files.first().isEmpty()) return refused("--record vuole il nome di un file");
        line.record = recordBytes(ours, raw, files.first());
    }
    if (parser.isSet(passRate)) {
        const QStringList rates = parser.values(passRate);
        if (rates.size() > 1) return refused("--pass-rate si dà una volta sola");
        bool whole = false;
        const int rate = rates.first().toInt(&whole);
        // `whole` has to be tested because toInt gives 0 for text such as "8k", and 0 is itself a
        // valid rate, the unpaced loop.
        if (!whole || rate < 0 || rate > engine::kMaxPassesPerSecond)
            return refused("--pass-rate vuole un numero intero di passate al secondo da 0 a " +
                           std::to_string(engine::kMaxPassesPerSecond) + ", non \"" + rates.first().toStdString() + "\"");
        line.passesPerSecond = rate;
    }
    return line;
}

}  // namespace turnova::ui
