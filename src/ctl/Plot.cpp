/*
 * Turns the arguments after "plot" into a PNG picture of a flow log. ParseOptions takes the log
 * path and its options, ReadFlowLog reads the log, and ChooseSpan narrows it by --from and --to
 * and checks that rows fall inside. PngOf then draws it with DrawLogChart under an off-screen Qt
 * application, and WriteNewFile puts the bytes in a file that must not exist yet. Each step tells
 * its failure on standard error and stops the rest; only a written picture is reported on standard
 * output.
 */
#include "ctl/Plot.h"

#include <fcntl.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "app/LogReader.h"
#include "platform/WriteAll.h"
#include "windows/LogChart.h"

namespace {

constexpr QSize kPictureSize(1200, 600);
// Shown in the complaint when a --from or --to value cannot be read.
constexpr const char* kTimeForm = "HH:MM:SS[.mmm] or MM/DD/YYYY,HH:MM:SS[.mmm]";

struct PlotOptions {
    std::string LogPath;
    std::string PicturePath;
    // Unset when the option is not given, so that end of the span stays the whole log's.
    std::optional<std::string> From;
    std::optional<std::string> To;
};

void Complain(const std::string& text) {
    std::fprintf(stderr, "k740ctl: plot: %s\n", text.c_str());
}

// Beside the log, named as it is: run.csv gives run.png.
std::string PictureBeside(const std::string& log) {
    const std::string suffix = ".csv";
    // The size check keeps a log named just ".csv" whole: it gives ".csv.png", not ".png".
    const bool csv = log.size() > suffix.size() && log.ends_with(suffix);
    return (csv ? log.substr(0, log.size() - suffix.size()) : log) + ".png";
}

bool ParseOptions(int argc, char** argv, PlotOptions* options) {
    // An argument starting with "--" in the log's place is taken for a misplaced option.
    if (argc < 1 || std::strncmp(argv[0], "--", 2) == 0) {
        Complain(
            "the log to draw comes first: k740ctl plot LOG.csv [--png OUT.png] [--from T] "
            "[--to T]");
        return false;
    }
    options->LogPath = argv[0];
    // Options come in pairs, name then value, so i steps by two; a repeated option keeps its last
    // value: "--png a.png --png b.png" writes b.png.
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        std::optional<std::string>* value = option == "--from" ? &options->From
                                            : option == "--to" ? &options->To
                                                               : nullptr;
        // --png is the one option with no optional behind it, so value stays null for it.
        if (value == nullptr && option != "--png") {
            Complain("unknown option " + option);
            return false;
        }
        if (i + 1 >= argc) {
            Complain(option + " needs a value");
            return false;
        }
        if (value != nullptr) {
            *value = argv[i + 1];
        } else {
            options->PicturePath = argv[i + 1];
        }
    }
    // An empty --png value falls back to the picture beside the log, as no --png does.
    if (options->PicturePath.empty()) {
        options->PicturePath = PictureBeside(options->LogPath);
    }
    return true;
}

bool ResolveMoment(const std::optional<std::string>& text, const char* option, double start,
                   double* moment) {
    if (!text) {
        return true;
    }
    const auto parsed = ParseLogMoment(*text, start);
    if (!parsed) {
        Complain(std::string(option) + " takes a time as the log writes it (" + kTimeForm +
                 "): " + *text);
        return false;
    }
    *moment = *parsed;
    return true;
}

size_t RowsIn(const FlowLogRecord& log, const ChartSpan& span) {
    // Both ends count: a row stamped exactly at --to is in the span.
    return static_cast<size_t>(std::count_if(log.Times.begin(), log.Times.end(), [&](double time) {
        return time >= span.From && time <= span.To;
    }));
}

