#include "installer/system/errors.h"
#include "installer/system/fileutils.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

int removeTree(const QStringList &args)
{
    try {
        Nuvex::removeDirectory(args.value(0), args.value(1) == QLatin1String("1"));
    } catch (const Nuvex::Error &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const QString mode = args.isEmpty() ? QString() : args.takeFirst();
    if (mode == QLatin1String("remove-tree"))
        return removeTree(args);
    std::fprintf(stderr, "unknown mode\n");
    return 2;
}
