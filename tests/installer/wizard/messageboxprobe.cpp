// Asks one box on the console and prints each answer as "answer=<button>"; with --report-peak it
// ends with "peak=<KiB>", the most memory that the process has held (its own, not its parent's).
//
//   messageboxprobe [--verbose] [--report-peak] [--count N] <identifier> <button,...> [default]

#include "installer/interaction/messageboxhandler.h"
#include "installer/system/loggingutils.h"
#include "installer/system/utils.h"

#include "peakmemory.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QStringList>

#include <cstdio>

using Nuvex::MessageBoxHandler;

int main(int argc, char *argv[])
{
    // As the program starts.
    Nuvex::reserveStandardDescriptors();
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(&Nuvex::LoggingHandler::installedMessageHandler);

    QStringList arguments = app.arguments().mid(1);
    if (arguments.removeAll(QLatin1String("--verbose")) > 0)
        Nuvex::LoggingHandler::instance().setVerbose(true);
    const bool reportPeak = arguments.removeAll(QLatin1String("--report-peak")) > 0;
    int count = 1;
    const int countAt = arguments.indexOf(QLatin1String("--count"));
    if (countAt >= 0 && countAt + 1 < arguments.size()) {
        count = arguments.at(countAt + 1).toInt();
        arguments.erase(arguments.begin() + countAt, arguments.begin() + countAt + 2);
    }
    if (arguments.size() < 2)
        return 2;

    const QMetaEnum buttons = QMetaEnum::fromType<QMessageBox::StandardButtons>();
    const auto toButton = [&](const QString &name) {
        return QMessageBox::StandardButton(buttons.keyToValue(name.toLatin1().constData()));
    };
    QMessageBox::StandardButtons offered;
    for (const QString &name : arguments.at(1).split(QLatin1Char(',')))
        offered |= toButton(name);
    const QMessageBox::StandardButton defaultButton
        = arguments.size() > 2 ? toButton(arguments.at(2)) : QMessageBox::NoButton;

    for (int i = 0; i < count; ++i) {
        const QMessageBox::StandardButton answer
            = MessageBoxHandler::question(nullptr, arguments.at(0), QLatin1String("Question"),
                QLatin1String("Do you want to go on?"), offered, defaultButton);
        std::printf("answer=%s\n", buttons.valueToKey(answer));
        std::fflush(stdout);
    }
    if (reportPeak)
        std::printf("peak=%ld\n", peakResidentKiB());
    return 0;
}