// The span to draw: the whole log, or what --from and --to leave of it.
bool ChooseSpan(const FlowLogRecord& log, const PlotOptions& options, ChartSpan* span) {
    *span = WholeLogSpan(log);
    if (!ResolveMoment(options.From, "--from", log.Times.front(), &span->From) ||
        !ResolveMoment(options.To, "--to", log.Times.front(), &span->To)) {
        return false;
    }
    // Equal ends are refused as well, so a drawn span always has some width.
    if (span->From >= span->To) {
        Complain("--from (" + FormatLogMoment(span->From) + ") must come before --to (" +
                 FormatLogMoment(span->To) + ")");
        return false;
    }
    // A span inside the log's times can still fall between two rows; it is refused rather than
    // drawn empty.
    if (RowsIn(log, *span) == 0) {
        Complain("no row of " + options.LogPath + " is from " + FormatLogMoment(span->From) +
                 " to " + FormatLogMoment(span->To));
        return false;
    }
    return true;
}

// A picture needs no display: unless a platform is asked for, it is drawn off screen, so a
// DISPLAY left set for a desktop that is gone does not stop it.
std::unique_ptr<QGuiApplication> DrawingApplication() {
    // Qt's own notes (no runtime folder, fonts) are no concern of a command that draws a file.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        // Only critical and fatal messages get through; debug, info and warning messages are
        // dropped.
        if (type == QtCriticalMsg || type == QtFatalMsg) {
            std::fprintf(stderr, "k740ctl: plot: %s\n", qPrintable(text));
        }
    });
    // Static because QGuiApplication keeps referring to argc and argv, which must outlive it.
    static int argc = 1;
    static char name[] = "k740ctl";
    static char* argv[] = {name, nullptr};
    // A platform the user set is kept; setenv with 1 would overwrite it, hence the check.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    return std::make_unique<QGuiApplication>(argc, argv);
}

QByteArray PngOf(const FlowLogRecord& log, const ChartSpan& span, const std::string& title) {
    QImage picture(kPictureSize, QImage::Format_RGB32);
    {
        QPainter painter(&picture);
        DrawLogChart(painter, kPictureSize, log, span, QString::fromStdString(title));
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return png;
}

// Written to a new file only, as the logs are: an earlier picture (or anything else) is kept.
bool WriteNewFile(const std::string& path, const QByteArray& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        Complain("cannot write the picture " + path + ": " +
                 (error == EEXIST ? "it exists already (a picture never replaces a file)"
                                  : std::strerror(error)));
        return false;
    }
    // errno is taken right after WriteAll fails, before close can change it.
    int error = WriteAll(fd, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())))
                    ? 0
                    : errno;
    // A close error counts only when the write went through, so the first failure is the one told.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(path.c_str());  // a picture in part is no picture
        Complain("cannot write the picture " + path + ": " + std::strerror(error));
        return false;
    }
    return true;
}

}  // namespace

PlotOutcome PlotLog(int argc, char** argv) {
    PlotOptions options;
    if (!ParseOptions(argc, argv, &options)) {
        return PlotOutcome::BadInput;
    }
    FlowLogRecord log;
    std::string error;
    if (!ReadFlowLog(options.LogPath, &log, &error)) {
        Complain(error);
        return PlotOutcome::BadInput;
    }
    // A cut-off last row is only a warning: the picture is still drawn.
    if (log.TornLastRow) {
        Complain(options.LogPath + ": its last row is cut off; drawn up to the row before it");
    }
    ChartSpan span;
    if (!ChooseSpan(log, options, &span)) {
        return PlotOutcome::BadInput;
    }
    // Made only after the input has been checked, and held until PlotLog returns, so it lives
    // while PngOf draws.
    const auto application = DrawingApplication();
    if (!WriteNewFile(options.PicturePath, PngOf(log, span, options.LogPath))) {
        return PlotOutcome::NotWritten;
    }
    // "column" takes an "s" for any count but one.
    std::printf("%s: %zu rows, %zu flow column%s, %s to %s\n", options.PicturePath.c_str(),
                RowsIn(log, span), log.Columns.size(), log.Columns.size() == 1 ? "" : "s",
                FormatLogMoment(span.From).c_str(), FormatLogMoment(span.To).c_str());
    return PlotOutcome::Drawn;
}
