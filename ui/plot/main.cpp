// sonivel-plot: a response table drawn into a picture with the results window's chart code,
// without a display (ui/plot_program.hpp).

#include "ui/plot_program.hpp"

#include <QApplication>
#include <QByteArray>

#include <QMessageLogContext>
#include <QString>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Qt's notes about its surroundings (no runtime folder, the offscreen platform) say nothing
// about the picture: only its errors reach standard error, as one line each.
void QtMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        std::fprintf(stderr, "sonivel-plot: %s\n", text.simplified().toLocal8Bit().constData());
    }
}

} // namespace

int main(int argc, char** argv) {
    using namespace sonivel;
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const PlotArguments parsed = ParsePlotArguments(arguments);
    if (parsed.status != kPlotExitOk) {
        std::fprintf(stderr, "%s\n%s", parsed.error.c_str(), PlotUsageText().c_str());
        return parsed.status;
    }
    if (parsed.help) {
        std::fputs(PlotUsageText().c_str(), stdout);
        return kPlotExitOk;
    }
    try {
        ResultSource source;
        const std::vector<ResponsePoint> points = ReadPlotInput(parsed.request.input, &source);
        // Drawn off screen: no display is needed, and the picture does not depend on one.
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
        qInstallMessageHandler(QtMessage);
        // Qt sees only the program's name: a file name such as "-style" is not its option.
        int qtArgc = 1;
        char programName[] = "sonivel-plot";
        char* qtArgv[] = {programName, nullptr};
        QApplication application(qtArgc, qtArgv);
        WritePlot(points, parsed.request, source);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sonivel-plot: %s\n", error.what());
        return kPlotExitFailed;
    }
    return kPlotExitOk;
}
